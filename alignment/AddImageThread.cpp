#include "alignment/AddImageThread.h"

// Placeholder until the alignment pipeline lands.
AddImageThread::AddImageThread(MainWindow* window)
    : window(window)
{
}

void AddImageThread::run() { }
