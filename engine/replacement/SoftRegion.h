#pragma once

#include <QImage>
#include <QPolygon>
#include <QRect>

#include <opencv2/core/mat.hpp>

#include <vector>

// A changed region taken whole, as the replacement engine takes it: the
// region found at the threshold is grown into the connected pixels whose
// difference is still clearly above the noise (a blurred edge fades out below
// the threshold long before it ends) and widened a little, so that the blend
// that follows starts from the photo's own background.
namespace SoftRegion {

// Growth goes on down to this fraction of the threshold (on the squared distance).
constexpr int lowDivisor = 3;
// How far beyond the region's bounding box the growth may reach.
constexpr int reach = 40;
// The growth looks at the difference averaged over this many pixels square.
constexpr int averaging = 5;
// Widening after the growth; a soft edge, which the growth followed far out,
// is widened by up to softWidening more, so that the blend's border lies
// beyond the faint tail where the object still tints the photo.
constexpr int widening = 4;
constexpr int softWidening = 8;
// The tail is followed while its averaged difference stays above the
// growth's floor divided by this.
constexpr int tailDivisor = 9;
// The farthest a patch reaches beyond the region's bounding box.
constexpr int farthest = reach + widening + softWidening;

struct Patch {
    // In image coordinates; mask (CV_8UC1, the rectangle's size) is 255
    // where the pixel is replaced, 0 where it is kept.
    QRect rect;
    cv::Mat mask;
    bool isEmpty() const { return rect.isEmpty(); }
};

// The outline moved inwards by margin pixels on every side: the warp blends
// the black fill into the view's outer pixels. A polygon that is not convex is
// returned as it is; one that vanishes becomes empty.
QPolygon inset(const QPolygon& outline, double margin);

// The region outlined by candidate (a contour of the difference map, holes
// included) grown as described above; threshold is the least squared RGB
// distance that counts as changed. Only pixels inside clip (odd-even rule)
// and inside both images are ever taken; an empty clip gives an empty patch.
// forbidden, when not empty, is CV_8UC1 of main's size: its nonzero pixels
// (other objects that must not be taken) are never part of the patch.
Patch grow(const QImage& main, const QImage& source, const QPolygon& candidate, const QPolygon& clip,
           int threshold, const cv::Mat& forbidden = cv::Mat());


} // namespace SoftRegion
