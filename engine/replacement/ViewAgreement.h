#pragma once

#include "engine/pixels/ClippedLevels.h"
#include "engine/pixels/ColorThreshold.h"

#include <QImage>

#include <opencv2/core/mat.hpp>

#include <vector>

// Which photographs show the same thing over a region: two agree when few
// of the pixels both show differ; the background is what the largest group
// of views that agree pairwise shows.
namespace ViewAgreement {

// A photograph differs from another over a region when at least this share
// of the pixels both show differ.
constexpr double differingShare = 0.25;
// Two photographs are compared over a region only where both show at least
// this share of it.
constexpr double comparedShare = 0.5;
// Groups are searched exhaustively up to this many views, greedily beyond.
constexpr int exhaustiveViews = 12;

struct Comparison {
    bool comparable = false;
    bool agree = false;
};

// a and b over region (all CV_8UC1 / 32-bit images of one size); a
// coverage, when given, marks the pixels a photograph shows.
Comparison compare(const QImage& a, const cv::Mat* coverA, const QImage& b, const cv::Mat* coverB,
                   const cv::Mat& region, ColorThreshold threshold);
// The same, where a pixel differs only by what neither photograph's
// clipped highlights explain.
Comparison compareBeyondClipping(const QImage& a, const cv::Mat* coverA, const ClippedLevels& clippedA,
                                 const QImage& b, const cv::Mat* coverB, const ClippedLevels& clippedB,
                                 const cv::Mat& region, ColorThreshold threshold);

// The largest group of members that agree pairwise (agree[i][j] for member
// indices), when one group is larger than every other; empty otherwise or
// when no two members agree.
std::vector<int> largestGroup(const std::vector<int>& members, const std::vector<std::vector<bool>>& agree);

} // namespace ViewAgreement
