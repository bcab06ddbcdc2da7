#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <opencv2/core/mat.hpp>

// Where one of the main photo's objects runs on beyond the part of the photo
// that the views cover. The difference with the views ends at their edge, so
// the object's outline there is a straight cut; beyond it only the main photo
// tells what is object and what is background. The object's own colours
// (inside the cover) and the background's (around it, inside the cover) are
// learnt and the pixels beyond the cut segmented by them with a graph cut
// (OpenCV's GrabCut), on a reduced copy so it stays fast on large objects.
namespace UncoveredPart {

struct Options {
    // The object counts as cut by the cover's edge where it comes this close
    // to an uncovered pixel, along at least this many pixels.
    int touch = 3;
    int leastCut = 4;
    // The segmentation sees at most this many pixels (the search area is
    // reduced to fit) and runs this many rounds.
    int workingPixels = 90000;
    int rounds = 4;
    // Uncovered pixels this close to the cut (in working pixels) start as
    // probably the object's, the rest of the search area as probably
    // background.
    int seedReach = 2;
    // The search keeps to the band the cut sweeps moving away from the
    // object, widened on each side by this share of the cut's length.
    double bandMargin = 0.3;
    // The found part is widened this much (full-size pixels) so that the
    // blend starts beyond the object's soft edge.
    int widening = 6;
    // A part that takes more than this share of the uncovered pixels searched
    // is a leak into a background of the object's colours: only what lies
    // within half the object's thickness of the cut is kept then.
    double largestShare = 0.5;
};

// How far around an object with that bounding box the search reaches.
QRect searchArea(const QRect& objectBox, const QSize& imageSize);

// main: the whole photograph (32-bit). area: a rectangle of it. object,
// covered, avoid: CV_8UC1 of area's size: the object's pixels found inside
// the cover; where the views supply pixels; other objects (never taken as
// this one's, nor as background). Returns CV_8UC1 of area's size, 255 on the
// object's pixels beyond the cover (never on a covered pixel), or an empty
// matrix when the object does not run on beyond it.
cv::Mat find(const QImage& main, const QRect& area, const cv::Mat& object, const cv::Mat& covered,
             const cv::Mat& avoid, const Options& options = Options());

} // namespace UncoveredPart
