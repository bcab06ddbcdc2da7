#pragma once

#include "engine/pixels/ClippedLevels.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <opencv2/core/types.hpp>

#include <functional>
#include <vector>

// Brings an aligned view to the main image's exposure: per colour channel a
// gain and an offset fitted over the part of the scene both show, robustly
// (what differs a lot, an object, carries no weight; clipped pixels are left
// out), then applied to the view's pixels once through a table. A view whose
// fit cannot be trusted (too little overlap, nothing but flat colour in a
// channel that needs a gain) is left as it is.
namespace ToneMatch {

// The outline's outer pixels hold the warp's blend with its black fill.
constexpr double edgeMargin = 2.0;
// Fewest usable samples per channel for a fit.
constexpr int minSamples = 1000;
// About this many pixels of the main image are looked at.
constexpr double sampleBudget = 200000.0;

struct Channel {
    double gain = 1.0;
    double offset = 0.0;
};

struct Fit {
    bool reliable = false;
    // red, green, blue: main = gain * view + offset
    Channel channels[3];
    int samples = 0;
};

// outline: the view's corners in main-image coordinates (top-left first).
Fit estimate(const QImage& main, const QImage& view, const std::vector<cv::Point2f>& outline);

// The aligned view's words at (xs[i], y), for a view that is not warped whole.
using RowSampler = std::function<void(int y, const std::vector<int>& xs, std::vector<quint32>* words)>;
// The same fit from the pixels the sampler gives (viewSize: the aligned view's).
Fit estimate(const QImage& main, const QSize& viewSize, const RowSampler& view,
             const std::vector<cv::Point2f>& outline);

// Maps every pixel of the view but the pure black of the warp's fill.
void apply(QImage* view, const Fit& fit);
// The same for the pixels of rect only.
void apply(QImage* view, const Fit& fit, const QRect& rect);

// From which levels the view may be clipped once the fit is applied.
ClippedLevels clippedLevels(const Fit& fit);

// estimate, then apply when the fit is reliable.
Fit match(QImage* view, const QImage& main, const std::vector<cv::Point2f>& outline);

} // namespace ToneMatch
