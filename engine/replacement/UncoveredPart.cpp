#include "engine/replacement/UncoveredPart.h"

#include "engine/alignment/MatConversion.h"

#include <QScopeGuard>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace UncoveredPart {
namespace {

constexpr std::uint64_t grabCutSeed = 0x6c7a'0c17ull;

cv::Mat disc(int radius)
{
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1));
}

cv::Mat shrunk(const cv::Mat& mask, const cv::Size& size)
{
    cv::Mat small;
    cv::resize(mask, small, size, 0, 0, cv::INTER_NEAREST);
    return small;
}

// Shrunk so that every pixel touching the mask counts: a line a few pixels
// thin, such as a cut along the cover's edge, would fall between the samples.
cv::Mat shrunkKeepingThinParts(const cv::Mat& mask, const cv::Size& size)
{
    cv::Mat small;
    cv::resize(mask, small, size, 0, 0, cv::INTER_AREA);
    return small > 0;
}

// 255 where a pixel lies within the band that the cut sweeps when moved
// straight away from the object (margin: how much wider, as a share of the
// cut's length).
cv::Mat extrusion(const cv::Mat& object, const cv::Mat& cut, double margin)
{
    const cv::Moments ofObject = cv::moments(object, true), ofCut = cv::moments(cut, true);
    cv::Mat band(object.size(), CV_8UC1, cv::Scalar(255));
    if (ofObject.m00 <= 0 || ofCut.m00 <= 0)
        return band;
    const cv::Point2d objectCentre(ofObject.m10 / ofObject.m00, ofObject.m01 / ofObject.m00);
    const cv::Point2d cutCentre(ofCut.m10 / ofCut.m00, ofCut.m01 / ofCut.m00);
    cv::Point2d away = cutCentre - objectCentre;
    const double length = std::hypot(away.x, away.y);
    if (length < 1)
        return band;
    away /= length;
    const cv::Point2d along(-away.y, away.x);
    double low = 1e30, high = -1e30;
    for (int y = 0; y < cut.rows; ++y) {
        const uchar* row = cut.ptr<uchar>(y);
        for (int x = 0; x < cut.cols; ++x) {
            if (row[x]) {
                const double s = along.dot(cv::Point2d(x, y) - cutCentre);
                low = std::min(low, s);
                high = std::max(high, s);
            }
        }
    }
    const double widen = std::max(3.0, margin * (high - low));
    for (int y = 0; y < band.rows; ++y) {
        uchar* row = band.ptr<uchar>(y);
        for (int x = 0; x < band.cols; ++x) {
            const double s = along.dot(cv::Point2d(x, y) - cutCentre);
            row[x] = s >= low - widen && s <= high + widen ? 255 : 0;
        }
    }
    return band;
}

} // namespace

QRect searchArea(const QRect& objectBox, const QSize& imageSize)
{
    const int reach = std::max(objectBox.width(), objectBox.height());
    return objectBox.adjusted(-reach, -reach, reach, reach) & QRect(QPoint(0, 0), imageSize);
}

cv::Mat find(const QImage& main, const QRect& area, const cv::Mat& object, const cv::Mat& covered,
             const cv::Mat& avoid, const Options& options)
{
    const cv::Size size(area.width(), area.height());
    if (main.isNull() || main.depth() != 32 || area.isEmpty() || !main.rect().contains(area)
        || object.size() != size || covered.size() != size || (!avoid.empty() && avoid.size() != size))
        return {};

    const cv::Mat uncovered = covered == 0;
    cv::Mat near;
    cv::dilate(uncovered, near, disc(options.touch));
    const cv::Mat cut = object & near;
    if (cv::countNonZero(cut) < options.leastCut)
        return {};
    const cv::Rect objectBox = cv::boundingRect(object);

    // Everything on a reduced copy; the object's pixels stay its own at any size.
    const double scale = std::min(1.0, std::sqrt(double(options.workingPixels) / (double(size.width) * size.height)));
    const cv::Size working(std::max(1, int(std::lround(size.width * scale))),
                           std::max(1, int(std::lround(size.height * scale))));
    cv::Mat bgr;
    toBgrMat(main.copy(area), bgr);
    cv::resize(bgr, bgr, working, 0, 0, cv::INTER_AREA);
    cv::Mat smallObject = shrunk(object, working);
    cv::Mat smallCut = shrunkKeepingThinParts(cut, working);
    const cv::Mat smallUncovered = shrunk(uncovered, working);
    // The cut's pixels must stay connected to what lies beyond it.
    cv::dilate(smallCut, smallCut, disc(1));
    smallCut &= smallObject | smallUncovered;

    // How far every uncovered pixel lies from the cut.
    cv::Mat distance;
    cv::distanceTransform(smallCut == 0, distance, cv::DIST_L2, cv::DIST_MASK_5);
    const double reach = std::max(objectBox.width, objectBox.height) * scale;

    // The object runs on away from the cover, about as wide as its cut: the
    // search keeps to the cut's extrusion, so that a background of the
    // object's colours along the cover's edge is not taken for it.
    const cv::Mat band = extrusion(smallObject, smallCut, options.bandMargin);

    cv::Mat labels(working, CV_8UC1, cv::Scalar(cv::GC_BGD));
    cv::Mat objectCore;
    cv::erode(smallObject, objectCore, disc(1));
    // The object's soft edge mixes its colours with the background's.
    cv::Mat edge;
    cv::dilate(smallObject, edge, disc(2));
    labels.setTo(cv::GC_PR_BGD, edge);
    labels.setTo(cv::GC_PR_FGD, smallObject);
    labels.setTo(cv::GC_FGD, objectCore);
    const cv::Mat searched = smallUncovered & (distance <= reach) & band;
    labels.setTo(cv::GC_PR_BGD, searched);
    labels.setTo(cv::GC_PR_FGD, smallUncovered & (distance <= options.seedReach));
    if (!avoid.empty())
        labels.setTo(cv::GC_BGD, shrunk(avoid, working));
    // Both models need pixels to learn from.
    const int objectPixels = cv::countNonZero((labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD));
    const int backgroundPixels = cv::countNonZero((labels == cv::GC_BGD) | (labels == cv::GC_PR_BGD));
    if (objectPixels < options.leastCut || backgroundPixels < options.leastCut)
        return {};
    try {
        cv::Mat backgroundModel, objectModel;
        // The colour models start from k-means, seeded from the thread's
        // generator: fix it, so that the same photo gives the same cut
        // whatever ran on the thread before.
        cv::RNG& generator = cv::theRNG();
        const cv::RNG before = generator;
        generator = cv::RNG(grabCutSeed);
        const auto restore = qScopeGuard([&] { generator = before; });
        cv::grabCut(bgr, labels, cv::Rect(), backgroundModel, objectModel, options.rounds, cv::GC_INIT_WITH_MASK);
    } catch (const cv::Exception&) {
        return {};
    }
    cv::Mat found = ((labels == cv::GC_FGD) | (labels == cv::GC_PR_FGD)) & smallUncovered;

    // Only what hangs together with the cut belongs to this object.
    cv::Mat components;
    const int count = cv::connectedComponents(found | smallCut, components, 8, CV_32S);
    std::vector<uchar> touches(size_t(count), 0);
    for (int y = 0; y < working.height; ++y) {
        const uchar* onCut = smallCut.ptr<uchar>(y);
        const int* label = components.ptr<int>(y);
        for (int x = 0; x < working.width; ++x) {
            if (onCut[x])
                touches[size_t(label[x])] = 1;
        }
    }
    for (int y = 0; y < working.height; ++y) {
        uchar* keep = found.ptr<uchar>(y);
        const int* label = components.ptr<int>(y);
        for (int x = 0; x < working.width; ++x)
            keep[x] = keep[x] && label[x] != 0 && touches[size_t(label[x])] ? 255 : 0;
    }
    if (cv::countNonZero(found) > options.largestShare * std::max(cv::countNonZero(searched), 1)) {
        const double thickness = std::min(objectBox.width, objectBox.height) * scale / 2;
        found &= distance <= thickness;
    }
    if (cv::countNonZero(found) == 0)
        return {};

    // Back at full size, smooth along the segmentation's staircase.
    cv::Mat part;
    cv::resize(found, part, size, 0, 0, cv::INTER_LINEAR);
    part = part >= 128;
    cv::dilate(part, part, disc(options.widening));
    part &= uncovered;
    if (!avoid.empty())
        part.setTo(0, avoid);
    return cv::countNonZero(part) > 0 ? part : cv::Mat();
}

} // namespace UncoveredPart
