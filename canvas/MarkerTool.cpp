#include "canvas/MarkerTool.h"

MarkerTool::MarkerTool(ScribbleArea* canvas)
    : AbstractTool(canvas)
{
}

void MarkerTool::setMarkerSize(int newValue)
{
    value = newValue;
}
