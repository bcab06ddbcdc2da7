/*
 * Grows a changed region into a replacement mask that takes in its soft edge, and moves polygon
 * outlines inwards. The growth works in a box round the candidate: it settles which pixels may be
 * taken, thresholds the averaged difference of the two images, keeps what is connected to the
 * candidate, measures how far a fainter tail goes on and widens the result accordingly. The
 * allowed mask is applied again after the widening steps, because a dilation knows nothing of the
 * clip polygon or forbidden pixels. The working masks use the box's coordinates; the finished rect
 * is in image coordinates.
 */
#include "engine/replacement/SoftRegion.h"

#include "engine/pixels/ClippedLevels.h"
#include "engine/pixels/PolygonSpans.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Line {
    double px, py; // a point
    double dx, dy; // unit direction
};

// Shoelace sum whose sign gives the orientation: (0,0), (10,0), (10,10), (0,10) yields +100, the
// reverse order -100. The callers need the sign to know on which side of an edge the inside lies.
double signedArea(const std::vector<QPointF>& points)
{
    double area = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const QPointF& a = points[i];
        const QPointF& b = points[(i + 1) % points.size()];
        area += a.x() * b.y() - b.x() * a.y();
    }
    return area / 2;
}

} // namespace

namespace SoftRegion {

// Shifts the line through each edge inwards by margin and takes the crossing of neighbouring lines
// as the new vertex. For (0,0), (10,0), (10,10), (0,10) and margin 2 the first edge moves to y = 2
// and the last to x = 2, so the first vertex becomes (2,2).
QPolygon inset(const QPolygon& outline, double margin)
{
    std::vector<QPointF> points;
    for (const QPoint& p : outline) {
        // A repeated point would make an edge of length zero, and its direction below would be a
        // division by zero. The closing point is dropped for the same reason.
        if (points.empty() || QPointF(p) != points.back())
            points.emplace_back(p);
    }
    while (points.size() > 1 && points.front() == points.back())
        points.pop_back();
    const size_t n = points.size();
    if (n < 3)
        return {};
    const double area = signedArea(points);
    if (area == 0)
        return {};
    const double sign = area > 0 ? 1.0 : -1.0;

    std::vector<Line> lines(n);
    for (size_t i = 0; i < n; ++i) {
        const QPointF& a = points[i];
        const QPointF& b = points[(i + 1) % n];
        const QPointF& c = points[(i + 2) % n];
        const double turn = (b.x() - a.x()) * (c.y() - b.y()) - (b.y() - a.y()) * (c.x() - b.x());
        // In a convex outline no corner turns against the overall orientation; one that does sends
        // the outline back unchanged. Points in a straight line give 0 and pass.
        if (turn * sign < 0)
            return outline;
        const double length = std::hypot(b.x() - a.x(), b.y() - a.y());
        Line& line = lines[i];
        line.dx = (b.x() - a.x()) / length;
        line.dy = (b.y() - a.y()) / length;
        // Inward normal: (-dy, dx) turned by the orientation.
        line.px = a.x() - sign * line.dy * margin;
        line.py = a.y() + sign * line.dx * margin;
    }

    std::vector<QPointF> moved(n);
    for (size_t i = 0; i < n; ++i) {
        const Line& p = lines[(i + n - 1) % n];
        const Line& q = lines[i];
        const double cross = p.dx * q.dy - p.dy * q.dx;
        if (std::abs(cross) < 1e-12) {
            moved[i] = QPointF(q.px, q.py); // straight on: the vertex moves along the normal
            continue;
        }
        // t is the distance along p's unit direction to where it meets q.
        const double t = ((q.px - p.px) * q.dy - (q.py - p.py) * q.dx) / cross;
        moved[i] = QPointF(p.px + t * p.dx, p.py + t * p.dy);
    }
    // A polygon thinner than twice the margin turns inside out.
    const double movedArea = signedArea(moved);
    if (movedArea * sign <= 0 || std::abs(movedArea) >= std::abs(area))
        return {};
    for (size_t i = 0; i < n; ++i) {
        const QPointF& a = moved[i];
        const QPointF& b = moved[(i + 1) % n];
        const QPointF& c = moved[(i + 2) % n];
        if (((b.x() - a.x()) * (c.y() - b.y()) - (b.y() - a.y()) * (c.x() - b.x())) * sign < 0)
            return {};
    }
    QPolygon result;
    for (const QPointF& p : moved)
        result << QPoint(int(std::lround(p.x())), int(std::lround(p.y())));
    return result;
}

Patch grow(const QImage& main, const QImage& source, const QPolygon& candidate, const QPolygon& clip, int threshold,
           const cv::Mat& forbidden)
{
    Patch patch;
    if (main.isNull() || source.isNull() || main.depth() != 32 || source.depth() != 32 || candidate.isEmpty()
        || clip.isEmpty())
        return patch;
    const int margin = farthest + 1;
    // The margin is 40 + 4 + 8 + 1 = 53, so a candidate spanning x 100 to 199 gets a box from 47
    // to 252, cut to both images since they are read at the same coordinates. Growth cannot leave
    // this box.
    const QRect box = candidate.boundingRect().adjusted(-margin, -margin, margin, margin) & main.rect() & source.rect();
    if (box.isEmpty())
        return patch;
    const int width = box.width();
    const int height = box.height();

    cv::Mat allowed(height, width, CV_8UC1, cv::Scalar(0));
    {
        const PolygonSpans spans(clip);
        std::vector<int> runs;
        for (int y = 0; y < height; ++y) {
            spans.spans(box.top() + y, box.left(), box.right(), runs);
            uchar* row = allowed.ptr<uchar>(y);
            // The runs are pairs of first and last x in image coordinates, both inclusive; hence
            // the shift by box.left() and the + 1 at the end.
            for (size_t i = 0; i + 1 < runs.size(); i += 2)
                std::fill(row + runs[i] - box.left(), row + runs[i + 1] - box.left() + 1, uchar(255));
        }
    }
    // A mask of another size than main, which includes the empty default, is ignored.
    if (forbidden.rows == main.height() && forbidden.cols == main.width()) {
        const cv::Mat blocked = forbidden(cv::Rect(box.left(), box.top(), width, height));
        allowed.setTo(0, blocked);
    }

    cv::Mat seed(height, width, CV_8UC1, cv::Scalar(0));
    {
        std::vector<cv::Point> points;
        points.reserve(size_t(candidate.size()));
        for (const QPoint& p : candidate)
            points.emplace_back(p.x() - box.left(), p.y() - box.top());
        const std::vector<std::vector<cv::Point>> polygons { points };
        cv::fillPoly(seed, polygons, cv::Scalar(255), cv::LINE_8);
        // The contour's own pixels belong to the region too, so even a candidate one pixel wide
        // leaves a seed.
        cv::polylines(seed, polygons, true, cv::Scalar(255), 1, cv::LINE_8);
    }
    cv::bitwise_and(seed, allowed, seed);
    if (cv::countNonZero(seed) == 0)
        return patch;

    // Pixels still clearly changed. A soft edge is a smooth difference, so it
    // is looked for in the locally averaged difference, where sensor noise and
    // the resampling of fine texture (both of high frequency) fade out.
    const int low = std::max(1, threshold / lowDivisor);
    // Signed, so that noise of alternating sign cancels in the average; absolute differences would
    // add up instead. The squares summed later reach 3 * 255 * 255 = 195075, which is why they go
    // into a 32-bit map.
    cv::Mat difference(height, width, CV_16SC3);
    for (int y = 0; y < height; ++y) {
        const auto* m = reinterpret_cast<const quint32*>(main.constScanLine(box.top() + y)) + box.left();
        const auto* s = reinterpret_cast<const quint32*>(source.constScanLine(box.top() + y)) + box.left();
        auto* out = difference.ptr<short>(y);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c)
                out[3 * x + c] = short(int((m[x] >> (8 * c)) & 0xff) - int((s[x] >> (8 * c)) & 0xff));
        }
    }
    // Where the source shows nothing (beyond a view's edge, another object)
    // the difference tells nothing: it must not bleed into the average.
    difference.setTo(cv::Scalar::all(0), allowed == 0);
    cv::blur(difference, difference, cv::Size(averaging, averaging), cv::Point(-1, -1), cv::BORDER_REPLICATE);
    cv::Mat weak(height, width, CV_8UC1);
    cv::Mat squaredDifference(height, width, CV_32SC1);
    cv::Mat unclipped(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        const auto* s = reinterpret_cast<const quint32*>(source.constScanLine(box.top() + y)) + box.left();
        uchar* clear = unclipped.ptr<uchar>(y);
        for (int x = 0; x < width; ++x)
            clear[x] = ClippedLevels::isNearClipped(s[x]) ? 0 : 255;
        const auto* d = difference.ptr<short>(y);
        const uchar* inside = allowed.ptr<uchar>(y);
        const uchar* core = seed.ptr<uchar>(y);
        uchar* out = weak.ptr<uchar>(y);
        int* squaredRow = squaredDifference.ptr<int>(y);
        for (int x = 0; x < width; ++x) {
            const int squared = d[3 * x] * d[3 * x] + d[3 * x + 1] * d[3 * x + 1] + d[3 * x + 2] * d[3 * x + 2];
            squaredRow[x] = squared;
            // With threshold 900, low is 300: an averaged difference of 10 in each channel gives
            // exactly 300 and still counts. Seed pixels count whatever their difference, so each
            // has a nonzero label when the components are picked.
            out[x] = uchar(core[x] || (inside[x] && squared >= low) ? 255 : 0);
        }
    }

    // The averaging carries a clipped pixel's difference to its neighbours.
    cv::erode(unclipped, unclipped, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(averaging, averaging)));

    // Keep only what is connected to the region itself.
    cv::Mat labels;
    const int count = cv::connectedComponents(weak, labels, 8, CV_32S);
    // One flag per component label, set where a seed pixel lies in it. Changed areas elsewhere in
    // the box that do not touch the seed, even diagonally, are dropped with the background's label
    // 0.
    std::vector<uchar> keep(size_t(count), 0);
    for (int y = 0; y < height; ++y) {
        const uchar* s = seed.ptr<uchar>(y);
        const int* l = labels.ptr<int>(y);
        for (int x = 0; x < width; ++x) {
            if (s[x])
                keep[size_t(l[x])] = 1;
        }
    }
    cv::Mat core(height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        const int* l = labels.ptr<int>(y);
        uchar* g = core.ptr<uchar>(y);
        for (int x = 0; x < width; ++x)
            g[x] = keep[size_t(l[x])] && l[x] != 0 ? 255 : 0;
    }
    // A soft edge goes on below the growth's floor: follow its faint tail
    // ring by ring while the difference there is still above the tail's floor.
    // Measured against the difference the background itself shows beyond
    // the tail (what tone matching and resampling leave everywhere).
    constexpr int backgroundDistance = widening + softWidening + averaging;
    cv::Mat beyond;
    // The distance is 4 + 8 + 5 = 17 pixels, farther than the tail loop can go, so the background
    // sample holds none of the rings it measures.
    cv::dilate(core, beyond,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * backgroundDistance + 1, 2 * backgroundDistance + 1)));
    cv::bitwise_not(beyond, beyond);
    cv::bitwise_and(beyond, allowed, beyond);
    cv::bitwise_and(beyond, unclipped, beyond);
    // With no pixel left to sample, the background counts as 0 and the tail's own floor decides
    // alone.
    const double background = cv::countNonZero(beyond) > 0 ? cv::mean(squaredDifference, beyond)[0] : 0.0;
    // For low 300 the tail's share is 300 / 9 = 33; a background mean of 12 then makes the floor
    // 45.
    const double tailFloor = background + std::max(1, low / tailDivisor);
    int extra = 0;
    cv::Mat reached = core.clone(), next, ring;
    for (; extra < softWidening; ++extra) {
        // Each pass adds one ring, a pixel wide, and judges it by its mean as a whole. Clipped
        // pixels are left out of that mean but stay in next, so the following ring can start
        // beyond them; a ring with nothing else in it ends the search.
        cv::dilate(reached, next, cv::Mat());
        cv::bitwise_and(next, allowed, next);
        cv::subtract(next, reached, ring);
        // What a view lost to clipping is no tail of the object.
        cv::bitwise_and(ring, unclipped, ring);
        const int ringPixels = cv::countNonZero(ring);
        if (ringPixels == 0 || cv::mean(squaredDifference, ring)[0] < tailFloor)
            break;
        std::swap(reached, next);
    }
    const int radius = widening + extra;
    cv::Mat grown;
    // Widened from core, not from reached: the rings only supply the distance. With three rings
    // accepted the radius is 4 + 3 = 7 on all sides, and it stays between 4 and 12.
    cv::dilate(core, grown, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1)));
    cv::bitwise_and(grown, allowed, grown);

    const cv::Rect used = cv::boundingRect(grown);
    if (used.area() == 0)
        return patch;
    patch.rect = QRect(box.left() + used.x, box.top() + used.y, used.width, used.height);
    // Cloned so that the patch holds a compact mask of rect's size instead of a view into the
    // whole box's buffer.
    patch.mask = grown(used).clone();
    return patch;
}

} // namespace SoftRegion
