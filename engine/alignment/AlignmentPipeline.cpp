/*
 * Brings a view image into register with a main image by finding a homography that maps view
 * pixels to main pixels, then optionally warps the view and fits its tone. align() runs the stages
 * in order: shrunken grey copies, keypoints and descriptors, matching, a RANSAC estimate,
 * refinement, warp, tone. Features are found at a reduced scale, but pointPairs converts them
 * back, so homographies are expressed in full-resolution pixels. An all-zero 3 x 3 matrix stands
 * for "no homography" between stages. When the features give no confirmed result, a direct
 * alignment on grey levels can take over. FeatureCache carries the main image's features and
 * working grey copy from one align() call to the next, so one cache belongs to one main image.
 */
#include "engine/alignment/AlignmentPipeline.h"

#include "engine/alignment/DirectAlignment.h"
#include "engine/alignment/MatConversion.h"
#include "engine/alignment/SceneCheck.h"
#include "engine/alignment/Surf.h"
#include "engine/alignment/ToneMatch.h"
#include "engine/alignment/ViewWarp.h"
#include "engine/pixels/StageTimer.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <future>
#include <limits>

namespace AlignmentPipeline {

namespace {

// The direct alignment moves the progress on from the last checkpoint's 75.
constexpr int directProgressFirst = 80;
constexpr int directProgressLast = 95;

cv::Mat shrink(const cv::Mat& gray, double scale)
{
    // At full scale the result shares its pixels with the argument, so neither may be written to
    // while the other is in use. align() shrinks beforehand and passes 1.0, which takes this path.
    if (scale >= 1.0)
        return gray;
    cv::Mat small;
    if (std::lround(gray.cols * scale) >= 1 && std::lround(gray.rows * scale) >= 1) {
        // Given the factor itself, OpenCV samples at exactly the scale the
        // keypoints are divided by; a rounded target size would not.
        cv::resize(gray, small, cv::Size(), scale, scale, cv::INTER_LINEAR);
    } else {
        // Very thin images must not shrink to nothing.
        const cv::Size size(std::max(1, int(std::lround(gray.cols * scale))),
                            std::max(1, int(std::lround(gray.rows * scale))));
        // For example, a 3000 x 2 image at scale 0.2 would have 0.4 rows, which rounds to 0; here
        // it becomes 600 x 1 instead.
        cv::resize(gray, small, size, 0, 0, cv::INTER_LINEAR);
    }
    return small;
}

// A 32-bit image's rows seen as a 4-channel matrix, without a copy.
cv::Mat wrapped(const QImage& image)
{
    // The matrix only borrows the pixels, so the QImage must stay alive and unchanged as long as
    // the matrix is used. constBits() does not detach a shared image, so writing through the
    // result would alter other copies too. Passing bytesPerLine() as the step skips any padding at
    // the row ends.
    return cv::Mat(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                   size_t(image.bytesPerLine()));
}

// toGrayMat's weights applied to a 4-channel matrix.
cv::Mat weightedGray(const cv::Mat& colour)
{
    cv::Mat gray(colour.size(), CV_8U);
    for (int y = 0; y < colour.rows; ++y) {
        const uchar* in = colour.ptr<uchar>(y);
        uchar* out = gray.ptr<uchar>(y);
        // A 32-bit QImage pixel is a 0xAARRGGBB word, whose bytes lie as blue, green, red, alpha
        // on a little-endian machine. Hence in[2] goes first, and the fourth byte is ignored.
        for (int x = 0; x < colour.cols; ++x, in += 4)
            out[x] = grayLevel(in[2], in[1], in[0]);
    }
    return gray;
}

// The grey copy shrunk by scale with bilinear interpolation, as if toGrayMat
// ran first: interpolating the colours and weighting them afterwards differs
// by rounding only, and spares a full-resolution grey copy of which the
// interpolation reads a fraction.
cv::Mat smallGray(const QImage& image, double scale)
{
    cv::Mat gray;
    // A null image also goes this way, because there are no rows to wrap.
    if (scale >= 1.0 || image.isNull()) {
        toGrayMat(image, gray);
        return gray;
    }
    // Kept in a named variable because wrapped() borrows its pixels during the resize. An image
    // already at 32 bits is shared here, not copied.
    const QImage rgb = image.depth() == 32 ? image : image.convertToFormat(QImage::Format_RGB32);
    cv::Mat small;
    // The same choice as in shrink(): the exact factor where both sides survive rounding, a size
    // of at least one pixel otherwise.
    if (std::lround(rgb.width() * scale) >= 1 && std::lround(rgb.height() * scale) >= 1) {
        cv::resize(wrapped(rgb), small, cv::Size(), scale, scale, cv::INTER_LINEAR);
    } else {
        const cv::Size size(std::max(1, int(std::lround(rgb.width() * scale))),
                            std::max(1, int(std::lround(rgb.height() * scale))));
        cv::resize(wrapped(rgb), small, size, 0, 0, cv::INTER_LINEAR);
    }
    return weightedGray(small);
}

// Searches several randomised KD-trees and stops after a set number of checks, so it can miss the
// true nearest neighbour in exchange for speed. Each call gives a new matcher, so no descriptors
// from an earlier pair remain in it.
cv::FlannBasedMatcher approximateMatcher(const AlignmentOptions& options)
{
    return cv::FlannBasedMatcher(cv::makePtr<cv::flann::KDTreeIndexParams>(options.matcherTrees),
                                 cv::makePtr<cv::flann::SearchParams>(options.matcherChecks, 0.0f, true));
}

// Matches that pass the ratio test against the second-nearest view
// descriptor; far fewer wrong ones than the single nearest gives.
std::vector<cv::DMatch> distinctiveMatches(const cv::Mat& mainDescriptors, const cv::Mat& viewDescriptors,
                                           const AlignmentOptions& options)
{
    std::vector<cv::DMatch> kept;
    // The ratio test needs a second neighbour, so a view with a single descriptor gives no matches
    // at all.
    if (mainDescriptors.empty() || viewDescriptors.rows < 2 || mainDescriptors.cols != viewDescriptors.cols)
        return kept;
    cv::FlannBasedMatcher matcher = approximateMatcher(options);
    std::vector<std::vector<cv::DMatch>> pairs;
    matcher.knnMatch(mainDescriptors, viewDescriptors, pairs, 2);
    for (const std::vector<cv::DMatch>& pair : pairs) {
        // With a ratio of 0.8, distances 0.20 and 0.30 pass, since 0.20 < 0.24, while 0.25 and
        // 0.30 do not: two view descriptors that are nearly as good make the choice ambiguous.
        if (pair.size() == 2 && pair[0].distance < options.distinctiveRatio * pair[1].distance)
            kept.push_back(pair[0]);
    }
    return kept;
}

int countInliers(const HomographyRefiner::PointPairs& pairs, const cv::Mat& homography,
                 const AlignmentOptions& options)
{
    // Counts strictly below the threshold that estimateHomography gives to RANSAC, so both use the
    // same limit.
    int count = 0;
    for (const double distance : HomographyRefiner::residuals(pairs, homography))
        count += distance < options.ransacThreshold ? 1 : 0;
    return count;
}

// Main pixels per view pixel around the view's centre.
double zoomAt(const cv::Mat& homography, double x, double y)
{
    // Takes the local derivative of the mapping at (x, y) and reduces it to one length ratio. The
    // divisor w must not be zero there; refine() ensures this by asking only for the centre of a
    // rectangle that isUsableHomography has accepted.
    const cv::Matx33d h(homography);
    const double w = h(2, 0) * x + h(2, 1) * y + h(2, 2);
    const double u = h(0, 0) * x + h(0, 1) * y + h(0, 2);
    const double v = h(1, 0) * x + h(1, 1) * y + h(1, 2);
    // a, b, c and d are the partial derivatives of u / w and v / w by the quotient rule. Without
    // perspective, h(2, 0) and h(2, 1) are 0 and they reduce to the matrix's upper left 2 x 2 part
    // divided by w.
    const double a = (h(0, 0) - h(2, 0) * u / w) / w;
    const double b = (h(0, 1) - h(2, 1) * u / w) / w;
    const double c = (h(1, 0) - h(2, 0) * v / w) / w;
    const double d = (h(1, 1) - h(2, 1) * v / w) / w;
    // The determinant is the area ratio and its root the length ratio: doubling both axes gives a
    // determinant of 4 and a zoom of 2. The absolute value lets a mirrored mapping through.
    return std::sqrt(std::abs(a * d - b * c));
}

} // namespace

// The factor applies to both sides, so the area falls with its square, hence the root. With a
// budget of 1,000,000 pixels, a 4000 x 1000 image gets sqrt(1/4) = 0.5 and becomes 2000 x 500.
// Images within the budget keep scale 1 and are not enlarged.
double featureScale(int width, int height, const AlignmentOptions& options)
{
    // 64-bit product: a 50000 x 50000 image overflows int.
    const qint64 pixels = qint64(width) * qint64(height);
    // An empty image would otherwise divide by zero.
    if (pixels <= 0)
        return 1.0;
    const double scale = std::sqrt(options.featurePixelBudget / double(pixels));
    return scale >= 1.0 ? 1.0 : scale;
}

QImage makeThumbnail(const QImage& view, const AlignmentOptions& options)
{
    if (view.isNull())
        return {};
    const int thumbnailSize = options.thumbnailSize;
    QImage thumbnail = view.scaled(thumbnailSize, thumbnailSize, Qt::KeepAspectRatio, Qt::FastTransformation);
    if (thumbnail.isNull()) {
        // A strip thinner than a thumbnail pixel still gets one row or column.
        const QSize fitted = view.size().scaled(thumbnailSize, thumbnailSize, Qt::KeepAspectRatio);
        // For a limit of 200, a 10000 x 10 strip fits as 200 x 0; raising the zero to 1 gives 200
        // x 1. The aspect ratio has to be ignored here, or the same zero would come back.
        thumbnail = view.scaled(std::max(1, fitted.width()), std::max(1, fitted.height()), Qt::IgnoreAspectRatio,
                                Qt::FastTransformation);
    }
    return thumbnail;
}

// Detection and description have separate settings, so findFeatures locates keypoints with one
// object and describes them with the other. align() calls this once per thread, so the two
// concurrent searches do not share a tool.
FeatureTools FeatureTools::make(const AlignmentOptions& options)
{
    const bool upright = false;
    const bool extractorExtended = false;
    return {Surf::create(options.detectorHessianThreshold, options.detectorOctaves, options.detectorOctaveLayers,
                         options.detectorExtended, upright),
            Surf::create(options.extractorHessianThreshold, options.extractorOctaves, options.extractorOctaveLayers,
                         extractorExtended, upright)};
}

// The keypoints stay in the shrunken image's pixels; callers must remember the scale and convert
// with toFullResolution. The result holds either one descriptor row per keypoint or no
// descriptors.
Features findFeatures(const cv::Mat& gray, double scale, const FeatureTools& tools)
{
    Features features;
    if (gray.empty())
        return features;
    const cv::Mat small = shrink(gray, scale);
    tools.detector->detect(small, features.keypoints);
    if (features.keypoints.empty())
        return features;
    tools.extractor->compute(small, features.keypoints, features.descriptors);
    // A match refers to a keypoint by its descriptor's row number. If the counts differ, those
    // numbers would point at wrong keypoints, so everything is dropped.
    if (features.descriptors.rows != int(features.keypoints.size()))
        features = {};
    return features;
}

// Finds the nearest view descriptor for each main descriptor. The main image is the query side, so
// queryIdx indexes its keypoints and trainIdx the view's, which pointPairs relies on. Several main
// keypoints may share one view keypoint.
std::vector<cv::DMatch> matchFeatures(const cv::Mat& mainDescriptors, const cv::Mat& viewDescriptors,
                                      const AlignmentOptions& options)
{
    std::vector<cv::DMatch> matches;
    // The KD-trees work on float descriptors of equal length. Anything else yields an empty list,
    // which then counts as zero good matches.
    if (mainDescriptors.empty() || viewDescriptors.empty() || mainDescriptors.cols != viewDescriptors.cols
        || mainDescriptors.type() != CV_32F || viewDescriptors.type() != CV_32F)
        return matches;
    cv::FlannBasedMatcher matcher = approximateMatcher(options);
    // The KD-trees are drawn from the thread's random generator: start it
    // from its default seed so that a pair matches the same way on any
    // thread and after any earlier work (the program and tandrel-clean alike).
    cv::RNG& random = cv::theRNG();
    // The generator's whole state is copied and put back after matching, so the caller's own
    // random sequence goes on as if nothing had been drawn.
    const cv::RNG kept = random;
    random = cv::RNG();
    matcher.match(mainDescriptors, viewDescriptors, matches);
    random = kept;
    return matches;
}

// The limit adapts to the pair: with a factor of 3, an offset of 0.05 and a smallest distance of
// 0.10, matches below 3 * 0.15 = 0.45 are good. This only counts them to decide whether to go on;
// the homography is still estimated from the full list, where RANSAC sorts out the wrong ones.
MatchSelection selectGoodMatches(const std::vector<double>& distances, const AlignmentOptions& options)
{
    // The starting value also caps the smallest distance. If all matches are worse than it, the
    // threshold stays where the cap puts it and few or none count as good.
    double smallest = options.startingSmallestDistance;
    for (const double distance : distances) {
        if (distance < smallest)
            smallest = distance;
    }
    MatchSelection selection;
    selection.threshold = options.goodDistanceFactor * (smallest + options.goodDistanceOffset);
    for (const double distance : distances) {
        if (distance < selection.threshold)
            ++selection.goodMatches;
    }
    selection.enough = selection.goodMatches >= options.minGoodMatches;
    return selection;
}

MatchSelection selectGoodMatches(const std::vector<cv::DMatch>& matches, const AlignmentOptions& options)
{
    std::vector<double> distances;
    distances.reserve(matches.size());
    for (const cv::DMatch& match : matches)
        distances.push_back(double(match.distance));
    return selectGoodMatches(distances, options);
}

// Gives matching points in full-resolution pixels of each image. Entry i of main and entry i of
// view belong together, so both lists must grow in step.
HomographyRefiner::PointPairs pointPairs(const std::vector<cv::DMatch>& matches,
                                         const std::vector<cv::KeyPoint>& mainKeypoints, double mainScale,
                                         const std::vector<cv::KeyPoint>& viewKeypoints, double viewScale)
{
    // Pairs whose indices fall outside the keypoints are skipped.
    HomographyRefiner::PointPairs pairs;
    pairs.main.reserve(matches.size());
    pairs.view.reserve(matches.size());
    for (const cv::DMatch& match : matches) {
        if (match.queryIdx < 0 || match.queryIdx >= int(mainKeypoints.size()) || match.trainIdx < 0
            || match.trainIdx >= int(viewKeypoints.size()))
            continue;
        pairs.main.push_back(toFullResolution(mainKeypoints[size_t(match.queryIdx)].pt, mainScale));
        pairs.view.push_back(toFullResolution(viewKeypoints[size_t(match.trainIdx)].pt, viewScale));
    }
    return pairs;
}

// The result maps view points to main points, as the argument order of findHomography sets it, and
// ransacThreshold is therefore measured in main image pixels.
cv::Mat estimateHomography(const std::vector<cv::DMatch>& matches, const std::vector<cv::KeyPoint>& mainKeypoints,
                           double mainScale, const std::vector<cv::KeyPoint>& viewKeypoints, double viewScale,
                           const AlignmentOptions& options)
{
    const HomographyRefiner::PointPairs pairs = pointPairs(matches, mainKeypoints, mainScale, viewKeypoints, viewScale);
    std::vector<cv::Point2f> mainPoints(pairs.main.begin(), pairs.main.end());
    std::vector<cv::Point2f> viewPoints(pairs.view.begin(), pairs.view.end());
    cv::Mat homography;
    // A homography has eight degrees of freedom and each pair fixes two, so four pairs are the
    // minimum.
    if (viewPoints.size() >= 4)
        homography = cv::findHomography(viewPoints, mainPoints, cv::RANSAC, options.ransacThreshold);
    // RANSAC may return nothing. The all-zero matrix replaces it so that later stages can test for
    // non-zero elements and need not handle an empty matrix.
    if (homography.empty())
        return cv::Mat::zeros(3, 3, CV_64F);
    homography.convertTo(homography, CV_64F);
    return homography;
}

// Tells whether the matrix can map a width x height rectangle without dividing by zero or running
// off to huge coordinates. It does not judge whether the mapped shape is plausible; refine() and
// alignDirectly() ask SceneCheck for that.
bool isUsableHomography(const cv::Mat& homography, int width, int height)
{
    if (homography.rows != 3 || homography.cols != 3 || homography.type() != CV_64F)
        return false;
    // Rejects NaN and infinity before the arithmetic below, where comparisons with NaN would come
    // out false and let it through.
    if (!cv::checkRange(homography))
        return false;
    const double corners[4][2] = {{0, 0}, {double(width), 0}, {double(width), double(height)}, {0, double(height)}};
    // All nine values are read through the first row's pointer, so the matrix must be continuous
    // in memory, as one allocated as 3 x 3 is.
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
        // A homography means the same after multiplication by any non-zero number, so "close to
        // zero" is judged against its largest element and not as a fixed amount.
        if (std::abs(w) <= 1e-9 * scale)
            return false;
        const int s = w > 0 ? 1 : -1;
        // With a last row of (-0.001, 0, 1), a view 500 wide has divisors 1 and 0.5 and passes.
        // One 2000 wide has 1 and -1: the divisor crosses zero inside the image, so it is refused.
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

// Corners run from the top left through top right and bottom right to bottom left. The far ones
// lie at the width and height, not at the last pixel's index. Later steps map this list in place,
// so the order stays the same.
std::vector<cv::Point2f> rectangleOutline(const QImage& view)
{
    const auto w = float(view.width());
    const auto h = float(view.height());
    return {{0, 0}, {w, 0}, {w, h}, {0, h}};
}

QPolygon integerOutline(const std::vector<cv::Point2f>& outline)
{
    // Converting a float outside int's range, or NaN, to int is undefined, hence the zero and the
    // clamp. The limits are compared as doubles because float cannot hold the largest int exactly.
    // Truncation goes towards zero, so -1.7 becomes -1.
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

// Area interpolation averages the pixels each result covers: a factor of 4 turns 16 pixels into
// one, which suppresses noise and aliasing. A null image or a factor below 1 gives an empty
// matrix.
cv::Mat shrunkGray(const QImage& image, int factor)
{
    cv::Mat gray;
    if (image.isNull() || factor < 1)
        return gray;
    if (factor == 1) {
        toGrayMat(image, gray);
        return gray;
    }
    const QImage rgb = image.depth() == 32 ? image : image.convertToFormat(QImage::Format_RGB32);
    cv::Mat small;
    cv::resize(wrapped(rgb), small, cv::Size(), 1.0 / factor, 1.0 / factor, cv::INTER_AREA);
    return weightedGray(small);
}

// Undoes the resize mapping, in which pixel centres lie at half coordinates. At scale 0.25, point
// 0 becomes 0.5 / 0.25 - 0.5 = 1.5, the middle of the full-resolution pixels 0 to 3. Dividing by
// the scale alone would shift every point towards the origin.
cv::Point2d toFullResolution(const cv::Point2f& point, double scale)
{
    return {(double(point.x) + 0.5) / scale - 0.5, (double(point.y) + 0.5) / scale - 0.5};
}

// Replaces the image and its outline together. The outline must still be the unwarped rectangle on
// entry, as align() sets it; a second call would map it again.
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

    // Warped straight from the image's own rows into the new image's: no
    // colour copies, one fresh buffer.
    image = ViewWarp(homography, image.size()).warpWhole(image);
}

// Fits the tone as if the view had been warped, but samples the needed pixels through the
// homography and leaves the view's pixels alone. The outline must already be mapped into the main
// image. A null or non-32-bit view gives a default fit.
ToneMatch::Fit fitToneUnwarped(const QImage& view, const cv::Mat& homography, const QImage& mainImage,
                               const std::vector<cv::Point2f>& outline)
{
    if (view.isNull() || view.depth() != 32)
        return {};
    const ViewWarp warp(homography, view.size());
    return ToneMatch::estimate(mainImage, view.size(),
                               [&](int y, const std::vector<int>& xs, std::vector<quint32>* words) {
                                   warp.sampleRow(view, y, xs, words);
                               },
                               outline);
}

namespace {

// Turns the RANSAC estimate into a refined model, or says why there is none.
struct Refinement {
    // Empty only when no start survived. After other failures it still holds the rejected model,
    // which align() passes on as the guess for the direct alignment.
    cv::Mat homography;
    HomographyRefiner::PatchResult patches;
    SceneCheck::Verdict verdict;
};

// An integer factor that shrinks width x height to at most about the budget.
int workingFactor(double width, double height, double budget)
{
    // For 4000 x 3000 pixels and a budget of 1,000,000 the root is 3.46, so the factor is 4 and
    // the copy 1000 x 750. The small subtraction keeps an exact ratio from being rounded up: a
    // root of 2 that comes out a hair above must not become 3.
    return std::max(1, int(std::ceil(std::sqrt(width * height / budget) - 1e-9)));
}

// The view's grey copy shrunk by viewFactor; the main image's, shrunk by
// mainFactor, is made once (beside the first view's) and kept in the cache.
cv::Mat workingGrays(const QImage& mainImage, int mainFactor, const QImage& view, int viewFactor,
                     FeatureCache& cache)
{
    // Destroying a future from std::async waits for its task, so the reference to mainImage stays
    // valid even if shrinking the view throws.
    std::future<cv::Mat> shrinkingMain;
    // The cached copy is recognised by its factor alone, so the cache must not be reused with a
    // different main image.
    if (cache.mainWorkingFactor != mainFactor || cache.mainWorkingGray.empty())
        shrinkingMain =
            std::async(std::launch::async, [&mainImage, mainFactor] { return shrunkGray(mainImage, mainFactor); });
    cv::Mat viewSmall = shrunkGray(view, viewFactor);
    if (shrinkingMain.valid()) {
        // get() rethrows a failure from the other thread before either cache field changes.
        // Callers read the main copy from the cache, and only after this function has returned.
        cache.mainWorkingGray = shrinkingMain.get();
        cache.mainWorkingFactor = mainFactor;
    }
    return viewSmall;
}

// Collects up to two starting homographies, refits each to the matches, keeps the better supported
// one and sharpens it on image patches, then at full resolution if needed. The verdict tells the
// caller whether the outcome is believable.
Refinement refine(const cv::Mat& raw, const std::vector<cv::DMatch>& matches, const Features& viewFeatures,
                  double viewScale, FeatureCache& cache, const QImage& view, const QImage& mainImage,
                  const AlignmentOptions& options)
{
    Refinement refinement;
    const HomographyRefiner::PointPairs pairs =
        pointPairs(matches, cache.mainKeypoints, cache.mainScale, viewFeatures.keypoints, viewScale);
    // A feature-scale pixel, measured at full resolution.
    const double unit = 1.0 / cache.mainScale;

    // RANSAC on all single nearest matches at a full-resolution threshold can
    // settle on part of the image or miss the model entirely; a second
    // estimate from the ratio-tested matches at the features' own precision
    // competes with it.
    std::vector<cv::Mat> starts;
    if (isUsableHomography(raw, view.width(), view.height()))
        starts.push_back(raw);
    const std::vector<cv::DMatch> distinctive =
        distinctiveMatches(cache.mainDescriptors, viewFeatures.descriptors, options);
    if (int(distinctive.size()) >= options.minDistinctiveMatches) {
        const HomographyRefiner::PointPairs strong =
            pointPairs(distinctive, cache.mainKeypoints, cache.mainScale, viewFeatures.keypoints, viewScale);
        const std::vector<cv::Point2f> from(strong.view.begin(), strong.view.end());
        const std::vector<cv::Point2f> to(strong.main.begin(), strong.main.end());
        // The threshold option is in feature pixels, findHomography wants main pixels. With a main
        // scale of 0.25 the unit is 4, so a threshold of 2 becomes 8.
        cv::Mat second = cv::findHomography(from, to, cv::RANSAC, options.distinctiveRansacThreshold * unit,
                                            cv::noArray(), options.distinctiveRansacIterations,
                                            options.distinctiveRansacConfidence);
        if (!second.empty()) {
            second.convertTo(second, CV_64F);
            if (isUsableHomography(second, view.width(), view.height()))
                starts.push_back(second);
        }
    }
    // Starting at -1 lets a model with no support at all still be chosen if it is usable. The
    // strict comparison below keeps the earlier start on a tie, which is the raw estimate when
    // there is one.
    int best = -1;
    for (const cv::Mat& start : starts) {
        int support = 0;
        // Both starts are scored on the same pairs and the same unit; otherwise their support
        // could not be compared.
        const cv::Mat fitted = HomographyRefiner::refitToMatches(pairs, start, unit, &support, options);
        if (support > best && isUsableHomography(fitted, view.width(), view.height())) {
            best = support;
            refinement.homography = fitted;
        }
    }
    if (refinement.homography.empty()) {
        refinement.verdict.failure = AlignmentFailure::NoHomography;
        refinement.verdict.reason = "no usable homography";
        return refinement;
    }

    // With cached features the steps above do not need the main image's pixels, but the patch
    // comparison does.
    if (mainImage.isNull()) {
        refinement.verdict.failure = AlignmentFailure::DifferentScene;
        refinement.verdict.reason = "no main image to compare the view with";
        return refinement;
    }
    // Integer factors shrink fastest, and the view is brought to about the
    // main image's working pixel size.
    const int mainFactor = workingFactor(mainImage.width(), mainImage.height(), options.workingPixelBudget);
    const double zoom = zoomAt(refinement.homography, 0.5 * view.width(), 0.5 * view.height());
    // Dividing by the zoom equalises the detail. With a main factor of 4 and a zoom of 0.5, the
    // view factor is 8, and 8 view pixels cover 8 * 0.5 = 4 main pixels. The lower bound avoids a
    // division by a zoom of zero.
    const int viewFactor = std::max(1, int(std::lround(mainFactor / std::max(zoom, 1e-6))));
    const cv::Mat viewSmall = workingGrays(mainImage, mainFactor, view, viewFactor, cache);
    const cv::Mat mainSmall = cache.mainWorkingGray;
    refinement.patches = HomographyRefiner::refineByPatches(mainSmall, 1.0 / mainFactor, viewSmall,
                                                            1.0 / viewFactor, refinement.homography, options);
    refinement.homography = refinement.patches.homography;
    // At a factor of 1 the patches were already compared at full resolution, and without agreeing
    // areas there is nothing to anchor a finer fit.
    if (mainFactor > 1 && !refinement.patches.agreeingAreas.empty()) {
        // A working pixel spans mainFactor of the photo's: finish at its own resolution.
        const QImage mainRgb = mainImage.depth() == 32 ? mainImage : mainImage.convertToFormat(QImage::Format_RGB32);
        // Both converted images need names, since the wrapped matrices below point into them.
        const QImage viewRgb = view.depth() == 32 ? view : view.convertToFormat(QImage::Format_RGB32);
        refinement.homography = HomographyRefiner::refineAtFullResolution(
            wrapped(mainRgb), wrapped(viewRgb), refinement.homography, refinement.patches.agreeingAreas, options);
    }

    std::vector<cv::Point2f> outline;
    cv::perspectiveTransform(rectangleOutline(view), outline, refinement.homography);
    refinement.verdict = SceneCheck::checkOutline(outline, mainImage.size());
    if (refinement.verdict.passed())
        refinement.verdict = SceneCheck::checkPatches(refinement.patches);
    // Comes last on purpose: refinement may have spoiled a homography that was usable before, and
    // this overrides whatever the scene checks said.
    if (!isUsableHomography(refinement.homography, view.width(), view.height())) {
        refinement.verdict.failure = AlignmentFailure::BadOutline;
        refinement.verdict.reason = "the refined homography is degenerate";
    }
    return refinement;
}

// The view laid over the main image: centres matched, scaled to its width.
cv::Mat overlaid(QSize view, QSize main)
{
    // For a 2000 x 1000 view and a 1000 x 800 main image, s is 0.5. The view becomes 1000 x 500
    // and is moved down by 0.5 * (800 - 500) = 150 pixels.
    const double s = double(main.width()) / std::max(1, view.width());
    return (cv::Mat_<double>(3, 3) << s, 0, 0.5 * (main.width() - s * view.width()), 0, s,
            0.5 * (main.height() - s * view.height()), 0, 0, 1);
}

struct DirectRefinement {
    cv::Mat homography;
    HomographyRefiner::PatchResult patches;
    SceneCheck::Verdict verdict;
    double correlation = 0;
    // When set, the homography is empty and the verdict carries no meaning, so this has to be
    // tested first.
    bool cancelled = false;
};

// The grey levels alone, from the view laid over the main image and from
// the features' guess (when usable), checked as the features' model is.
DirectRefinement alignDirectly(const QImage& view, const QImage& mainImage, const cv::Mat& guess,
                               FeatureCache& cache, const std::atomic<bool>& cancel,
                               const std::function<void(int)>& report, const AlignmentOptions& options)
{
    DirectRefinement refinement;
    // The refinement's working resolution, its copy of the main image shared.
    const int mainFactor = workingFactor(mainImage.width(), mainImage.height(), options.workingPixelBudget);
    // View pixels per main pixel once overlaid at equal width, standing in for the zoom, which is
    // not known yet. A view 6000 wide on a main image 3000 wide gives 2, so a main factor of 3
    // leads to a view factor of 6.
    const double widths = double(view.width()) / std::max(1, mainImage.width());
    const int viewFactor = std::max(1, int(std::lround(mainFactor * widths)));
    DirectAlignment::Images finest;
    // Must run before the main copy is taken from the cache, because this call fills it.
    finest.view = workingGrays(mainImage, mainFactor, view, viewFactor, cache);
    finest.viewScale = 1.0 / viewFactor;
    finest.main = cache.mainWorkingGray;
    finest.mainScale = 1.0 / mainFactor;

    std::vector<cv::Mat> starts{overlaid(view.size(), mainImage.size())};
    if (!guess.empty() && isUsableHomography(guess, view.width(), view.height()))
        starts.push_back(guess);
    const DirectAlignment::Outcome outcome = DirectAlignment::align(
        finest, starts, cancel,
        [&report](int done, int total) {
            // Integer arithmetic from left to right: step 1 of 2 reports 80 + 15 * 1 / 2 = 87. A
            // total of zero is treated as one.
            report(directProgressFirst + (directProgressLast - directProgressFirst) * done / std::max(1, total));
        },
        options);
    // Copied before the early returns, so align() can record the correlation even for a failed
    // attempt.
    refinement.cancelled = outcome.cancelled;
    refinement.correlation = outcome.correlation;
    if (outcome.cancelled)
        return refinement;
    if (outcome.homography.empty() || !isUsableHomography(outcome.homography, view.width(), view.height())) {
        refinement.verdict.failure = AlignmentFailure::NoHomography;
        refinement.verdict.reason = "the grey levels do not correlate under any homography";
        return refinement;
    }
    refinement.homography = outcome.homography;
    refinement.patches = outcome.evidence;
    std::vector<cv::Point2f> outline;
    cv::perspectiveTransform(rectangleOutline(view), outline, refinement.homography);
    refinement.verdict = SceneCheck::checkOutline(outline, mainImage.size());
    if (refinement.verdict.passed())
        refinement.verdict = SceneCheck::checkPatches(refinement.patches);
    return refinement;
}

} // namespace

Result align(AlignedView& view, const QImage& mainImage, FeatureCache& cache, const std::atomic<bool>& cancel,
             const Progress& progress, const AlignmentOptions& options)
{
    Result result;
    // A reference, not a copy: once applyHomography has run, this name shows the warped pixels.
    const QImage& image = *view.image;
    // The callback is optional, and calling an empty std::function would throw.
    auto report = [&progress](int percent) {
        if (progress)
            progress(percent);
    };
    // Returns true when the caller has to stop. An early return leaves the view's pixels and
    // rectangular outline as they were.
    auto checkpoint = [&](int percent) {
        report(percent);
        result.cancelled = cancel.load();
        return result.cancelled;
    };

    {
        const StageTimer timer(result.ms.thumbnail);
        result.thumbnail = makeThumbnail(image, options);
    }

    view.outline = rectangleOutline(image);
    view.clipped = {};
    try {
        // The main image's features, unless cached, are found on another
        // thread while the view's are: the two take about as long.
        std::future<Features> mainFeatures;
        double mainScale = cache.mainScale;
        if (cache.isEmpty()) {
            mainScale = featureScale(mainImage.width(), mainImage.height(), options);
            // The task refers to mainImage and options, which is sound because leaving the try
            // block destroys the future and so waits for the task. The scale is copied and stays
            // local until the features arrive.
            mainFeatures = std::async(std::launch::async, [&mainImage, mainScale, &options] {
                return findFeatures(smallGray(mainImage, mainScale), 1.0, FeatureTools::make(options));
            });
        }
        Features viewFeatures;
        {
            const StageTimer timer(result.ms.viewFeatures);
            result.viewScale = featureScale(image.width(), image.height(), options);
            // smallGray has already applied the scale, so findFeatures gets 1.0; shrinking again
            // would put the keypoints at a scale that viewScale does not describe.
            viewFeatures = findFeatures(smallGray(image, result.viewScale), 1.0, FeatureTools::make(options));
            result.viewKeypoints = int(viewFeatures.keypoints.size());
        }
        // Stopping here still waits for the main image's search to end, and its features are
        // discarded. From the next checkpoint on they are in the cache and survive a cancel.
        if (checkpoint(25))
            return result;

        {
            // Only the wait for the other thread's work.
            const StageTimer timer(result.ms.mainFeatures);
            if (mainFeatures.valid()) {
                // An exception from the other thread is rethrown here and reaches the catch below
                // before the cache is touched.
                Features found = mainFeatures.get();
                // Filled as a whole, so a failure leaves the cache consistently empty.
                cache.mainScale = mainScale;
                cache.mainKeypoints = std::move(found.keypoints);
                cache.mainDescriptors = found.descriptors;
            }
            result.mainScale = cache.mainScale;
            result.mainKeypoints = int(cache.mainKeypoints.size());
        }
        if (checkpoint(50))
            return result;

        std::vector<cv::DMatch> matches;
        MatchSelection selection;
        {
            const StageTimer timer(result.ms.matching);
            matches = matchFeatures(cache.mainDescriptors, viewFeatures.descriptors, options);
            selection = selectGoodMatches(matches, options);
            result.matches = int(matches.size());
            result.goodMatches = selection.goodMatches;
        }
        if (checkpoint(75))
            return result;

        // Why the features give no confirmed homography, and their best guess.
        SceneCheck::Verdict featureVerdict;
        // Stays empty if too few matches were good or no homography was found; the direct
        // alignment then starts from the overlay alone.
        cv::Mat guess;
        cv::Mat homography = cv::Mat::zeros(3, 3, CV_64F);
        if (!selection.enough) {
            featureVerdict.failure = AlignmentFailure::TooFewMatches;
            featureVerdict.reason =
                QString("only %1 good matches, %2 needed").arg(selection.goodMatches).arg(options.minGoodMatches);
        } else {
            {
                const StageTimer timer(result.ms.homography);
                homography = estimateHomography(matches, cache.mainKeypoints, cache.mainScale,
                                                viewFeatures.keypoints, result.viewScale, options);
                // An unusable estimate is replaced by zeros and does not end the work: refine()
                // can still build a start from the ratio-tested matches.
                if (!isUsableHomography(homography, image.width(), image.height()))
                    homography = cv::Mat::zeros(3, 3, CV_64F);
                result.rawHomography = homography;
            }
            if (options.refine) {
                Refinement refinement;
                {
                    const StageTimer timer(result.ms.refine);
                    refinement = refine(homography, matches, viewFeatures, result.viewScale, cache, image,
                                        mainImage, options);
                    result.patches = refinement.patches.patches;
                    result.agreeingPatches = refinement.patches.agreeing;
                    result.correlation = refinement.patches.correlation;
                    result.coverage = refinement.patches.coverage;
                }
                // featureVerdict is left untouched in this case, so it still counts as passed.
                // Only the zero matrix marks the failure, which is why the test for featuresFound
                // looks at both.
                if (refinement.verdict.failure == AlignmentFailure::NoHomography) {
                    // As without refining: the all-zero matrix, handled below.
                    homography = cv::Mat::zeros(3, 3, CV_64F);
                } else if (!refinement.verdict.passed()) {
                    featureVerdict = refinement.verdict;
                    guess = refinement.homography;
                } else {
                    homography = refinement.homography;
                    result.refined = true;
                }
            }
        }

        const bool featuresFound = featureVerdict.passed() && cv::countNonZero(homography != 0) > 0;
        QString directReason;
        if (!featuresFound && options.refine && options.direct && !mainImage.isNull()) {
            DirectRefinement direct;
            {
                const StageTimer timer(result.ms.direct);
                direct = alignDirectly(image, mainImage, guess, cache, cancel, report, options);
            }
            result.directCorrelation = direct.correlation;
            if (direct.cancelled) {
                result.cancelled = true;
                return result;
            }
            // The direct result replaces the feature result completely. The verdict must be
            // cleared, or the check below would return the old failure, and the patch figures must
            // describe the homography in use.
            if (direct.verdict.passed()) {
                featureVerdict = {};
                homography = direct.homography;
                result.method = Method::Direct;
                result.refined = true;
                result.patches = direct.patches.patches;
                result.agreeingPatches = direct.patches.agreeing;
                result.correlation = direct.patches.correlation;
                result.coverage = direct.patches.coverage;
            } else {
                directReason = "; direct alignment: " + direct.verdict.reason;
                // Kept in directReason too, because the zero-matrix case does not leave through
                // featureVerdict and builds its own reason at the end.
                featureVerdict.reason += directReason;
            }
        }
        // Returns before the warp, so a rejected view keeps its pixels and its rectangular
        // outline.
        if (!featureVerdict.passed()) {
            // Listed as if too few features had matched: pixels as loaded.
            result.failure = featureVerdict.failure;
            result.reason = featureVerdict.reason;
            return result;
        }

        const bool found = cv::countNonZero(homography != 0) > 0;
        // Counted over all nearest matches, even if the homography came from the grey levels, so
        // the number can be low for a good direct alignment.
        if (found)
            result.inliers = countInliers(
                pointPairs(matches, cache.mainKeypoints, cache.mainScale, viewFeatures.keypoints, result.viewScale),
                homography, options);
        {
            const StageTimer timer(result.ms.warp);
            // With warping on, a zero matrix is passed on too and turns the view black. With it
            // off, only the outline moves, and without a homography it remains the plain
            // rectangle.
            if (options.warpView)
                applyHomography(view, homography);
            else if (found)
                cv::perspectiveTransform(rectangleOutline(image), view.outline, homography);
        }
        if (found) {
            result.aligned = true;
            result.homography = homography;
            // Everything that uses the view sees it at the main image's exposure.
            const StageTimer timer(result.ms.toneMatch);
            // The outline has been mapped by now, which both branches need. The first works on
            // warped pixels, the second samples the unwarped ones through the homography. If
            // neither option is set, the tone keeps its default, and clippedLevels is computed
            // from that.
            if (options.warpView)
                result.tone = ToneMatch::match(view.image.get(), mainImage, view.outline);
            else if (options.fitToneUnwarped)
                result.tone = fitToneUnwarped(*view.image, homography, mainImage, view.outline);
            view.clipped = ToneMatch::clippedLevels(result.tone);
        } else {
            result.failure = AlignmentFailure::NoHomography;
            result.reason = "no usable homography" + directReason;
        }
    } catch (const std::exception& e) {
        // The view stays as loaded and is listed unaligned.
        view.outline = rectangleOutline(*view.image);
        result.aligned = false;
        result.refined = false;
        result.homography.release();
        result.error = QString::fromLocal8Bit(e.what());
        result.failure = AlignmentFailure::LibraryError;
        result.reason = result.error;
    }
    return result;
}

} // namespace AlignmentPipeline
