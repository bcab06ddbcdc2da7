/*
 * Ties a slider and a spin box to one integer and passes the slider's changes on as valueChanged.
 */
#include "dialogs/SliderSpinBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

SliderSpinBox::SliderSpinBox(QWidget* parent)
    : QWidget(parent)
{
    label = new QLabel(this);
    label->setWordWrap(true);
    slider = new QSlider(Qt::Horizontal, this);
    spinBox = new QSpinBox(this);
    spinBox->setRange(slider->minimum(), slider->maximum());

    connect(slider, &QSlider::valueChanged, this, &SliderSpinBox::valueChanged);
    connect(slider, &QSlider::valueChanged, spinBox, &QSpinBox::setValue);
    // The two-way connection does not loop, because setValue with the current value emits nothing.
    // A number typed here reaches valueChanged through the slider.
    connect(spinBox, QOverload<int>::of(&QSpinBox::valueChanged), slider, &QSlider::setValue);

    auto* controls = new QHBoxLayout;
    controls->addWidget(slider);
    controls->addWidget(spinBox);
    auto* column = new QVBoxLayout;
    column->addWidget(label);
    column->addLayout(controls);
    setLayout(column);
}
