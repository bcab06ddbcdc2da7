#pragma once

#include <benchmark/benchmark.h>

#include <QString>

#include <chrono>

// Times a baseline and the subject alternately in every iteration, so both
// see the same machine load, and reports subject / baseline as the counter
// "ratio". The benchmark's own time is the subject's (register it with
// ->UseManualTime()).
template <class Baseline, class Subject>
void measureAgainstBaseline(benchmark::State& state, Baseline baseline, Subject subject)
{
    using Clock = std::chrono::steady_clock;
    double baselineSeconds = 0;
    double subjectSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        baseline();
        const auto t1 = Clock::now();
        subject();
        const auto t2 = Clock::now();
        const double subjectTime = std::chrono::duration<double>(t2 - t1).count();
        baselineSeconds += std::chrono::duration<double>(t1 - t0).count();
        subjectSeconds += subjectTime;
        state.SetIterationTime(subjectTime);
    }
    state.counters["ratio"] = baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
    state.counters["baseline_ms"] = 1000.0 * baselineSeconds / double(state.iterations());
}

// A real photograph shipped with Debian's opencv-doc package (empty when absent).
QString benchSamplePhoto(const QString& name);

// The path of one of the real photographs bench/fetch-photos.sh puts in
// ${TANDREL_PHOTO_CACHE:-~/.cache/tandrel/photos}; empty when it is not there.
QString benchCachedPhoto(const QString& name);
