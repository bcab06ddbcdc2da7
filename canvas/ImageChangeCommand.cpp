#include "canvas/ImageChangeCommand.h"

#include "engine/pixels/PixelOps.h"
#include "canvas/ScribbleArea.h"
#include "canvas/UndoBlock.h"
#include "canvas/UndoStore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace {

ImageChangeCommand::Failure simulatedFailure = ImageChangeCommand::Failure::None;

// The part of whole as an image of its own that keeps whole's memory.
QImage partOf(QImage&& whole, const QRect& part)
{
    auto* kept = new QImage(std::move(whole));
    uchar* first = kept->bits() + qsizetype(part.top()) * kept->bytesPerLine() + qsizetype(part.left()) * 4;
    return QImage(
        first, part.width(), part.height(), kept->bytesPerLine(), kept->format(),
        [](void* image) { delete static_cast<QImage*>(image); }, kept);
}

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

ImageChangeCommand::ImageChangeCommand(ScribbleArea* canvas, const QRect& area)
    : canvas(canvas)
{
    const QImage* working = canvas->workingImage();
    const QRect part = working ? area & working->rect() : QRect();
    if (part.isEmpty() || simulatedFailure == Failure::Snapshot)
        return;
    snapshot = working->copy(part);
    snapshotOrigin = part.topLeft();
}

ImageChangeCommand::~ImageChangeCommand() = default;

bool ImageChangeCommand::changesPixels(const QRect& r) const
{
    const QImage* working = canvas->workingImage();
    if (!working || snapshot.isNull() || snapshot.format() != working->format())
        return true;
    const QRect compared = r & working->rect() & QRect(snapshotOrigin, snapshot.size());
    if (compared.isEmpty())
        return false;
    const size_t pixelBytes = size_t(working->depth() / 8);
    const size_t bytes = size_t(compared.width()) * pixelBytes;
    for (int y = compared.top(); y <= compared.bottom(); ++y) {
        const uchar* now = working->constScanLine(y) + size_t(compared.left()) * pixelBytes;
        const uchar* was = snapshot.constScanLine(y - snapshotOrigin.y())
            + size_t(compared.left() - snapshotOrigin.x()) * pixelBytes;
        if (std::memcmp(now, was, bytes) != 0)
            return true;
    }
    return false;
}

void ImageChangeCommand::discard()
{
    canvas->recycleSnapshot(std::move(snapshot));
    snapshot = QImage();
}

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
    const QRect snapshotArea(snapshotOrigin, snapshot.size());
    QImage afterBlock = working->copy(rect);
    QImage beforeBlock;
    bool snapshotKept = false;
    if (snapshotArea.contains(rect) && !afterBlock.isNull() && simulatedFailure != Failure::Blocks) {
        const QRect part = rect.translated(-snapshotOrigin);
        // A block that is most of the snapshot is cheaper to keep in it than
        // to copy into fresh memory.
        snapshotKept = 2 * qint64(part.width()) * part.height() >= qint64(snapshot.width()) * snapshot.height();
        beforeBlock = snapshotKept ? partOf(std::move(snapshot), part) : snapshot.copy(part);
    }
    if (beforeBlock.isNull() || afterBlock.isNull()) {
        // The edit cannot be undone, so it does not stay: the snapshot still
        // holds the pixels as they were and gives them back without another
        // allocation.
        const bool restored = snapshotArea.contains(rect) && snapshot.format() == working->format();
        if (restored)
            putBack(canvas->workingImage());
        canvas->recycleSnapshot(std::move(snapshot));
        snapshot = QImage();
        canvas->reportLostStep(restored ? ScribbleArea::LostStep::Reverted : ScribbleArea::LostStep::Kept);
        repaint();
        rect = QRect();
        return false;
    }
    if (snapshotKept)
        canvas->snapshotKept();
    else
        canvas->recycleSnapshot(std::move(snapshot));
    snapshot = QImage();
    // Only the copies happen here; encoding and writing run on the writer.
    std::tie(before, after) = canvas->undoStore()->keep(std::move(beforeBlock), std::move(afterBlock));
    return true;
}

void ImageChangeCommand::putBack(QImage* working) const
{
    if (!working || snapshot.format() != working->format())
        return;
    const QRect area = QRect(snapshotOrigin, snapshot.size()) & rect;
    const size_t pixelBytes = size_t(working->depth() / 8);
    const size_t bytes = size_t(area.width()) * pixelBytes;
    for (int y = area.top(); y <= area.bottom(); ++y)
        std::memcpy(working->scanLine(y) + size_t(area.left()) * pixelBytes,
                    snapshot.constScanLine(y - snapshotOrigin.y()) + size_t(area.left() - snapshotOrigin.x()) * pixelBytes,
                    bytes);
}

namespace {

// Exchanges the pixels of rect in image with those of block, row by row.
void swapBlock(QImage* image, QImage* block, const QRect& rect)
{
    const int width = rect.width();
    for (int y = 0; y < rect.height(); ++y) {
        auto* inPlace = reinterpret_cast<quint32*>(image->scanLine(rect.top() + y)) + rect.left();
        auto* kept = reinterpret_cast<quint32*>(block->scanLine(y));
        std::swap_ranges(inPlace, inPlace + width, kept);
    }
}

} // namespace

bool ImageChangeCommand::exchange(UndoBlock* incoming, UndoBlock* outgoing)
{
    QImage* working = canvas->workingImage();
    if (!incoming || !working)
        return false;
    QImage pixels = incoming->takePixels();
    if (pixels.isNull() || pixels.size() != rect.size() || pixels.format() != working->format()) {
        incoming->givePixels(std::move(pixels));
        return false;
    }
    // Once the writer has let go of them, the pixels can take those they
    // replace in one pass; until then they are only read.
    if (outgoing && !outgoing->keepsPixels() && incoming->isWritten()) {
        swapBlock(working, &pixels, rect);
        outgoing->givePixels(std::move(pixels));
    } else {
        pasteBlock(working, pixels, rect);
        incoming->givePixels(std::move(pixels));
    }
    return true;
}

void ImageChangeCommand::undo()
{
    if (exchange(before.get(), after.get()))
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
    if (exchange(after.get(), before.get()))
        repaint();
}

qint64 ImageChangeCommand::nextMoveBytes() const
{
    return before ? before->byteCount() : 0;
}

void ImageChangeCommand::keepNextMoveInMemory(bool applied) const
{
    if (!before || !after)
        return;
    UndoBlock* next = applied ? before.get() : after.get();
    UndoBlock* other = applied ? after.get() : before.get();
    next->keepInMemory();
    other->leaveOnDisk();
}

void ImageChangeCommand::leaveOnDisk() const
{
    if (before)
        before->leaveOnDisk();
    if (after)
        after->leaveOnDisk();
}

bool ImageChangeCommand::keepsNextMoveInMemory(bool applied) const
{
    const UndoBlock* next = applied ? before.get() : after.get();
    return next && (next->keepsPixels() || next->readingAhead());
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
