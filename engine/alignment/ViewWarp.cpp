#include "engine/alignment/ViewWarp.h"

#include "engine/threads/ParallelRanges.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Subpixel positions per pixel of the fixed-point coordinates (as OpenCV's
// remap tables take them).
constexpr int fractionBits = 5;
constexpr int fractionSteps = 1 << fractionBits;
// Rows of the result mapped and resampled as one part of a parallel warp.
constexpr int rowsPerPart = 32;
const cv::Scalar blackOpaque(0, 0, 0, 255);

cv::Mat wordsOf(const QImage& image)
{
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                   size_t(image.bytesPerLine()));
}

cv::Mat wordsOf(QImage* image, const QRect& rect)
{
    return cv::Mat(image->height(), image->width(), CV_8UC4, image->bits(), size_t(image->bytesPerLine()))(
        cv::Rect(rect.x(), rect.y(), rect.width(), rect.height()));
}

int fixedPoint(double value)
{
    return int(std::lrint(std::clamp(value, double(INT_MIN), double(INT_MAX))));
}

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
    if (cv::invert(forward, backward, cv::DECOMP_LU) == 0)
        return;
    for (int i = 0; i < 9; ++i)
        inverse[i] = backward.at<double>(i / 3, i % 3);
    valid = std::all_of(std::begin(inverse), std::end(inverse), [](double v) { return std::isfinite(v); });
}

void ViewWarp::mapRow(int y, int firstX, int count, int* pixels, ushort* fractions) const
{
    const double* m = inverse;
    const double rowX = m[1] * y + m[2];
    const double rowY = m[4] * y + m[5];
    const double rowW = m[7] * y + m[8];
    for (int i = 0; i < count; ++i) {
        const double x = firstX + i;
        double w = m[6] * x + rowW;
        w = w != 0 ? fractionSteps / w : 0.0;
        const int fx = fixedPoint((m[0] * x + rowX) * w);
        const int fy = fixedPoint((m[3] * x + rowY) * w);
        pixels[i * 2] = fx >> fractionBits;
        pixels[i * 2 + 1] = fy >> fractionBits;
        fractions[i] = ushort((fy & (fractionSteps - 1)) * fractionSteps + (fx & (fractionSteps - 1)));
    }
}

void ViewWarp::plan(const QRect& target, Plan* plan) const
{
    plan->target = target & QRect(QPoint(0, 0), viewSize);
    plan->source = QRect();
    if (!valid || plan->target.isEmpty())
        return;
    const int rows = plan->target.height();
    const int cols = plan->target.width();
    // Whole pixels are mapped as ints and narrowed once the source's corner is known.
    cv::Mat& wide = plan->wide;
    wide.create(rows, cols, CV_32SC2);
    plan->fractions.create(rows, cols, CV_16UC1);
    const int parts = (rows + rowsPerPart - 1) / rowsPerPart;
    std::vector<cv::Vec4i> bounds(size_t(parts), cv::Vec4i(INT_MAX, INT_MAX, INT_MIN, INT_MIN));
    parallelRanges(cv::Range(0, parts), [&](const cv::Range& range) {
        for (int part = range.start; part < range.end; ++part) {
            cv::Vec4i& b = bounds[size_t(part)];
            for (int r = part * rowsPerPart; r < std::min(rows, (part + 1) * rowsPerPart); ++r) {
                int* row = wide.ptr<int>(r);
                mapRow(plan->target.top() + r, plan->target.left(), cols, row, plan->fractions.ptr<ushort>(r));
                for (int c = 0; c < cols; ++c) {
                    b[0] = std::min(b[0], row[2 * c]);
                    b[1] = std::min(b[1], row[2 * c + 1]);
                    b[2] = std::max(b[2], row[2 * c]);
                    b[3] = std::max(b[3], row[2 * c + 1]);
                }
            }
        }
    });
    cv::Vec4i all(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    for (const cv::Vec4i& b : bounds) {
        all[0] = std::min(all[0], b[0]);
        all[1] = std::min(all[1], b[1]);
        all[2] = std::max(all[2], b[2]);
        all[3] = std::max(all[3], b[3]);
    }
    // Bilinear reads the pixel found and the ones right of and below it.
    const QRect read = QRect(QPoint(std::max(all[0], -1), std::max(all[1], -1)),
                             QPoint(std::min(all[2] + 1, viewSize.width()), std::min(all[3] + 1, viewSize.height())));
    plan->source = read & QRect(QPoint(0, 0), viewSize);
    plan->pixels.create(rows, cols, CV_16SC2);
    const QPoint corner = plan->source.topLeft();
    for (int r = 0; r < rows; ++r) {
        const int* from = wide.ptr<int>(r);
        short* to = plan->pixels.ptr<short>(r);
        for (int c = 0; c < 2 * cols; c += 2) {
            to[c] = toShort(from[c] - corner.x());
            to[c + 1] = toShort(from[c + 1] - corner.y());
        }
    }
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
    const QRect inSource = plan.source.translated(-origin);
    const cv::Mat from = wordsOf(source)(cv::Rect(inSource.x(), inSource.y(), inSource.width(), inSource.height()));
    cv::remap(from, to, plan.pixels, plan.fractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT, blackOpaque);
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
    const int parts = (view.height() + rowsPerPart - 1) / rowsPerPart;
    parallelRanges(cv::Range(0, parts), [&](const cv::Range& range) {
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
    words->assign(xs.size(), 0xff000000u);
    if (!valid || xs.empty() || y < 0 || y >= viewSize.height())
        return;
    cv::Mat wide(1, int(xs.size()), CV_32SC2);
    cv::Mat fractions(1, int(xs.size()), CV_16UC1);
    for (size_t i = 0; i < xs.size(); ++i)
        mapRow(y, xs[i], 1, wide.ptr<int>(0) + 2 * i, fractions.ptr<ushort>(0) + i);
    cv::Mat pixels(1, int(xs.size()), CV_16SC2);
    for (size_t i = 0; i < xs.size(); ++i) {
        pixels.ptr<short>(0)[2 * i] = toShort(wide.ptr<int>(0)[2 * i]);
        pixels.ptr<short>(0)[2 * i + 1] = toShort(wide.ptr<int>(0)[2 * i + 1]);
    }
    cv::Mat to(1, int(xs.size()), CV_8UC4, words->data());
    cv::remap(wordsOf(view), to, pixels, fractions, cv::INTER_LINEAR, cv::BORDER_CONSTANT, blackOpaque);
    if (view.hasAlphaChannel()) {
        for (quint32& word : *words)
            word |= 0xff000000u;
    }
}
