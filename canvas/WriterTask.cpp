/*
 * Wraps a function in a pool task whose future finishes once the work has returned.
 */
#include "canvas/WriterTask.h"

#include "engine/threads/HandOff.h"

#include <QThreadPool>

WriterTask::WriterTask(std::function<void()> work)
    : work(std::move(work))
{
}

QFuture<void> WriterTask::start(QThreadPool& pool, std::function<void()> work)
{
    auto* task = new WriterTask(std::move(work));
    task->promise.setThreadPool(&pool);
    task->promise.setRunnable(task);
    task->promise.reportStarted();
    // Taken before the pool gets the task, which may already have run and been deleted when
    // pool.start returns.
    QFuture<void> future = task->promise.future();
    markHandOver(task);
    pool.start(task); // the pool deletes the task once it has run
    return future;
}

void WriterTask::run()
{
    markTakeOver(this);
    work();
    promise.reportFinished();
}
