#include "app/SettingsMigration.h"

#include "dialogs/SettingsDlg.h"

#include <QSettings>

namespace {

const QString versionKey = QStringLiteral("Settings/Version");
const QString localeKey = QStringLiteral("Settings/Locale");
// What earlier builds stored for the built-in texts.
const QString earlierBuiltInLocale = QStringLiteral("en");

} // namespace

void SettingsMigration::upgrade(QSettings& settings)
{
    const int version = settings.value(versionKey, firstVersion).toInt();
    if (version >= currentVersion)
        return;
    if (version < englishTranslationVersion && settings.value(localeKey).toString() == earlierBuiltInLocale)
        settings.setValue(localeKey, SettingsDlg::builtInLanguage());
    settings.setValue(versionKey, currentVersion);
}
