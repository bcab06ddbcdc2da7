/*
 * Parks a job in stop until its ticket is let through or the hold ends; one condition variable
 * wakes both jobs and waiting tests.
 */
#include "canvas/WriteGate.h"

void WriteGate::hold()
{
    std::unique_lock<std::mutex> lock(mutex);
    held = true;
}

void WriteGate::release()
{
    std::unique_lock<std::mutex> lock(mutex);
    held = false;
    waitedFor.clear();
    changed.notify_all();
}

void WriteGate::waitUntilWriterStopped()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (stoppedJobs == 0)
        changed.wait(lock);
}

void WriteGate::stop(quint64 ticket)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!held || waitedFor.contains(ticket))
        return;
    ++stoppedJobs;
    changed.notify_all();
    while (held && !waitedFor.contains(ticket))
        changed.wait(lock);
    --stoppedJobs;
}

void WriteGate::letThrough(quint64 ticket)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!held)
        return;
    // Stays in the set until release: after letThrough(5), even a later stop(5) returns at once,
    // for both blocks of the step.
    waitedFor.insert(ticket);
    changed.notify_all();
}
