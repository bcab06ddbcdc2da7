#pragma once

#include <QString>

class QSettings;

// Reads a settings store written by an earlier build in this build's meaning
// of its values. Nothing is written at start-up: the window writes every
// value, in this build's form and with this build's version, when it closes.
class SettingsMigration {
public:
    // Stores without a version are the first one's.
    static constexpr int firstVersion = 1;
    // From this version on "en" names the English translation; before it the
    // built-in Chinese entry of the settings dialog was stored as "en".
    static constexpr int englishTranslationVersion = 2;
    static constexpr int currentVersion = englishTranslationVersion;

    // "Settings/Locale" as this build means it; the system locale's name when
    // none is stored.
    static QString locale(const QSettings& settings);
};
