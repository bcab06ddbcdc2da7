#pragma once

#include "canvas/AbstractTool.h"

#include <QPixmap>
#include <QPoint>
#include <QRect>

#include <memory>

class ImageChangeCommand;
class QImage;
class QPolygon;

// The tool of manual mode: a round marker whose strokes replace the working
// image's pixels by the selected view's, inside the view's outline. One
// stroke, press to release, is one undo step.
class MarkerTool : public AbstractTool {
    Q_OBJECT
public:
    explicit MarkerTool(ScribbleArea* canvas);
    ~MarkerTool() override;

    void mousePress(QMouseEvent* event) override;
    void mouseMove(QMouseEvent* event) override;
    void mouseRelease(QMouseEvent* event) override;
    void paint(QPainter* painter) override;
    void activate() override;
    void imagesChanged() override;
    void updateCursor() override;

    int size() const { return markerSize; }
    bool isDrawing() const { return drawing; }

public slots:
    void setMarkerSize(int markerSize);

private:
    // Marks the round-capped line of width markerSize in mask and composes
    // the view into image over the segment's rectangle, clipped to the image
    // and to clip. Returns that rectangle.
    static QRect markSegment(QImage* image, const QImage* view, QImage* mask, const QPoint& a, const QPoint& b,
        int markerSize, const QPolygon& clip);
    QPoint imagePoint(const QMouseEvent* event) const;
    void constrainToAxis(QPoint& p, bool shiftHeld);
    void extendBounds(const QPoint& p);
    void drawSegment(const QPoint& a, const QPoint& b);
    void repaintImageRect(const QRect& r);
    void finishStroke();
    void abandonStroke();

    bool drawing = false;
    QPoint lastPoint;
    int markerSize = 30;
    int shiftCount = 0;
    // Before Shift has ever decided an axis, a Shift-held stroke keeps its row.
    bool horizontalLock = true;
    std::unique_ptr<ImageChangeCommand> pendingCommand;
    QRect previewRect;
    QPixmap preview;
    // The working image the stroke in progress edits.
    const QImage* strokeImage = nullptr;
};
