#pragma once

#include <chrono>

// Times one stage of a job: the milliseconds from construction are added to
// the given total when the timer leaves its scope, so a stage left early by
// a return or an exception still counts what it took.
class StageTimer {
public:
    explicit StageTimer(double& totalMs) : totalMs(totalMs), start(Clock::now()) {}
    ~StageTimer() { totalMs += elapsedMs(); }

    StageTimer(const StageTimer&) = delete;
    StageTimer& operator=(const StageTimer&) = delete;

    double elapsedMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

private:
    using Clock = std::chrono::steady_clock;

    double& totalMs;
    const Clock::time_point start;
};
