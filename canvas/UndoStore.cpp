#include "canvas/UndoStore.h"

#include "canvas/TemporaryFiles.h"
#include "canvas/UndoBlock.h"
#include "canvas/UndoBlockJob.h"
#include "canvas/WriteGate.h"
#include "canvas/WriterTask.h"
#include "engine/threads/HandOff.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QThread>

#include <new>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// On the writer's thread (or on the interface thread when a waiting load
// runs a write that had not started yet).
void writeBlock(UndoBlock::Job& job, UndoStore& store)
{
    if (job.abandoned)
        return;
    // The writer owns the pixels while it stores them: an owner reading the
    // job before the write has ended finds nothing, not a block in flux.
    QImage block = std::move(job.block);
    job.block = QImage();
    if (job.gate)
        job.gate->stop(job.ticket);
    if (auto file = openTemporaryFile(job.fileTemplate)) {
        if (block.save(file.get(), "PNG", -1) && file->flush() && file->seek(0)) {
            file->moveToThread(job.owner);
            job.file = std::move(file);
            return;
        }
    }
    // The document's undo matters more than the memory it costs.
    try {
        QBuffer buffer(&job.png);
        if (!buffer.open(QIODevice::WriteOnly) || !block.save(&buffer, "PNG", -1)) {
            job.png.clear();
            job.block = std::move(block);
        }
    } catch (const std::bad_alloc&) {
        job.png = QByteArray();
        job.block = std::move(block);
    }
    store.reportFallback();
}

// The writer must not take the core from the interface thread it relieves.
void lowerPriority()
{
    static thread_local bool lowered = false;
    if (lowered || !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread())
        return;
    lowered = true;
    QThread::currentThread()->setPriority(QThread::LowPriority);
#ifdef Q_OS_LINUX
    // The toolkit's priorities do nothing under Linux's default scheduler; a nice value does.
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
#endif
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
    releaseWrites();
    waitForDone();
}

static std::shared_ptr<UndoBlock::Job> makeJob(QImage block, const QString& fileTemplate,
    const std::shared_ptr<WriteGate>& gate, quint64 ticket)
{
    auto job = std::make_shared<UndoBlock::Job>();
    job->block = std::move(block);
    job->fileTemplate = fileTemplate;
    job->owner = QThread::currentThread();
    job->gate = gate;
    job->ticket = ticket;
    return job;
}

std::unique_ptr<UndoBlock> UndoStore::keep(QImage block)
{
    auto job = makeJob(std::move(block), temporaryFileTemplate(), gate, ++keptSteps);
    QFuture<void> written = WriterTask::start(pool, [job, this] {
        lowerPriority();
        writeBlock(*job, *this);
        markHandOver(job.get());
    });
    return std::make_unique<UndoBlock>(std::move(job), written);
}

std::pair<std::unique_ptr<UndoBlock>, std::unique_ptr<UndoBlock>> UndoStore::keep(QImage first, QImage second)
{
    const QString fileTemplate = temporaryFileTemplate();
    const quint64 ticket = ++keptSteps;
    auto firstJob = makeJob(std::move(first), fileTemplate, gate, ticket);
    auto secondJob = makeJob(std::move(second), fileTemplate, gate, ticket);
    QFuture<void> written = WriterTask::start(pool, [firstJob, secondJob, this] {
        lowerPriority();
        writeBlock(*firstJob, *this);
        writeBlock(*secondJob, *this);
        markHandOver(firstJob.get());
        markHandOver(secondJob.get());
    });
    return {std::make_unique<UndoBlock>(std::move(firstJob), written),
            std::make_unique<UndoBlock>(std::move(secondJob), written)};
}

std::unique_ptr<UndoStore::Buffer> UndoStore::prepareBuffer(QSize size, QImage::Format format)
{
    auto buffer = std::make_unique<Buffer>();
    buffer->state = std::make_shared<Buffer::State>();
    buffer->state->size = size;
    buffer->state->format = format;
    buffer->ready = WriterTask::start(pool, [state = buffer->state] {
        lowerPriority();
        if (state->abandoned)
            return;
        QImage image(state->size, state->format);
        if (image.isNull())
            return;
        image.fill(0); // the first touch of every page happens here, not in the first stroke
        state->image = std::move(image);
        markHandOver(state.get());
    });
    return buffer;
}

QImage UndoStore::Buffer::take()
{
    ready.waitForFinished();
    markTakeOver(state.get());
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

void UndoStore::holdWrites()
{
    if (!gate)
        gate = std::make_shared<WriteGate>();
    gate->hold();
}

void UndoStore::releaseWrites()
{
    if (gate)
        gate->release();
}

void UndoStore::waitUntilWriterStopped()
{
    if (gate)
        gate->waitUntilWriterStopped();
}

void UndoStore::reportFallback()
{
    if (!fallbackReported.exchange(true))
        emit temporaryFolderUnusable();
}
