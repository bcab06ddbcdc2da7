/*
 * Turns two aligned images into polygons around the places where they differ. The search first
 * fills the byte map with per-pixel differences, then smooths it in place, clears again what lies
 * outside the outline and traces the blobs that remain. Marking and the second clearing share one
 * row walker, so both agree on which pixels lie inside. The map is a member that a new search
 * overwrites, so a reference to it does not keep an earlier result.
 */
#include "engine/replacement/CandidateFinder.h"

#include "engine/pixels/PolygonSpans.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Written so the compiler can vectorise it: no branches, plain integer math.
void markRow(const quint32* main, const quint32* view, uchar* out, int count, int threshold)
{
    for (int i = 0; i < count; ++i) {
        const quint32 m = main[i];
        const quint32 v = view[i];
        // The top byte of the pixel is ignored. With a threshold of 300, differences of 10, 10 and
        // 10 sum to exactly 300 and mark the pixel; 10, 10 and 9 give 281 and leave it 0.
        const int dr = int((m >> 16) & 0xff) - int((v >> 16) & 0xff);
        const int dg = int((m >> 8) & 0xff) - int((v >> 8) & 0xff);
        const int db = int(m & 0xff) - int(v & 0xff);
        out[i] = uchar(dr * dr + dg * dg + db * db >= threshold ? 255 : 0);
    }
}

// Calls visit(y, first, last) for every run of pixels of the map that lies
// inside the outline and the view, and clear(y, first, count) for the rest.
template <class Visit, class Clear>
void walkRuns(int width, int height, int columns, int rows, const QPolygon& outline, Visit visit, Clear clear)
{
    const PolygonSpans spans(outline);
    std::vector<int> runs;
    for (int y = 0; y < height; ++y) {
        // The first column not yet handed out. With a width of 10 and runs 2-4 and 7-8, columns
        // 0-1, 5-6 and 9 are cleared and the rest visited. The count passed to clear can be 0, so
        // the callbacks test it.
        int done = 0;
        if (y < rows) {
            // Inclusive pairs, already within the view's columns.
            spans.spans(y, 0, columns - 1, runs);
            for (size_t i = 0; i + 1 < runs.size(); i += 2) {
                clear(y, done, runs[i] - done);
                visit(y, runs[i], runs[i + 1]);
                done = runs[i + 1] + 1;
            }
        }
        clear(y, done, width - done);
    }
}

// Rows are read as one quint32 per pixel, so any other depth must be converted first.
QImage as32Bit(const QImage& image)
{
    return image.depth() == 32 ? image : image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

const cv::Mat& CandidateFinder::differenceMap(const QImage& mainImage, const QImage& viewImage,
    const QPolygon& outline, int threshold)
{
    const QImage main = as32Bit(mainImage);
    const QImage view = as32Bit(viewImage);
    const int width = main.width();
    const int height = main.height();
    // Memory of the right size is reused without being zeroed, so the walk below has to write
    // every pixel, including those beyond the view.
    map.create(height, width, CV_8UC1);
    const int columns = std::min(width, view.width());
    const int rows = std::min(height, view.height());

    auto clear = [this](int y, int first, int count) {
        if (count > 0)
            std::memset(map.ptr<uchar>(y) + first, 0, size_t(count));
    };
    auto mark = [&](int y, int first, int last) {
        const auto* mainRow = reinterpret_cast<const quint32*>(main.constScanLine(y));
        const auto* viewRow = reinterpret_cast<const quint32*>(view.constScanLine(y));
        markRow(mainRow + first, viewRow + first, map.ptr<uchar>(y) + first, last - first + 1, threshold);
    };
    walkRuns(width, height, columns, rows, outline, mark, clear);
    return map;
}

QList<QPolygon> CandidateFinder::find(const QImage& main, const QImage& view, const QPolygon& outline, int threshold)
{
    QList<QPolygon> candidates;
    if (main.isNull() || view.isNull())
        return candidates;
    differenceMap(main, view, outline, threshold);

    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3), cv::Point(-1, -1));
    // Opening comes first to drop lone specks; a closing run before it could join neighbouring
    // specks into a blob that the opening would then keep. The default border value keeps the
    // erosion from eating into regions at the image edge.
    cv::morphologyEx(map, map, cv::MORPH_OPEN, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
        cv::morphologyDefaultBorderValue());
    cv::morphologyEx(map, map, cv::MORPH_CLOSE, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
        cv::morphologyDefaultBorderValue());
    // The closing fills the notches of a slanted outline's staircase; those
    // pixels lie outside the view's footprint, where the view holds only the
    // black fill of the warp, and must never be offered for replacement.
    auto clear = [this](int y, int first, int count) {
        if (count > 0)
            std::memset(map.ptr<uchar>(y) + first, 0, size_t(count));
    };
    walkRuns(map.cols, map.rows, std::min(map.cols, view.width()), std::min(map.rows, view.height()), outline,
        [](int, int, int) {}, clear);

    std::vector<std::vector<cv::Point>> contours;
    // Only outer borders are traced, so a hole inside a changed region becomes part of its
    // polygon.
    cv::findContours(map, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE, cv::Point(0, 0));
    for (const std::vector<cv::Point>& contour : contours) {
        const cv::Rect box = cv::boundingRect(contour);
        if (!largeEnough(box.width, box.height, main.width(), main.height()))
            continue;
        QPolygon polygon(int(contour.size()));
        for (size_t i = 0; i < contour.size(); ++i)
            polygon.setPoint(int(i), contour[i].x, contour[i].y);
        candidates.append(polygon);
    }
    return candidates;
}

bool CandidateFinder::largeEnough(int boxWidth, int boxHeight, int imageWidth, int imageHeight)
{
    // An image 1250 pixels wide asks for a box at least 12 wide. Below 100 pixels the limit is 0
    // and any box passes in that direction.
    return boxWidth >= imageWidth / 100 && boxHeight >= imageHeight / 100;
}
