/*
 * Pans the content while the middle button is held. A press records the position, each move shifts
 * the scroll bars by the distance since the last event, and a release gives the cursor back.
 */
#include "viewer/DraggableScrollArea.h"

#include "canvas/ScribbleArea.h"

#include <QMouseEvent>
#include <QScrollBar>

DraggableScrollArea::DraggableScrollArea(QWidget* parent)
    : QScrollArea(parent)
{
    setMouseTracking(true);
}

void DraggableScrollArea::mousePressEvent(QMouseEvent* event)
{
    dragging = (event->buttons() & Qt::MiddleButton) != 0;
    if (dragging) {
        if (widget())
            widget()->setCursor(Qt::OpenHandCursor);
        lastPos = event->pos();
    }
}

void DraggableScrollArea::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::MiddleButton))
        return;
    if (widget())
        widget()->setCursor(Qt::OpenHandCursor);
    const QPoint pos = event->pos();
    // Moving from x 100 to x 90 adds 10 to the bar, so the content follows the pointer to the
    // left.
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + lastPos.x() - pos.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() + lastPos.y() - pos.y());
    lastPos = pos;
}

void DraggableScrollArea::mouseReleaseEvent(QMouseEvent*)
{
    if (dragging) {
        if (auto* canvas = qobject_cast<ScribbleArea*>(widget()))
            canvas->restoreToolCursor(true);
        else if (widget())
            widget()->unsetCursor();
    }
    dragging = false;
}
