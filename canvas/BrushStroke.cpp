/*
 * Draws a freehand stroke into a mask one segment at a time. begin sets the last point; each later
 * point may pass through constrain before markTo draws to it from the last point and makes it the
 * new one. markTo also widens the box that reach pads, so begin has to come first or the new
 * stroke would join on to the old one.
 */
#include "canvas/BrushStroke.h"

#include "canvas/ScribbleArea.h"

#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cstdlib>

void BrushStroke::begin(const QPoint& p)
{
    lastPoint = p;
    bounds = QRect(p, p);
    shiftCount = 0;
}

void BrushStroke::constrain(QPoint& p, bool shiftHeld)
{
    if (!shiftHeld) {
        shiftCount = 0;
        return;
    }
    ++shiftCount;
    // Decided once, by the larger move: from (10, 10) to (14, 12), 4 > 2 keeps the row and y
    // becomes 10. A tie keeps the column.
    if (shiftCount == 2)
        horizontalLock = std::abs(p.x() - lastPoint.x()) > std::abs(p.y() - lastPoint.y());
    if (horizontalLock)
        p.setY(lastPoint.y());
    else
        p.setX(lastPoint.x());
}

QRect BrushStroke::markTo(QImage* mask, const QPoint& p, int size, const QColor& colour)
{
    const QRect touched = markSegment(mask, lastPoint, p, size, colour);
    lastPoint = p;
    bounds |= QRect(p, p);
    return touched;
}

QRect BrushStroke::reach(int size) const
{
    // Half the width plus two pixels of margin: size 5 gives 2 + 2 = 4 on each side.
    const int grow = size / 2 + 2;
    return bounds.adjusted(-grow, -grow, grow, grow);
}

QRect BrushStroke::markSegment(QImage* mask, const QPoint& a, const QPoint& b, int size, const QColor& colour)
{
    QPainter painter(mask);
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (a == b) {
        // The toolkit draws nothing for a line of zero length, whatever its
        // caps; a click without moving must still leave a round mark, centred
        // on the pixel's centre.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QBrush(colour, Qt::SolidPattern));
        painter.drawEllipse(QPointF(a) + QPointF(0.5, 0.5), size / 2.0, size / 2.0);
        // The rasteriser leaves out discs smaller than a pixel or two.
        painter.fillRect(QRect(a, QSize(1, 1)), colour);
    } else {
        painter.setPen(QPen(QBrush(colour, Qt::SolidPattern), size, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(a, b);
    }
    painter.end();
    const int grow = size / 2 + 2;
    // Without normalized, a segment drawn leftwards or upwards would give an inverted rectangle.
    return QRect(a, b).normalized().adjusted(-grow, -grow, grow, grow).intersected(mask->rect());
}

void BrushStroke::showCursor(ScribbleArea* canvas, int size)
{
    // At zoom 2 and size 10, d is 20.5: a 20-pixel pixmap, a circle of side 19 and a cross from 5
    // to 15 through 10.
    const float d = float(double(canvas->zoomFactor() * float(size)) + 0.5);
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
    // A hot spot of -1, -1 means the pixmap's centre.
    canvas->setCursor(QCursor(pixmap, -1, -1));
}
