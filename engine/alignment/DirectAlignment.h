#pragma once

#include "engine/alignment/AlignmentOptions.h"
#include "engine/alignment/HomographyRefiner.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <functional>
#include <vector>

// Aligns a view to the main image by their grey levels alone, for scenes
// where features are too few (sky, fog, a plain wall): the enhanced
// correlation coefficient (Evangelidis and Psarakis, 2008) is maximised over
// a homography, coarse to fine over a pyramid. The correlation is invariant
// to a gain and an offset of either image, so exposure may differ. Pixels
// that keep differing after a few steps (a passer-by) lose their weight.
namespace DirectAlignment {

// Grey copies (CV_8UC1) of the main image and the view, each shrunk from
// full resolution by its scale: resized pixel centres, as the refinement's.
struct Images {
    cv::Mat main;
    double mainScale = 1.0;
    cv::Mat view;
    double viewScale = 1.0;
};

struct Outcome {
    // View to main image, full resolution, 3x3 CV_64F; empty when no start
    // converged.
    cv::Mat homography;
    // The correlation of the main image and the warped view at the finest
    // level, over the overlap and with the final weights.
    double correlation = 0;
    // The share of the main image's finest level that the view covers.
    double overlap = 0;
    // The same-scene evidence of the homography (see evidence).
    HomographyRefiner::PatchResult evidence;
    bool cancelled = false;
};

// Called before each level of each start with the steps done and the steps
// in all.
using Steps = std::function<void(int done, int total)>;

// The levels' images, finest first: the given copies, then halved while the
// shorter side of the main image's stays at least options.directCoarsestSide.
std::vector<Images> pyramid(const Images& finest, const AlignmentOptions& options = {});

// One level: the homography (view -> main, full resolution) that maximises
// the weighted correlation, from start. Empty when the images do not
// correlate there (the correlation would have to fall) or the model breaks
// down. correlation and overlap as in Outcome.
cv::Mat maximiseCorrelation(const Images& level, const cv::Mat& start, const std::atomic<bool>& cancel,
                            const AlignmentOptions& options, double* correlation = nullptr, double* overlap = nullptr);

// Whether the homography shows the same scene, judged on the finest level
// as the patches judge a feature model: cells of the overlap, each compared
// by the correlation of the two images' band-passed grey levels, the fine
// detail that two flat scenes do not share, unlike their smooth shading.
// Cells whose detail is too faint or runs one way only (stripes, which
// agree along themselves at any shift) are not counted. The homography is
// returned as it came.
HomographyRefiner::PatchResult evidence(const Images& finest, const cv::Mat& homography,
                                        const AlignmentOptions& options = {});

// Every start (view -> main, full resolution) run coarse to fine; the one
// whose result the evidence supports best wins. The cancel flag is read at
// every step.
Outcome align(const Images& finest, const std::vector<cv::Mat>& starts, const std::atomic<bool>& cancel,
              const Steps& steps = {}, const AlignmentOptions& options = {});

} // namespace DirectAlignment
