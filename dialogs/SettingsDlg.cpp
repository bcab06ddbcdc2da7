/*
 * Offers the interface language and a check box for the automatic marker size. The language list
 * begins with the built-in texts and gains an entry for each translation file found in the
 * resources, with the locale name as item data. language and setLanguage work on that data and not
 * on the shown text; applying or storing the choice is left to the caller.
 */
#include "dialogs/SettingsDlg.h"

#include "dialogs/LanguageComboBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFormLayout>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// tandrel_de.qm gives "de", tandrel_zh_CN.qm gives "zh_CN".
QString localeNameOf(const QString& fileName)
{
    QString name = fileName;
    name.truncate(name.lastIndexOf(QLatin1Char('.')));
    // Cuts at the first underscore only, so the one inside zh_CN survives. A name without any
    // gives -1 + 1 = 0 and loses nothing.
    name.remove(0, name.indexOf(QLatin1Char('_')) + 1);
    return name;
}

} // namespace

SettingsDlg::SettingsDlg(QWidget* parent)
    : QDialog(parent)
{
    languageCombo = new LanguageComboBox(this);
    autoAdjustCheckBox = new QCheckBox(this);

    auto* form = new QFormLayout;
    form->addRow(tr("应用程序语言"), languageCombo);
    form->addRow(tr("自动调整标记大小"), autoAdjustCheckBox);

    languageCombo->addItem(tr("中文"), builtInLanguage());

    QString systemLanguage = QLocale::system().name();
    // Drops the territory: de_DE becomes de, the form a file such as tandrel_de.qm yields.
    systemLanguage.truncate(systemLanguage.lastIndexOf(QLatin1Char('_')));

    const QStringList files = QDir(QStringLiteral(":/translations"))
                                  .entryList(QStringList{QStringLiteral("tandrel*.qm")});
    for (const QString& file : files) {
        const QString localeName = localeNameOf(file);
        languageCombo->addItem(QLocale::languageToString(QLocale(localeName).language()), localeName);
    }
    // Has to follow the loop, since it searches the entries. Without a match the first entry, the
    // built-in texts, stays selected.
    setLanguage(systemLanguage);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("取消"));

    auto* column = new QVBoxLayout;
    column->addLayout(form);
    column->addWidget(buttons);
    setLayout(column);

    setWindowTitle(tr("首选项"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    column->setSizeConstraint(QLayout::SetFixedSize);
}

QString SettingsDlg::builtInLanguage()
{
    // The built-in texts are what a program shows untranslated, as under the
    // C locale; "en" names the English translation, and no file answers to "C".
    return QStringLiteral("C");
}

QString SettingsDlg::language() const
{
    return languageCombo->currentData(Qt::UserRole).toString();
}

bool SettingsDlg::setLanguage(const QString& localeName)
{
    // Matches the entire locale name, case included; an unknown name leaves the selection as it
    // was.
    const int index = languageCombo->findData(localeName, Qt::UserRole, Qt::MatchCaseSensitive);
    if (index < 0)
        return false;
    languageCombo->setCurrentIndex(index);
    return true;
}
