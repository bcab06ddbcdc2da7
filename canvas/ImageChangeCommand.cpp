#include "canvas/ImageChangeCommand.h"

#include "canvas/BusyCursor.h"
#include "engine/pixels/PixelOps.h"
#include "canvas/ScribbleArea.h"
#include "canvas/UndoBlock.h"
#include "canvas/UndoStore.h"

#include <cmath>
#include <cstring>
#include <tuple>

namespace {

ImageChangeCommand::Failure simulatedFailure = ImageChangeCommand::Failure::None;

} // namespace

void ImageChangeCommand::simulateFailure(Failure failure)
{
    simulatedFailure = failure;
}

ImageChangeCommand::ImageChangeCommand(ScribbleArea* canvas)
    : canvas(canvas)
    , snapshot(simulatedFailure == Failure::Snapshot ? QImage() : canvas->takeSnapshot())
{
}

ImageChangeCommand::~ImageChangeCommand() = default;

bool ImageChangeCommand::setRect(const QRect& r)
{
    firstRedo = true;
    const QImage* working = canvas->workingImage();
    if (!working) {
        rect = QRect();
        snapshot = QImage();
        return false;
    }
    rect = r;
    canvas->clipToImage(rect);
    if (rect.isEmpty()) {
        // QImage::copy would take a null rectangle for the whole image.
        rect = QRect();
        canvas->recycleSnapshot(std::move(snapshot));
        snapshot = QImage();
        return true;
    }
    // Both blocks are cut from the clipped rectangle, where they are written back.
    QImage beforeBlock;
    if (snapshot.size() == working->size())
        beforeBlock = snapshot.copy(rect);
    QImage afterBlock = working->copy(rect);
    if (simulatedFailure == Failure::Blocks)
        beforeBlock = QImage();
    if (beforeBlock.isNull() || afterBlock.isNull()) {
        // The edit cannot be undone, so it does not stay: the snapshot still
        // holds the pixels as they were and gives them back without another
        // allocation.
        const bool restored = snapshot.size() == working->size() && snapshot.format() == working->format()
            && snapshot.bytesPerLine() == working->bytesPerLine();
        if (restored)
            putBack(canvas->workingImage());
        canvas->recycleSnapshot(std::move(snapshot));
        snapshot = QImage();
        canvas->reportLostStep(restored ? ScribbleArea::LostStep::Reverted : ScribbleArea::LostStep::Kept);
        repaint();
        rect = QRect();
        return false;
    }
    canvas->recycleSnapshot(std::move(snapshot));
    snapshot = QImage();
    // Only the copies happen here; encoding and writing run on the writer.
    std::tie(before, after) = canvas->undoStore()->keep(std::move(beforeBlock), std::move(afterBlock));
    return true;
}

void ImageChangeCommand::putBack(QImage* working) const
{
    if (!working || snapshot.format() != working->format() || snapshot.bytesPerLine() != working->bytesPerLine())
        return;
    // Whole rows, whatever the pixel size: outside the rectangle the
    // snapshot equals the working image anyway.
    const size_t rowBytes = size_t(working->bytesPerLine());
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        std::memcpy(working->scanLine(y), snapshot.constScanLine(y), rowBytes);
}

bool ImageChangeCommand::restore(UndoBlock* block)
{
    QImage* working = canvas->workingImage();
    if (!block || !working)
        return false;
    const QImage pixels = block->load();
    if (pixels.isNull())
        return false;
    pasteBlock(working, pixels, rect);
    return true;
}

void ImageChangeCommand::undo()
{
    BusyCursor busy;
    if (restore(before.get()))
        repaint();
}

void ImageChangeCommand::redo()
{
    emit canvas->setWindowModified(true);
    if (firstRedo) {
        // The tool has already changed the pixels.
        firstRedo = false;
        repaint();
        return;
    }
    BusyCursor busy;
    if (restore(after.get()))
        repaint();
}

void ImageChangeCommand::repaint()
{
    if (!canvas->currentImage() || rect.isEmpty())
        return;
    // The mapping rounds corners, and at high zoom the last pixel reaches a
    // whole zoom step beyond its mapped corner: pad so no stale pixel stays.
    const int pad = int(std::ceil(canvas->zoomFactor())) + 1;
    canvas->update(canvas->imageToWidget(rect).adjusted(-pad, -pad, pad, pad));
}
