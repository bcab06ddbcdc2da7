/*
 * Runs one piece of work at a time, each on a new thread, and keeps the text of a caught exception
 * for the caller to read after finished.
 */
#include "canvas/EngineJob.h"

#include "engine/threads/HandOff.h"

#include <QThread>

#include <opencv2/core.hpp>

#include <new>

EngineJob::EngineJob(QObject* parent)
    : QObject(parent)
{
}

EngineJob::~EngineJob()
{
    // The worker uses this object's members, so it must have ended before they are destroyed;
    // cancel only sets a flag.
    cancel();
    wait();
}

bool EngineJob::run(Work work)
{
    if (isRunning())
        return false;
    wait();
    cancelled = false;
    error.clear();
    thread.reset(QThread::create([this, work = std::move(work)] {
        try {
            work([this](int percent) { emit progress(percent); }, &cancelled);
        } catch (const std::bad_alloc&) {
            error = tr("内存不足");
        } catch (const cv::Exception& e) {
            error = QString::fromStdString(e.msg);
        }
        markHandOver(this);
    }));
    // With this as context, the lambda runs on the job's own thread, not the worker.
    connect(thread.get(), &QThread::finished, this, [this] {
        markTakeOver(this);
        emit finished();
    });
    thread->start();
    return true;
}

bool EngineJob::isRunning() const
{
    return thread && !thread->isFinished();
}

void EngineJob::cancel()
{
    cancelled = true;
}

void EngineJob::wait()
{
    if (thread) {
        thread->wait();
        markTakeOver(this);
    }
}
