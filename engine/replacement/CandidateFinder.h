#pragma once

#include <QImage>
#include <QList>
#include <QPolygon>

#include <opencv2/core/mat.hpp>

// Finds the regions where a view differs from the main image: the difference
// map (squared RGB distance at least the threshold, inside the view's outline
// and size), cleaned by an opening and a closing, outlined by its external
// contours, and only regions at least 1 % of the image in each direction.
// Keeps its byte map between calls so repeated searches reuse the memory.
class CandidateFinder {
public:
    QList<QPolygon> find(const QImage& main, const QImage& view, const QPolygon& outline, int threshold);

    // 255 where the pixel counts as changed, 0 elsewhere; main's size.
    const cv::Mat& differenceMap(const QImage& main, const QImage& view, const QPolygon& outline, int threshold);

    // Whether a region with this bounding box is large enough in an image of
    // that size (integer division, as the user sees whole pixels).
    static bool largeEnough(int boxWidth, int boxHeight, int imageWidth, int imageHeight);

private:
    cv::Mat map;
};
