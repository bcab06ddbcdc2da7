#include "engine/replacement/PatchSynthesis.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

// Placeholder until the patch-based fill lands: each hole pixel takes the
// nearest known pixel.
struct PatchSynthesis::Scratch {
};

PatchSynthesis::PatchSynthesis()
    : scratch(std::make_unique<Scratch>())
{
}

PatchSynthesis::~PatchSynthesis() = default;

QRect PatchSynthesis::neighbourhood(const QRect& holeBox, const QSize& imageSize)
{
    const int margin = std::max(32, std::max(holeBox.width(), holeBox.height()));
    return holeBox.adjusted(-margin, -margin, margin, margin) & QRect(QPoint(0, 0), imageSize);
}

QImage PatchSynthesis::fill(const QImage& image, const cv::Mat& hole, const cv::Mat& avoid, const Progress& progress,
                            const std::atomic<bool>* cancel)
{
    if (image.isNull() || image.depth() != 32 || hole.type() != CV_8UC1 || hole.rows != image.height()
        || hole.cols != image.width() || (cancel && cancel->load()))
        return {};
    cv::Mat known = (hole == 0);
    if (!avoid.empty())
        known.setTo(0, avoid);
    if (cv::countNonZero(known) == 0)
        return {};
    // distanceTransform labels each pixel with its nearest zero pixel.
    cv::Mat distances, labels;
    cv::Mat unknown = (known == 0);
    cv::distanceTransform(unknown, distances, labels, cv::DIST_L2, cv::DIST_MASK_5, cv::DIST_LABEL_PIXEL);
    std::vector<QPoint> seeds(1);
    for (int y = 0; y < known.rows; ++y)
        for (int x = 0; x < known.cols; ++x)
            if (known.at<uchar>(y, x))
                seeds.push_back(QPoint(x, y));
    QImage result = image.copy();
    for (int y = 0; y < result.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        const auto* inHole = hole.ptr<uchar>(y);
        for (int x = 0; x < result.width(); ++x) {
            if (!inHole[x])
                continue;
            const QPoint from = seeds[size_t(labels.at<int>(y, x))];
            const QRgb word = image.pixel(from);
            row[x] = qRgba(qRed(word), qGreen(word), qBlue(word), qAlpha(row[x]));
        }
    }
    if (progress)
        progress(100);
    return result;
}
