/*
 * Builds the about box, with the icon beside the text and the OK button below. The widgets and
 * inner layouts are created without a parent; setLayout hands them to the dialog, which deletes
 * them with itself.
 */
#include "dialogs/AboutDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

AboutDlg::AboutDlg(QWidget* parent)
    : QDialog(parent)
{
    // Product name, maker and address are the same in every language; only the caption is translated.
    titleLabel = new QLabel(QStringLiteral("<b>Tandrel 1.1</b> <br>"
                                           "Copyright \u00A9 2026 Halvik<br>"));
    supportLabel = new QLabel(tr("支持: ")
        + QStringLiteral("<a style=\"color: #307AD3;\" href=\"https://halvik.github.io/tandrel/support.html\">"
                         "https://halvik.github.io/tandrel/support.html</a>"));
    // Without this the label would only emit linkActivated, and a click would open nothing.
    supportLabel->setOpenExternalLinks(true);

    iconLabel = new QLabel;
    iconLabel->setPixmap(QPixmap(QStringLiteral(":/img/app-icon.png")));

    okButton = new QPushButton(QStringLiteral("OK"));
    connect(okButton, &QPushButton::clicked, this, &QDialog::close);

    auto* textColumn = new QVBoxLayout;
    textColumn->addWidget(titleLabel);
    textColumn->addWidget(supportLabel);
    textColumn->addSpacing(50);
    auto* iconColumn = new QVBoxLayout;
    iconColumn->addWidget(iconLabel);
    auto* content = new QHBoxLayout;
    content->addLayout(iconColumn);
    content->addLayout(textColumn);
    auto* buttonRow = new QHBoxLayout;
    // The stretch takes the spare width and pushes the button to the right.
    buttonRow->addStretch();
    buttonRow->addWidget(okButton);
    auto* column = new QVBoxLayout;
    column->addLayout(content);
    column->addLayout(buttonRow);
    setLayout(column);

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Holds the dialog at its size hint, so it follows the length of the translated caption and
    // cannot be resized by hand.
    column->setSizeConstraint(QLayout::SetFixedSize);
}
