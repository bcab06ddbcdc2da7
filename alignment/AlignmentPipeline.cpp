/*
 * Works out how a view maps onto the main image, then warps its pixels and outline into the main
 * image's coordinates. align drives the rest in a fixed order: thumbnail, features of both images,
 * matching, homography, warp, tone match. Features are found on shrunk grey copies, so each set of
 * keypoints travels with the scale that takes it back to full size. An all-zero 3 x 3 matrix
 * stands for "no homography" between the steps. The main image's features stay in the caller's
 * cache and serve the following views.
 */
#include "alignment/AlignmentPipeline.h"

#include "alignment/MatConversion.h"
#include "alignment/Surf.h"
#include "alignment/ToneMatch.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

namespace AlignmentPipeline {

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// At scale 1 or more the result shares its pixels with gray, so callers must treat it as
// read-only.
cv::Mat shrink(const cv::Mat& gray, double scale)
{
    if (scale >= 1.0)
        return gray;
    // Very thin images must not shrink to nothing.
    const cv::Size size(std::max(1, int(std::lround(gray.cols * scale))),
                        std::max(1, int(std::lround(gray.rows * scale))));
    cv::Mat small;
    cv::resize(gray, small, size, 0, 0, cv::INTER_LINEAR);
    return small;
}

} // namespace

// The scale applies to both sides, hence the square root: an image with four times the budget's
// pixels gets sqrt(1/4) = 0.5. Smaller images are never enlarged, and an empty one gets 1, which
// keeps later divisions by the scale valid.
double featureScale(int width, int height)
{
    // 64-bit product: a 50000 x 50000 image overflows int.
    const qint64 pixels = qint64(width) * qint64(height);
    if (pixels <= 0)
        return 1.0;
    const double scale = std::sqrt(featurePixelBudget / double(pixels));
    return scale >= 1.0 ? 1.0 : scale;
}

QImage makeThumbnail(const QImage& view)
{
    if (view.isNull())
        return {};
    QImage thumbnail = view.scaled(thumbnailSize, thumbnailSize, Qt::KeepAspectRatio, Qt::FastTransformation);
    if (thumbnail.isNull()) {
        // A strip thinner than a thumbnail pixel still gets one row or column.
        const QSize fitted = view.size().scaled(thumbnailSize, thumbnailSize, Qt::KeepAspectRatio);
        thumbnail = view.scaled(std::max(1, fitted.width()), std::max(1, fitted.height()), Qt::IgnoreAspectRatio,
                                Qt::FastTransformation);
    }
    return thumbnail;
}

FeatureTools FeatureTools::make()
{
    return {Surf::create(400.0, 4, 2, true, false), Surf::create(100.0, 4, 3, false, false)};
}

// Keypoints come back in the shrunk image's coordinates; estimateHomography divides by the scale.
// Row i of the descriptors belongs to keypoint i, which is how a match index finds its point.
Features findFeatures(const cv::Mat& gray, double scale, const FeatureTools& tools)
{
    Features features;
    if (gray.empty())
        return features;
    const cv::Mat small = shrink(gray, scale);
    tools.detector->detect(small, features.keypoints);
    if (features.keypoints.empty())
        return features;
    // Computing may drop keypoints it cannot describe, so the list is passed by reference and the
    // row count compared afterwards. If the two disagree, no index can be relied on and both are
    // discarded.
    tools.extractor->compute(small, features.keypoints, features.descriptors);
    if (features.descriptors.rows != int(features.keypoints.size()))
        features = {};
    return features;
}

// Yields the nearest view descriptor for each main descriptor, so queryIdx refers to the main
// image and trainIdx to the view. Swapping the arguments would swap the indices that
// estimateHomography reads. The KD-trees need float descriptors of equal length; other input gives
// no matches.
std::vector<cv::DMatch> matchFeatures(const cv::Mat& mainDescriptors, const cv::Mat& viewDescriptors)
{
    std::vector<cv::DMatch> matches;
    if (mainDescriptors.empty() || viewDescriptors.empty() || mainDescriptors.cols != viewDescriptors.cols
        || mainDescriptors.type() != CV_32F || viewDescriptors.type() != CV_32F)
        return matches;
    cv::FlannBasedMatcher matcher(cv::makePtr<cv::flann::KDTreeIndexParams>(4),
                                  cv::makePtr<cv::flann::SearchParams>(32, 0.0f, true));
    // The KD-trees are drawn from the thread's random generator: start it
    // from its default seed so that a pair matches the same way on any
    // thread and after any earlier work (the program and tandrel-clean alike).
    cv::RNG& random = cv::theRNG();
    const cv::RNG kept = random;
    random = cv::RNG();
    matcher.match(mainDescriptors, viewDescriptors, matches);
    random = kept;
    return matches;
}

// The limit follows the best match of this pair instead of being fixed. Smallest starts at a
// constant, so an empty list, or one with only larger distances, still gives a defined threshold.
// The offset keeps the limit above zero distance when the best match is exact.
MatchSelection selectGoodMatches(const std::vector<double>& distances)
{
    double smallest = startingSmallestDistance;
    for (const double distance : distances) {
        if (distance < smallest)
            smallest = distance;
    }
    MatchSelection selection;
    selection.threshold = distanceFactor * (smallest + distanceOffset);
    for (const double distance : distances) {
        if (distance < selection.threshold)
            ++selection.goodMatches;
    }
    selection.enough = selection.goodMatches >= minGoodMatches;
    return selection;
}

// Only counts the good matches; the list itself is not filtered. align passes all matches on to
// estimateHomography, where RANSAC sets the outliers aside.
MatchSelection selectGoodMatches(const std::vector<cv::DMatch>& matches)
{
    std::vector<double> distances;
    distances.reserve(matches.size());
    for (const cv::DMatch& match : matches)
        distances.push_back(double(match.distance));
    return selectGoodMatches(distances);
}

// Maps view points to main points, both in full-size pixels: a keypoint at x = 50 found at scale
// 0.5 stands for x = 100. The RANSAC threshold is therefore in full-size main image pixels too.
cv::Mat estimateHomography(const std::vector<cv::DMatch>& matches, const std::vector<cv::KeyPoint>& mainKeypoints,
                           double mainScale, const std::vector<cv::KeyPoint>& viewKeypoints, double viewScale)
{
    std::vector<cv::Point2f> mainPoints;
    std::vector<cv::Point2f> viewPoints;
    mainPoints.reserve(matches.size());
    viewPoints.reserve(matches.size());
    for (const cv::DMatch& match : matches) {
        // A skipped match is left out of both lists, which must stay paired index by index.
        if (match.queryIdx < 0 || match.queryIdx >= int(mainKeypoints.size()) || match.trainIdx < 0
            || match.trainIdx >= int(viewKeypoints.size()))
            continue;
        const cv::Point2f& m = mainKeypoints[size_t(match.queryIdx)].pt;
        const cv::Point2f& v = viewKeypoints[size_t(match.trainIdx)].pt;
        mainPoints.emplace_back(float(double(m.x) / mainScale), float(double(m.y) / mainScale));
        viewPoints.emplace_back(float(double(v.x) / viewScale), float(double(v.y) / viewScale));
    }
    cv::Mat homography;
    // Four point pairs are the least that determine a homography. With fewer, or when the estimate
    // fails, the all-zero matrix is returned.
    if (viewPoints.size() >= 4)
        homography = cv::findHomography(viewPoints, mainPoints, cv::RANSAC, ransacThreshold);
    if (homography.empty())
        return cv::Mat::zeros(3, 3, CV_64F);
    homography.convertTo(homography, CV_64F);
    return homography;
}

// Rejects matrices that would tear the view apart or throw its corners out of range. With a bottom
// row of (-0.01, 0, 1) and a width of 200, the divisor is 1 at the left edge and -1 at the right:
// the line x = 100 would go to infinity, so the signs differ and the matrix is refused.
bool isUsableHomography(const cv::Mat& homography, int width, int height)
{
    if (homography.rows != 3 || homography.cols != 3 || homography.type() != CV_64F)
        return false;
    if (!cv::checkRange(homography))
        return false;
    const double corners[4][2] = {{0, 0}, {double(width), 0}, {double(width), double(height)}, {0, double(height)}};
    const auto* h = homography.ptr<double>();
    double scale = 0;
    for (int i = 0; i < 9; ++i)
        scale = std::max(scale, std::abs(h[i]));
    if (scale == 0)
        return false;
    // The projective divisor is linear, so one sign at the four corners
    // keeps the whole rectangle away from the line sent to infinity.
    int sign = 0;
    for (const auto& c : corners) {
        const double w = h[6] * c[0] + h[7] * c[1] + h[8];
        // A homography is defined only up to a factor, so "near zero" is measured against its
        // largest element.
        if (std::abs(w) <= 1e-9 * scale)
            return false;
        const int s = w > 0 ? 1 : -1;
        if (sign != 0 && s != sign)
            return false;
        sign = s;
        const double x = (h[0] * c[0] + h[1] * c[1] + h[2]) / w;
        const double y = (h[3] * c[0] + h[4] * c[1] + h[5]) / w;
        if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e9 || std::abs(y) > 1e9)
            return false;
    }
    return true;
}

// Corners run from the top left through top right and bottom right to bottom left. They lie on the
// outer edges, at width and height rather than one less.
std::vector<cv::Point2f> rectangleOutline(const QImage& view)
{
    const auto w = float(view.width());
    const auto h = float(view.height());
    return {{0, 0}, {w, 0}, {w, h}, {0, h}};
}

QPolygon integerOutline(const std::vector<cv::Point2f>& outline)
{
    // Drops the fraction towards zero: 2.7 gives 2 and -2.7 gives -2. Converting a float outside
    // int's range is undefined, hence the clamp, done in double because float cannot hold the
    // largest int exactly. Infinities and NaN become 0.
    auto truncate = [](float value) {
        if (!std::isfinite(value))
            return 0;
        const double t = std::trunc(double(value));
        return int(std::clamp(t, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
    };
    QPolygon polygon;
    polygon.reserve(int(outline.size()));
    for (const cv::Point2f& p : outline)
        polygon << QPoint(truncate(p.x), truncate(p.y));
    return polygon;
}

// Moves outline and pixels by the same matrix, so the outline must still describe the unwarped
// image on entry. The image keeps its size: parts mapped outside it are cut off, while the outline
// may reach beyond.
void applyHomography(AlignedView& view, const cv::Mat& homography)
{
    QImage& image = *view.image;
    if (image.depth() != 32)
        image = image.convertToFormat(QImage::Format_RGB32);
    const bool usable = cv::countNonZero(homography != 0) > 0;
    if (!usable) {
        // No homography: the outline collapses to the origin and nothing of
        // the view maps, so the whole image is the warp's black border.
        view.outline.assign(4, cv::Point2f(0, 0));
        writeBgrMat(cv::Mat::zeros(image.height(), image.width(), CV_8UC3), image);
        return;
    }
    std::vector<cv::Point2f> moved;
    cv::perspectiveTransform(view.outline, moved, homography);
    view.outline = moved;

    cv::Mat colour;
    toBgrMat(image, colour);
    cv::Mat warped;
    cv::warpPerspective(colour, warped, homography, colour.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(0, 0, 0, 0));
    colour.release();
    writeBgrMat(warped, image);
}

Result align(AlignedView& view, const QImage& mainImage, FeatureCache& cache, const std::atomic<bool>& cancel,
             const Progress& progress)
{
    Result result;
    const QImage& image = *view.image;
    auto report = [&progress](int percent) {
        if (progress)
            progress(percent);
    };
    // Reports first and reads the flag afterwards, so a cancel made during the progress call
    // already counts.
    auto checkpoint = [&](int percent) {
        report(percent);
        result.cancelled = cancel.load();
        return result.cancelled;
    };

    auto stage = Clock::now();
    result.thumbnail = makeThumbnail(image);
    result.ms.thumbnail = millisecondsSince(stage);

    // Set before any early return, so a cancelled or unmatched view still has the outline of its
    // unwarped pixels.
    view.outline = rectangleOutline(image);
    try {
        stage = Clock::now();
        const FeatureTools tools = FeatureTools::make();
        Features viewFeatures;
        {
            cv::Mat gray;
            toGrayMat(image, gray);
            result.viewScale = featureScale(image.width(), image.height());
            viewFeatures = findFeatures(gray, result.viewScale, tools);
        }
        result.viewKeypoints = int(viewFeatures.keypoints.size());
        result.ms.viewFeatures = millisecondsSince(stage);
        if (checkpoint(25))
            return result;

        stage = Clock::now();
        // The cache is not compared with mainImage: whoever owns it must clear it when the main
        // image changes. Once filled it outlives a cancel at the next checkpoint, and the next
        // view can use it.
        if (cache.isEmpty()) {
            cv::Mat gray;
            toGrayMat(mainImage, gray);
            const double mainScale = featureScale(mainImage.width(), mainImage.height());
            Features mainFeatures = findFeatures(gray, mainScale, tools);
            // Filled as a whole, so a failure leaves the cache consistently empty.
            cache.mainScale = mainScale;
            cache.mainKeypoints = std::move(mainFeatures.keypoints);
            cache.mainDescriptors = mainFeatures.descriptors;
        }
        result.mainScale = cache.mainScale;
        result.mainKeypoints = int(cache.mainKeypoints.size());
        result.ms.mainFeatures = millisecondsSince(stage);
        if (checkpoint(50))
            return result;

        stage = Clock::now();
        const std::vector<cv::DMatch> matches = matchFeatures(cache.mainDescriptors, viewFeatures.descriptors);
        const MatchSelection selection = selectGoodMatches(matches);
        result.matches = int(matches.size());
        result.goodMatches = selection.goodMatches;
        result.ms.matching = millisecondsSince(stage);
        if (checkpoint(75))
            return result;

        // Too few matches is an ordinary outcome: aligned stays false, no error is set and the
        // pixels are untouched.
        if (!selection.enough)
            return result;

        stage = Clock::now();
        cv::Mat homography = estimateHomography(matches, cache.mainKeypoints, cache.mainScale,
                                                viewFeatures.keypoints, result.viewScale);
        // The zero matrix sends applyHomography down its black-image branch, and aligned stays
        // false below.
        if (!isUsableHomography(homography, image.width(), image.height()))
            homography = cv::Mat::zeros(3, 3, CV_64F);
        result.ms.homography = millisecondsSince(stage);

        stage = Clock::now();
        applyHomography(view, homography);
        result.ms.warp = millisecondsSince(stage);
        if (cv::countNonZero(homography != 0) > 0) {
            result.aligned = true;
            result.homography = homography;
            // Everything that uses the view sees it at the main image's exposure.
            stage = Clock::now();
            // Comes after the warp because only then do view and main image share coordinates; the
            // outline passed is the moved one.
            ToneMatch::match(view.image.get(), mainImage, view.outline);
            result.ms.toneMatch = millisecondsSince(stage);
        }
    } catch (const std::exception& e) {
        // The view stays as loaded and is listed unaligned.
        view.outline = rectangleOutline(*view.image);
        // Tone matching can throw after aligned and the homography were set, so both are taken
        // back.
        result.aligned = false;
        result.homography.release();
        result.error = QString::fromLocal8Bit(e.what());
    }
    return result;
}

} // namespace AlignmentPipeline
