#include "canvas/AutoTool.h"

AutoTool::AutoTool(ScribbleArea* canvas)
    : AbstractTool(canvas)
{
}

void AutoTool::setThreshold(int newValue)
{
    value = newValue;
}
