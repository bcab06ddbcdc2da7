#pragma once

#include <QObject>
#include <QRect>

class QKeyEvent;
class QMouseEvent;
class QPainter;
class ScribbleArea;

// What the canvas drives: it hands every mouse event, key press and paint
// request to its current tool.
class AbstractTool : public QObject {
    Q_OBJECT
public:
    explicit AbstractTool(ScribbleArea* canvas);

    virtual void mousePress(QMouseEvent* event) = 0;
    virtual void mouseMove(QMouseEvent* event) = 0;
    virtual void mouseRelease(QMouseEvent* event) = 0;
    // The painter is already in image coordinates.
    virtual void paint(QPainter* painter) = 0;
    virtual void keyPress(QKeyEvent* event);
    virtual void activate() = 0;
    // The canvas has a new working image or a new view.
    virtual void imagesChanged();
    virtual void updateCursor();

protected:
    ScribbleArea* canvas;
    QRect bounds;
};
