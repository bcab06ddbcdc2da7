#include "canvas/UndoStore.h"

#include "canvas/TemporaryFiles.h"
#include "canvas/UndoBlock.h"
#include "canvas/UndoBlockJob.h"

#include <QBuffer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <new>

namespace {

// On the writer's thread (or on the interface thread when a waiting load
// runs a write that had not started yet).
void writeBlock(UndoBlock::Job& job, UndoStore& store)
{
    if (job.abandoned)
        return;
    if (auto file = openTemporaryFile(job.fileTemplate)) {
        if (job.block.save(file.get(), "PNG", -1) && file->flush() && file->seek(0)) {
            file->moveToThread(job.owner);
            job.file = std::move(file);
            job.block = QImage();
            return;
        }
    }
    // The document's undo matters more than the memory it costs.
    try {
        QBuffer buffer(&job.png);
        if (buffer.open(QIODevice::WriteOnly) && job.block.save(&buffer, "PNG", -1))
            job.block = QImage();
        else
            job.png.clear();
    } catch (const std::bad_alloc&) {
        job.png = QByteArray();
    }
    store.reportFallback();
}

} // namespace

struct UndoStore::Buffer::State {
    QSize size;
    QImage::Format format;
    QImage image;
    std::atomic<bool> abandoned{false};
};

UndoStore::UndoStore(QObject* parent)
    : QObject(parent)
{
    // One thread: blocks are written in order and leave the other core to the interface.
    pool.setMaxThreadCount(1);
}

UndoStore::~UndoStore()
{
    waitForDone();
}

std::unique_ptr<UndoBlock> UndoStore::keep(QImage block)
{
    auto job = std::make_shared<UndoBlock::Job>();
    job->block = std::move(block);
    job->fileTemplate = temporaryFileTemplate();
    job->owner = QThread::currentThread();
    QFuture<void> written = QtConcurrent::run(&pool, [job, this] { writeBlock(*job, *this); });
    return std::make_unique<UndoBlock>(std::move(job), written);
}

std::unique_ptr<UndoStore::Buffer> UndoStore::prepareBuffer(QSize size, QImage::Format format)
{
    auto buffer = std::make_unique<Buffer>();
    buffer->state = std::make_shared<Buffer::State>();
    buffer->state->size = size;
    buffer->state->format = format;
    buffer->ready = QtConcurrent::run(&pool, [state = buffer->state] {
        if (state->abandoned)
            return;
        QImage image(state->size, state->format);
        if (image.isNull())
            return;
        image.fill(0); // the first touch of every page happens here, not in the first stroke
        state->image = std::move(image);
    });
    return buffer;
}

QImage UndoStore::Buffer::take()
{
    ready.waitForFinished();
    return std::move(state->image);
}

UndoStore::Buffer::~Buffer()
{
    // No need to wait: the worker only frees what it made.
    state->abandoned = true;
}

void UndoStore::waitForDone()
{
    pool.waitForDone();
}

void UndoStore::reportFallback()
{
    if (!fallbackReported.exchange(true))
        emit temporaryFolderUnusable();
}
