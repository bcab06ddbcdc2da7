#pragma once

#include "engine/alignment/AlignmentOptions.h"

#include <opencv2/core.hpp>

#include <vector>

// Turns a RANSAC homography (view -> main, full resolution) into a sub-pixel
// one. First a robust refit over every point pair near the model, then a
// photometric refinement: the view is warped by the model at a working
// resolution of a few megapixels, small patches on a grid measure how far
// each part is still off, patches that disagree (moved objects) are dropped
// and the model is refitted from the rest.
namespace HomographyRefiner {

struct PointPairs {
    std::vector<cv::Point2d> view;
    std::vector<cv::Point2d> main;
};

// Gauss-Newton on the reprojection error in the main image with Cauchy
// weights of scale `scale` (main pixels), started from `start`. Pairs with
// a zero entry in `use` are ignored. Returns `start` when fewer than four
// pairs count or the fit breaks down.
cv::Mat robustFit(const PointPairs& pairs, const cv::Mat& start, double scale, const std::vector<uchar>& use = {});

// Distance in main pixels between where the model sends each view point and
// its main point.
std::vector<double> residuals(const PointPairs& pairs, const cv::Mat& homography);

// Refit over the pairs within a few `unit`s (the size of a feature-scale
// pixel at full resolution) of the model, shrinking that band as the model
// improves (the bands of AlignmentOptions). Writes the number of pairs within
// one unit of the result.
cv::Mat refitToMatches(const PointPairs& pairs, const cv::Mat& start, double unit, int* support = nullptr,
                       const AlignmentOptions& options = {});

struct PatchResult {
    cv::Mat homography;
    // Patches with enough texture, inside the warped view, that gave a
    // shift in the last round.
    int patches = 0;
    // Of those, the patches that agree with the final model.
    int agreeing = 0;
    // Normalised correlation of main image and warped view over the agreeing
    // patches' area; a view of another scene scores near zero.
    double correlation = 0;
    // Area spanned by the agreeing patches against the area of the overlap.
    double coverage = 0;
    // The agreeing patches, in full-resolution main-image pixels.
    std::vector<cv::Rect> agreeingAreas;
};

// Photometric refinement on grey images (CV_8UC1) of the main image and the
// view, shrunk by mainScale and viewScale from full resolution.
PatchResult refineByPatches(const cv::Mat& mainGray, double mainScale, const cv::Mat& viewGray, double viewScale,
                            const cv::Mat& start, const AlignmentOptions& options = {});

// The last rounds at the photos' own resolution, where a working pixel spans
// several of theirs: small patches inside the areas that agreed at the
// working resolution, each view patch warped on its own (no full-resolution
// copy of either photo) and its shift found from the grey levels' gradients,
// which weight real texture over noise and JPEG blocks. main and view are the photos' 32-bit pixels
// (CV_8UC4, 0xAARRGGBB words). Returns start when too few patches measure.
cv::Mat refineAtFullResolution(const cv::Mat& main, const cv::Mat& view, const cv::Mat& start,
                               const std::vector<cv::Rect>& areas, const AlignmentOptions& options = {});

} // namespace HomographyRefiner
