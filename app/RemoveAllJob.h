#pragma once

#include "engine/pixels/ColorThreshold.h"
#include "engine/replacement/ReplacementEngine.h"

#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

class QThread;

// Removes every object of the open document at once: the replacement engine
// plans the patches on a worker thread and reports progress; the image is
// not touched there, so a cancel at any point before the caller applies the
// plan leaves it as it was. While the job runs the image and the views
// belong to the worker; the caller keeps every command that could change
// them inert until finished.
class RemoveAllJob : public QObject {
    Q_OBJECT
public:
    explicit RemoveAllJob(QObject* parent = nullptr);
    ~RemoveAllJob() override;

    // False when a job is still running.
    bool start(const QImage* image, std::vector<std::unique_ptr<SceneView>> views, ColorThreshold threshold);
    bool isRunning() const;
    void cancel();
    bool cancelRequested() const { return cancelled; }
    void wait();

    // The plan of the last job; empty when it was cancelled or failed.
    const ReplacementEngine::Removal& result() const { return removal; }
    // Why the last job failed; empty when it did not.
    QString errorString() const { return error; }

signals:
    // Percent done; emitted on the worker thread.
    void progress(int percent);
    void finished();

private:
    std::unique_ptr<QThread> thread;
    ReplacementEngine engine;
    std::atomic<bool> cancelled { false };
    ReplacementEngine::Removal removal;
    QString error;
};
