#include "canvas/AbstractTool.h"

#include "canvas/ScribbleArea.h"

AbstractTool::AbstractTool(ScribbleArea* canvas)
    : canvas(canvas)
{
    // For queued connections and spies of the hint.
    qRegisterMetaType<AbstractTool::Hint>();
}

void AbstractTool::keyPress(QKeyEvent*) { }

void AbstractTool::imagesChanged() { }

void AbstractTool::updateCursor()
{
    canvas->restoreToolCursor(false);
}
