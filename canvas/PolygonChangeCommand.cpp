/*
 * Runs the same stored callback for undo and redo, and does nothing if it is empty.
 */
#include "canvas/PolygonChangeCommand.h"

#include <utility>

PolygonChangeCommand::PolygonChangeCommand(std::function<void()> recompute)
    : recompute(std::move(recompute))
{
}

void PolygonChangeCommand::undo()
{
    if (recompute)
        recompute();
}

void PolygonChangeCommand::redo()
{
    if (recompute)
        recompute();
}
