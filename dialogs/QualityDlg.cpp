/*
 * Lets the user pick a percentage from 10 to 100 on a slider and shows the number beside it. The
 * dialog keeps no result of its own: the public slider holds the chosen value, after a cancel as
 * well.
 */
#include "dialogs/QualityDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

QualityDlg::QualityDlg(QWidget* parent)
    : QDialog(parent)
{
    slider = new QSlider(Qt::Horizontal);
    slider->setMinimum(10);
    slider->setMaximum(100);
    // Set before the connection below, so valueChanged does not run while valueLabel is still
    // uncreated. The label's starting text therefore repeats this number, and the two have to
    // change together.
    slider->setValue(80);
    slider->setTickInterval(10);
    // Emits valueChanged during a drag too, so the label follows the handle.
    slider->setTracking(true);
    slider->setTickPosition(QSlider::TicksBelow);
    connect(slider, &QSlider::valueChanged, this, &QualityDlg::valueChanged);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));

    valueLabel = new QLabel(QStringLiteral("80%"));

    auto* valueRow = new QHBoxLayout;
    valueRow->addWidget(new QLabel(tr("质量")));
    valueRow->addWidget(slider);
    valueRow->addWidget(valueLabel);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(buttons);
    auto* column = new QVBoxLayout;
    column->addLayout(valueRow);
    column->addLayout(buttonRow);
    setLayout(column);

    setWindowTitle(tr("质量"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    column->setSizeConstraint(QLayout::SetFixedSize);
}

void QualityDlg::valueChanged(int value)
{
    valueLabel->setText(QString::number(value) + "%");
}
