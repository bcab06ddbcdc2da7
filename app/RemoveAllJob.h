#pragma once

#include "canvas/EngineJob.h"
#include "engine/pixels/ColorThreshold.h"
#include "engine/replacement/ReplacementEngine.h"

#include <memory>
#include <vector>

// Removes every object of the open document at once: the replacement engine
// plans the patches on the job's worker thread and reports progress.
class RemoveAllJob : public EngineJob {
    Q_OBJECT
public:
    explicit RemoveAllJob(QObject* parent = nullptr);
    ~RemoveAllJob() override;

    // False when a job is still running.
    bool start(const QImage* image, std::vector<std::unique_ptr<SceneView>> views, ColorThreshold threshold);

    // The plan of the last job; empty when it was cancelled or failed.
    const ReplacementEngine::Removal& result() const { return removal; }

private:
    ReplacementEngine::Removal removal;
};
