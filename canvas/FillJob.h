#pragma once

#include "canvas/EngineJob.h"
#include "engine/pixels/ColorThreshold.h"
#include "engine/replacement/ReplacementEngine.h"

#include <QRect>

#include <opencv2/core/mat.hpp>

#include <memory>
#include <vector>

// Removes a painted area of the photo on the job's worker thread
// (ReplacementEngine::removeArea) and keeps the patch for the caller.
class FillJob : public EngineJob {
    Q_OBJECT
public:
    explicit FillJob(QObject* parent = nullptr);
    ~FillJob() override;

    // area: CV_8UC1 of rect's size, nonzero where painted. The job shares
    // image's pixels until its work ends, so they stay readable whatever
    // becomes of the caller's image. False when a job is still running.
    bool start(const QImage& image, const QRect& rect, cv::Mat area, ColorThreshold threshold,
               std::vector<std::unique_ptr<SceneView>> views);

    // The outcome of the last job; no patch when it was cancelled or failed.
    const ReplacementEngine::AreaRemoval& result() const { return removal; }

private:
    QImage source;
    ReplacementEngine::AreaRemoval removal;
};
