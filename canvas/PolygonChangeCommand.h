#pragma once

#include <QUndoCommand>

#include <functional>

// The part of an automatic replacement that makes the tool's candidate
// areas follow the image: undo and redo both recompute them. No pixels.
class PolygonChangeCommand : public QUndoCommand {
public:
    explicit PolygonChangeCommand(std::function<void()> recompute);
    // For a tool with findCandidates(); the tool must outlive the command.
    template <class Tool>
    explicit PolygonChangeCommand(Tool* tool)
        : PolygonChangeCommand(std::function<void()>([tool] {
            if (tool)
                tool->findCandidates();
        }))
    {
    }

    void undo() override;
    void redo() override;

private:
    std::function<void()> recompute;
};
