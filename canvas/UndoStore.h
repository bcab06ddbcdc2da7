#pragma once

#include <QFuture>
#include <QImage>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <utility>

class UndoBlock;
class WriteGate;

// The canvas's background writer: one worker thread that encodes undo
// blocks and prepares the next snapshot buffer, so that an edit costs the
// interface thread only copies.
class UndoStore : public QObject {
    Q_OBJECT
public:
    explicit UndoStore(QObject* parent = nullptr);
    ~UndoStore() override;

    // Takes copies of the pixels that nobody else shares (QImage::copy) and
    // stores them in the background, in one job, so that waiting for one
    // step waits for nothing else. The folder is read now, on the caller's thread.
    std::unique_ptr<UndoBlock> keep(QImage block);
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

signals:
    void temporaryFolderUnusable();

private:
    QThreadPool pool;
    std::atomic<bool> fallbackReported{false};
    std::shared_ptr<WriteGate> gate;
    quint64 keptSteps = 0;
};
