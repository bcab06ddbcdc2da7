#include "dialogs/SettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>

// Placeholder until the settings dialog lands.
SettingsDlg::SettingsDlg(QWidget* parent)
    : QDialog(parent)
    , languageCombo(new QComboBox(this))
    , autoAdjustCheckBox(new QCheckBox(this))
{
    languageCombo->addItem(tr("中文"), QStringLiteral("en"));
}

QString SettingsDlg::language() const
{
    return languageCombo->currentData(Qt::UserRole).toString();
}

bool SettingsDlg::setLanguage(const QString& localeName)
{
    const int index = languageCombo->findData(localeName, Qt::UserRole, Qt::MatchCaseSensitive);
    if (index < 0)
        return false;
    languageCombo->setCurrentIndex(index);
    return true;
}
