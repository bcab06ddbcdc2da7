/*
 * Reads the stored interface language, translating the one value whose meaning changed between
 * settings versions.
 */
#include "app/SettingsMigration.h"

#include "dialogs/SettingsDlg.h"

#include <QLocale>
#include <QSettings>

namespace {

const QString versionKey = QStringLiteral("Settings/Version");
const QString localeKey = QStringLiteral("Settings/Locale");
// What earlier builds stored for the built-in texts.
const QString earlierBuiltInLocale = QStringLiteral("en");

} // namespace

QString SettingsMigration::locale(const QSettings& settings)
{
    const QString stored = settings.value(localeKey, QLocale::system().name()).toString();
    const int version = settings.value(versionKey, firstVersion).toInt();
    // The contains() check matters: on a system whose locale name is "en", the default would
    // otherwise pass for a stored choice.
    if (version < englishTranslationVersion && settings.contains(localeKey) && stored == earlierBuiltInLocale)
        return SettingsDlg::builtInLanguage();
    return stored;
}
