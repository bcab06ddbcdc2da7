#include "canvas/ImageChangeCommand.h"

#include "canvas/BusyCursor.h"
#include "canvas/PixelOps.h"
#include "canvas/ScribbleArea.h"
#include "canvas/TemporaryFiles.h"

#include <QTemporaryFile>

#include <cmath>

namespace {

// A PNG of block in a fresh auto-removed temporary file, rewound; none when
// the file cannot be opened or written (undo of that side then does nothing).
std::unique_ptr<QTemporaryFile> storeBlock(const QImage& block)
{
    if (block.isNull())
        return nullptr;
    auto file = openTemporaryFile();
    if (!file || !block.save(file.get(), "PNG", -1) || !file->flush() || !file->seek(0))
        return nullptr;
    return file;
}

} // namespace

ImageChangeCommand::ImageChangeCommand(ScribbleArea* canvas)
    : canvas(canvas)
    , snapshot(canvas->takeSnapshot())
{
}

ImageChangeCommand::~ImageChangeCommand() = default;

void ImageChangeCommand::setRect(const QRect& r)
{
    firstRedo = true;
    const QImage* working = canvas->workingImage();
    if (!working) {
        rect = QRect();
        snapshot = QImage();
        return;
    }
    rect = r;
    canvas->clipToImage(rect);
    if (rect.isEmpty()) {
        // QImage::copy would take a null rectangle for the whole image.
        rect = QRect();
        canvas->recycleSnapshot(std::move(snapshot));
        snapshot = QImage();
        return;
    }
    // Both blocks are cut from the clipped rectangle, where they are written back.
    if (!snapshot.isNull() && snapshot.size() == working->size())
        beforeFile = storeBlock(snapshot.copy(rect));
    canvas->recycleSnapshot(std::move(snapshot));
    snapshot = QImage();
    afterFile = storeBlock(working->copy(rect));
}

bool ImageChangeCommand::restore(QTemporaryFile* file)
{
    QImage* working = canvas->workingImage();
    if (!file || !working || !file->seek(0))
        return false;
    QImage block;
    const bool loaded = block.load(file, "PNG");
    file->seek(0);
    if (!loaded)
        return false;
    pasteBlock(working, block, rect);
    return true;
}

void ImageChangeCommand::undo()
{
    BusyCursor busy;
    if (restore(beforeFile.get()))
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
    if (restore(afterFile.get()))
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
