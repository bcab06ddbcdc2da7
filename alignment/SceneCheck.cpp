/*
 * Decides from geometry and from patch statistics whether an alignment is believable. checkOutline
 * judges the shape and size of the warped outline, checkPatches how well the overlap agrees with
 * the main image. In both, the first failed test fixes the failure and its reason; if none fails,
 * the verdict is returned as constructed.
 */
#include "alignment/SceneCheck.h"

#include <cmath>

namespace SceneCheck {

Verdict checkOutline(const std::vector<cv::Point2f>& outline, QSize mainSize)
{
    Verdict verdict;
    auto refuse = [&verdict](const QString& reason) {
        verdict.failure = AlignmentFailure::BadOutline;
        verdict.reason = reason;
        return verdict;
    };
    if (outline.size() != 4)
        return refuse("the outline does not have four corners");
    for (const cv::Point2f& p : outline) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return refuse("the outline has a corner at infinity");
    }
    // In image coordinates (y down) the rectangle's corners turn clockwise,
    // which makes every cross product of consecutive edges positive.
    double area = 0;
    // Each round tests one turn and adds one term of the shoelace sum. A 4 x 3 rectangle adds 0,
    // 12, 12 and 0, and half of 24 is its area, 12.
    for (size_t i = 0; i < 4; ++i) {
        const cv::Point2d a(outline[i]);
        const cv::Point2d b(outline[(i + 1) % 4]);
        const cv::Point2d c(outline[(i + 2) % 4]);
        const double cross = (b - a).cross(c - b);
        // Zero is refused as well, which catches repeated corners and outlines collapsed to a
        // point; the negated form also refuses NaN.
        if (!(cross > 0))
            return refuse("the outline is not a convex quadrilateral facing the right way");
        area += a.cross(b);
    }
    area *= 0.5;
    const double main = double(mainSize.width()) * double(mainSize.height());
    // The limit works both ways: with a ratio of 4, a main image of 100 pixels would accept areas
    // from 25 to 400.
    if (main <= 0 || area * maxAreaRatio < main || area > main * maxAreaRatio)
        return refuse(
            QString("the outline's area is %1 times the main image's").arg(area / std::max(main, 1.0), 0, 'g', 3));
    return verdict;
}

Verdict checkPatches(const HomographyRefiner::PatchResult& patches)
{
    Verdict verdict;
    auto refuse = [&verdict](const QString& reason) {
        verdict.failure = AlignmentFailure::DifferentScene;
        verdict.reason = reason;
        return verdict;
    };
    // With no patches at all the share test compares 0 with 0 and passes, so the absolute minimum
    // has to catch that case.
    if (patches.agreeing < minAgreeingPatches || patches.agreeing < minAgreeingShare * patches.patches)
        return refuse(QString("only %1 of %2 textured patches agree with the main image")
                          .arg(patches.agreeing)
                          .arg(patches.patches));
    if (patches.coverage < minCoverage)
        return refuse(QString("too little texture to confirm the scene: the agreeing patches span %1 % of the overlap")
                          .arg(int(std::lround(100 * patches.coverage))));
    if (patches.correlation < minCorrelation)
        return refuse(QString("the overlap correlates only %1 with the main image").arg(patches.correlation, 0, 'f', 2));
    return verdict;
}

} // namespace SceneCheck
