#include "canvas/UndoBlock.h"

#include "canvas/UndoBlockJob.h"
#include "canvas/WriteGate.h"
#include "engine/threads/HandOff.h"

#include <QTemporaryFile>

UndoBlock::UndoBlock(std::shared_ptr<Job> job, QFuture<void> written)
    : job(std::move(job))
    , written(written)
{
}

UndoBlock::~UndoBlock()
{
    // A write that has not started is skipped; one under way must end before
    // its file goes, and the file goes here, on the thread that uses it.
    job->abandoned = true;
    waitForWrite();
    job->file.reset();
}

QImage UndoBlock::load()
{
    waitForWrite();
    if (job->file) {
        QImage block;
        const bool loaded = job->file->seek(0) && block.load(job->file.get(), "PNG");
        job->file->seek(0);
        return loaded ? block : QImage();
    }
    if (!job->png.isEmpty())
        return QImage::fromData(job->png, "PNG");
    return job->block;
}

bool UndoBlock::inMemory()
{
    waitForWrite();
    return !job->file;
}

void UndoBlock::waitForWrite()
{
    if (job->gate)
        job->gate->letThrough(job->ticket);
    written.waitForFinished();
    markTakeOver(job.get());
}
