#pragma once

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>

// Times a baseline and the subject alternately in every iteration, so both
// see the same machine load, and reports subject / baseline as the counter
// "ratio". The benchmark's own time is the subject's (register it with
// ->UseManualTime()). settle runs after each of the two, untimed: it waits
// for work the subject leaves running in the background.
template <class Baseline, class Subject, class Settle>
void measureAgainstBaseline(benchmark::State& state, Baseline baseline, Subject subject, Settle settle)
{
    using Clock = std::chrono::steady_clock;
    double baselineSeconds = 0;
    double subjectSeconds = 0;
    int iteration = 0;
    for (auto _ : state) {
        // Baseline and subject take turns at going first (ABBA), so that
        // neither always runs on the caches or the load the other leaves.
        const bool baselineFirst = iteration++ % 2 == 0;
        double subjectTime = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool runBaseline = (turn == 0) == baselineFirst;
            const auto start = Clock::now();
            if (runBaseline)
                baseline();
            else
                subject();
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            if (runBaseline) {
                baselineSeconds += seconds;
            } else {
                subjectSeconds += seconds;
                subjectTime = seconds;
            }
            settle();
        }
        state.SetIterationTime(subjectTime);
    }
    state.counters["ratio"] = baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
    state.counters["baseline_ms"] = 1000.0 * baselineSeconds / double(state.iterations());
}

template <class Baseline, class Subject>
void measureAgainstBaseline(benchmark::State& state, Baseline baseline, Subject subject)
{
    measureAgainstBaseline(state, baseline, subject, [] {});
}

// A real photograph shipped with Debian's opencv-doc package (empty when absent).
QString benchSamplePhoto(const QString& name);

// The path of one of the real photographs bench/fetch-photos.sh puts in
// ${TANDREL_PHOTO_CACHE:-~/.cache/tandrel/photos}; empty when it is not there.
QString benchCachedPhoto(const QString& name);
