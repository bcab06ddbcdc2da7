/*
 * Fits a gain and an offset per colour channel that carry a view's values onto the main image's,
 * and rewrites the view with them. Sampled pixel pairs from inside the outline go into one 256 x
 * 256 histogram per channel, and all fitting then runs on the histograms, so its cost does not
 * grow with the image. Pixels are paired at equal coordinates, so the view must already lie in the
 * main image's frame. A fit becomes reliable only when all three channels pass; applying any other
 * fit leaves the view as it is.
 */
#include "engine/alignment/ToneMatch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace {

// Samples outside this range are not counted: close to the ends of the scale a value may have been
// clipped and no longer follows the line.
constexpr int lowestUnclipped = 4;
constexpr int highestUnclipped = 251;
constexpr int iterations = 10;
// The usual constant of Tukey's biweight; times the residual scale it gives the distance from the
// line at which a sample's weight reaches zero.
constexpr double tukey = 4.685;
// Below this spread of the view's values a gain cannot be told from an offset.
constexpr double flatSpread = 6.0;
// A line beyond these limits is rejected, not clamped to them.
constexpr double minGain = 0.6;
constexpr double maxGain = 1.6;
constexpr double maxOffset = 80.0;
constexpr double minInlierShare = 0.5;

using Histogram = std::vector<int>; // 256 x 256, index view * 256 + main

struct Edge {
    double ax, ay, nx, ny; // a point and the inward unit normal
};

// Half-planes of a convex outline; empty when the outline is not convex.
std::vector<Edge> insideTest(const std::vector<cv::Point2f>& outline)
{
    const size_t n = outline.size();
    if (n < 3)
        return {};
    // Twice the signed area. Its sign tells the winding, so outlines running either way round are
    // accepted.
    double area = 0;
    for (size_t i = 0; i < n; ++i) {
        const cv::Point2f& a = outline[i];
        const cv::Point2f& b = outline[(i + 1) % n];
        if (!std::isfinite(a.x) || !std::isfinite(a.y))
            return {};
        area += double(a.x) * b.y - double(b.x) * a.y;
    }
    if (area == 0)
        return {};
    const double sign = area > 0 ? 1.0 : -1.0;
    std::vector<Edge> edges;
    for (size_t i = 0; i < n; ++i) {
        const cv::Point2d a = outline[i], b = outline[(i + 1) % n], c = outline[(i + 2) % n];
        const double turn = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        // A turn of zero passes, so collinear points are allowed.
        if (turn * sign < 0)
            return {};
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        if (length == 0)
            continue;
        // The sign turns the normal inward for both windings. For the square (0,0), (10,0),
        // (10,10), (0,10) the sum is 200, the sign 1, and the first edge gets the normal (0, 1),
        // towards growing y.
        edges.push_back({ a.x, a.y, -sign * (b.y - a.y) / length, sign * (b.x - a.x) / length });
    }
    return edges;
}

struct LineFit {
    double gain = 1.0;
    double offset = 0.0;
    bool ok = false;
};

// Weighted least squares of main on view over the histogram's cells.
template <class Weight>
LineFit weightedLine(const Histogram& histogram, Weight weight, bool offsetOnly)
{
    double sw = 0, sv = 0, sm = 0, svv = 0, svm = 0;
    for (int v = 0; v < 256; ++v) {
        for (int m = 0; m < 256; ++m) {
            const int count = histogram[size_t(v * 256 + m)];
            if (count == 0)
                continue;
            // The cell's count scales the weight, so a cell acts like that many separate samples.
            const double w = count * weight(v, m);
            if (w <= 0)
                continue;
            sw += w;
            sv += w * v;
            sm += w * m;
            svv += w * v * v;
            svm += w * v * m;
        }
    }
    LineFit fit;
    if (sw <= 0)
        return fit;
    const double meanV = sv / sw, meanM = sm / sw;
    const double varV = svv / sw - meanV * meanV;
    if (offsetOnly) {
        // The gain keeps its default of 1 here, and only the difference of the means is fitted.
        fit.offset = meanM - meanV;
    } else {
        // Written as a negation so that a NaN variance is refused too; with a single view value
        // there is no slope to find.
        if (!(varV > 1e-9))
            return fit;
        // Covariance over variance. Equal weights at (100, 130) and (200, 210) give means 150 and
        // 170, covariance 2000 and variance 2500, so gain 0.8 and offset 50.
        fit.gain = (svm / sw - meanV * meanM) / varV;
        fit.offset = meanM - fit.gain * meanV;
    }
    fit.ok = std::isfinite(fit.gain) && std::isfinite(fit.offset);
    return fit;
}

// A robust scale of the residuals: 1.4826 times their median magnitude.
double residualScale(const Histogram& histogram, const LineFit& line, long total)
{
    // Bins are half a level wide, and residuals beyond the range share the last one. A residual of
    // 1.7 falls into bin 3; if the median lies there, the scale is 1.4826 * 1.5, about 2.2. The
    // total must be the histogram's own sample count.
    std::array<long, 512> counts {};
    for (int v = 0; v < 256; ++v) {
        const double predicted = line.gain * v + line.offset;
        for (int m = 0; m < 256; ++m) {
            const int count = histogram[size_t(v * 256 + m)];
            if (count == 0)
                continue;
            const int r = int(std::min(511.0, std::round(2.0 * std::abs(m - predicted))));
            counts[size_t(r)] += count;
        }
    }
    long seen = 0;
    for (size_t r = 0; r < counts.size(); ++r) {
        seen += counts[r];
        if (2 * seen >= total)
            return 1.4826 * double(r) / 2.0;
    }
    return 255;
}

// One channel's fit, or ok == false.
LineFit fitChannel(const Histogram& histogram, long total)
{
    LineFit failed;
    if (total < ToneMatch::minSamples)
        return failed;

    // A start that a minority of objects cannot pull: the median main
    // value of each view value, fitted by a line.
    std::array<double, 256> medians {};
    std::array<long, 256> rowCounts {};
    for (int v = 0; v < 256; ++v) {
        long n = 0;
        for (int m = 0; m < 256; ++m)
            n += histogram[size_t(v * 256 + m)];
        rowCounts[size_t(v)] = n;
        long seen = 0;
        for (int m = 0; m < 256 && n > 0; ++m) {
            seen += histogram[size_t(v * 256 + m)];
            // The first value to reach half the row's samples, hence the lower of the two middle
            // values on a tie.
            if (2 * seen >= n) {
                medians[size_t(v)] = m;
                break;
            }
        }
    }
    double meanV = 0, sw = 0;
    for (int v = 0; v < 256; ++v) {
        meanV += double(rowCounts[size_t(v)]) * v;
        sw += double(rowCounts[size_t(v)]);
    }
    meanV /= sw;
    double spread = 0;
    for (int v = 0; v < 256; ++v)
        spread += double(rowCounts[size_t(v)]) * (v - meanV) * (v - meanV);
    spread = std::sqrt(spread / sw);
    // Decided once and passed to every fit below, so the gain cannot switch between free and fixed
    // from one round to the next.
    const bool offsetOnly = spread < flatSpread;

    // Holds one cell per view value, at its median and with its sample count, so rare view values
    // pull little on the starting line.
    Histogram start(256 * 256, 0);
    for (int v = 0; v < 256; ++v) {
        if (rowCounts[size_t(v)] > 0)
            start[size_t(v * 256 + int(medians[size_t(v)]))] = int(std::min<long>(rowCounts[size_t(v)], 1 << 30));
    }
    LineFit line = weightedLine(start, [](int, int) { return 1.0; }, offsetOnly);
    if (!line.ok)
        return failed;

    double cut = 0;
    for (int i = 0; i < iterations; ++i) {
        // The floor of one level keeps the cut above zero when more than half the samples lie
        // exactly on the line; the weight below divides by it.
        const double scale = std::max(1.0, residualScale(histogram, line, total));
        cut = tukey * scale;
        // The weights come from the previous round's line, which is also needed for the
        // convergence test.
        const LineFit current = line;
        line = weightedLine(histogram, [&current, cut](int v, int m) {
            const double u = (m - (current.gain * v + current.offset)) / cut;
            // With a cut of 4.685, a residual of 2 gives u of about 0.43 and a weight of about
            // 0.67; from 4.685 on the weight is 0.
            return std::abs(u) < 1 ? (1 - u * u) * (1 - u * u) : 0.0;
        }, offsetOnly);
        if (!line.ok)
            return failed;
        if (std::abs(line.gain - current.gain) < 1e-5 && std::abs(line.offset - current.offset) < 1e-3)
            break;
    }

    // Counted against the final line but with the last round's cut. If too few samples agree, the
    // line describes only a minority and is refused.
    long inliers = 0;
    for (int v = 0; v < 256; ++v) {
        for (int m = 0; m < 256; ++m) {
            const int count = histogram[size_t(v * 256 + m)];
            if (count && std::abs(m - (line.gain * v + line.offset)) < cut)
                inliers += count;
        }
    }
    if (double(inliers) < minInlierShare * double(total) || line.gain < minGain || line.gain > maxGain
        || std::abs(line.offset) > maxOffset)
        return failed;
    return line;
}

} // namespace

namespace ToneMatch {

Fit estimate(const QImage& main, const QImage& view, const std::vector<cv::Point2f>& outline)
{
    if (view.isNull() || view.depth() != 32)
        return {};
    // Adapts a whole image to the row sampler: one word per requested x, in the same order.
    return estimate(main, view.size(), [&view](int y, const std::vector<int>& xs, std::vector<quint32>* words) {
        const auto* row = reinterpret_cast<const quint32*>(view.constScanLine(y));
        words->resize(xs.size());
        for (size_t i = 0; i < xs.size(); ++i)
            (*words)[i] = row[xs[i]];
    }, outline);
}

Fit estimate(const QImage& main, const QSize& viewSize, const RowSampler& view,
             const std::vector<cv::Point2f>& outline)
{
    Fit fit;
    if (main.isNull() || viewSize.isEmpty() || main.depth() != 32 || !view)
        return fit;
    const std::vector<Edge> edges = insideTest(outline);
    if (edges.empty())
        return fit;

    const int width = std::min(main.width(), viewSize.width());
    const int height = std::min(main.height(), viewSize.height());
    const double pixels = double(main.width()) * main.height();
    // Rounded down, so the grid gets denser rather than sparser: with 9.5 pixels per budgeted
    // sample the step is 3 in both directions.
    const int step = std::max(1, int(std::sqrt(pixels / sampleBudget)));

    std::vector<Histogram> histograms(3, Histogram(256 * 256, 0));
    std::array<long, 3> totals {};
    std::vector<int> xs;
    std::vector<quint32> words;
    for (int y = step / 2; y < height; y += step) {
        const auto* m = reinterpret_cast<const quint32*>(main.constScanLine(y));
        xs.clear();
        for (int x = step / 2; x < width; x += step) {
            bool inside = true;
            for (const Edge& e : edges) {
                // The signed distance of the pixel's centre from the edge, positive inside; the
                // pixel must clear the margin at every edge.
                if ((x + 0.5 - e.ax) * e.nx + (y + 0.5 - e.ay) * e.ny < edgeMargin) {
                    inside = false;
                    break;
                }
            }
            if (inside)
                xs.push_back(x);
        }
        if (xs.empty())
            continue;
        // Called only for rows that have samples. The sampler must leave a word for every x, since
        // all of them are read below.
        view(y, xs, &words);
        for (size_t i = 0; i < xs.size(); ++i) {
            const int x = xs[i];
            for (int c = 0; c < 3; ++c) {
                // Channel 0 is bits 16 to 23, red in Qt's 32-bit layout, then green and blue.
                // apply uses the same order.
                const int shift = 16 - 8 * c;
                const int mv = int((m[x] >> shift) & 0xff);
                const int vv = int((words[i] >> shift) & 0xff);
                // Tested per channel, so a pixel with clipped red can still count for green and
                // blue, and the totals may differ.
                if (mv < lowestUnclipped || mv > highestUnclipped || vv < lowestUnclipped || vv > highestUnclipped)
                    continue;
                ++histograms[size_t(c)][size_t(vv * 256 + mv)];
                ++totals[size_t(c)];
            }
        }
    }

    // The weakest channel's count, set before fitting so that it is reported for failed fits as
    // well.
    fit.samples = int(std::min({ totals[0], totals[1], totals[2] }));
    for (int c = 0; c < 3; ++c) {
        const LineFit line = fitChannel(histograms[size_t(c)], totals[size_t(c)]);
        if (!line.ok)
            return fit;
        fit.channels[c] = { line.gain, line.offset };
    }
    fit.reliable = true;
    return fit;
}

void apply(QImage* view, const Fit& fit)
{
    if (view)
        apply(view, fit, view->rect());
}

void apply(QImage* view, const Fit& fit, const QRect& rect)
{
    if (!fit.reliable || view->isNull() || view->depth() != 32)
        return;
    // Clipping to the view keeps the row and column indices below in range; an empty intersection
    // runs no loop.
    const QRect area = rect & view->rect();
    // Entries are stored already shifted into place, so a pixel needs only three lookups joined by
    // OR.
    std::array<std::array<quint32, 256>, 3> tables;
    for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        for (int value = 0; value < 256; ++value) {
            const double mapped = fit.channels[c].gain * value + fit.channels[c].offset;
            tables[size_t(c)][size_t(value)] = quint32(std::clamp(int(std::lround(mapped)), 0, 255)) << shift;
        }
        // A clipped value stands for anything from where it maps to the end
        // of the scale: the middle is the least wrong.
        const double top = fit.channels[c].gain * 255 + fit.channels[c].offset;
        // With gain 0.8 and offset 20, 255 maps to 224 and is stored as 240, while 0 maps to 20
        // and is stored as 10.
        if (top < 255)
            tables[size_t(c)][255] = quint32(std::lround((top + 255) / 2)) << shift;
        const double bottom = fit.channels[c].offset;
        if (bottom > 0)
            tables[size_t(c)][0] = quint32(std::lround(std::min(bottom, 255.0) / 2)) << shift;
    }
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<quint32*>(view->scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const quint32 word = row[x];
            // Fully black pixels stay black whatever their alpha; a positive offset would
            // otherwise lift black areas to grey.
            if ((word & 0xffffffu) == 0)
                continue;
            row[x] = (word & 0xff000000u) | tables[0][(word >> 16) & 0xff] | tables[1][(word >> 8) & 0xff]
                | tables[2][word & 0xff];
        }
    }
}

ClippedLevels clippedLevels(const Fit& fit)
{
    ClippedLevels levels;
    if (!fit.reliable)
        return levels;
    for (int c = 0; c < 3; ++c) {
        // Carries the burnt-out level through the plain line, without the midpoint that apply
        // stores for 255.
        const double mapped = fit.channels[c].gain * ClippedLevels::burntOutFrom + fit.channels[c].offset;
        levels.from[c] = std::clamp(int(std::lround(mapped)), 0, 255);
    }
    return levels;
}

Fit match(QImage* view, const QImage& main, const std::vector<cv::Point2f>& outline)
{
    // The estimate must come first, because apply overwrites the values it reads. A second call
    // would fit the already corrected view.
    const Fit fit = estimate(main, *view, outline);
    apply(view, fit);
    return fit;
}

} // namespace ToneMatch
