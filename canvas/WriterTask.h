#pragma once

#include <QFuture>
#include <QFutureInterface>
#include <QRunnable>

#include <functional>

class QThreadPool;

// One job for the undo writer's pool, run the way QtConcurrent::run runs one
// (a wait for a job that has not started runs it on the waiting thread), but
// with the hand-over to the pool marked for ThreadSanitizer: the toolkit's
// pool is not built with it, and its order would be invisible otherwise.
// The work itself marks what it leaves for its owner (see engine/threads/HandOff.h).
class WriterTask : public QRunnable {
public:
    static QFuture<void> start(QThreadPool& pool, std::function<void()> work);
    void run() override;

private:
    explicit WriterTask(std::function<void()> work);

    std::function<void()> work;
    QFutureInterface<void> promise;
};
