/*
 * Merges a main image and several views into a per-channel median in which the main image's own
 * pixel is one of the samples. Masks decide which view pixels count: each comes from filling the
 * view's outline, cutting it to the view's size and eroding it, for the whole image or a part. The
 * median pass works on strips of rows in parallel and counts the pixels that at least two views
 * cover. The banded variant reads views piece by piece, makes the masks for each band and runs the
 * same pass on it, so that views not held in memory need only a band's worth of pixels.
 */
#include "engine/replacement/ViewMedian.h"

#include "engine/replacement/SceneView.h"
#include "engine/threads/ParallelRanges.h"

#include <QRect>
#include <QSize>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Outline corners further out than this are pulled in before filling; the
// cleaner refuses such outlines before they get here.
constexpr float farAway = 1.0e6f;
// Pixels taken off a view's covered area along its outline and along its own borders.
constexpr int fringe = 2;
// Views warped where they are read do so a band at a time: bands no taller
// than this stay in the caches.
constexpr int mostBandRows = 256;
// Rows of the median one part of the parallel pass takes.
constexpr int medianBandRows = 16;

inline quint32 channel(quint32 word, int shift)
{
    return (word >> shift) & 0xffu;
}

// Takes the middle of three without sorting: for 10, 200 and 90, low is 10 and high 200, min(200,
// 90) is 90 and max(10, 90) stays 90. All four bytes of the word are treated alike, the top one
// included.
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
            for (; j > 0 && values[j - 1] > v; --j)
                values[j] = values[j - 1];
            values[j] = v;
        }
        // An even count has two middle values, and the main image's own value is clamped between
        // them. With 200 from the main image and 10, 20, 30 from the views the middle pair is 20
        // and 30, so the result is 30; a main value of 25 would be kept.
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
    coverageRows(mainSize, view.size(), outline, 0, mainSize.height(), result);
}

void coverageRows(const QSize& mainSize, const QSize& viewSize, const std::vector<cv::Point2f>& outline,
                  int firstRow, int rowCount, cv::Mat& result)
{
    coverageOf(mainSize, viewSize, outline, QRect(0, firstRow, mainSize.width(), rowCount), result);
}

void coverageOf(const QSize& mainSize, const QSize& viewSize, const std::vector<cv::Point2f>& outline,
                const QRect& area, cv::Mat& result)
{
    // The early returns below leave this all-zero mask, so an outline with fewer than three
    // corners, or with one that is not finite, covers nothing.
    result.create(std::max(area.height(), 0), std::max(area.width(), 0), CV_8UC1);
    result.setTo(0);
    if (outline.size() < 3 || area.isEmpty())
        return;

    // The erosion needs the fringe's pixels around the area; the image's own
    // edges count as covered (the constant border keeps them from eroding).
    const QRect around = area.adjusted(-fringe, -fringe, fringe, fringe) & QRect(QPoint(0, 0), mainSize);
    if (around.isEmpty())
        return;
    cv::Mat filled(around.height(), around.width(), CV_8UC1, cv::Scalar(0));
    std::vector<cv::Point2d> corners;
    corners.reserve(outline.size());
    for (const cv::Point2f& p : outline) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return;
        corners.emplace_back(std::clamp(p.x, -farAway, farAway), std::clamp(p.y, -farAway, farAway));
    }
    // Row by row, so that a part is filled exactly as the whole image is: a
    // pixel is inside when its centre is (odd-even rule).
    std::vector<double> crossings;
    const size_t n = corners.size();
    for (int row = around.top(); row <= around.bottom(); ++row) {
        const double y = row + 0.5;
        crossings.clear();
        for (size_t i = 0; i < n; ++i) {
            const cv::Point2d& a = corners[i];
            // The last corner joins the first, so crossings come in pairs. The test treats a
            // corner exactly on the row's centre line as lying on one fixed side, and a horizontal
            // edge never passes it, which keeps the division from meeting zero.
            const cv::Point2d& b = corners[(i + 1) % n];
            if ((a.y <= y) != (b.y <= y))
                crossings.push_back(a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        std::sort(crossings.begin(), crossings.end());
        uchar* out = filled.ptr<uchar>(row - around.top());
        for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
            // Centres x + 0.5 in [left, right), within the columns at hand.
            const int first = int(std::max(double(around.left()), std::ceil(crossings[i] - 0.5)));
            // Crossings at 2.5 and 5.5 give first 2 and last 5, filling columns 2, 3 and 4. A span
            // starting at 5.5 would begin with column 5, so neighbouring spans neither overlap nor
            // leave a gap.
            const int last = int(std::min(double(around.right() + 1), std::ceil(crossings[i + 1] - 0.5)));
            if (last > first)
                std::memset(out + first - around.left(), 255, size_t(last - first));
        }
    }

    // The warped view has only its own width and height.
    const QRect viewArea = QRect(QPoint(0, 0), viewSize).translated(-around.topLeft());
    // This must come before the erosion, so that the view's own right and bottom borders lose the
    // fringe as well: in a main image 100 wide, a view 80 wide ends up covering columns 0 to 77 at
    // most.
    for (int y = 0; y < filled.rows; ++y) {
        uchar* out = filled.ptr<uchar>(y);
        if (y < viewArea.top() || y > viewArea.bottom()) {
            std::memset(out, 0, size_t(filled.cols));
            continue;
        }
        const int left = std::clamp(viewArea.left(), 0, filled.cols);
        const int right = std::clamp(viewArea.right() + 1, left, filled.cols);
        std::memset(out, 0, size_t(left));
        std::memset(out + right, 0, size_t(filled.cols - right));
    }

    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * fringe + 1, 2 * fringe + 1));
    cv::erode(filled, filled, kernel);
    // The extra rows and columns served only the erosion; just the area itself is copied out, and
    // any of it outside the main image stays 0.
    const QRect inside = (area & around).translated(-around.topLeft());
    const QRect target = (area & around).translated(-area.topLeft());
    filled(cv::Rect(inside.x(), inside.y(), inside.width(), inside.height()))
        .copyTo(result(cv::Rect(target.x(), target.y(), target.width(), target.height())));
}

// Expects 32-bit images, since rows are read as words. A layer whose mask is not exactly the main
// image's size is ignored, while a view with fewer rows simply drops out below its last one.
qint64 build(const QImage& main, const std::vector<Layer>& layers, QImage* median)
{
    if (median->size() != main.size() || median->format() != main.format())
        *median = QImage(main.size(), main.format());
    const int width = main.width();
    const int height = main.height();
    const int layerCount = int(layers.size());
    if (median->isNull() || main.isNull())
        return 0;
    // Bands of rows on all cores, each with its own scratch and count.
    const int bands = (height + medianBandRows - 1) / medianBandRows;
    std::vector<qint64> coveredPerBand(size_t(bands), 0);
    // Taken once before the parallel pass, because bits() may detach the image; the threads then
    // only write their own rows through the pointer.
    uchar* const medianBits = median->bits();
    parallelRanges(cv::Range(0, bands), [&](const cv::Range& range) {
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
                if (coverageRows[k][x])
                    samples[count++] = viewRows[k][x];
            }
            // With a single view the clamped middle of two samples would be the main pixel anyway,
            // so it is copied and not counted as covered.
            if (count < 3) {
                out[x] = mainRow[x];
                return;
            }
            out[x] = count == 3 ? median3(samples[0], samples[1], samples[2])
                                : medianOf(samples.data(), count, sorted.data());
            ++covered;
        };

        for (int y = range.start * medianBandRows; y < std::min(height, range.end * medianBandRows); ++y) {
            const auto* mainRow = reinterpret_cast<const quint32*>(main.constScanLine(y));
            auto* out = reinterpret_cast<quint32*>(medianBits + qint64(y) * median->bytesPerLine());
            // Usable views are packed to the front, so index k below is a position among this
            // row's views, not an index into layers.
            int rowLayers = 0;
            for (const Layer& layer : layers) {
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
            constexpr int maxLanes = 64;
            __m128i lanes[maxLanes];
            const int count = rowLayers + 1;
            // The views' pixels are loaded only after their coverage is checked, which keeps reads
            // off columns a narrower view lacks. The check wants exactly 255 in all four bytes; a
            // mixed group goes through onePixel, which does its own counting.
            for (; count <= maxLanes && x + 4 <= width; x += 4) {
                bool allCover = true;
                for (int k = 0; k < rowLayers && allCover; ++k) {
                    quint32 flags;
                    std::memcpy(&flags, coverageRows[k] + x, 4);
                    allCover = flags == 0xffffffffu;
                }
                if (!allCover) {
                    for (int i = x; i < x + 4; ++i)
                        onePixel(mainRow, out, rowLayers, i);
                    continue;
                }
                const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mainRow + x));
                lanes[0] = own;
                for (int k = 0; k < rowLayers; ++k)
                    lanes[k + 1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(viewRows[k] + x));
                // Sorting count lanes this way takes count rounds. With three lanes the pairs
                // compared are 0-1, then 1-2, then 0-1 again.
                for (int round = 0; round < count; ++round) {
                    for (int i = round % 2; i + 1 < count; i += 2) {
                        const __m128i low = _mm_min_epu8(lanes[i], lanes[i + 1]);
                        lanes[i + 1] = _mm_max_epu8(lanes[i], lanes[i + 1]);
                        lanes[i] = low;
                    }
                }
                // Sorting has overwritten lanes[0], so the clamp for an even count needs the main
                // pixels kept in own.
                const __m128i result = count % 2 == 1
                    ? lanes[count / 2]
                    : _mm_max_epu8(lanes[count / 2 - 1], _mm_min_epu8(own, lanes[count / 2]));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), result);
                covered += 4;
            }
    #endif
            // Takes the last columns when the width is not a multiple of four, and the whole row
            // without SSE2 or with more than 64 samples.
            for (; x < width; ++x)
                onePixel(mainRow, out, rowLayers, x);
        }
        // Stored under the range's first band, so ranges with different starts need no lock.
        coveredPerBand[size_t(range.start)] += covered;
    });
    qint64 covered = 0;
    for (qint64 count : coveredPerBand)
        covered += count;
    return covered;
}

// Returns false when a view cannot be read or rowsDone asks to stop; the median then holds only
// the bands finished so far. On return coverages holds band-sized masks from the last band each
// view reached, not masks of the whole image.
bool buildInBands(const QImage& main, const std::vector<std::unique_ptr<SceneView>>& views, qint64 bandBytes,
                  QImage* median, std::vector<cv::Mat>* coverages, const std::function<bool(int rowsDone)>& rowsDone)
{
    if (median->size() != main.size() || median->format() != main.format())
        *median = QImage(main.size(), main.format());
    const int width = main.width();
    const int height = main.height();
    int widest = 1;
    for (const auto& view : views)
        widest = std::max(widest, view->size().width());
    const qint64 perRow = std::max<qint64>(1, qint64(views.size()) * 4 * widest);
    // Five views 4000 pixels wide take 80000 bytes a row, so 8000000 bytes allow bands of 100
    // rows. The lower limit of 16 wins even when that exceeds bandBytes.
    const int rows = int(std::clamp<qint64>(bandBytes / perRow, 16, mostBandRows));
    std::vector<QImage> bands(views.size());
    std::vector<QImage> bandViews(views.size());
    coverages->resize(views.size());
    std::vector<Layer> layers;
    for (int top = 0; top < height; top += rows) {
        const int count = std::min(rows, height - top);
        layers.clear();
        for (size_t k = 0; k < views.size(); ++k) {
            const QSize size = views[k]->size();
            const int viewRows = std::min(count, size.height() - top);
            if (viewRows <= 0)
                continue;
            // A view in memory is read in place; any other a band at a time.
            if (const QImage* image = views[k]->image()) {
                // Wraps the view's own memory without copying. The layer points into bandViews,
                // which is sized before the loop and so never moves its elements.
                bandViews[k] = QImage(image->constScanLine(top), image->width(), viewRows, image->bytesPerLine(),
                                      image->format());
                layers.push_back({ &bandViews[k], cv::Mat() });
            } else {
                if (!views[k]->read(QRect(0, top, size.width(), viewRows), &bands[k]))
                    return false;
                layers.push_back({ &bands[k], cv::Mat() });
            }
            // Rows are given in the whole image's coordinates, so the erosion sees past the band's
            // edges and no seam appears between bands. The mask is count rows high even where the
            // view ends sooner, as build requires.
            coverageRows(main.size(), size, views[k]->outline(), top, count, (*coverages)[k]);
            layers.back().coverage = (*coverages)[k];
        }
        const QImage mainBand(main.constScanLine(top), width, count, main.bytesPerLine(), main.format());
        // Size and format match mainBand, so build keeps this wrapper and writes straight into the
        // median instead of allocating a new image.
        QImage medianBand(median->scanLine(top), width, count, median->bytesPerLine(), median->format());
        build(mainBand, layers, &medianBand);
        if (rowsDone && !rowsDone(top + count))
            return false;
    }
    return true;
}

} // namespace ViewMedian
