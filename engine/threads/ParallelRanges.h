#pragma once

#include "engine/threads/HandOff.h"

#include <opencv2/core/utility.hpp>

#include <utility>

// cv::parallel_for_ over range, with the order its pool keeps marked for
// ThreadSanitizer: everything before the call comes before every part, and
// every part comes before everything after the call.
template <class Body>
void parallelRanges(const cv::Range& range, Body&& body)
{
    class Parts : public cv::ParallelLoopBody {
    public:
        explicit Parts(Body& body)
            : body(body)
        {
        }
        void operator()(const cv::Range& part) const override
        {
            markTakeOver(&started);
            body(part);
            markHandOver(&ended);
        }
        char started = 0;
        char ended = 0;

    private:
        Body& body;
    };
    Parts parts(body);
    markHandOver(&parts.started);
    cv::parallel_for_(range, parts);
    markTakeOver(&parts.ended);
}
