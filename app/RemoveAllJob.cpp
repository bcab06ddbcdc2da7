#include "app/RemoveAllJob.h"

#include "engine/alignment/AlignedView.h"

#include <QThread>

#include <opencv2/core.hpp>

#include <new>

RemoveAllJob::RemoveAllJob(QObject* parent)
    : QObject(parent)
{
}

RemoveAllJob::~RemoveAllJob()
{
    cancel();
    wait();
}

bool RemoveAllJob::start(QImage* image, std::vector<const AlignedView*> views, int threshold)
{
    if (isRunning())
        return false;
    wait();
    cancelRequested = false;
    cleaned = {};
    changed = QRect();
    error.clear();
    thread.reset(QThread::create([this, image, views = std::move(views), threshold] {
        try {
            cleaned = cleaner.clean(image, views, threshold, [this](int percent) { emit progress(percent); },
                                    &cancelRequested);
            for (const QRect& rect : cleaner.replacedRects())
                changed |= rect;
            changed &= image->rect();
        } catch (const std::bad_alloc&) {
            error = tr("内存不足");
        } catch (const cv::Exception& e) {
            error = QString::fromStdString(e.msg);
        }
    }));
    connect(thread.get(), &QThread::finished, this, &RemoveAllJob::finished);
    thread->start();
    return true;
}

bool RemoveAllJob::isRunning() const
{
    return thread && !thread->isFinished();
}

void RemoveAllJob::cancel()
{
    cancelRequested = true;
}

void RemoveAllJob::wait()
{
    if (thread)
        thread->wait();
}
