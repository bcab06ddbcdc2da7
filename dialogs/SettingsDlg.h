#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;

// Preferences: the interface language and the automatic marker size.
class SettingsDlg : public QDialog {
    Q_OBJECT
public:
    explicit SettingsDlg(QWidget* parent = nullptr);

    QString language() const;
    bool setLanguage(const QString& localeName);
    // The locale name stored for the built-in texts' entry.
    static QString builtInLanguage();

    QComboBox* languageCombo;
    QCheckBox* autoAdjustCheckBox;
};
