#pragma once

#include "engine/pixels/ClippedLevels.h"
#include "engine/pixels/ColorThreshold.h"

#include <QImage>

#include <opencv2/core/mat.hpp>

#include <vector>

// The pixels that replace a region when several views show its background:
// per pixel and channel the middle of the views that cover it. A near-clipped
// view gives way where another is not clipped, so a bright sky is taken from
// the view that kept its colour.
namespace SourceConsensus {

// Views whose squared distance is this many times the threshold's
// disagree: one of them shows an object there.
constexpr int disagreement = 4;

struct Result {
    // The tile's size; black where no view covers.
    QImage source;
    // CV_8UC1 of the tile: 255 where no view covers.
    cv::Mat uncovered;
    // CV_8UC1 of the tile: 255 where the views do not agree on a majority.
    cv::Mat disputed;
};

// views and covered: the views' pixels of one tile and where each holds real
// pixels; sources: the indices to take.
Result build(const std::vector<QImage>& views, const std::vector<cv::Mat>& covered, const std::vector<int>& sources,
             ColorThreshold threshold);

} // namespace SourceConsensus
