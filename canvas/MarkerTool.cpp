#include "canvas/MarkerTool.h"

#include "canvas/BusyCursor.h"
#include "canvas/ImageChangeCommand.h"
#include "engine/pixels/PixelOps.h"
#include "canvas/ScribbleArea.h"
#include "canvas/ViewPreview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <algorithm>
#include <cmath>

MarkerTool::MarkerTool(ScribbleArea* canvas)
    : AbstractTool(canvas)
{
}

MarkerTool::~MarkerTool() = default;

void MarkerTool::setMarkerSize(int newSize)
{
    markerSize = std::max(1, newSize);
    updateCursor();
}

QPoint MarkerTool::imagePoint(const QMouseEvent* event) const
{
    return canvas->widgetToImage(event->pos());
}

void MarkerTool::mousePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !canvas->workingImage() || !canvas->maskImage())
        return;
    if (drawing)
        return; // a second left press inside a stroke (another device) changes nothing
    if (!canvas->view()) {
        emit hint(Hint::NoView);
        return;
    }
    auto command = std::make_unique<ImageChangeCommand>(canvas);
    if (!command->canRecord()) {
        // Without the copy of the image the stroke could not be undone.
        canvas->reportLostStep(ScribbleArea::LostStep::Refused);
        return;
    }
    canvas->maskImage()->fill(0);
    stroke.begin(imagePoint(event));
    pendingCommand = std::move(command);
    strokeImage = canvas->workingImage();
    drawing = true;
}

void MarkerTool::mouseMove(QMouseEvent* event)
{
    const QImage* view = canvas->view();
    const QImage* image = canvas->workingImage();
    if (!view || !image)
        return;
    if (drawing && image != strokeImage) {
        abandonStroke();
        return;
    }
    QPoint p = imagePoint(event);
    const int half = markerSize / 2;

    if (drawing) {
        stroke.constrain(p, event->modifiers().testFlag(Qt::ShiftModifier));
        const QPoint from = stroke.last();
        drawSegmentTo(p);
        repaintImageRect(QRect(from, p).normalized().adjusted(-half, -half, half, half));
        return;
    }

    // Hover: the view seen through a disc of the marker's size.
    if (previewRect.isValid())
        repaintImageRect(previewRect.adjusted(-10, -10, 10, 10));
    previewRect = QRect(QPoint(p.x() - half, p.y() - half), QPoint(p.x() + half, p.y() + half));
    QPainterPath disc;
    disc.addEllipse(QRectF(0, 0, markerSize, markerSize));
    preview = viewThroughShape(*image, *view, previewRect, QSize(markerSize, markerSize), disc);
    repaintImageRect(previewRect);
}

void MarkerTool::mouseRelease(QMouseEvent* event)
{
    if (!drawing || !canvas->workingImage())
        return;
    if (canvas->workingImage() != strokeImage) {
        abandonStroke();
        return;
    }
    // Any button ends the stroke. Should the view have gone in mid-stroke,
    // the pixels already taken are still recorded, so they can be undone.
    if (canvas->view()) {
        QPoint p = imagePoint(event);
        stroke.constrain(p, event->modifiers().testFlag(Qt::ShiftModifier));
        drawSegmentTo(p);
    }
    finishStroke();
}

void MarkerTool::finishStroke()
{
    drawing = false;
    BusyCursor busy;
    const QRect r = stroke.reach(markerSize);
    if (!pendingCommand->changesPixels(r)) {
        // Nothing to undo, and the document stays as it was.
        pendingCommand->discard();
        emit hint(Hint::SamePixels);
    } else if (pendingCommand->setRect(r)) {
        // A step that could not be kept is not pushed: undo must not
        // pretend. setRect has then put the pixels back.
        canvas->undo()->push(pendingCommand.release());
    }
    pendingCommand.reset();

    canvas->maskImage()->fill(0);
    previewRect = QRect();
    strokeImage = nullptr;
}

void MarkerTool::drawSegmentTo(const QPoint& p)
{
    QImage* view = canvas->view();
    QImage* mask = canvas->maskImage();
    if (!view || !mask)
        return;
    const QRect r = stroke.markTo(mask, p, markerSize, Qt::red);
    compose(canvas->workingImage(), view, mask, r, canvas->viewOutline());
    repaintImageRect(r);
}

void MarkerTool::repaintImageRect(const QRect& r)
{
    if (!r.isValid())
        return;
    // The mapping rounds corners and the last pixel reaches a whole zoom step
    // beyond its mapped corner: pad so nothing stale stays on screen.
    const int pad = int(std::ceil(canvas->zoomFactor())) + 1;
    canvas->update(canvas->imageToWidget(r).adjusted(-pad, -pad, pad, pad));
}

void MarkerTool::abandonStroke()
{
    // The canvas got another image in mid-stroke and dropped its history;
    // the stroke's record belongs to the old image.
    pendingCommand.reset();
    drawing = false;
    strokeImage = nullptr;
    if (canvas->maskImage())
        canvas->maskImage()->fill(0);
}

void MarkerTool::paint(QPainter* painter)
{
    if (!canvas->view() || drawing || !previewRect.isValid() || preview.isNull())
        return;
    painter->drawPixmap(QRectF(previewRect.x(), previewRect.y(), previewRect.width(), previewRect.height()), preview,
        QRectF(preview.rect()));
}

void MarkerTool::activate()
{
    // A stroke whose release went to another tool (mode switched by key in
    // mid-stroke) is recorded now, so its pixels stay undoable.
    if (drawing) {
        if (canvas->workingImage() == strokeImage)
            finishStroke();
        else
            abandonStroke();
    }
    canvas->update();
}

void MarkerTool::imagesChanged()
{
    if (drawing && canvas->workingImage() != strokeImage)
        abandonStroke();
}

void MarkerTool::updateCursor()
{
    if (!canvas->workingImage()) {
        canvas->restoreToolCursor(false);
        return;
    }
    BrushStroke::showCursor(canvas, markerSize);
}
