#include "canvas/UndoBlock.h"

#include "canvas/BusyCursor.h"
#include "canvas/UndoBlockJob.h"
#include "canvas/UndoStore.h"
#include "canvas/WriteGate.h"
#include "engine/threads/HandOff.h"

#include <optional>

UndoBlock::UndoBlock(UndoStore& store, std::shared_ptr<Job> job, QFuture<void> written, QImage pixels)
    : store(store)
    , job(std::move(job))
    , written(written)
    , pixels(std::move(pixels))
{
}

UndoBlock::~UndoBlock()
{
    // A write or read that has not started is skipped; one under way must
    // end before its file goes, and the file goes here, on the thread that uses it.
    job->abandoned = true;
    if (reading) {
        reading->abandoned = true;
        read.waitForFinished();
        markTakeOver(reading.get());
    }
    waitForWrite();
    pixels = QImage();
    job->file.reset();
}

bool UndoBlock::isWritten() const
{
    if (!written.isFinished())
        return false;
    markTakeOver(job.get());
    return true;
}

bool UndoBlock::readingAhead() const
{
    return reading && !reading->abandoned;
}

qint64 UndoBlock::byteCount() const
{
    return qint64(job->size.width()) * job->size.height() * 4;
}

QImage UndoBlock::takePixels()
{
    if (pixels.isNull())
        pixels = readBack();
    QImage taken = std::move(pixels);
    pixels = QImage();
    return taken;
}

void UndoBlock::givePixels(QImage given)
{
    pixels = std::move(given);
}

QImage UndoBlock::readBack()
{
    if (reading) {
        // The read ahead has not caught up with the user.
        std::optional<BusyCursor> busy;
        if (!read.isFinished()) {
            busy.emplace();
            store.noteWait();
        }
        read.waitForFinished();
        markTakeOver(reading.get());
        QImage result = std::move(reading->pixels);
        reading.reset();
        read = QFuture<void>();
        if (!result.isNull())
            return result;
    }
    BusyCursor busy;
    store.noteWait();
    waitForWrite();
    return store.decode(*job);
}

void UndoBlock::keepInMemory()
{
    if (reading && read.isFinished()) {
        markTakeOver(reading.get());
        if (pixels.isNull())
            pixels = std::move(reading->pixels);
        reading.reset();
        read = QFuture<void>();
    }
    if (!pixels.isNull())
        return;
    if (reading) {
        // Wanted again before it was dropped; had it been skipped already,
        // the undo that needs it reads the file itself.
        reading->abandoned = false;
        return;
    }
    // Only a stored block leaves memory, so the read comes after the write.
    reading = std::make_shared<Reading>();
    read = store.readAhead(job, reading);
}

void UndoBlock::leaveOnDisk()
{
    if (reading) {
        if (read.isFinished()) {
            markTakeOver(reading.get());
            reading.reset();
            read = QFuture<void>();
        } else {
            reading->abandoned = true;
        }
    }
    // While the writer reads the pixels, letting go of them here frees nothing.
    if (!pixels.isNull() && isWritten())
        pixels = QImage();
}

void UndoBlock::waitForWrite()
{
    if (job->gate)
        job->gate->letThrough(job->ticket);
    written.waitForFinished();
    markTakeOver(job.get());
}
