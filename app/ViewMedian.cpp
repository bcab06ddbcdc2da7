/*
 * Computes, channel by channel, the median of the main image and the views that cover each pixel.
 * coverage() draws a view's outline into an 8-bit mask of the main image's size, and build() uses
 * such masks to choose its samples row by row. A pixel with fewer than two covering views keeps
 * the main image's value. Images are read as 32-bit words, so other pixel depths do not fit.
 */
#include "app/ViewMedian.h"

#include <QSize>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Outline corners further out than this are pulled in before filling, which
// keeps the fixed-point arithmetic of the fill far from overflow without
// changing which main-image pixels are inside.
constexpr float farAway = 1.0e6f;
// Corners carry 4 fractional bits, sixteenths of a pixel: 10.3 becomes 165, which is 10.3125.
constexpr int fillShift = 4;
constexpr int fringe = 2;

inline quint32 channel(quint32 word, int shift)
{
    return (word >> shift) & 0xffu;
}

// Clamps z between the smaller and larger of x and y: for 10, 200 and 90 the result is max(10,
// min(200, 90)) = 90. The top byte is treated like the colour channels.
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
            int j = i;
            // Insertion sort while reading: larger values move up one place until v fits.
            for (; j > 0 && values[j - 1] > v; --j)
                values[j] = values[j - 1];
            values[j] = v;
        }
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
        // The mask is already zero here, so an outline with a NaN or infinite corner covers
        // nothing.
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
    if (view.height() < result.rows)
        result.rowRange(std::max(view.height(), 0), result.rows).setTo(0);

    // The constant border keeps the main image's own edges from eroding.
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * fringe + 1, 2 * fringe + 1));
    // Erosion comes after the cuts so that the view's own right and bottom edges lose the fringe
    // too. In a wider main image, a view 100 pixels wide is covered up to column 97 at most.
    cv::erode(result, result, kernel);
}

// Returns how many pixels had at least two covering views, whether or not the median differs from
// the main image.
qint64 build(const QImage& main, const std::vector<Layer>& layers, QImage* median)
{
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

    for (int y = 0; y < height; ++y) {
        const auto* mainRow = reinterpret_cast<const quint32*>(main.constScanLine(y));
        auto* out = reinterpret_cast<quint32*>(median->scanLine(y));
        int rowLayers = 0;
        for (const Layer& layer : layers) {
            // Only the height is checked against the view. Its width is guarded by the mask, which
            // must be zero beyond the view's right edge, as coverage() leaves it.
            if (y >= layer.image->height() || layer.coverage.rows != height || layer.coverage.cols != width)
                continue;
            viewRows[rowLayers] = reinterpret_cast<const quint32*>(layer.image->constScanLine(y));
            coverageRows[rowLayers] = layer.coverage.ptr<uchar>(y);
            ++rowLayers;
        }

        // With one view the two samples would clamp to the main value anyway, so the row is
        // copied.
        if (rowLayers < 2) {
            std::copy(mainRow, mainRow + width, out);
            continue;
        }
        if (rowLayers == 2) {
            const quint32* a = viewRows[0];
            const quint32* b = viewRows[1];
            const uchar* ca = coverageRows[0];
            const uchar* cb = coverageRows[1];
            for (int x = 0; x < width; ++x) {
                if (ca[x] && cb[x]) {
                    out[x] = median3(mainRow[x], a[x], b[x]);
                    ++covered;
                } else {
                    out[x] = mainRow[x];
                }
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            samples[0] = mainRow[x];
            int count = 1;
            for (int k = 0; k < rowLayers; ++k) {
                if (coverageRows[k][x])
                    samples[count++] = viewRows[k][x];
            }
            if (count < 3) {
                out[x] = mainRow[x];
            } else {
                // Three samples, the main image and two views, need no sorting; medianOf handles
                // larger counts.
                out[x] = count == 3 ? median3(samples[0], samples[1], samples[2]) : medianOf(samples.data(), count, sorted.data());
                ++covered;
            }
        }
    }
    return covered;
}

} // namespace ViewMedian
