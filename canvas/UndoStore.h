#pragma once

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>

#include "canvas/UndoBlock.h"

class WriteGate;

// The canvas's background writer and reader of undo blocks: one thread takes
// the jobs in order (writing a step's blocks, reading one back ahead of an
// undo), and helper threads encode and decode the bands of a block beside it
// and prepare the next snapshot buffer, so that an edit, an undo and a redo
// cost the interface thread about a copy of the pixels.
class UndoStore : public QObject {
    Q_OBJECT
public:
    explicit UndoStore(QObject* parent = nullptr);
    ~UndoStore() override;

    // Takes copies of a step's two rectangles that nobody else changes and
    // stores them in the background, in one job, so that waiting for one step
    // waits for nothing else. The blocks keep the pixels in memory until the
    // canvas lets them go. The folder is read now, on the caller's thread.
    std::pair<std::unique_ptr<UndoBlock>, std::unique_ptr<UndoBlock>> keep(QImage first, QImage second);

    // A buffer of the given size and format, every page already touched,
    // made in the background.
    class Buffer {
    public:
        // Waits until the buffer is ready; null when memory ran out.
        QImage take();
        ~Buffer();

    private:
        friend class UndoStore;
        struct State;
        std::shared_ptr<State> state;
        QFuture<void> ready;
    };
    std::unique_ptr<Buffer> prepareBuffer(QSize size, QImage::Format format);

    // How many bytes of undo blocks may stay in memory beside a working image:
    // three copies of it, so that the next undo, the next redo and the move
    // after them in the direction last taken need no decoding.
    qint64 memoryBudget(const QImage& working) const;
    // For tests: a fixed budget; negative gives the default back.
    void setMemoryBudget(qint64 bytes) { fixedBudget = bytes; }

    // Waits until every job handed over so far has ended.
    void waitForDone();

    // Something had to stay in memory because the temporary folder is
    // unusable; announced once, from any thread.
    void reportFallback();

    // For tests: the writer stops inside every block job handed over from
    // now on, after taking its pixels and before storing them, until the
    // job is waited for or releaseWrites is called.
    void holdWrites();
    void releaseWrites();
    // Returns once the writer is stopped inside a job; only while held.
    void waitUntilWriterStopped();
    // For tests: called each time the interface thread starts waiting for a
    // block to be read back.
    void setWaitObserver(std::function<void()> observer) { waitObserver = std::move(observer); }

signals:
    void temporaryFolderUnusable();
    // A step's blocks are stored, so their pixels may leave memory; sent from
    // the writer's thread.
    void blocksWritten();

private:
    friend class UndoBlock;
    // Reads a stored block back in the background.
    QFuture<void> readAhead(std::shared_ptr<UndoBlock::Job> job, std::shared_ptr<UndoBlock::Reading> reading);
    void noteWait() const
    {
        if (waitObserver)
            waitObserver();
    }
    // The stored block's pixels; only once its write has ended. Null when
    // they cannot be read back or the job is abandoned.
    QImage decode(UndoBlock::Job& job);
    void write(UndoBlock::Job& job);
    // Runs work(i) for every i in [0, count) on this thread and the helpers;
    // false when any call returned false.
    bool forEachStrip(int count, const std::function<bool(int)>& work);

    QThreadPool pool;
    QThreadPool helpers;
    int helperCount = 1;
    std::atomic<bool> fallbackReported{false};
    std::shared_ptr<WriteGate> gate;
    quint64 keptSteps = 0;
    qint64 fixedBudget = -1;
    std::function<void()> waitObserver;
};
