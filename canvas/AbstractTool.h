#pragma once

#include <QObject>

class QKeyEvent;
class QMouseEvent;
class QPainter;
class ScribbleArea;

// What the canvas drives: it hands every mouse event, key press and paint
// request to its current tool.
class AbstractTool : public QObject {
    Q_OBJECT
public:
    // Why an edit changed nothing, for the window to say with a way out.
    enum class Hint {
        NoView, // there is no view to take pixels from or compare with
        SamePixels, // the view shows the same pixels as the photo where the marker went
        NothingOutlined, // a click off every outlined region: the photos agree there
        Undecided, // a click on a region where the photos cannot tell who holds the object
    };
    Q_ENUM(Hint)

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

signals:
    void hint(AbstractTool::Hint why);

protected:
    ScribbleArea* canvas;
};
