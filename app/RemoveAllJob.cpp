#include "app/RemoveAllJob.h"
#include "engine/threads/HandOff.h"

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

bool RemoveAllJob::start(const QImage* image, std::vector<std::unique_ptr<SceneView>> views, ColorThreshold threshold)
{
    if (isRunning())
        return false;
    wait();
    cancelled = false;
    removal = {};
    error.clear();
    engine.setViews(std::move(views));
    thread.reset(QThread::create([this, image, threshold] {
        try {
            removal = engine.planRemoval(*image, threshold, [this](int percent) { emit progress(percent); },
                                         &cancelled);
            if (removal.failed)
                error = tr("无法读取图像");
        } catch (const std::bad_alloc&) {
            error = tr("内存不足");
        } catch (const cv::Exception& e) {
            error = QString::fromStdString(e.msg);
        }
        if (removal.cancelled || !error.isEmpty())
            removal.patches.clear();
        markHandOver(this);
    }));
    connect(thread.get(), &QThread::finished, this, [this] {
        markTakeOver(this);
        emit finished();
    });
    thread->start();
    return true;
}

bool RemoveAllJob::isRunning() const
{
    return thread && !thread->isFinished();
}

void RemoveAllJob::cancel()
{
    cancelled = true;
}

void RemoveAllJob::wait()
{
    if (thread) {
        thread->wait();
        markTakeOver(this);
    }
}
