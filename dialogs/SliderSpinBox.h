#pragma once

#include <QWidget>

class QLabel;
class QSlider;
class QSpinBox;

// A caption above a slider and a spin box that always show the same integer.
class SliderSpinBox : public QWidget {
    Q_OBJECT
public:
    explicit SliderSpinBox(QWidget* parent = nullptr);

    QSlider* slider;
    QSpinBox* spinBox;
    QLabel* label;

signals:
    void valueChanged(int value);
};
