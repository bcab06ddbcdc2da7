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
// Undo and redo put back pixels the canvas kept in memory where it could, so
// they cost about a copy of the rectangle; the pixels they replace become the
// block the step's next move needs.
class ImageChangeCommand : public QUndoCommand {
public:
    explicit ImageChangeCommand(ScribbleArea* canvas);
    // For an edit known beforehand to stay inside area: copies only that part.
    ImageChangeCommand(ScribbleArea* canvas, const QRect& area);
    ~ImageChangeCommand() override;

    // False when the whole-image copy could not be made: the tool must not
    // touch the pixels, since nothing could put them back.
    bool canRecord() const { return !snapshot.isNull(); }

    // False when the step cannot be kept (no memory for its blocks, or no
    // snapshot): the caller must not push it, or undo would lie. The pixels
    // of the rectangle are then put back as they were before the edit and
    // the canvas says so in the status bar.
    bool setRect(const QRect& r);
    // The stored rectangle, clipped to the image.
    QRect changedRect() const { return rect; }
    // Whether any pixel of r differs from the copy taken before the edit.
    bool changesPixels(const QRect& r) const;
    // For an edit that changed nothing: lets go of the copy without a step.
    void discard();

    void undo() override;
    void redo() override;

    // For the canvas's memory budget: the bytes of the block the step's next
    // move needs (its undo while applied, else its redo), keeping that block's
    // pixels in memory (read back in the background when needed), or leaving
    // the step on disk. They change no pixel of the image.
    qint64 nextMoveBytes() const;
    void keepNextMoveInMemory(bool applied) const;
    void leaveOnDisk() const;
    // Whether that block's pixels are in memory or on their way there.
    bool keepsNextMoveInMemory(bool applied) const;

    // Makes the recording fail the way it does when memory runs out, so
    // tests can reach the paths that give an edit back.
    enum class Failure { None, Snapshot, Blocks };
    static void simulateFailure(Failure failure);

private:
    // Copies the rectangle of the snapshot back into the working image.
    void putBack(QImage* working) const;

    // Puts incoming's pixels in place; the pixels replaced go to outgoing
    // when it has none.
    bool exchange(UndoBlock* incoming, UndoBlock* outgoing);
    void repaint();

    ScribbleArea* canvas;
    bool firstRedo = false;
    QImage snapshot;
    // Where the snapshot's top-left pixel lies in the working image.
    QPoint snapshotOrigin;
    std::unique_ptr<UndoBlock> before;
    std::unique_ptr<UndoBlock> after;
    QRect rect;
};
