#include "canvas/AbstractTool.h"

#include "canvas/ScribbleArea.h"

AbstractTool::AbstractTool(ScribbleArea* canvas)
    : canvas(canvas)
{
}

void AbstractTool::keyPress(QKeyEvent*) { }

void AbstractTool::imagesChanged() { }

void AbstractTool::updateCursor()
{
    canvas->restoreToolCursor(false);
}
