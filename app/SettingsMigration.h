#pragma once

class QSettings;

// Brings a settings store written by an earlier build to this build's
// meaning of its values, once, and marks it with the version it now has.
class SettingsMigration {
public:
    // Stores without a version are the first one's.
    static constexpr int firstVersion = 1;
    // From this version on "en" names the English translation; before it the
    // built-in Chinese entry of the settings dialog was stored as "en".
    static constexpr int englishTranslationVersion = 2;
    static constexpr int currentVersion = englishTranslationVersion;

    static void upgrade(QSettings& settings);
};
