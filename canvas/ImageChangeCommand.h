#pragma once

#include <QImage>
#include <QRect>
#include <QUndoCommand>

#include <memory>

class QTemporaryFile;
class ScribbleArea;

// One edit of the working image. The tool creates it before changing the
// pixels (it copies the whole image), changes them, then calls setRect, which
// keeps the rectangle before and after as PNG in two temporary files and
// lets go of the copy. The first redo, run by the push, only repaints.
class ImageChangeCommand : public QUndoCommand {
public:
    explicit ImageChangeCommand(ScribbleArea* canvas);
    ~ImageChangeCommand() override;

    void setRect(const QRect& r);
    // The stored rectangle, clipped to the image.
    QRect changedRect() const { return rect; }

    void undo() override;
    void redo() override;

private:
    bool restore(QTemporaryFile* file);
    void repaint();

    ScribbleArea* canvas;
    bool firstRedo = false;
    QImage snapshot;
    std::unique_ptr<QTemporaryFile> beforeFile;
    std::unique_ptr<QTemporaryFile> afterFile;
    QRect rect;
};
