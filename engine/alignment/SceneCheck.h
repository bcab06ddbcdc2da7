#pragma once

#include "engine/alignment/AlignmentFailure.h"
#include "engine/alignment/HomographyRefiner.h"

#include <QSize>
#include <QString>

#include <opencv2/core.hpp>

#include <vector>

// Decides, after refining, whether the view really shows the main image's
// scene and whether its outline is one a camera could produce. A view that
// fails is listed unaligned, as if too few features had matched.
namespace SceneCheck {

constexpr int minAgreeingPatches = 12;
constexpr double minAgreeingShare = 0.3;
constexpr double minCorrelation = 0.5;
constexpr double minCoverage = 0.25;

struct Verdict {
    AlignmentFailure failure = AlignmentFailure::None;
    // Short English text for the command-line tools; empty when passed.
    QString reason;
    bool passed() const { return failure == AlignmentFailure::None; }
};

// The outline (main-image pixels, corners in the view's own order) must pass
// OutlineRule; the reason is its problem in English.
Verdict checkOutline(const std::vector<cv::Point2f>& outline, QSize mainSize);

// Enough textured patches must agree with the model, correlate, and spread
// over the overlap.
Verdict checkPatches(const HomographyRefiner::PatchResult& patches);

} // namespace SceneCheck
