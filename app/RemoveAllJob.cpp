/*
 * Plans the removal on the worker thread, where the engine takes over the views.
 */
#include "app/RemoveAllJob.h"

RemoveAllJob::RemoveAllJob(QObject* parent)
    : EngineJob(parent)
{
}

RemoveAllJob::~RemoveAllJob()
{
    // The worker writes the plan: it must be done before the plan goes.
    cancel();
    wait();
}

bool RemoveAllJob::start(const QImage* image, std::vector<std::unique_ptr<SceneView>> views, ColorThreshold threshold)
{
    if (isRunning())
        return false;
    wait();
    removal = {};
    engine.setViews(std::move(views));
    // The image is captured by pointer: the caller must keep it alive until the job ends.
    return run([this, image, threshold](const ReplacementEngine::Progress& progress, const std::atomic<bool>* cancel) {
        removal = engine.planRemoval(*image, threshold, progress, cancel);
        if (removal.failed)
            fail(tr("无法读取图像"));
        // Patches planned before a cancel or failure are dropped, so no partial plan remains.
        if (removal.cancelled || removal.failed)
            removal.patches.clear();
    });
}
