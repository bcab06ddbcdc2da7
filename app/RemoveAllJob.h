#pragma once

#include "tools/BatchCleaner.h"

#include <QObject>
#include <QRect>

#include <atomic>
#include <memory>
#include <vector>

class QThread;
struct AlignedView;

// The batch cleaner's rule run on the open document: cleans the image in
// place from the aligned views on a worker thread and reports progress.
// While it runs the image and the views belong to the worker; the caller
// keeps every command that could change them inert until finished.
class RemoveAllJob : public QObject {
    Q_OBJECT
public:
    explicit RemoveAllJob(QObject* parent = nullptr);
    ~RemoveAllJob() override;

    // False when a job is still running.
    bool start(QImage* image, std::vector<const AlignedView*> views, int threshold);
    bool isRunning() const;
    void cancel();
    void wait();

    // Of the last job: what was replaced and the rectangle it touched.
    const BatchCleaner::Cleaned& result() const { return cleaned; }
    QRect changedRect() const { return changed; }
    // Why the last job failed; empty when it did not. The image may then
    // be partly changed.
    QString errorString() const { return error; }

signals:
    // Percent done; emitted on the worker thread.
    void progress(int percent);
    void finished();

private:
    std::unique_ptr<QThread> thread;
    BatchCleaner cleaner;
    std::atomic<bool> cancelRequested { false };
    BatchCleaner::Cleaned cleaned;
    QRect changed;
    QString error;
};
