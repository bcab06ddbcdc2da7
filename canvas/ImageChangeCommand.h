#pragma once

#include <QImage>
#include <QRect>
#include <QUndoCommand>

#include <memory>

class ScribbleArea;
class UndoBlock;

// One edit of the working image. The tool creates it before changing the
// pixels (it copies the whole image), changes them, then calls setRect, which
// hands the rectangle before and after to the canvas's background writer
// (PNG in temporary files, or in memory when those cannot be written) and
// lets go of the copy. The first redo, run by the push, only repaints.
class ImageChangeCommand : public QUndoCommand {
public:
    explicit ImageChangeCommand(ScribbleArea* canvas);
    ~ImageChangeCommand() override;

    // False when the step cannot be kept (no memory for its blocks, or no
    // snapshot): the caller must not push it, or undo would lie.
    bool setRect(const QRect& r);
    // The stored rectangle, clipped to the image.
    QRect changedRect() const { return rect; }

    void undo() override;
    void redo() override;

private:
    bool restore(UndoBlock* block);
    void repaint();

    ScribbleArea* canvas;
    bool firstRedo = false;
    QImage snapshot;
    std::unique_ptr<UndoBlock> before;
    std::unique_ptr<UndoBlock> after;
    QRect rect;
};
