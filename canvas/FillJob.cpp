#include "canvas/FillJob.h"

FillJob::FillJob(QObject* parent)
    : EngineJob(parent)
{
}

FillJob::~FillJob()
{
    // The worker writes the result: it must be done before the result goes.
    cancel();
    wait();
}

bool FillJob::start(const QImage& image, const QRect& rect, cv::Mat area, ColorThreshold threshold,
                    std::vector<std::unique_ptr<SceneView>> views)
{
    if (isRunning())
        return false;
    wait();
    removal = {};
    source = image;
    engine.setViews(std::move(views));
    return run([this, rect, area = std::move(area), threshold](const ReplacementEngine::Progress& progress,
                                                                const std::atomic<bool>* cancel) {
        // Shared no longer once the work ends, however it ends, the caller's
        // image takes the patch without a copy.
        struct Release {
            QImage& image;
            ~Release() { image = QImage(); }
        } release { source };
        removal = engine.removeArea(source, rect, area, threshold, progress, cancel);
        if (removal.failed)
            fail(tr("无法读取图像"));
        if (removal.cancelled || removal.failed || removal.noSource)
            removal.patch = ReplacementPatch();
    });
}
