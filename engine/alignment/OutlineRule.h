#pragma once

#include <QSize>

#include <opencv2/core/types.hpp>

#include <vector>

// Whether a view's outline (its four corners in main-image pixels, top-left
// first) is one a camera could produce: a convex quadrilateral turning the
// way the view's own rectangle does (a fold or mirror means a failed
// estimate), of an area within a factor of the main image's, reaching into
// the main image. The alignment refuses a view by it and the batch cleaner
// skips one; each front end words the problem in its own language.
namespace OutlineRule {

// The outline's area against the main image's, both ways.
constexpr double maxAreaRatio = 16.0;

enum class Problem {
    None,
    NotFourCorners,
    NotFinite,
    FoldedOrMirrored,
    AreaOutOfRange,
    OutsideMain,
};

struct Verdict {
    Problem problem = Problem::None;
    // The outline's area over the main image's (0 when not computed).
    double areaRatio = 0;
    bool usable() const { return problem == Problem::None; }
};

Verdict check(const std::vector<cv::Point2f>& outline, QSize mainSize);

} // namespace OutlineRule
