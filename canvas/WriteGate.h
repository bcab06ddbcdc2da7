#pragma once

#include <QSet>

#include <condition_variable>
#include <mutex>

// For tests: stops the undo writer inside its jobs, after it has taken a
// job's pixels and before it has stored them, so that a test can undo and
// redo while a block is on its way. A stopped job goes on as soon as anyone
// waits for it, or when the hold ends, so a wait never lasts forever.
class WriteGate {
public:
    void hold();
    // Ends the hold: every stopped job goes on, later ones do not stop.
    void release();
    // Returns once the writer thread is stopped inside a job.
    void waitUntilWriterStopped();

    // Called inside the job with the number UndoStore gave it.
    void stop(quint64 ticket);
    // Called by whoever is about to wait for the job.
    void letThrough(quint64 ticket);

private:
    // The standard library's rather than the toolkit's: ThreadSanitizer sees
    // the order these keep.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int stoppedJobs = 0;
    QSet<quint64> waitedFor;
};
