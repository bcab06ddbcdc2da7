/*
 * Turns geometric and photometric measurements into a pass or a failure with a readable reason.
 * One check translates the outline rule's problem into text, the other holds the patch
 * refinement's figures against fixed minimums. They share no state, and a verdict that nothing
 * refuses keeps its default, which counts as passed.
 */
#include "engine/alignment/SceneCheck.h"

#include "engine/alignment/OutlineRule.h"

#include <cmath>

namespace SceneCheck {

Verdict checkOutline(const std::vector<cv::Point2f>& outline, QSize mainSize)
{
    Verdict verdict;
    const OutlineRule::Verdict rule = OutlineRule::check(outline, mainSize);
    if (rule.usable())
        return verdict;
    verdict.failure = AlignmentFailure::BadOutline;
    switch (rule.problem) {
    case OutlineRule::Problem::NotFourCorners:
        verdict.reason = "the outline does not have four corners";
        break;
    case OutlineRule::Problem::NotFinite:
        verdict.reason = "the outline has a corner at infinity";
        break;
    case OutlineRule::Problem::FoldedOrMirrored:
        verdict.reason = "the outline is not a convex quadrilateral facing the right way";
        break;
    case OutlineRule::Problem::AreaOutOfRange:
        verdict.reason = QString("the outline's area is %1 times the main image's").arg(rule.areaRatio, 0, 'g', 3);
        break;
    // None cannot arrive here, because a usable outline has already returned; its label only
    // completes the switch.
    case OutlineRule::Problem::OutsideMain:
    case OutlineRule::Problem::None:
        verdict.reason = "the outline lies outside the main image";
        break;
    }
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
    // Both minimums must hold: of 30 textured patches 12 must agree, of 100 it is 30, and the
    // share takes over above 40. This comes first because coverage and correlation are measured
    // over the agreeing patches alone.
    if (patches.agreeing < minAgreeingPatches || patches.agreeing < minAgreeingShare * patches.patches)
        return refuse(QString("only %1 of %2 textured patches agree with the main image")
                          .arg(patches.agreeing)
                          .arg(patches.patches));
    // The unrounded value is compared, so a coverage of 0.249 is refused although the text says 25
    // %.
    if (patches.coverage < minCoverage)
        return refuse(QString("too little texture to confirm the scene: the agreeing patches span %1 % of the overlap")
                          .arg(int(std::lround(100 * patches.coverage))));
    if (patches.correlation < minCorrelation)
        return refuse(QString("the overlap correlates only %1 with the main image").arg(patches.correlation, 0, 'f', 2));
    return verdict;
}

} // namespace SceneCheck
