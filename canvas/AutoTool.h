#pragma once

#include "canvas/AbstractTool.h"

// Placeholder until the tool lands.
class AutoTool : public AbstractTool {
    Q_OBJECT
public:
    explicit AutoTool(ScribbleArea* canvas);

    void mousePress(QMouseEvent*) override { }
    void mouseMove(QMouseEvent*) override { }
    void mouseRelease(QMouseEvent*) override { }
    void paint(QPainter*) override { }
    void activate() override { }

public slots:
    void setThreshold(int value);

private:
    int value = 0;
};
