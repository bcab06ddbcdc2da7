#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// The about box: application image, product name and version, maker and support link.
class AboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit AboutDlg(QWidget* parent = nullptr);

    QLabel* titleLabel;
    QLabel* supportLabel;
    QLabel* iconLabel;
    QPushButton* okButton;
};
