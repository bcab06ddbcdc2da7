#pragma once

#include <QComboBox>

// The settings dialog's language list: every language's full name shows,
// in the closed box and in its popup list, whatever the style's margins.
class LanguageComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit LanguageComboBox(QWidget* parent = nullptr);

    void showPopup() override;
};
