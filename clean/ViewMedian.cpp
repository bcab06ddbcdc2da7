/*
 * Merges a main image with views aligned to it into a per-channel median, so that what only a
 * minority of the pictures shows drops out. coverage makes a view's mask of usable pixels in
 * main-image coordinates; build walks the rows, gathers the views whose masks reach each pixel and
 * takes the median of them and main. Where fewer than two views cover a pixel, main's own word
 * stays. The scalar helpers and the SSE2 path apply the same rule, so a change to one has to be
 * made in the other.
 */
#include "clean/ViewMedian.h"

#include <QSize>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Outline corners further out than this are pulled in before filling, which
// keeps the fixed-point arithmetic of the fill from overflowing; the cleaner
// refuses such outlines before they get here.
constexpr float farAway = 1.0e6f;
// Corners keep four fractional bits, sixteenths of a pixel: 10.3 becomes cvRound(164.8) = 165. A
// corner at farAway becomes 16 million, which still fits an int.
constexpr int fillShift = 4;
constexpr int fringe = 2;

inline quint32 channel(quint32 word, int shift)
{
    return (word >> shift) & 0xffu;
}

// Per byte, the larger of low and min(high, z): for 10, 200 and 90, low is 10 and min(200, 90) is
// 90, so 90 results.
inline quint32 median3(quint32 a, quint32 b, quint32 c)
{
    quint32 result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const quint32 x = channel(a, shift), y = channel(b, shift), z = channel(c, shift);
        const quint32 low = std::min(x, y), high = std::max(x, y);
        result |= std::max(low, std::min(high, z)) << shift;
    }
    return result;
}

// samples[0] is the main image's word; values has room for count entries.
inline quint32 medianOf(const quint32* samples, int count, quint32* values)
{
    quint32 result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        for (int i = 0; i < count; ++i) {
            const quint32 v = channel(samples[i], shift);
            // Insertion sort: larger values move up one place until v fits.
            int j = i;
            for (; j > 0 && values[j - 1] > v; --j)
                values[j] = values[j - 1];
            values[j] = v;
        }
        // An even count has two middle values, and main's own is clamped between them. Sorted 10,
        // 20, 40, 90 give 40 when main is 90, but 20 when main is 20.
        quint32 value;
        if (count % 2 == 1)
            value = values[count / 2];
        else
            value = std::clamp(channel(samples[0], shift), values[count / 2 - 1], values[count / 2]);
        result |= value << shift;
    }
    return result;
}

} // namespace

namespace ViewMedian {

void coverage(const QSize& mainSize, const QImage& view, const std::vector<cv::Point2f>& outline, cv::Mat& result)
{
    result.create(mainSize.height(), mainSize.width(), CV_8UC1);
    result.setTo(0);
    if (outline.size() < 3)
        return;

    std::vector<cv::Point> corners;
    corners.reserve(outline.size());
    for (const cv::Point2f& p : outline) {
        // One corner that is not finite leaves the mask all zero, so build takes nothing from this
        // view.
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return;
        const float x = std::clamp(p.x, -farAway, farAway);
        const float y = std::clamp(p.y, -farAway, farAway);
        corners.emplace_back(cvRound(x * (1 << fillShift)), cvRound(y * (1 << fillShift)));
    }
    const cv::Point* polygon = corners.data();
    const int count = int(corners.size());
    cv::fillPoly(result, &polygon, &count, 1, cv::Scalar(255), cv::LINE_8, fillShift);

    // The warped view has only its own width and height.
    if (view.width() < result.cols)
        result.colRange(std::max(view.width(), 0), result.cols).setTo(0);
    // Both cuts come before the erosion, so the mask also draws back two pixels from the view's
    // own right and bottom ends where they lie inside the main image.
    if (view.height() < result.rows)
        result.rowRange(std::max(view.height(), 0), result.rows).setTo(0);

    // The constant border keeps the main image's own edges from eroding.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * fringe + 1, 2 * fringe + 1));
    cv::erode(result, result, kernel);
}

// Returns how many pixels were merged from three or more samples. Rows are read as quint32, so
// main and the views must have 32-bit pixels.
qint64 build(const QImage& main, const std::vector<Layer>& layers, QImage* median)
{
    // An old buffer of the same size and format is reused without clearing, since each row below
    // is written in full.
    if (median->size() != main.size() || median->format() != main.format())
        *median = QImage(main.size(), main.format());
    const int width = main.width();
    const int height = main.height();
    const int layerCount = int(layers.size());
    qint64 covered = 0;

    std::vector<const quint32*> viewRows(layerCount);
    std::vector<const uchar*> coverageRows(layerCount);
    std::vector<quint32> samples(layerCount + 1);
    std::vector<quint32> sorted(layerCount + 1);

    // One pixel with whichever views cover it.
    auto onePixel = [&](const quint32* mainRow, quint32* out, int rowLayers, int x) {
        samples[0] = mainRow[x];
        int count = 1;
        for (int k = 0; k < rowLayers; ++k) {
            // The mask is tested before the view is read: a view may be narrower than main, and
            // its row ends where coverage has zeros.
            if (coverageRows[k][x])
                samples[count++] = viewRows[k][x];
        }
        // count includes main, so this means fewer than two views; main and a single view could
        // not outvote each other.
        if (count < 3) {
            out[x] = mainRow[x];
            return;
        }
        out[x] = count == 3 ? median3(samples[0], samples[1], samples[2])
                            : medianOf(samples.data(), count, sorted.data());
        ++covered;
    };

    for (int y = 0; y < height; ++y) {
        const auto* mainRow = reinterpret_cast<const quint32*>(main.constScanLine(y));
        auto* out = reinterpret_cast<quint32*>(median->scanLine(y));
        int rowLayers = 0;
        for (const Layer& layer : layers) {
            // Views that end above this row, or whose mask has another size, are left out. The
            // others are packed into the first rowLayers slots, so a slot number is not an index
            // into layers.
            if (y >= layer.image->height() || layer.coverage.rows != height || layer.coverage.cols != width)
                continue;
            viewRows[rowLayers] = reinterpret_cast<const quint32*>(layer.image->constScanLine(y));
            coverageRows[rowLayers] = layer.coverage.ptr<uchar>(y);
            ++rowLayers;
        }
        if (rowLayers < 2) {
            std::copy(mainRow, mainRow + width, out);
            continue;
        }

        int x = 0;
#if defined(__SSE2__)
        // Four pixels at a time where every view of the row covers all four:
        // the bytes of each word are sorted lane by lane with an odd-even
        // transposition network, which is the per-channel rule above.
        constexpr int maxLanes = 16;
        __m128i lanes[maxLanes];
        const int count = rowLayers + 1;
        // With more than 15 views the lanes do not suffice, x stays 0 and the scalar loop below
        // does the entire row; otherwise that loop does the last width % 4 pixels.
        for (; count <= maxLanes && x + 4 <= width; x += 4) {
            bool allCover = true;
            for (int k = 0; k < rowLayers && allCover; ++k) {
                quint32 flags;
                std::memcpy(&flags, coverageRows[k] + x, 4);
                // The mask holds 0 or 255, so four covered pixels read as all ones.
                allCover = flags == 0xffffffffu;
            }
            if (!allCover) {
                for (int i = x; i < x + 4; ++i)
                    onePixel(mainRow, out, rowLayers, i);
                continue;
            }
            // Kept apart from lanes[0], which the sorting overwrites, because an even count needs
            // main's own values afterwards.
            const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mainRow + x));
            lanes[0] = own;
            for (int k = 0; k < rowLayers; ++k)
                lanes[k + 1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(viewRows[k] + x));
            // As many rounds as lanes are enough to sort them: three lanes compare (0,1), then
            // (1,2), then (0,1) again.
            for (int round = 0; round < count; ++round) {
                for (int i = round % 2; i + 1 < count; i += 2) {
                    const __m128i low = _mm_min_epu8(lanes[i], lanes[i + 1]);
                    lanes[i + 1] = _mm_max_epu8(lanes[i], lanes[i + 1]);
                    lanes[i] = low;
                }
            }
            const __m128i result = count % 2 == 1
                ? lanes[count / 2]
                : _mm_max_epu8(lanes[count / 2 - 1], _mm_min_epu8(own, lanes[count / 2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), result);
            covered += 4;
        }
#endif
        for (; x < width; ++x)
            onePixel(mainRow, out, rowLayers, x);
    }
    return covered;
}

} // namespace ViewMedian
