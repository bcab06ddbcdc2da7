#pragma once

#include "engine/replacement/ReplacementEngine.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

// Work of the replacement engine on a worker thread of its own, which reads
// the document and changes nothing in it: the caller applies the result, so
// a cancel at any point before that leaves the photo as it was. While the job
// runs the image and the views belong to the worker; the caller keeps every
// command that could change them inert until finished.
class EngineJob : public QObject {
    Q_OBJECT
public:
    explicit EngineJob(QObject* parent = nullptr);
    ~EngineJob() override;

    bool isRunning() const;
    void cancel();
    bool cancelRequested() const { return cancelled; }
    void wait();
    // Why the last job failed; empty when it did not.
    QString errorString() const { return error; }

signals:
    // Percent done; emitted on the worker thread.
    void progress(int percent);
    void finished();

protected:
    using Work = std::function<void(const ReplacementEngine::Progress& progress, const std::atomic<bool>* cancel)>;
    // Runs work on the worker; false while a job is still running. Running
    // out of memory or an error of the image library ends it with an error.
    bool run(Work work);
    // For the work: the reason the job failed.
    void fail(const QString& reason) { error = reason; }

    ReplacementEngine engine;

private:
    std::unique_ptr<QThread> thread;
    std::atomic<bool> cancelled { false };
    QString error;
};
