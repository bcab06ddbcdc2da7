#pragma once

#include <QStringList>

// One run of a program in a child process of its own, waited for: its wall
// time from start to exit and its peak resident memory (from wait4). The
// system counts the memory the child had before exec, which is the calling
// process's: run a memory benchmark in a process of its own
// (--benchmark_filter), before this one has grown.
struct ChildRun {
    bool hung = false;
    int exitCode = -1; // -1 when it did not exit by itself
    double seconds = 0;
    double peakMegabytes = 0;

    bool ok() const { return exitCode == 0; }

    enum class Output { Shown, Discarded };
    // command: the program, then its arguments. A run that takes longer
    // than guardSeconds is killed and counted as hung.
    static ChildRun run(const QStringList& command, Output output, int guardSeconds);
};
