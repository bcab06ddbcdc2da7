#include "canvas/MarkerTool.h"

#include "canvas/BusyCursor.h"
#include "canvas/ImageChangeCommand.h"
#include "engine/pixels/PixelOps.h"
#include "canvas/ScribbleArea.h"
#include "canvas/ViewPreview.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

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
    if (event->button() != Qt::LeftButton || !canvas->view() || !canvas->workingImage() || !canvas->maskImage())
        return;
    if (drawing)
        return; // a second left press inside a stroke (another device) changes nothing
    auto command = std::make_unique<ImageChangeCommand>(canvas);
    if (!command->canRecord()) {
        // Without the copy of the image the stroke could not be undone.
        canvas->reportLostStep(ScribbleArea::LostStep::Refused);
        return;
    }
    canvas->maskImage()->fill(0);
    const QPoint p = imagePoint(event);
    bounds = QRect(QPoint(INT_MAX, INT_MAX), QPoint(INT_MIN, INT_MIN));
    extendBounds(p);
    shiftCount = 0;
    pendingCommand = std::move(command);
    strokeImage = canvas->workingImage();
    lastPoint = p;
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
        constrainToAxis(p, event->modifiers().testFlag(Qt::ShiftModifier));
        extendBounds(p);
        drawSegment(lastPoint, p);
        repaintImageRect(QRect(lastPoint, p).normalized().adjusted(-half, -half, half, half));
        lastPoint = p;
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
        constrainToAxis(p, event->modifiers().testFlag(Qt::ShiftModifier));
        drawSegment(lastPoint, p);
        lastPoint = p;
        extendBounds(p);
    }
    finishStroke();
}

void MarkerTool::finishStroke()
{
    drawing = false;
    BusyCursor busy;
    const int grow = markerSize / 2 + 2;
    const QRect r = bounds.normalized().adjusted(-grow, -grow, grow, grow);
    // A step that could not be kept is not pushed: undo must not pretend.
    // setRect has then put the pixels back.
    if (pendingCommand->setRect(r))
        canvas->undo()->push(pendingCommand.release());
    pendingCommand.reset();

    canvas->maskImage()->fill(0);
    previewRect = QRect();
    strokeImage = nullptr;
}

void MarkerTool::constrainToAxis(QPoint& p, bool shiftHeld)
{
    if (!shiftHeld) {
        shiftCount = 0;
        return;
    }
    ++shiftCount;
    if (shiftCount == 2)
        horizontalLock = std::abs(p.x() - lastPoint.x()) > std::abs(p.y() - lastPoint.y());
    if (horizontalLock)
        p.setY(lastPoint.y());
    else
        p.setX(lastPoint.x());
}

void MarkerTool::extendBounds(const QPoint& p)
{
    bounds.setCoords(std::min(bounds.left(), p.x()), std::min(bounds.top(), p.y()),
        std::max(bounds.right(), p.x()), std::max(bounds.bottom(), p.y()));
}

void MarkerTool::drawSegment(const QPoint& a, const QPoint& b)
{
    QImage* view = canvas->view();
    QImage* mask = canvas->maskImage();
    if (!view || !mask)
        return;
    repaintImageRect(markSegment(canvas->workingImage(), view, mask, a, b, markerSize, canvas->viewOutline()));
}

QRect MarkerTool::markSegment(QImage* image, const QImage* view, QImage* mask, const QPoint& a, const QPoint& b,
    int markerSize, const QPolygon& clip)
{
    QPainter painter(mask);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (a == b) {
        // The toolkit draws nothing for a line of zero length, whatever its
        // caps; a click without moving must still leave a round mark, centred
        // on the pixel's centre.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(Qt::red, Qt::SolidPattern));
        painter.drawEllipse(QPointF(a) + QPointF(0.5, 0.5), markerSize / 2.0, markerSize / 2.0);
        // The rasteriser leaves out discs smaller than a pixel or two.
        painter.fillRect(QRect(a, QSize(1, 1)), Qt::red);
    } else {
        painter.setPen(QPen(QBrush(Qt::red, Qt::SolidPattern), markerSize, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(a, b);
    }
    painter.end();

    const int grow = markerSize / 2 + 2;
    const QRect r = QRect(a, b).normalized().adjusted(-grow, -grow, grow, grow).intersected(image->rect());
    compose(image, view, mask, r, clip);
    return r;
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
    const float d = float(double(canvas->zoomFactor() * float(markerSize)) + 0.5);
    const int n = int(d);
    if (n < 3) {
        // A circle of one or two pixels would make the pointer vanish.
        canvas->setCursor(Qt::CrossCursor);
        return;
    }
    QPixmap pixmap(n, n);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(0.4);
    painter.setBrush(Qt::transparent);
    painter.setPen(QPen(Qt::black, 1));
    const int side = int(d - 1);
    painter.drawEllipse(0, 0, side, side);
    const int a = int(d * 0.25f);
    const int b = int(d * 0.5f);
    const int c = int(d * 0.25f * 3);
    painter.drawLine(a, b, c, b);
    painter.drawLine(b, a, b, c);
    painter.end();
    canvas->setCursor(QCursor(pixmap, -1, -1));
}
