#pragma once

#include <QImage>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <vector>

class QRect;
class QSize;
class SceneView;

// The scene as most of the photographs show it: per pixel and per channel
// the median of the main image and of the aligned views that cover the
// pixel, wherever at least two views do. An object that stands in only one
// photograph drops out, while the main image's pixels are kept elsewhere.
namespace ViewMedian {

// One aligned view with the pixels of the main image it covers.
struct Layer {
    const QImage* image = nullptr;
    // CV_8UC1 of the main image's size, 255 where the view covers.
    cv::Mat coverage;
};

// 255 where the aligned view holds real pixels of its photograph: inside the
// outline and the view's own width and height, less a margin of two pixels
// along the outline, where the bilinear warp blends in its black fill and
// the integer outline may reach past the true edge.
void coverage(const QSize& mainSize, const QImage& view, const std::vector<cv::Point2f>& outline, cv::Mat& result);
// The same for rowCount rows of the main image from firstRow on (a band of
// the coverage above, row for row), for a view of viewSize.
void coverageRows(const QSize& mainSize, const QSize& viewSize, const std::vector<cv::Point2f>& outline,
                  int firstRow, int rowCount, cv::Mat& result);
// The same for any rectangle of the main image (area's size; nothing
// outside the main image is covered).
void coverageOf(const QSize& mainSize, const QSize& viewSize, const std::vector<cv::Point2f>& outline,
                const QRect& area, cv::Mat& result);

// Of n samples per channel (the main image's and those of the covering
// views) the middle one when n is odd; when n is even the main image's value
// clamped to the two middle ones, so that in a tie the main image wins.
// Fills median (reused when it already has the main image's size and
// format) and returns the number of pixels covered by at least two views;
// every other pixel is the main image's word.
qint64 build(const QImage& main, const std::vector<Layer>& layers, QImage* median);

// The same median from any views (in memory or parked in files), built in
// bands of rows so that the views' rows in memory at once take about
// bandBytes (16 to 256 rows a band) however many views there are.
// coverages is scratch space kept for reuse. After each band rowsDone is
// called with the rows finished so far; it returns false to stop. False
// when stopped or when a view cannot be read back.
bool buildInBands(const QImage& main, const std::vector<std::unique_ptr<SceneView>>& views, qint64 bandBytes,
                  QImage* median, std::vector<cv::Mat>* coverages, const std::function<bool(int rowsDone)>& rowsDone);

} // namespace ViewMedian
