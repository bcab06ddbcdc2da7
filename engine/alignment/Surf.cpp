#include "engine/alignment/Surf.h"

#include "engine/alignment/SurfIntegral.h"
#include "engine/threads/ParallelRanges.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

constexpr float kPi = 3.14159265358979f;
// Gaussian scale per pixel of box-filter side: the 9 x 9 filters stand for a
// Gaussian of sigma 1.2.
constexpr float kScalePerFilterSize = 1.2f / 9.0f;
// Weight of the squared mixed derivative in the determinant: the box filters
// approximate it less well than the pure ones (0.9 squared, as in the paper).
constexpr float kMixedWeight = 0.81f;
// Rows of one detection stripe: every stripe recomputes two rows of its
// neighbours, so stripes should be long, but short enough to balance threads.
constexpr int kStripeRows = 48;

// A box of pixels relative to a centre pixel, as four offsets into the
// integral table.
struct Box {
    std::ptrdiff_t topLeft = 0, topRight = 0, bottomLeft = 0, bottomRight = 0;
};

// x0 <= x < x1, y0 <= y < y1 relative to the centre.
Box makeBox(int x0, int y0, int x1, int y1, std::ptrdiff_t stride)
{
    return {y0 * stride + x0, y0 * stride + x1, y1 * stride + x0, y1 * stride + x1};
}

inline std::int32_t boxSum(const std::uint32_t* centre, const Box& box)
{
    return std::int32_t(centre[box.bottomRight] - centre[box.topRight] - centre[box.bottomLeft] + centre[box.topLeft]);
}

// The three box filters approximating the second derivatives of a Gaussian
// for one filter size (9, 15, 21, ...): the 9 x 9 pattern with every edge
// scaled by size / 9 and rounded. Against lobes that grow two pixels a step
// along the derivative, this keeps the pattern's proportions at every size,
// the lobes shorter along it and the mixed lobes apart from the centre row and
// column; that is the detector the usual thresholds were stated for, so they
// keep as many points at every scale.
struct HessianFilter {
    int size = 0;
    int margin = 0;  // the filter reaches this far from its centre
    // Each lobe's sum is divided by that lobe's area, so the derivatives are
    // differences of box means of 8-bit intensities: the scale the usual SURF
    // thresholds (100 to 1000) are stated on.
    float pureNormalisation = 0;
    float mixedNormalisation = 0;
    Box xxWhole, xxMiddle, yyWhole, yyMiddle;
    Box xyTopLeft, xyTopRight, xyBottomLeft, xyBottomRight;

    // Sizes are odd multiples of 3, so k * size / 9 never falls half-way.
    HessianFilter(int filterSize, std::ptrdiff_t stride)
        : size(filterSize), margin((filterSize - 1) / 2)
    {
        const int lobe = filterSize / 3;
        const int b = margin;
        // Edge k (0 to 9) of the 9 x 9 pattern, relative to the centre.
        auto edge = [&](int k) { return (k * filterSize + 4) / 9 - b; };
        // Three lobes of weights 1, -2, 1 across the derivative's direction:
        // whole box minus three times the middle one.
        xxWhole = makeBox(-b, edge(2), b + 1, edge(7), stride);
        xxMiddle = makeBox(-b + lobe, edge(2), -b + 2 * lobe, edge(7), stride);
        yyWhole = makeBox(edge(2), -b, edge(7), b + 1, stride);
        yyMiddle = makeBox(edge(2), -b + lobe, edge(7), -b + 2 * lobe, stride);
        // Four square lobes of weights 1, -1, -1, 1 around the centre.
        xyTopLeft = makeBox(edge(1), edge(1), edge(4), edge(4), stride);
        xyTopRight = makeBox(edge(5), edge(1), edge(8), edge(4), stride);
        xyBottomLeft = makeBox(edge(1), edge(5), edge(4), edge(8), stride);
        xyBottomRight = makeBox(edge(5), edge(5), edge(8), edge(8), stride);
        const int mixedSide = edge(4) - edge(1);
        pureNormalisation = 1.0f / (float(lobe) * float(edge(7) - edge(2)));
        mixedNormalisation = 1.0f / (float(mixedSide) * float(mixedSide));
    }

    void derivatives(const std::uint32_t* centre, float& dxx, float& dyy, float& dxy) const
    {
        dxx = float(boxSum(centre, xxWhole) - 3 * boxSum(centre, xxMiddle)) * pureNormalisation;
        dyy = float(boxSum(centre, yyWhole) - 3 * boxSum(centre, yyMiddle)) * pureNormalisation;
        dxy = float(boxSum(centre, xyTopLeft) + boxSum(centre, xyBottomRight) - boxSum(centre, xyTopRight)
                    - boxSum(centre, xyBottomLeft))
            * mixedNormalisation;
    }

    float determinant(const std::uint32_t* centre) const
    {
        float dxx, dyy, dxy;
        derivatives(centre, dxx, dyy, dxy);
        return dxx * dyy - kMixedWeight * dxy * dxy;
    }
};

int filterSize(int octave, int layer)
{
    return 3 * ((2 << octave) * (layer + 1) + 1);
}

// First and last sample index c with margin <= c * step <= extent - 1 - margin,
// shrunk by `inset` samples on both sides; first > last when none exists.
void sampleRange(int extent, int margin, int step, int inset, int& first, int& last)
{
    first = (margin + step - 1) / step + inset;
    last = extent - 1 - margin >= 0 ? (extent - 1 - margin) / step - inset : -1;
}

struct Octave {
    int index = 0;
    int step = 1;
    int cols = 0;
    std::vector<HessianFilter> filters;
};

struct Stripe {
    int octave = 0;
    int rowBegin = 0;
    int rowEnd = 0;
};

// Fits a quadratic to the 3 x 3 x 3 neighbourhood of a maximum; false when the
// fitted peak lies more than half a sample away.
bool interpolatePeak(const float* const below[3], const float* const here[3], const float* const above[3], int c,
                     float offset[3], float& peak)
{
    const float v = here[1][c];
    const double gx = 0.5 * (here[1][c + 1] - here[1][c - 1]);
    const double gy = 0.5 * (here[2][c] - here[0][c]);
    const double gs = 0.5 * (above[1][c] - below[1][c]);
    const double hxx = here[1][c + 1] + here[1][c - 1] - 2.0 * v;
    const double hyy = here[2][c] + here[0][c] - 2.0 * v;
    const double hss = above[1][c] + below[1][c] - 2.0 * v;
    const double hxy = 0.25 * (here[2][c + 1] - here[2][c - 1] - here[0][c + 1] + here[0][c - 1]);
    // Scale is sampled far more coarsely than position, so its mixed terms
    // with position are mostly noise: fitted apart, positions repeat better.
    const cv::Matx33d hessian(hxx, hxy, 0, hxy, hyy, 0, 0, 0, hss);
    const cv::Vec3d gradient(gx, gy, gs);
    cv::Vec3d solution;
    if (!cv::solve(hessian, -gradient, solution, cv::DECOMP_LU))
        return false;
    for (int k = 0; k < 3; ++k) {
        if (!(std::abs(solution[k]) <= 0.5))
            return false;
        offset[k] = float(solution[k]);
    }
    peak = float(v + 0.5 * gradient.dot(solution));
    return true;
}

bool isLocalMaximum(const float* const below[3], const float* const here[3], const float* const above[3], int c)
{
    const float v = here[1][c];
    for (int dy = 0; dy < 3; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (below[dy][c + dx] >= v || above[dy][c + dx] >= v)
                return false;
            if ((dy != 1 || dx != 0) && here[dy][c + dx] >= v)
                return false;
        }
    }
    return true;
}

// Scans one stripe of sample rows of an octave. Responses are computed row by
// row into a ring of three rows per layer, so the working set stays in cache.
void scanStripe(const SurfIntegral& integral, const Octave& octave, const Stripe& stripe, float threshold,
                std::vector<cv::KeyPoint>& found)
{
    const int layers = int(octave.filters.size());
    const int cols = octave.cols;
    const int step = octave.step;
    const std::ptrdiff_t stride = integral.stride();
    std::vector<float> ring(std::size_t(layers) * 3 * std::size_t(cols));
    auto rowOf = [&](int layer, int row) { return ring.data() + (std::size_t(layer) * 3 + std::size_t(row % 3)) * std::size_t(cols); };

    auto computeRow = [&](int row) {
        for (int layer = 0; layer < layers; ++layer) {
            float* out = rowOf(layer, row);
            std::fill(out, out + cols, 0.0f);
            const HessianFilter& filter = octave.filters[std::size_t(layer)];
            const int y = row * step;
            if (y < filter.margin || y > integral.height() - 1 - filter.margin)
                continue;
            int first, last;
            sampleRange(integral.width(), filter.margin, step, 0, first, last);
            const std::uint32_t* centreRow = integral.data() + std::ptrdiff_t(y) * stride;
            if (step == 1) {
                // Neighbouring centres are neighbouring words: this loop is
                // vectorised, and the first octave holds most samples.
                for (int c = first; c <= last; ++c)
                    out[c] = filter.determinant(centreRow + c);
            } else {
                for (int c = first; c <= last; ++c)
                    out[c] = filter.determinant(centreRow + std::ptrdiff_t(c) * step);
            }
        }
    };

    computeRow(stripe.rowBegin - 1);
    computeRow(stripe.rowBegin);
    for (int row = stripe.rowBegin; row < stripe.rowEnd; ++row) {
        computeRow(row + 1);
        for (int layer = 1; layer + 1 < layers; ++layer) {
            // The largest filter of the neighbourhood must fit around every neighbour.
            const HessianFilter& outer = octave.filters[std::size_t(layer + 1)];
            int firstRow, lastRow, firstCol, lastCol;
            sampleRange(integral.height(), outer.margin, step, 1, firstRow, lastRow);
            if (row < firstRow || row > lastRow)
                continue;
            sampleRange(integral.width(), outer.margin, step, 1, firstCol, lastCol);
            const float* below[3] = {rowOf(layer - 1, row - 1), rowOf(layer - 1, row), rowOf(layer - 1, row + 1)};
            const float* here[3] = {rowOf(layer, row - 1), rowOf(layer, row), rowOf(layer, row + 1)};
            const float* above[3] = {rowOf(layer + 1, row - 1), rowOf(layer + 1, row), rowOf(layer + 1, row + 1)};
            for (int c = firstCol; c <= lastCol; ++c) {
                if (here[1][c] <= threshold || !isLocalMaximum(below, here, above, c))
                    continue;
                float offset[3];
                float peak;
                if (!interpolatePeak(below, here, above, c, offset, peak))
                    continue;
                const HessianFilter& filter = octave.filters[std::size_t(layer)];
                const std::uint32_t* centre = integral.data() + std::ptrdiff_t(row * step) * stride + std::ptrdiff_t(c) * step;
                float dxx, dyy, dxy;
                filter.derivatives(centre, dxx, dyy, dxy);
                cv::KeyPoint point;
                point.pt = cv::Point2f((float(c) + offset[0]) * float(step), (float(row) + offset[1]) * float(step));
                point.size = float(filter.size) + offset[2] * float(outer.size - filter.size);
                point.angle = -1;
                point.response = peak;
                point.octave = octave.index;
                point.class_id = dxx + dyy > 0 ? 1 : 0;
                found.push_back(point);
            }
        }
    }
}

std::vector<cv::KeyPoint> findBlobs(const SurfIntegral& integral, double threshold, int nOctaves, int nOctaveLayers)
{
    const int width = integral.width();
    const int height = integral.height();
    std::vector<Octave> octaves;
    std::vector<Stripe> stripes;
    for (int o = 0; o < nOctaves; ++o) {
        Octave octave;
        octave.index = o;
        octave.step = 1 << o;
        octave.cols = (width - 1) / octave.step + 1;
        for (int layer = 0; layer < nOctaveLayers + 2; ++layer) {
            const int size = filterSize(o, layer);
            if (size > std::min(width, height))
                break;
            octave.filters.emplace_back(size, integral.stride());
        }
        if (int(octave.filters.size()) < 3)
            break;
        // The first layer where maxima are sought needs the third filter to fit.
        int firstRow, lastRow, firstCol, lastCol;
        sampleRange(height, octave.filters[2].margin, octave.step, 1, firstRow, lastRow);
        sampleRange(width, octave.filters[2].margin, octave.step, 1, firstCol, lastCol);
        if (firstRow > lastRow || firstCol > lastCol)
            break;
        for (int row = firstRow; row <= lastRow; row += kStripeRows)
            stripes.push_back({int(octaves.size()), row, std::min(row + kStripeRows, lastRow + 1)});
        octaves.push_back(std::move(octave));
    }

    const float minimum = float(std::max(threshold, 0.0));
    std::vector<std::vector<cv::KeyPoint>> found(stripes.size());
    parallelRanges(cv::Range(0, int(stripes.size())), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
            scanStripe(integral, octaves[std::size_t(stripes[std::size_t(i)].octave)], stripes[std::size_t(i)], minimum,
                       found[std::size_t(i)]);
    });

    std::vector<cv::KeyPoint> keypoints;
    std::size_t total = 0;
    for (const auto& part : found)
        total += part.size();
    keypoints.reserve(total);
    for (const auto& part : found)
        keypoints.insert(keypoints.end(), part.begin(), part.end());
    return keypoints;
}

// The grey image halved again and again by 2 x 2 means, as float, so that the
// patch of a large point is shrunk from a few hundred pixels rather than from
// tens of thousands.
std::vector<cv::Mat> halvings(const cv::Mat& grey, int levels)
{
    std::vector<cv::Mat> pyramid(1);
    grey.convertTo(pyramid[0], CV_32F);
    for (int level = 1; level < levels; ++level) {
        const cv::Mat& above = pyramid.back();
        if (above.cols < 32 || above.rows < 32)
            break;
        cv::Mat half;
        cv::resize(above, half, cv::Size(above.cols / 2, above.rows / 2), 0, 0, cv::INTER_AREA);
        pyramid.push_back(std::move(half));
    }
    return pyramid;
}

// Gaussian weights of radius ceil(4 sigma), normalised; sigma is about 2 for
// all but the smallest points, so the table is made once per thread.
const std::vector<float>& gaussianWeights(double sigma)
{
    thread_local double madeFor = -1;
    thread_local std::vector<float> weights;
    if (sigma != madeFor) {
        const int radius = std::max(1, int(std::ceil(4.0 * sigma)));
        weights.assign(std::size_t(2 * radius + 1), 0.0f);
        double sum = 0;
        for (int k = -radius; k <= radius; ++k) {
            const double w = std::exp(-double(k * k) / (2.0 * sigma * sigma));
            weights[std::size_t(k + radius)] = float(w);
            sum += w;
        }
        for (float& w : weights)
            w = float(double(w) / sum);
        madeFor = sigma;
    }
    return weights;
}

// Shrinks a float patch by `factor` (below 1) with each output pixel the mean
// of the input it covers, partly covered pixels weighed by the covered part:
// cv::resize's INTER_AREA without its set-up, which costs more than the work
// on a patch this small.
void shrinkByArea(const cv::Mat& patch, double factor, cv::Mat& out)
{
    const int cols = std::max(1, cvRound(patch.cols * factor)), rows = std::max(1, cvRound(patch.rows * factor));
    const double step = 1.0 / factor;
    const int most = int(std::ceil(step)) + 1;  // input pixels one output pixel touches
    // For every output pixel: its first input pixel and `most` weights.
    auto spans = [&](int outputs, int inputs, std::vector<int>& first, std::vector<float>& weights) {
        first.assign(std::size_t(outputs), 0);
        weights.assign(std::size_t(outputs) * std::size_t(most), 0.0f);
        for (int i = 0; i < outputs; ++i) {
            const double from = i * step, to = std::min(double(inputs), (i + 1) * step);
            first[std::size_t(i)] = std::min(int(from), inputs - 1);
            for (int k = first[std::size_t(i)], n = 0; k < to && n < most && k < inputs; ++k, ++n) {
                const double covered = std::min(to, double(k + 1)) - std::max(from, double(k));
                weights[std::size_t(i * most + n)] = float(covered / (to - from));
            }
        }
    };
    thread_local std::vector<int> firstAcross, firstDown;
    thread_local std::vector<float> weightsAcross, weightsDown;
    spans(cols, patch.cols, firstAcross, weightsAcross);
    spans(rows, patch.rows, firstDown, weightsDown);
    // Input columns per output column, clamped at the edge where the
    // weights are zero anyway.
    thread_local std::vector<int> columns;
    columns.resize(std::size_t(cols) * std::size_t(most));
    for (int x = 0; x < cols; ++x)
        for (int k = 0; k < most; ++k)
            columns[std::size_t(x * most + k)] = std::min(firstAcross[std::size_t(x)] + k, patch.cols - 1);
    cv::Mat narrow(patch.rows, cols, CV_32F);
    for (int y = 0; y < patch.rows; ++y) {
        const float* in = patch.ptr<float>(y);
        float* row = narrow.ptr<float>(y);
        for (int x = 0; x < cols; ++x) {
            const float* w = weightsAcross.data() + std::size_t(x * most);
            const int* from = columns.data() + std::size_t(x * most);
            float sum = 0;
            for (int k = 0; k < most; ++k)
                sum += w[k] * in[from[k]];
            row[x] = sum;
        }
    }
    out.create(rows, cols, CV_32F);
    for (int y = 0; y < rows; ++y) {
        const float* w = weightsDown.data() + std::size_t(y * most);
        float* row = out.ptr<float>(y);
        std::fill(row, row + cols, 0.0f);
        for (int k = 0; k < most && firstDown[std::size_t(y)] + k < patch.rows; ++k) {
            const float* in = narrow.ptr<float>(firstDown[std::size_t(y)] + k);
            for (int x = 0; x < cols; ++x)
                row[x] += w[k] * in[x];
        }
    }
}

// Re-locates a point on the determinant of the Hessian of a true Gaussian at
// its interpolated scale, computed on a small patch shrunk so that the scale
// is about two pixels. The box filters come in coarse steps of size and are
// not rotation invariant; this takes out most of the resulting position noise.
void refineOnGaussian(const std::vector<cv::Mat>& pyramid, cv::KeyPoint& point)
{
    const double scale = double(point.size) * double(kScalePerFilterSize);
    const double factor = scale > 2.0 ? 2.0 / scale : 1.0;
    // Start from the smallest halving that is still at least as fine as needed.
    int level = 0;
    while (level + 1 < int(pyramid.size()) && factor * double(1 << (level + 1)) <= 1.0)
        ++level;
    const cv::Mat& source = pyramid[std::size_t(level)];
    const double levelScale = double(1 << level);
    const double rest = factor * levelScale;
    const double px0 = (double(point.pt.x) + 0.5) / levelScale - 0.5;
    const double py0 = (double(point.pt.y) + 0.5) / levelScale - 0.5;
    const int reach = int(std::ceil(5.0 * scale / levelScale)) + 2;
    const cv::Rect patchRect(cvRound(px0) - reach, cvRound(py0) - reach, 2 * reach + 1, 2 * reach + 1);
    if ((patchRect & cv::Rect(0, 0, source.cols, source.rows)) != patchRect)
        return;
    cv::Mat patch = source(patchRect);
    cv::Mat shrunk;  // never written through the view of the shared halving
    if (rest < 1.0) {
        shrinkByArea(patch, rest, shrunk);
        patch = shrunk;
    }
    // Centre of the point in patch coordinates.
    const double cx = (px0 - patchRect.x + 0.5) * rest - 0.5;
    const double cy = (py0 - patchRect.y + 0.5) * rest - 0.5;
    int x = cvRound(cx), y = cvRound(cy);
    if (x < 4 || y < 4 || x > patch.cols - 5 || y > patch.rows - 5)
        return;

    // Only the 9 x 9 pixels around the start are ever looked at: up to two
    // moves, each determinant reaching one pixel further. The blur repeats the
    // patch's edge pixels beyond it.
    const std::vector<float>& weights = gaussianWeights(scale * factor);
    const int radius = int(weights.size() / 2);
    constexpr int window = 9;
    const int x0 = x - 4, y0 = y - 4;
    const int rows = window + 2 * radius;
    float across[window + 64][window];
    if (rows > window + 64)
        return;
    // Loops ordered so that the innermost runs along the window's row and is
    // vectorised.
    float padded[window + 64];
    for (int r = 0; r < rows; ++r) {
        const float* line = patch.ptr<float>(std::clamp(y0 - radius + r, 0, patch.rows - 1));
        for (int k = 0; k < rows; ++k)
            padded[k] = line[std::clamp(x0 - radius + k, 0, patch.cols - 1)];
        float* sum = across[r];
        std::fill(sum, sum + window, 0.0f);
        for (int k = 0; k <= 2 * radius; ++k) {
            const float w = weights[std::size_t(k)];
            for (int c = 0; c < window; ++c)
                sum[c] += w * padded[c + k];
        }
    }
    float blurred[window][window];
    for (int r = 0; r < window; ++r) {
        float* sum = blurred[r];
        std::fill(sum, sum + window, 0.0f);
        for (int k = 0; k <= 2 * radius; ++k) {
            const float w = weights[std::size_t(k)];
            for (int c = 0; c < window; ++c)
                sum[c] += w * across[r + k][c];
        }
    }

    auto doh = [&](int px, int py) {
        const int c = px - x0, r = py - y0;
        const float lxx = blurred[r][c + 1] + blurred[r][c - 1] - 2 * blurred[r][c];
        const float lyy = blurred[r - 1][c] + blurred[r + 1][c] - 2 * blurred[r][c];
        const float lxy = 0.25f * (blurred[r + 1][c + 1] - blurred[r + 1][c - 1] - blurred[r - 1][c + 1] + blurred[r - 1][c - 1]);
        return lxx * lyy - lxy * lxy;
    };
    float v[3][3];
    for (int move = 0; move < 3; ++move) {
        if (x < 2 || y < 2 || x > patch.cols - 3 || y > patch.rows - 3)
            return;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                v[dy + 1][dx + 1] = doh(x + dx, y + dy);
        int bx = 1, by = 1;
        for (int dy = 0; dy < 3; ++dy)
            for (int dx = 0; dx < 3; ++dx)
                if (v[dy][dx] > v[by][bx]) {
                    bx = dx;
                    by = dy;
                }
        if (bx == 1 && by == 1)
            break;
        if (move == 2)
            return;
        x += bx - 1;
        y += by - 1;
    }
    const double gx = 0.5 * (v[1][2] - v[1][0]), gy = 0.5 * (v[2][1] - v[0][1]);
    const double hxx = v[1][2] + v[1][0] - 2.0 * v[1][1], hyy = v[2][1] + v[0][1] - 2.0 * v[1][1];
    const double hxy = 0.25 * (v[2][2] - v[2][0] - v[0][2] + v[0][0]);
    const double det = hxx * hyy - hxy * hxy;
    if (!(det > 0) || !(hxx < 0))
        return;
    const double ox = -(hyy * gx - hxy * gy) / det, oy = -(hxx * gy - hxy * gx) / det;
    if (!(std::abs(ox) <= 0.6 && std::abs(oy) <= 0.6))
        return;
    const double lx = (x + ox + 0.5) / rest - 0.5 + patchRect.x;
    const double ly = (y + oy + 0.5) / rest - 0.5 + patchRect.y;
    point.pt = cv::Point2f(float((lx + 0.5) * levelScale - 0.5), float((ly + 0.5) * levelScale - 0.5));
}

// Haar wavelet responses of side 2 * half over the pixels x - half to
// x + half - 1 (and likewise in y), so centred on x - 0.5; the box must lie
// inside the image.
inline void haarResponses(const SurfIntegral& integral, int x, int y, int half, float& dx, float& dy)
{
    const std::ptrdiff_t stride = integral.stride();
    const std::uint32_t* top = integral.data() + std::ptrdiff_t(y - half) * stride + (x - half);
    const std::uint32_t* middle = top + std::ptrdiff_t(half) * stride;
    const std::uint32_t* bottom = middle + std::ptrdiff_t(half) * stride;
    const std::uint32_t left = bottom[half] - top[half] - bottom[0] + top[0];
    const std::uint32_t right = bottom[2 * half] - top[2 * half] - bottom[half] + top[half];
    const std::uint32_t upper = middle[2 * half] - top[2 * half] - middle[0] + top[0];
    const std::uint32_t lower = bottom[2 * half] - middle[2 * half] - bottom[0] + middle[0];
    dx = float(std::int32_t(right - left));
    dy = float(std::int32_t(lower - upper));
}

// Whether a keypoint lies on the image with a usable scale.
bool isMeasurable(const cv::KeyPoint& point, int width, int height)
{
    const float limit = 8.0f * float(std::max(width, height));
    return std::isfinite(point.pt.x) && std::isfinite(point.pt.y) && std::isfinite(point.size) && point.size > 0
        && point.size <= limit && point.pt.x >= -0.5f && point.pt.y >= -0.5f && point.pt.x <= float(width) - 0.5f
        && point.pt.y <= float(height) - 0.5f;
}

struct OrientationSample {
    float i, j;  // in units of the scale
    float weight;
};

const std::vector<OrientationSample>& orientationSamples()
{
    // Within radius 6 (in units of the scale), every half unit, Gaussian of
    // sigma 2.5: denser and wider than one sample per unit with sigma 2, which
    // measurably steadies the direction of small blobs.
    static const std::vector<OrientationSample> samples = [] {
        std::vector<OrientationSample> list;
        for (int j = -12; j <= 12; ++j)
            for (int i = -12; i <= 12; ++i)
                if (i * i + j * j < 144) {
                    const float fi = 0.5f * float(i), fj = 0.5f * float(j);
                    list.push_back({fi, fj, std::exp(-(fi * fi + fj * fj) / (2.0f * 2.5f * 2.5f))});
                }
        return list;
    }();
    return samples;
}

// Direction of (x, y) in degrees, 0 to 360, within 0.01 degree: a polynomial
// for the arctangent on each octant, inlined where cv::fastAtan2 is a call.
inline float directionDegrees(float y, float x)
{
    const float ax = std::abs(x), ay = std::abs(y);
    auto arctangent = [](float t) {
        const float t2 = t * t;
        return (((-2.539685f * t2 + 8.914244f) * t2 - 18.667446f) * t2 + 57.283627f) * t;
    };
    float degrees = ax >= ay ? arctangent(ay / (ax + 1e-30f)) : 90.0f - arctangent(ax / (ay + 1e-30f));
    if (x < 0)
        degrees = 180.0f - degrees;
    if (y < 0)
        degrees = 360.0f - degrees;
    return degrees;
}

// Dominant direction in degrees: the longest sum of weighted Haar responses
// over a window of 60 degrees slid round in steps of 5 degrees.
float dominantOrientation(const SurfIntegral& integral, const cv::KeyPoint& point)
{
    constexpr int sectors = 72;
    constexpr int window = sectors / 6;
    const auto& samples = orientationSamples();
    const float scale = point.size * kScalePerFilterSize;
    const int half = std::max(1, cvRound(2.0f * scale));
    std::array<float, sectors> sumX{}, sumY{};
    bool any = false;
    // Samples lie within 6 scales of the point, their boxes `half` beyond.
    const float extent = 6.0f * scale + float(half) + 2.0f;
    const bool inside = point.pt.x - extent >= 0 && point.pt.y - extent >= 0
        && point.pt.x + extent <= float(integral.width()) && point.pt.y + extent <= float(integral.height());
    for (const OrientationSample& sample : samples) {
        const int x = cvRound(point.pt.x + sample.i * scale + 0.5f);
        const int y = cvRound(point.pt.y + sample.j * scale + 0.5f);
        if (!inside && !integral.containsBox(x - half, y - half, x + half, y + half))
            continue;
        float dx, dy;
        haarResponses(integral, x, y, half, dx, dy);
        if (dx == 0 && dy == 0)
            continue;
        const int sector = std::min(sectors - 1, int(directionDegrees(dy, dx) * (sectors / 360.0f)));
        sumX[std::size_t(sector)] += sample.weight * dx;
        sumY[std::size_t(sector)] += sample.weight * dy;
        any = true;
    }
    if (!any)
        return 0;
    double windowX = 0, windowY = 0;
    for (int k = 0; k < window; ++k) {
        windowX += sumX[std::size_t(k)];
        windowY += sumY[std::size_t(k)];
    }
    double bestX = windowX, bestY = windowY, bestLength = windowX * windowX + windowY * windowY;
    for (int start = 1; start < sectors; ++start) {
        const std::size_t leaving = std::size_t(start - 1), entering = std::size_t((start + window - 1) % sectors);
        windowX += sumX[entering] - sumX[leaving];
        windowY += sumY[entering] - sumY[leaving];
        const double length = windowX * windowX + windowY * windowY;
        if (length > bestLength) {
            bestLength = length;
            bestX = windowX;
            bestY = windowY;
        }
    }
    float degrees = float(std::atan2(bestY, bestX) * 180.0 / double(kPi));
    if (degrees < 0)
        degrees += 360.0f;
    if (degrees >= 360.0f)
        degrees -= 360.0f;
    return degrees;
}

constexpr int kDescriptorSamples = 20;  // per side of the window, 5 per sub-region

const std::array<float, kDescriptorSamples * kDescriptorSamples>& descriptorWeights()
{
    // Gaussian of sigma 3.3 (in units of the scale) centred on the point.
    static const auto weights = [] {
        std::array<float, kDescriptorSamples * kDescriptorSamples> table{};
        for (int v = 0; v < kDescriptorSamples; ++v)
            for (int u = 0; u < kDescriptorSamples; ++u) {
                const float fu = float(u) - 9.5f, fv = float(v) - 9.5f;
                table[std::size_t(v * kDescriptorSamples + u)] = std::exp(-(fu * fu + fv * fv) / (2.0f * 3.3f * 3.3f));
            }
        return table;
    }();
    return weights;
}

inline void accumulate(float* bin, float along, float across, bool extended)
{
    if (!extended) {
        bin[0] += along;
        bin[1] += across;
        bin[2] += std::abs(along);
        bin[3] += std::abs(across);
    } else {
        float* byAcross = across < 0 ? bin : bin + 2;
        byAcross[0] += along;
        byAcross[1] += std::abs(along);
        float* byAlong = along < 0 ? bin + 4 : bin + 6;
        byAlong[0] += across;
        byAlong[1] += std::abs(across);
    }
}

// Writes the descriptor of one keypoint; false when nothing could be measured.
bool describe(const SurfIntegral& integral, const cv::KeyPoint& point, bool upright, bool extended, float* out)
{
    const int bins = extended ? 8 : 4;
    std::fill(out, out + 16 * bins, 0.0f);
    if (!isMeasurable(point, integral.width(), integral.height()))
        return false;
    const float scale = point.size * kScalePerFilterSize;
    const int half = std::max(1, cvRound(scale));
    const float radians = upright || point.angle < 0 ? 0.0f : point.angle * kPi / 180.0f;
    const float cosine = std::cos(radians), sine = std::sin(radians);
    const auto& weights = descriptorWeights();
    // Each sample is shared between the two nearest sub-regions in each
    // direction, so that a small shift or turn moves a response gradually:
    // sub-region index and weight of the nearer one's far neighbour, per row
    // or column of samples.
    static const auto shares = [] {
        std::array<std::pair<int, float>, kDescriptorSamples> table{};
        for (int k = 0; k < kDescriptorSamples; ++k) {
            const float g = (float(k) + 0.5f) / 5.0f - 0.5f;
            const int index = int(std::floor(g));
            table[std::size_t(k)] = {index, g - float(index)};
        }
        return table;
    }();
    // Samples reach 9.5 * sqrt(2) scales from the point, their boxes `half`
    // beyond: when all of that lies inside, no sample needs the check.
    const float extent = 9.5f * 1.4143f * scale + float(half) + 2.0f;
    const bool inside = point.pt.x - extent >= 0 && point.pt.y - extent >= 0
        && point.pt.x + extent <= float(integral.width()) && point.pt.y + extent <= float(integral.height());
    for (int v = 0; v < kDescriptorSamples; ++v) {
        const float fv = (float(v) - 9.5f) * scale;
        const int iv = shares[std::size_t(v)].first;
        const float tv = shares[std::size_t(v)].second;
        for (int u = 0; u < kDescriptorSamples; ++u) {
            const float fu = (float(u) - 9.5f) * scale;
            const int x = cvRound(point.pt.x + fu * cosine - fv * sine + 0.5f);
            const int y = cvRound(point.pt.y + fu * sine + fv * cosine + 0.5f);
            if (!inside && !integral.containsBox(x - half, y - half, x + half, y + half))
                continue;
            float dx, dy;
            haarResponses(integral, x, y, half, dx, dy);
            const float weight = weights[std::size_t(v * kDescriptorSamples + u)];
            const float along = weight * (cosine * dx + sine * dy);
            const float across = weight * (cosine * dy - sine * dx);
            const int iu = shares[std::size_t(u)].first;
            const float tu = shares[std::size_t(u)].second;
            for (int dv = 0; dv < 2; ++dv) {
                const int region = iv + dv;
                if (region < 0 || region > 3)
                    continue;
                const float wv = dv ? tv : 1.0f - tv;
                for (int du = 0; du < 2; ++du) {
                    const int column = iu + du;
                    if (column < 0 || column > 3)
                        continue;
                    const float share = wv * (du ? tu : 1.0f - tu);
                    accumulate(out + (region * 4 + column) * bins, share * along, share * across, extended);
                }
            }
        }
    }
    double squares = 0;
    for (int k = 0; k < 16 * bins; ++k)
        squares += double(out[k]) * double(out[k]);
    if (!(squares > 1e-12))
        return false;
    const float inverse = float(1.0 / std::sqrt(squares));
    for (int k = 0; k < 16 * bins; ++k)
        out[k] *= inverse;
    return true;
}

cv::Mat greyOf(const cv::Mat& image)
{
    if (image.empty())
        return {};
    if (image.dims > 2)
        CV_Error(cv::Error::StsBadArg, "Surf needs a two-dimensional image");
    cv::Mat grey;
    switch (image.type()) {
    case CV_8UC1:
        return image;
    case CV_8UC3:
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        return grey;
    case CV_8UC4:
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
        return grey;
    default:
        CV_Error(cv::Error::StsUnsupportedFormat, "Surf needs an 8-bit grey, BGR or BGRA image");
    }
}

} // namespace

Surf::Surf(double hessianThreshold, int nOctaves, int nOctaveLayers, bool extended, bool upright)
    : threshold(hessianThreshold), octaves(std::clamp(nOctaves, 1, 16)), octaveLayers(std::clamp(nOctaveLayers, 1, 64)),
      extendedDescriptor(extended), uprightDescriptor(upright)
{
}

cv::Ptr<Surf> Surf::create(double hessianThreshold, int nOctaves, int nOctaveLayers, bool extended, bool upright)
{
    return cv::makePtr<Surf>(hessianThreshold, nOctaves, nOctaveLayers, extended, upright);
}

void Surf::detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints, cv::InputArray mask)
{
    detectAndCompute(image, mask, keypoints, cv::noArray(), false);
}

void Surf::compute(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints, cv::OutputArray descriptors)
{
    detectAndCompute(image, cv::noArray(), keypoints, descriptors, true);
}

void Surf::detectAndCompute(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                            cv::OutputArray descriptors, bool useProvidedKeypoints)
{
    const cv::Mat grey = greyOf(image.getMat());
    const bool wantDescriptors = descriptors.needed();
    if (grey.empty()) {
        keypoints.clear();
        if (wantDescriptors)
            descriptors.release();
        return;
    }
    const cv::Mat maskMat = mask.getMat();
    if (!useProvidedKeypoints && !maskMat.empty()) {
        CV_CheckTypeEQ(maskMat.type(), CV_8UC1, "Surf needs an 8-bit single-channel mask");
        CV_Assert(maskMat.size() == grey.size());
    }

    const SurfIntegral integral(grey);
    if (!useProvidedKeypoints) {
        keypoints = findBlobs(integral, threshold, octaves, octaveLayers);
        const std::vector<cv::Mat> pyramid = halvings(grey, octaves + 1);
        parallelRanges(cv::Range(0, int(keypoints.size())), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i)
                refineOnGaussian(pyramid, keypoints[std::size_t(i)]);
        });
        if (!maskMat.empty())
            cv::KeyPointsFilter::runByPixelsMask(keypoints, maskMat);
    }

    const int count = int(keypoints.size());
    if (!uprightDescriptor) {
        // Given keypoints keep a direction they already carry, as with other
        // OpenCV extractors; the detector's own points come with ours.
        parallelRanges(cv::Range(0, count), [&](const cv::Range& range) {
            for (int i = range.start; i < range.end; ++i) {
                cv::KeyPoint& point = keypoints[std::size_t(i)];
                if ((!useProvidedKeypoints || point.angle < 0) && isMeasurable(point, integral.width(), integral.height()))
                    point.angle = dominantOrientation(integral, point);
            }
        });
    }
    if (!wantDescriptors)
        return;

    cv::Mat rows(count, descriptorSize(), CV_32F);
    std::vector<std::uint8_t> measured(std::size_t(count), 0);
    parallelRanges(cv::Range(0, count), [&](const cv::Range& range) {
        for (int i = range.start; i < range.end; ++i)
            measured[std::size_t(i)] = describe(integral, keypoints[std::size_t(i)], uprightDescriptor,
                                                extendedDescriptor, rows.ptr<float>(i));
    });

    int kept = 0;
    for (int i = 0; i < count; ++i) {
        if (!measured[std::size_t(i)])
            continue;
        if (kept != i) {
            keypoints[std::size_t(kept)] = keypoints[std::size_t(i)];
            rows.row(i).copyTo(rows.row(kept));
        }
        ++kept;
    }
    keypoints.resize(std::size_t(kept));
    if (kept == 0) {
        descriptors.release();
        return;
    }
    rows.rowRange(0, kept).copyTo(descriptors);
}
