#include "canvas/ScribbleArea.h"

#include "canvas/AbstractTool.h"
#include "canvas/ImageChangeCommand.h"
#include "engine/pixels/PixelOps.h"
#include "canvas/TemporaryFiles.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryFile>
#include <QUndoStack>
#include <QWheelEvent>

#include <cstring>
#include <vector>

ScribbleArea::ScribbleArea(QWidget* parent)
    : ImageViewer(parent)
    , store(std::make_unique<UndoStore>())
    , undoStack(new QUndoStack(this))
{
    setMouseTracking(true);
    setAttribute(Qt::WA_StaticContents);
    setFocusPolicy(Qt::StrongFocus);
    connect(store.get(), &UndoStore::temporaryFolderUnusable, this, &ScribbleArea::temporaryFolderUnusable);
    connect(undoStack, &QUndoStack::indexChanged, this, &ScribbleArea::keepNearbyStepsInMemory);
    // Queued also when a wait runs the writer's job on this thread: the
    // blocks must not change hands in the middle of an undo.
    connect(store.get(), &UndoStore::blocksWritten, this, &ScribbleArea::keepNearbyStepsInMemory,
            Qt::QueuedConnection);
}

ScribbleArea::~ScribbleArea()
{
    // The commands' blocks belong to the writer: they go before it does.
    undoStack->clear();
    preparedSnapshot.reset();
    store.reset();
}

void ScribbleArea::waitForBackgroundWork()
{
    store->waitForDone();
}

namespace {

void collectImageChanges(const QUndoCommand* command, std::vector<const ImageChangeCommand*>* changes)
{
    if (const auto* change = dynamic_cast<const ImageChangeCommand*>(command))
        changes->push_back(change);
    for (int i = 0; i < command->childCount(); ++i)
        collectImageChanges(command->child(i), changes);
}

} // namespace

void ScribbleArea::keepNearbyStepsInMemory()
{
    const int index = undoStack->index();
    const bool wentForward = index > lastUndoIndex;
    lastUndoIndex = index;
    const QImage* working = workingImage();
    if (!working)
        return;
    // The step an undo takes back and the one a redo applies, then the
    // steps beyond them, the way the user last went first.
    const int count = undoStack->count();
    std::vector<int> order;
    for (int distance = 0; distance < count; ++distance) {
        const int behind = index - 1 - distance;
        const int ahead = index + distance;
        const bool aheadFirst = distance > 0 && wentForward;
        const int pair[] = {aheadFirst ? ahead : behind, aheadFirst ? behind : ahead};
        for (int step : pair) {
            if (step >= 0 && step < count)
                order.push_back(step);
        }
    }
    qint64 budget = store->memoryBudget(*working);
    std::vector<const ImageChangeCommand*> changes;
    for (int step : order) {
        changes.clear();
        collectImageChanges(undoStack->command(step), &changes);
        qint64 bytes = 0;
        for (const ImageChangeCommand* change : changes)
            bytes += change->nextMoveBytes();
        const bool keep = bytes <= budget;
        if (keep)
            budget -= bytes;
        for (const ImageChangeCommand* change : changes) {
            if (keep)
                change->keepNextMoveInMemory(step < index);
            else
                change->leaveOnDisk();
        }
    }
}

void ScribbleArea::reportLostStep(LostStep what)
{
    switch (what) {
    case LostStep::Refused:
        emit statusMessage(tr("内存不足，无法记录这一步：照片没有改变"));
        break;
    case LostStep::Reverted:
        emit statusMessage(tr("内存不足，无法记录这一步：已撤回此次修改"));
        break;
    case LostStep::Kept:
        emit setWindowModified(true);
        emit statusMessage(tr("内存不足，无法记录这一步：此次修改无法撤消"));
        break;
    }
}

QImage* ScribbleArea::workingImage() const
{
    return originalShown && swapImage ? swapImage.get() : currentImage();
}

void ScribbleArea::setImage(QImage* image)
{
    // A working image parked behind the unedited one belongs to the old document.
    swapImage.reset();
    originalShown = false;
    spareSnapshot = QImage();
    preparedSnapshot.reset();

    ImageViewer::setImage(image);
    undoStack->clear();
    if (!image) {
        originalStore.reset(); // nothing to show; free the disk space
        originalInMemory = QImage();
        // A tool that keeps pointers into the old image must hear it is gone.
        if (tool)
            tool->imagesChanged();
        update();
        return;
    }

    // Keep the unedited image on disk rather than in memory.
    originalInMemory = QImage();
    originalStore = openTemporaryFile();
    if (!originalStore || !writeRows(*image, originalStore.get()) || !originalStore->flush()
        || !originalStore->seek(0)) {
        originalStore.reset();
        keepOriginal(*image);
    }
    // The first stroke copies the whole image: its buffer should not have to
    // be touched for the first time while the user waits.
    preparedSnapshot = store->prepareBuffer(image->size(), image->format());

    if (!mask || mask->size() != image->size()) {
        mask = std::make_unique<QImage>(image->size(), QImage::Format_ARGB32);
        mask->fill(0);
    }

    if (tool)
        tool->imagesChanged();
    update();
}

void ScribbleArea::setView(QImage* image, const QPolygon& newOutline)
{
    viewImage = image;
    outline = newOutline;
    if (tool)
        tool->imagesChanged();
    update();
}

void ScribbleArea::setTool(AbstractTool* newTool)
{
    tool = newTool;
    if (!tool)
        return;
    tool->activate();
    tool->updateCursor();
}

void ScribbleArea::setZoom(float factor)
{
    setZoomFactor(factor);
    if (tool)
        tool->updateCursor();
}

void ScribbleArea::showOriginal(bool show)
{
    if (show) {
        const QImage* working = currentImage();
        if (!working || originalShown)
            return; // a second press must not park the unedited copy over the working image
        std::unique_ptr<QImage> copy;
        if (!originalInMemory.isNull()) {
            copy = std::make_unique<QImage>(originalInMemory);
        } else {
            copy = std::make_unique<QImage>(working->size(), working->format());
            if (copy->isNull() || !originalStore || !originalStore->seek(0) || !readRows(copy.get(), originalStore.get()))
                copy.reset();
        }
        if (copy) {
            copy->setColorTable(working->colorTable());
            swapImage = std::move(imageSlot());
            imageSlot() = std::move(copy);
        }
        originalShown = true;
    } else {
        if (!originalShown)
            return;
        if (swapImage)
            imageSlot() = std::move(swapImage);
        originalShown = false;
    }
    update();
}

void ScribbleArea::restoreToolCursor(bool toolCursor)
{
    if (toolCursor && tool)
        tool->updateCursor();
    else
        unsetCursor();
}

void ScribbleArea::keepOriginal(const QImage& image)
{
    // Without memory for it either, showOriginal has nothing to show.
    originalInMemory = image.copy();
    if (!originalInMemory.isNull())
        store->reportFallback();
}

QImage ScribbleArea::takeSnapshot()
{
    const QImage* working = workingImage();
    if (!working)
        return {};
    if (preparedSnapshot) {
        spareSnapshot = preparedSnapshot->take();
        preparedSnapshot.reset();
    }
    QImage buffer = std::move(spareSnapshot);
    spareSnapshot = QImage();
    if (buffer.size() == working->size() && buffer.format() == working->format() && buffer.isDetached()
        && buffer.bytesPerLine() == working->bytesPerLine()) {
        std::memcpy(buffer.bits(), working->constBits(), static_cast<size_t>(working->sizeInBytes()));
        return buffer;
    }
    return working->copy();
}

void ScribbleArea::snapshotKept()
{
    const QImage* working = workingImage();
    if (working && !preparedSnapshot && spareSnapshot.isNull())
        preparedSnapshot = store->prepareBuffer(working->size(), working->format());
}

void ScribbleArea::recycleSnapshot(QImage&& buffer)
{
    const QImage* working = workingImage();
    QImage kept = std::move(buffer);
    if (working && kept.size() == working->size() && kept.format() == working->format() && kept.isDetached())
        spareSnapshot = std::move(kept);
}

void ScribbleArea::mousePressEvent(QMouseEvent* event)
{
    if (!currentImage()) {
        event->accept(); // dropped: neither the tool nor the scroll area sees it
        return;
    }
    if (tool)
        tool->mousePress(event);
    QWidget::mousePressEvent(event); // leaves it unaccepted, so the scroll area can pan
}

void ScribbleArea::mouseMoveEvent(QMouseEvent* event)
{
    if (!currentImage()) {
        event->accept();
        return;
    }
    if (tool)
        tool->mouseMove(event);
    QWidget::mouseMoveEvent(event);
}

void ScribbleArea::mouseReleaseEvent(QMouseEvent* event)
{
    if (!currentImage()) {
        event->accept();
        return;
    }
    if (tool)
        tool->mouseRelease(event);
    QWidget::mouseReleaseEvent(event);
}

void ScribbleArea::keyPressEvent(QKeyEvent* event)
{
    if (tool)
        tool->keyPress(event);
    QWidget::keyPressEvent(event);
}

void ScribbleArea::wheelEvent(QWheelEvent* event)
{
    // Never passed on: the wheel zooms and must not also scroll.
    event->accept();
    if (!currentImage())
        return;
    const QPoint p = widgetToImage(event->position().toPoint());
    const QPoint angle = event->angleDelta();
    const int delta = qAbs(angle.x()) > qAbs(angle.y()) ? angle.x() : angle.y();
    setZoomFactor(float(double(zoomFactor()) + delta * 0.001));
    if (tool)
        tool->updateCursor();
    emit ensureVisible(imageToWidget(p), event->globalPosition().toPoint());
}

void ScribbleArea::paintEvent(QPaintEvent* event)
{
    ImageViewer::paintEvent(event);
    if (!currentImage() || originalShown || !tool)
        return;
    QPainter painter(this);
    painter.save();
    painter.translate(int(offsetX()), int(offsetY()));
    painter.scale(zoomFactor(), zoomFactor());
    tool->paint(&painter);
    painter.restore();
}

void ScribbleArea::resizeEvent(QResizeEvent* event)
{
    if (currentImage())
        ImageViewer::resizeEvent(event);
}
