/*
 * Resamples a view through the inverse of its homography: each result pixel asks where in the view
 * it comes from. The constructor inverts the matrix once, plan turns a target rectangle into
 * fixed-point coordinates and the source rectangle they need, and apply hands both to OpenCV's
 * remap. warpWhole runs that pair over strips of rows in parallel, while sampleRow maps scattered
 * pixels of one row without a plan. The SSE2 loop in mapRow repeats mapPixel's arithmetic, so the
 * two must change together.
 */
#include "engine/alignment/ViewWarp.h"

#include "engine/threads/ParallelRanges.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Subpixel positions per pixel of the fixed-point coordinates (as OpenCV's
// remap tables take them).
constexpr int fractionBits = 5;
constexpr int fractionSteps = 1 << fractionBits;
// Rows of the result mapped and resampled as one part of a parallel warp.
constexpr int rowsPerPart = 32;
const cv::Scalar blackOpaque(0, 0, 0, 255);

// Wraps the image's memory without copying it, so the image must outlive the matrix. The
// const_cast is there for cv::Mat's constructor; the result is for reading.
cv::Mat wordsOf(const QImage& image)
{
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                   size_t(image.bytesPerLine()));
}

// bits() detaches a shared image first, so writes through the matrix reach this image and no copy
// of it.
cv::Mat wordsOf(QImage* image, const QRect& rect)
{
    return cv::Mat(image->height(), image->width(), CV_8UC4, image->bits(), size_t(image->bytesPerLine()))(
        cv::Rect(rect.x(), rect.y(), rect.width(), rect.height()));
}

// Rounded to the nearest integer, ties to even (as lrint in the default mode).
int fixedPoint(double value)
{
    // Without the clamp a huge positive value would convert to INT_MIN and land on the opposite
    // side of the view.
    const double clamped = std::clamp(value, double(INT_MIN), double(INT_MAX));
#if defined(__SSE2__)
    return _mm_cvtsd_si32(_mm_set_sd(clamped));
#else
    return int(std::lrint(clamped));
#endif
}

// Saturates because a plain cast would wrap: 70000 would become 4464 and might hit a real pixel,
// whereas 32767 stays far out.
short toShort(int value)
{
    return short(std::clamp(value, int(SHRT_MIN), int(SHRT_MAX)));
}

} // namespace

ViewWarp::ViewWarp(const cv::Mat& homography, const QSize& size)
    : viewSize(size)
{
    if (homography.rows != 3 || homography.cols != 3 || size.isEmpty())
        return;
    cv::Mat forward;
    homography.convertTo(forward, CV_64F);
    cv::Mat backward;
    // A singular matrix gives 0 here; valid then stays false and the warps come out black.
    if (cv::invert(forward, backward, cv::DECOMP_LU) == 0)
        return;
    for (int i = 0; i < 9; ++i)
        inverse[i] = backward.at<double>(i / 3, i % 3);
    valid = std::all_of(std::begin(inverse), std::end(inverse), [](double v) { return std::isfinite(v); });
}

// Works in 1/32 pixels: fx = 83 gives column 2 and fraction 19. The shift rounds down and the mask
// stays positive, so -5 gives column -1 and fraction 27, again -5/32. The fraction index is 32
// times the row's part plus the column's, 0 to 1023.
void ViewWarp::mapPixel(double x, double y, int* column, int* row, ushort* fraction) const
{
    const double* m = inverse;
    // The brackets fix the order of the additions: mapRow computes the bracketed part once per
    // row, and another grouping could round differently.
    double w = m[6] * x + (m[7] * y + m[8]);
    // A zero divisor yields coordinate (0, 0) instead of an infinity.
    w = w != 0 ? fractionSteps / w : 0.0;
    const int fx = fixedPoint((m[0] * x + (m[1] * y + m[2])) * w);
    const int fy = fixedPoint((m[3] * x + (m[4] * y + m[5])) * w);
    *column = fx >> fractionBits;
    *row = fy >> fractionBits;
    *fraction = ushort((fy & (fractionSteps - 1)) * fractionSteps + (fx & (fractionSteps - 1)));
}

void ViewWarp::mapRow(int y, int firstX, int count, const QPoint& corner, short* pixels, ushort* fractions) const
{
    // Every pixel by mapPixel's arithmetic, two at a time where SSE2 is there.
    const double* m = inverse;
    const double rowX = m[1] * y + m[2];
    const double rowY = m[4] * y + m[5];
    const double rowW = m[7] * y + m[8];
    int i = 0;
#if defined(__SSE2__)
    const __m128d m0 = _mm_set1_pd(m[0]), m3 = _mm_set1_pd(m[3]), m6 = _mm_set1_pd(m[6]);
    const __m128d sumX = _mm_set1_pd(rowX), sumY = _mm_set1_pd(rowY), sumW = _mm_set1_pd(rowW);
    const __m128d steps = _mm_set1_pd(fractionSteps), zero = _mm_setzero_pd();
    const __m128d lowest = _mm_set1_pd(double(INT_MIN)), highest = _mm_set1_pd(double(INT_MAX));
    const __m128i cornerX = _mm_set1_epi32(corner.x()), cornerY = _mm_set1_epi32(corner.y());
    const __m128i fractionMask = _mm_set1_epi32(fractionSteps - 1);
    // Four pixels a round, in two halves of two doubles; the up to three left over go through the
    // scalar loop below.
    for (; i + 4 <= count; i += 4) {
        __m128i columns[2], rows[2];
        for (int half = 0; half < 2; ++half) {
            const double x0 = firstX + i + 2 * half;
            const __m128d x = _mm_set_pd(x0 + 1, x0);
            __m128d w = _mm_add_pd(_mm_mul_pd(m6, x), sumW);
            // The division runs for both lanes, and the mask then clears a lane whose divisor was
            // zero, matching mapPixel's 0.0.
            w = _mm_andnot_pd(_mm_cmpeq_pd(w, zero), _mm_div_pd(steps, w));
            // max/min keep the plain value when it is NaN, as std::clamp does.
            const __m128d fx = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(m0, x), sumX), w);
            const __m128d fy = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(m3, x), sumY), w);
            columns[half] = _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(fx, lowest), highest));
            rows[half] = _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(fy, lowest), highest));
        }
        // Each conversion leaves its two integers in the lower half of the register, so the lower
        // halves are joined to get four in pixel order.
        const __m128i fx = _mm_unpacklo_epi64(columns[0], columns[1]);
        const __m128i fy = _mm_unpacklo_epi64(rows[0], rows[1]);
        // The corner is subtracted before narrowing to 16 bits, so what has to fit is the distance
        // from the source rectangle and not the position in the view.
        const __m128i sx = _mm_sub_epi32(_mm_srai_epi32(fx, fractionBits), cornerX);
        const __m128i sy = _mm_sub_epi32(_mm_srai_epi32(fy, fractionBits), cornerY);
        // Pairs (x, y), narrowed with saturation.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 2 * i),
                         _mm_packs_epi32(_mm_unpacklo_epi32(sx, sy), _mm_unpackhi_epi32(sx, sy)));
        const __m128i fraction = _mm_add_epi32(
            _mm_slli_epi32(_mm_and_si128(fy, fractionMask), fractionBits), _mm_and_si128(fx, fractionMask));
        alignas(16) int fractionWords[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(fractionWords), fraction);
        for (int k = 0; k < 4; ++k)
            fractions[i + k] = ushort(fractionWords[k]);
    }
#endif
    for (; i < count; ++i) {
        int column = 0, row = 0;
        mapPixel(firstX + i, y, &column, &row, &fractions[i]);
        pixels[2 * i] = toShort(column - corner.x());
        pixels[2 * i + 1] = toShort(row - corner.y());
    }
}

QRect ViewWarp::sourceOf(const QRect& target) const
{
    // A projective map is monotonic along every line where its divisor keeps
    // its sign, so a rectangle's extremes lie at its corners; a pixel more
    // on each side absorbs the rounding.
    const double* m = inverse;
    // right() and bottom() are the last pixels inside the rectangle, so these are pixels that
    // really get mapped.
    const int xs[2] = { target.left(), target.right() }, ys[2] = { target.top(), target.bottom() };
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    int sign = 0;
    for (int y : ys) {
        for (int x : xs) {
            const double w = m[6] * x + (m[7] * y + m[8]);
            const int s = w > 0 ? 1 : (w < 0 ? -1 : 0);
            // Where the divisor is zero or changes sign between corners, the corners no longer
            // bound the rectangle's image, so the whole view is taken.
            if (s == 0 || (sign != 0 && s != sign))
                return QRect(QPoint(0, 0), viewSize);
            sign = s;
            int column = 0, row = 0;
            ushort fraction = 0;
            mapPixel(x, y, &column, &row, &fraction);
            left = std::min(left, column);
            right = std::max(right, column);
            top = std::min(top, row);
            bottom = std::max(bottom, row);
        }
    }
    // Bilinear reads the pixel found and the ones right of and below it.
    const QRect read(QPoint(std::max(left, -2) - 1, std::max(top, -2) - 1),
                     QPoint(std::min(right, viewSize.width()) + 2, std::min(bottom, viewSize.height()) + 2));
    // Columns 10 to 20 become 9 to 22 before clipping. For a target wholly beside the view the
    // clamped bounds still lie outside it: with a width of 100 and columns from 150 on they are
    // 149 and 102, and the intersection is empty.
    return read & QRect(QPoint(0, 0), viewSize);
}

void ViewWarp::plan(const QRect& target, Plan* plan) const
{
    // The target is clipped here, so callers must go on with plan->target and not with the
    // rectangle they passed.
    plan->target = target & QRect(QPoint(0, 0), viewSize);
    // Reset first because a reused plan still holds the last rectangle's source; an empty one
    // tells apply to paint black and ignore the old buffers.
    plan->source = QRect();
    if (!valid || plan->target.isEmpty())
        return;
    plan->source = sourceOf(plan->target);
    if (plan->source.isEmpty())
        return;
    const int rows = plan->target.height();
    const int cols = plan->target.width();
    // create keeps the present buffer when size and type already match.
    plan->pixels.create(rows, cols, CV_16SC2);
    plan->fractions.create(rows, cols, CV_16UC1);
    for (int r = 0; r < rows; ++r)
        mapRow(plan->target.top() + r, plan->target.left(), cols, plan->source.topLeft(),
               plan->pixels.ptr<short>(r), plan->fractions.ptr<ushort>(r));
}

void ViewWarp::apply(const Plan& plan, const QImage& source, const QPoint& origin, QImage* out,
                     const QPoint& offset)
{
    if (plan.target.isEmpty())
        return;
    cv::Mat to = wordsOf(out, QRect(offset, plan.target.size()));
    if (plan.source.isEmpty()) {
        to.setTo(blackOpaque);
        return;
    }
    // From view coordinates to those of the given image, whose top-left pixel is the view's pixel
    // at origin.
    const QRect inSource = plan.source.translated(-origin);
    // Cut to exactly plan.source, since the planned coordinates count from its corner.
    const cv::Mat from = wordsOf(source)(cv::Rect(inSource.x(), inSource.y(), inSource.width(), inSource.height()));
    // The destination already has the right size and type, so remap writes straight into out's
    // memory.
    cv::remap(from, to, plan.pixels, plan.fractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT, blackOpaque);
    // Interpolation carries the view's alpha along; the result has to be opaque whatever that was.
    if (out->hasAlphaChannel()) {
        for (int y = 0; y < to.rows; ++y) {
            auto* row = reinterpret_cast<quint32*>(to.ptr(y));
            for (int x = 0; x < to.cols; ++x)
                row[x] |= 0xff000000u;
        }
    }
}

QImage ViewWarp::warpWhole(const QImage& view) const
{
    QImage target(view.size(), view.format());
    if (target.isNull())
        return target;
    if (!valid) {
        target.fill(0xff000000u);
        return target;
    }
    // Rounded up: 100 rows make 4 parts, and plan clips the last one, rows 96 to 127, to 96 to 99.
    const int parts = (view.height() + rowsPerPart - 1) / rowsPerPart;
    parallelRanges(cv::Range(0, parts), [&](const cv::Range& range) {
        // One plan per range: threads do not share buffers, and the strips of a range reuse them.
        Plan piece;
        for (int part = range.start; part < range.end; ++part) {
            const QRect rows(0, part * rowsPerPart, view.width(), rowsPerPart);
            plan(rows, &piece);
            apply(piece, view, QPoint(0, 0), &target, piece.target.topLeft());
        }
    });
    return target;
}

void ViewWarp::sampleRow(const QImage& view, int y, const std::vector<int>& xs, std::vector<quint32>* words) const
{
    // Black beforehand, so the early return already leaves a full answer.
    words->assign(xs.size(), 0xff000000u);
    if (!valid || xs.empty() || y < 0 || y >= viewSize.height())
        return;
    cv::Mat pixels(1, int(xs.size()), CV_16SC2);
    cv::Mat fractions(1, int(xs.size()), CV_16UC1);
    for (size_t i = 0; i < xs.size(); ++i) {
        int column = 0, row = 0;
        mapPixel(xs[i], y, &column, &row, fractions.ptr<ushort>(0) + i);
        // No corner is subtracted, as remap gets the whole view here.
        pixels.ptr<short>(0)[2 * i] = toShort(column);
        pixels.ptr<short>(0)[2 * i + 1] = toShort(row);
    }
    // Lies over the vector's own storage, so words must not be resized until remap is done.
    cv::Mat to(1, int(xs.size()), CV_8UC4, words->data());
    cv::remap(wordsOf(view), to, pixels, fractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT, blackOpaque);
    if (view.hasAlphaChannel()) {
        for (quint32& word : *words)
            word |= 0xff000000u;
    }
}
