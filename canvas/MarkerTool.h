#pragma once

#include "canvas/AbstractTool.h"
#include "canvas/BrushStroke.h"

#include <QPixmap>
#include <QPoint>
#include <QRect>

#include <memory>

class ImageChangeCommand;
class QImage;

// The tool of manual mode: a round marker whose strokes replace the working
// image's pixels by the selected view's, inside the view's outline. One
// stroke, press to release, is one undo step; a stroke that changes no pixel
// leaves none and says why.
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
    QPoint imagePoint(const QMouseEvent* event) const;
    // Marks the segment to p and composes the view over its rectangle.
    void drawSegmentTo(const QPoint& p);
    void repaintImageRect(const QRect& r);
    void finishStroke();
    void abandonStroke();

    bool drawing = false;
    BrushStroke stroke;
    int markerSize = 30;
    std::unique_ptr<ImageChangeCommand> pendingCommand;
    QRect previewRect;
    QPixmap preview;
    // The working image the stroke in progress edits.
    const QImage* strokeImage = nullptr;
};
