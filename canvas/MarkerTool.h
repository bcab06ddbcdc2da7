#pragma once

#include "canvas/AbstractTool.h"

// Placeholder until the tool lands.
class MarkerTool : public AbstractTool {
    Q_OBJECT
public:
    explicit MarkerTool(ScribbleArea* canvas);

    void mousePress(QMouseEvent*) override { }
    void mouseMove(QMouseEvent*) override { }
    void mouseRelease(QMouseEvent*) override { }
    void paint(QPainter*) override { }
    void activate() override { }

public slots:
    void setMarkerSize(int value);

private:
    int value = 0;
};
