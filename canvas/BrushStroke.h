#pragma once

#include <QColor>
#include <QPoint>
#include <QRect>

class QImage;
class ScribbleArea;

// The round brush of the marker and of the fill stroke: the points of one
// stroke from press to release (with Shift held they keep to one row or
// column), the hard-edged, round-capped segments they mark in a mask, and
// the box the stroke has reached.
class BrushStroke {
public:
    void begin(const QPoint& p);
    // The Shift rule for a point after the press: the second Shift-held
    // event decides the axis, which holds while Shift stays down.
    void constrain(QPoint& p, bool shiftHeld);
    // Marks the segment from the last point to p and makes p the last point.
    // Returns the rectangle it may have touched, clipped to the mask.
    QRect markTo(QImage* mask, const QPoint& p, int size, const QColor& colour);
    const QPoint& last() const { return lastPoint; }
    // The stroke's points, grown by the brush's reach (not clipped).
    QRect reach(int size) const;

    // Marks the segment from a to b (a disc for a == b), width size.
    static QRect markSegment(QImage* mask, const QPoint& a, const QPoint& b, int size, const QColor& colour);
    // A faint circle of the brush's size on screen, with a cross in the middle.
    static void showCursor(ScribbleArea* canvas, int size);

private:
    QPoint lastPoint;
    QRect bounds;
    int shiftCount = 0;
    // Before Shift has ever decided an axis, a Shift-held stroke keeps its row.
    bool horizontalLock = true;
};
