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
// to a gain and an offset of either image, so exposure may differ. Each
// pixel weighs by how far it stays from the fit, so that a passer-by does
// not pull the model.
namespace DirectAlignment {

// Grey copies (CV_8UC1) of the main image and the view, each shrunk from
// full resolution by its scale: resized pixel centres, as the refinement's.
// The finest level handed in is the refinement's working resolution.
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

// Called before each level the search or the finish runs, with the levels
// done and the levels in all.
using Steps = std::function<void(int done, int total)>;

// The levels' images, finest first: the given copies, then halved while the
// shorter side of the main image's stays at least options.directCoarsestSide.
std::vector<Images> pyramid(const Images& finest, const AlignmentOptions& options = {});

// Whether the homography shows the same scene, judged as the patches judge
// a feature model: cells of the overlap on the given levels, each compared
// by the correlation of the two images' band-passed grey levels, the fine
// detail that two flat scenes do not share, unlike their smooth shading.
// Cells whose detail is too faint or runs one way only (stripes, which
// agree along themselves at any shift) are not counted. The homography is
// returned as it came.
HomographyRefiner::PatchResult evidence(const std::vector<Images>& levels, const cv::Mat& homography,
                                        const AlignmentOptions& options = {});

// The search: every start (view -> main, full resolution) run coarse to
// fine over the levels of at most options.directPixelBudget pixels, judged
// by the evidence on the finest of them and the next coarser; the best
// supported one is then finished on the finer levels in a few steps. The
// cancel flag is read at every step.
Outcome align(const Images& finest, const std::vector<cv::Mat>& starts, const std::atomic<bool>& cancel,
              const Steps& steps = {}, const AlignmentOptions& options = {});

} // namespace DirectAlignment
