/*
 * Tests a view's outline in steps that build on each other and returns at the first failure. Four
 * corners make the indexing valid, finite coordinates make the products meaningful, and a steady
 * turn makes the area positive before it is compared with the main image's.
 */
#include "engine/alignment/OutlineRule.h"

#include <algorithm>
#include <cmath>

namespace OutlineRule {

Verdict check(const std::vector<cv::Point2f>& outline, QSize mainSize)
{
    Verdict verdict;
    auto refuse = [&verdict](Problem problem) {
        verdict.problem = problem;
        return verdict;
    };
    if (outline.size() != 4)
        return refuse(Problem::NotFourCorners);
    for (const cv::Point2f& p : outline) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return refuse(Problem::NotFinite);
    }
    // In image coordinates (y down) the rectangle's corners turn clockwise,
    // which makes every cross product of consecutive edges positive.
    double area = 0;
    for (size_t i = 0; i < 4; ++i) {
        const cv::Point2d a(outline[i]);
        const cv::Point2d b(outline[(i + 1) % 4]);
        const cv::Point2d c(outline[(i + 2) % 4]);
        // Written as a negated comparison so that zero fails too: repeated corners or three in a
        // line are refused.
        if (!((b - a).cross(c - b) > 0))
            return refuse(Problem::FoldedOrMirrored);
        area += a.cross(b);
    }
    area *= 0.5;
    const double main = double(mainSize.width()) * double(mainSize.height());
    verdict.areaRatio = area / std::max(main, 1.0);
    // For a 4000 x 3000 main image the area must lie between 750,000 and 192,000,000 pixels. The
    // ratio is stored beforehand so that a refusal still carries it.
    if (main <= 0 || area * maxAreaRatio < main || area > main * maxAreaRatio)
        return refuse(Problem::AreaOutOfRange);

    double left = outline[0].x, right = left, top = outline[0].y, bottom = top;
    for (const cv::Point2f& p : outline) {
        left = std::min<double>(left, p.x);
        right = std::max<double>(right, p.x);
        top = std::min<double>(top, p.y);
        bottom = std::max<double>(bottom, p.y);
    }
    // Compares the bounding box; merely touching a border, as with right == 0, is refused.
    if (right <= 0 || bottom <= 0 || left >= mainSize.width() || top >= mainSize.height())
        return refuse(Problem::OutsideMain);
    return verdict;
}

} // namespace OutlineRule
