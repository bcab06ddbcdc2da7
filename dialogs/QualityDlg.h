#pragma once

#include <QDialog>

class QLabel;
class QSlider;

// Asks for the JPEG quality when saving as JPEG.
class QualityDlg : public QDialog {
    Q_OBJECT
public:
    explicit QualityDlg(QWidget* parent = nullptr);

    QSlider* slider;
    QLabel* valueLabel;

public slots:
    void valueChanged(int value);
};
