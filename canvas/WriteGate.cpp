#include "canvas/WriteGate.h"

#include <QMutexLocker>

void WriteGate::hold()
{
    QMutexLocker lock(&mutex);
    held = true;
}

void WriteGate::release()
{
    QMutexLocker lock(&mutex);
    held = false;
    waitedFor.clear();
    changed.wakeAll();
}

void WriteGate::waitUntilWriterStopped()
{
    QMutexLocker lock(&mutex);
    while (stoppedJobs == 0)
        changed.wait(&mutex);
}

void WriteGate::stop(quint64 ticket)
{
    QMutexLocker lock(&mutex);
    if (!held || waitedFor.contains(ticket))
        return;
    ++stoppedJobs;
    changed.wakeAll();
    while (held && !waitedFor.contains(ticket))
        changed.wait(&mutex);
    --stoppedJobs;
}

void WriteGate::letThrough(quint64 ticket)
{
    QMutexLocker lock(&mutex);
    if (!held)
        return;
    waitedFor.insert(ticket);
    changed.wakeAll();
}
