#include "canvas/UndoStore.h"

#include "canvas/PngStrips.h"
#include "canvas/TemporaryFiles.h"
#include "canvas/UndoBlockJob.h"
#include "canvas/WriteGate.h"
#include "canvas/WriterTask.h"
#include "engine/threads/HandOff.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <new>
#include <vector>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// See memoryBudget.
constexpr qint64 ResidentImageCopies = 3;

// The background threads must not take a core from the interface thread they relieve.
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

bool writeAll(QIODevice* device, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = device->write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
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
    // One thread for the jobs: blocks are written in order, and a block is
    // read back only after its write.
    pool.setMaxThreadCount(1);
    // The bands of one block go to every core: the job's thread, or the
    // interface thread when it waits, does its share beside the helpers.
    helperCount = std::max(1, QThread::idealThreadCount() - 1);
    helpers.setMaxThreadCount(helperCount);
}

UndoStore::~UndoStore()
{
    releaseWrites();
    waitForDone();
}

qint64 UndoStore::memoryBudget(const QImage& working) const
{
    return fixedBudget >= 0 ? fixedBudget : ResidentImageCopies * working.sizeInBytes();
}

bool UndoStore::forEachStrip(int count, const std::function<bool(int)>& work)
{
    auto next = std::make_shared<std::atomic<int>>(0);
    auto failed = std::make_shared<std::atomic<bool>>(false);
    // Every thread takes the next band until none is left; a helper that has
    // not started when the caller is done is run by the wait below and finds
    // nothing to do.
    auto share = [next, failed, count, &work] {
        for (int i = (*next)++; i < count; i = (*next)++) {
            if (!*failed && !work(i))
                *failed = true;
        }
    };
    std::vector<QFuture<void>> helping;
    const int extra = std::min(helperCount, count - 1);
    markHandOver(next.get());
    for (int h = 0; h < extra; ++h) {
        helping.push_back(WriterTask::start(helpers, [share, key = next.get()] {
            markTakeOver(key);
            lowerPriority();
            share();
            markHandOver(key);
        }));
    }
    share();
    for (QFuture<void>& helper : helping)
        helper.waitForFinished();
    markTakeOver(next.get());
    return !*failed;
}

std::pair<std::unique_ptr<UndoBlock>, std::unique_ptr<UndoBlock>> UndoStore::keep(QImage first, QImage second)
{
    const QString fileTemplate = temporaryFileTemplate();
    const quint64 ticket = ++keptSteps;
    auto makeJob = [&](const QImage& block) {
        auto job = std::make_shared<UndoBlock::Job>();
        job->block = block;
        job->size = block.size();
        job->format = block.format();
        job->fileTemplate = fileTemplate;
        job->owner = QThread::currentThread();
        job->gate = gate;
        job->ticket = ticket;
        return job;
    };
    auto firstJob = makeJob(first);
    auto secondJob = makeJob(second);
    QFuture<void> written = WriterTask::start(pool, [firstJob, secondJob, this] {
        lowerPriority();
        write(*firstJob);
        write(*secondJob);
        markHandOver(firstJob.get());
        markHandOver(secondJob.get());
        emit blocksWritten();
    });
    return {std::make_unique<UndoBlock>(*this, std::move(firstJob), written, std::move(first)),
            std::make_unique<UndoBlock>(*this, std::move(secondJob), written, std::move(second))};
}

// On the job thread (or on the interface thread when a waiting load runs a
// write that had not started yet).
void UndoStore::write(UndoBlock::Job& job)
{
    // Let go of the pixels here, once stored: from then on the owner may
    // write into its copy.
    QImage block = std::move(job.block);
    job.block = QImage();
    if (job.abandoned)
        return;
    if (job.gate)
        job.gate->stop(job.ticket);
    const int count = PngStrips::stripCount(block);
    std::vector<QByteArray> strips;
    bool encoded = false;
    try {
        strips.resize(size_t(count));
        encoded = forEachStrip(count, [&](int i) {
            if (job.abandoned)
                return false;
            strips[size_t(i)] = PngStrips::encode(block, i);
            return !strips[size_t(i)].isEmpty();
        });
    } catch (const std::bad_alloc&) {
        encoded = false;
    }
    if (job.abandoned)
        return;
    std::vector<qint64> ends;
    if (encoded) {
        qint64 end = 0;
        for (const QByteArray& strip : strips)
            ends.push_back(end += strip.size());
        if (auto file = openTemporaryFile(job.fileTemplate)) {
            const bool stored = std::all_of(strips.cbegin(), strips.cend(),
                                            [&file](const QByteArray& strip) { return writeAll(file.get(), strip); });
            if (stored && file->flush()) {
                file->moveToThread(job.owner);
                job.file = std::move(file);
                job.stripEnds = std::move(ends);
                return;
            }
        }
    }
    // The document's undo matters more than the memory it costs.
    try {
        if (!encoded)
            throw std::bad_alloc();
        job.png.reserve(int(ends.back()));
        for (const QByteArray& strip : strips)
            job.png.append(strip);
        job.stripEnds = std::move(ends);
    } catch (const std::bad_alloc&) {
        job.png = QByteArray();
        job.stripEnds.clear();
        job.block = std::move(block);
    }
    reportFallback();
}

QImage UndoStore::decode(UndoBlock::Job& job)
{
    if (!job.block.isNull())
        return job.block;
    if (job.stripEnds.empty() || job.abandoned)
        return {};
    QByteArray stored;
    const char* bytes = job.png.constData();
    const qint64 length = job.stripEnds.back();
    try {
        if (job.file) {
            stored.resize(int(length));
            if (!job.file->seek(0) || job.file->read(stored.data(), length) != length)
                return {};
            bytes = stored.constData();
        } else if (job.png.size() != length) {
            return {};
        }
        QImage pixels(job.size, job.format);
        if (pixels.isNull())
            return {};
        const std::vector<qint64>& ends = job.stripEnds;
        const bool decoded = int(ends.size()) == PngStrips::stripCount(pixels)
            && forEachStrip(int(ends.size()), [&](int i) {
                   if (job.abandoned)
                       return false;
                   const qint64 start = i > 0 ? ends[size_t(i) - 1] : 0;
                   return PngStrips::decode(bytes + start, ends[size_t(i)] - start, &pixels, i);
               });
        return decoded ? pixels : QImage();
    } catch (const std::bad_alloc&) {
        return {};
    }
}

QFuture<void> UndoStore::readAhead(std::shared_ptr<UndoBlock::Job> job, std::shared_ptr<UndoBlock::Reading> reading)
{
    return WriterTask::start(pool, [this, job, reading] {
        lowerPriority();
        if (!reading->abandoned)
            reading->pixels = decode(*job);
        markHandOver(reading.get());
    });
}

std::unique_ptr<UndoStore::Buffer> UndoStore::prepareBuffer(QSize size, QImage::Format format)
{
    auto buffer = std::make_unique<Buffer>();
    buffer->state = std::make_shared<Buffer::State>();
    buffer->state->size = size;
    buffer->state->format = format;
    // Beside the writer, not behind it: the next edit may come before the write ends.
    buffer->ready = WriterTask::start(helpers, [state = buffer->state] {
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
    helpers.waitForDone();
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
