/*
 * Tests the pipeline that lays one photo, the view, over another, the main image, by matching
 * features and estimating a homography from view to main coordinates. The first tests feed single
 * steps with made-up numbers: the shrink factor, the choice of good matches, the estimate, the
 * checks on a homography and the outline. The later ones run align on whole images and look at its
 * result, at cancelling, at the feature cache and at views that cannot be aligned. align changes
 * the view in place and fills the cache it is given, so tests begin with a fresh view and an empty
 * cache.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/MatConversion.h"
#include "engine/files/ImageFile.h"

#include <QTest>

#include <opencv2/imgproc.hpp>

#include <cmath>

using namespace AlignmentPipeline;

namespace {

// Gives a null image when the sample photo has no path; callers test for that with
// REQUIRE_SAMPLE_PHOTO before they use it.
QImage photo(const QString& name)
{
    const QString path = TestSupport::samplePhoto(name);
    return path.isEmpty() ? QImage() : ImageFile::toEditable(QImage(path), nullptr);
}

std::unique_ptr<AlignedView> viewOf(const QImage& image)
{
    // copy() gives the view pixels of its own, so the image passed in remains a reference to
    // compare with afterwards.
    auto view = std::make_unique<AlignedView>();
    *view->image = image.copy();
    return view;
}

// The view that the main image shows through homography (view -> main).
QImage warpedForView(const QImage& main, const cv::Mat& viewToMain)
{
    cv::Mat bgr;
    toBgrMat(main, bgr);
    cv::Mat warped;
    // WARP_INVERSE_MAP makes OpenCV read the matrix as going from the target to the source: for
    // each view pixel, viewToMain tells where in the main image to sample, so no inversion is
    // needed. Replicating the border avoids a hard black edge, which could produce features that
    // the main image does not have.
    cv::warpPerspective(bgr, warped, viewToMain, bgr.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                        cv::BORDER_REPLICATE);
    QImage view(main.size(), QImage::Format_RGB32);
    writeBgrMat(warped, view);
    return view;
}

// Carries the image's rectangle through the homography, which gives the outline a perfect
// alignment would show.
std::vector<cv::Point2f> corners(const QImage& image, const cv::Mat& homography)
{
    std::vector<cv::Point2f> moved;
    cv::perspectiveTransform(rectangleOutline(image), moved, homography);
    return moved;
}

// Compares corner i of one outline with corner i of the other, so both must list their corners in
// the same order and b needs at least as many as a.
double largestCornerError(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b)
{
    double error = 0;
    for (size_t i = 0; i < a.size(); ++i)
        error = std::max(error, double(cv::norm(a[i] - b[i])));
    return error;
}

bool allOpaque(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        // Reads each pixel as one 32-bit number with alpha in the top byte, so the image must be
        // in a 32-bit format.
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if ((row[x] >> 24) != 0xff)
                return false;
        }
    }
    return true;
}

// Passed to align by the tests that do not cancel.
const std::atomic<bool> neverCancel{false};

} // namespace

// Lets the test tables hold a cv::Mat in a column.
Q_DECLARE_METATYPE(cv::Mat)

class AlignmentPipelineTest : public QObject {
    Q_OBJECT
private slots:
    void featureScaleShrinksToBudget_data();
    void featureScaleShrinksToBudget();
    void shrinkSamplesAtTheExactFactor();
    void gateCountsStrictlyBelowThreshold_data();
    void gateCountsStrictlyBelowThreshold();
    void distanceEqualToThresholdIsNotGood();
    void estimationUsesEveryMatchAtFullResolution();
    void degenerateHomographiesAreRejected_data();
    void degenerateHomographiesAreRejected();
    void zeroHomographyCollapsesOutline();
    void outlineTruncatesTowardZero();
    void identicalViewGivesIdentity();
    void knownHomographyIsRecovered();
    void cacheIsFilledOnceAndReused();
    void cancelAtEachCheckpoint_data();
    void cancelAtEachCheckpoint();
    void badViewsStayUnaligned_data();
    void badViewsStayUnaligned();
    void muchLargerViewDoesNotBreak();
    void shrunkGrayWeighsLikeToGrayMat_data();
    void shrunkGrayWeighsLikeToGrayMat();
};

void AlignmentPipelineTest::featureScaleShrinksToBudget_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("scale");
    // 1000 x 600 is 600000 pixels, the most that is searched without shrinking.
    QTest::newRow("exactly the budget") << 1000 << 600 << 1.0;
    QTest::newRow("small, never enlarged") << 5 << 5 << 1.0;
    // Zero pixels must give 1 and not a division by zero.
    QTest::newRow("empty") << 0 << 0 << 1.0;
    // 4000 x 3000 is 12 million pixels and 600000 / 12000000 is 0.05; the root is taken because
    // the factor applies to both sides.
    QTest::newRow("4000x3000") << 4000 << 3000 << std::sqrt(0.05);
    // The product is 2.5e9, above the largest int of about 2.147e9, so it has to be formed in a
    // wider type.
    QTest::newRow("product overflows int") << 50000 << 50000 << std::sqrt(600000.0 / 2.5e9);
}

void AlignmentPipelineTest::featureScaleShrinksToBudget()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, scale);
    QVERIFY(std::abs(featureScale(width, height) - scale) < 1e-12);
}

void AlignmentPipelineTest::shrinkSamplesAtTheExactFactor()
{
    // 4001 x 2999 shrinks by s = 0.22362 to 895 x 671, and 895 / 4001 is
    // 0.22369: sampled at the rounded size, a keypoint near the far edge
    // would map back more than a pixel off. Two equal blobs at the same
    // sub-pixel phase of the shrunken grid share SURF's own localisation
    // error, so their difference shows the shrink alone.
    const cv::Size size(4001, 2999);
    const double s = featureScale(size.width, size.height);
    const cv::Point2d nearOrigin(40, 40), farCorner(800, 576); // shrunken coordinates
    cv::Mat gray(size, CV_8U, cv::Scalar(20));
    // Four pixels wide in the shrunken image, which is about 17.9 pixels at full size.
    const double sigma = 4.0 / s;
    for (const cv::Point2d& small : {nearOrigin, farCorner}) {
        const cv::Point2d full = toFullResolution(cv::Point2f(small), s);
        // At five sigma the blob has faded to 200 * exp(-12.5), less than 0.001 grey levels, so
        // cutting it off leaves no edge. With a reach of 89 pixels both blobs stay inside the
        // image.
        const int reach = int(5 * sigma);
        for (int y = int(full.y) - reach; y <= int(full.y) + reach; ++y) {
            for (int x = int(full.x) - reach; x <= int(full.x) + reach; ++x) {
                const double r2 = (x - full.x) * (x - full.x) + (y - full.y) * (y - full.y);
                gray.at<uchar>(y, x) = cv::saturate_cast<uchar>(20 + 200 * std::exp(-r2 / (2 * sigma * sigma)));
            }
        }
    }
    const Features features = findFeatures(gray, s, FeatureTools::make());
    // Finds the keypoint nearest to the expected place and returns its offset in full-size pixels.
    // With none closer than 2 shrunken pixels it returns a huge offset, so a blob that was not
    // found fails the checks below.
    auto errorAt = [&](const cv::Point2d& small) {
        double nearest = 1e9;
        cv::Point2d error;
        for (const cv::KeyPoint& k : features.keypoints) {
            const double d = cv::norm(cv::Point2d(k.pt) - small);
            if (d < nearest) {
                nearest = d;
                error = toFullResolution(k.pt, s) - toFullResolution(cv::Point2f(small), s);
            }
        }
        return nearest < 2 ? error : cv::Point2d(1e9, 1e9);
    };
    const cv::Point2d a = errorAt(nearOrigin);
    const cv::Point2d b = errorAt(farCorner);
    // This comes first because two blobs that were both missed would have the same huge offset and
    // cancel out in b - a.
    QVERIFY2(cv::norm(a) < 0.5, qPrintable(QString("blob near the origin off by %1 px").arg(cv::norm(a))));
    QVERIFY2(cv::norm(b - a) < 0.1, qPrintable(QString("far blob off by %1 px more").arg(cv::norm(b - a))));
}

void AlignmentPipelineTest::gateCountsStrictlyBelowThreshold_data()
{
    // good is the number of matches below the threshold and poor the number above it. The 2000
    // poor ones in the second row show that they cannot make up for the missing fifteenth good
    // one.
    QTest::addColumn<int>("good");
    QTest::addColumn<int>("poor");
    QTest::addColumn<bool>("enough");
    QTest::newRow("15 good estimates") << 15 << 2000 << true;
    QTest::newRow("14 good lists unaligned") << 14 << 2000 << false;
    QTest::newRow("no matches") << 0 << 0 << false;
}

void AlignmentPipelineTest::gateCountsStrictlyBelowThreshold()
{
    QFETCH(int, good);
    QFETCH(int, poor);
    QFETCH(bool, enough);
    // Smallest 0.5: threshold 3 * 0.51 = 1.53.
    std::vector<cv::DMatch> matches;
    // The first match sets the smallest distance of 0.5; the others, at 1.5, lie just below 1.53.
    for (int i = 0; i < good; ++i)
        matches.emplace_back(i, i, i == 0 ? 0.5f : 1.5f);
    // Starts at 1.54, just above the threshold. Query indices go on after the good matches, so
    // none is used twice.
    for (int i = 0; i < poor; ++i)
        matches.emplace_back(good + i, i, 1.54f + float(i % 50));
    const MatchSelection selection = selectGoodMatches(matches);
    QCOMPARE(selection.goodMatches, good);
    QCOMPARE(selection.enough, enough);
    // Without matches there is no smallest distance of 0.5, so the expected 1.53 does not apply.
    if (good > 0)
        QVERIFY(std::abs(selection.threshold - 1.53) < 1e-9);
}

void AlignmentPipelineTest::distanceEqualToThresholdIsNotGood()
{
    // Float distances never hit a threshold below 300.03 exactly; the rule is
    // checked on the doubles it compares.
    const double smallest = 2.0;
    // 3 * (2 + 0.01) = 6.03, built with the same steps as the rule so that the last distance can
    // equal the threshold.
    const double threshold = 3.0 * (smallest + 0.01);
    std::vector<double> distances(14, 3.0);
    distances.push_back(smallest);
    distances.push_back(threshold);
    MatchSelection selection = selectGoodMatches(distances);
    QCOMPARE(selection.threshold, threshold);
    // Fourteen distances of 3.0 and the smallest one make 15; the one equal to the threshold is
    // left out.
    QCOMPARE(selection.goodMatches, 15);
    // The next double below the threshold: the smallest possible step that turns the last distance
    // into a good one.
    distances.back() = std::nextafter(threshold, 0.0);
    selection = selectGoodMatches(distances);
    QCOMPARE(selection.goodMatches, 16);

    // Nothing closer than the starting value: the threshold comes from 100.
    selection = selectGoodMatches(std::vector<double>{150.0, 300.0, 300.5});
    // 3 * 100.01 = 300.03, so 150 and 300 count as good and 300.5 does not.
    QCOMPARE(selection.threshold, 3.0 * (100.0 + 0.01));
    QCOMPARE(selection.goodMatches, 2);
}

void AlignmentPipelineTest::estimationUsesEveryMatchAtFullResolution()
{
    // The 15 good matches lie on one line, which fixes no homography; the
    // poorer matches around them do. Keypoints are in shrunken coordinates.
    const double mainScale = 0.5;
    const double viewScale = 0.25;
    const cv::Point2f shift(40, -25);
    std::vector<cv::KeyPoint> mainKeypoints;
    std::vector<cv::KeyPoint> viewKeypoints;
    std::vector<cv::DMatch> matches;
    // Pixel centres map between the scales: k = (p + 0.5) s - 0.5.
    auto shrunk = [](cv::Point2f full, double scale) {
        return cv::Point2f(float((full.x + 0.5) * scale - 0.5), float((full.y + 0.5) * scale - 0.5));
    };
    // Adds one true pair: the point in the view, the same point moved by shift in the main image,
    // and a match that uses one index for both lists.
    auto add = [&](cv::Point2f full, float distance) {
        const int index = int(viewKeypoints.size());
        viewKeypoints.emplace_back(shrunk(full, viewScale), 1.f);
        mainKeypoints.emplace_back(shrunk(full + shift, mainScale), 1.f);
        matches.emplace_back(index, index, distance);
    };
    // Points on the line y = 300 with distance 0.1. The threshold becomes 3 * 0.11 = 0.33, so
    // these 15 are good and the ones at distance 5 are not.
    for (int i = 0; i < 15; ++i)
        add(cv::Point2f(100.f + 40.f * float(i), 300.f), 0.1f);
    // The remainders scatter the points over an area of 900 x 700, which gives the estimate the
    // spread the line lacks.
    for (int i = 0; i < 40; ++i)
        add(cv::Point2f(float(37 * i % 900), float(53 * i % 700)), 5.f);
    QVERIFY(selectGoodMatches(matches).enough);
    QCOMPARE(selectGoodMatches(matches).goodMatches, 15);

    const cv::Mat homography = estimateHomography(matches, mainKeypoints, mainScale, viewKeypoints, viewScale);
    QVERIFY(isUsableHomography(homography, 1000, 800));
    const cv::Mat expected = (cv::Mat_<double>(3, 3) << 1, 0, 40, 0, 1, -25, 0, 0, 1);
    // A homography is fixed up to a factor, so it is divided by its last element before the
    // comparison.
    QVERIFY2(cv::norm(homography / homography.at<double>(2, 2) - expected, cv::NORM_INF) < 1e-3,
             "the shift must be found at full resolution");
}

void AlignmentPipelineTest::degenerateHomographiesAreRejected_data()
{
    QTest::addColumn<cv::Mat>("homography");
    QTest::addColumn<bool>("usable");
    // Wrapped in cv::Mat because the column takes that exact type, while eye, zeros and the comma
    // form yield other types.
    QTest::newRow("identity") << cv::Mat(cv::Mat::eye(3, 3, CV_64F)) << true;
    QTest::newRow("all zero") << cv::Mat(cv::Mat::zeros(3, 3, CV_64F)) << false;
    QTest::newRow("not a number") << cv::Mat((cv::Mat_<double>(3, 3) << 1, 0, 0, 0, NAN, 0, 0, 0, 1)) << false;
    // The divisor 1 - x / 50 vanishes inside a 100-pixel-wide view.
    QTest::newRow("horizon inside the view")
        << cv::Mat((cv::Mat_<double>(3, 3) << 1, 0, 0, 0, 1, 0, -0.02, 0, 1)) << false;
    // The divisor 1 + x / 10000 runs from 1 to 1.01 across a width of 100 pixels, so it stays far
    // from zero.
    QTest::newRow("mild perspective")
        << cv::Mat((cv::Mat_<double>(3, 3) << 1, 0.01, 3, 0, 1, -2, 1e-4, 0, 1)) << true;
}

void AlignmentPipelineTest::degenerateHomographiesAreRejected()
{
    QFETCH(cv::Mat, homography);
    QFETCH(bool, usable);
    QCOMPARE(isUsableHomography(homography, 100, 80), usable);
}

void AlignmentPipelineTest::zeroHomographyCollapsesOutline()
{
    auto view = viewOf(TestSupport::noiseImage(9, 7, 3));
    view->outline = rectangleOutline(*view->image);
    // The divisor is zero for each point, and OpenCV then yields 0 for both coordinates, so the
    // four corners meet at the origin.
    applyHomography(*view, cv::Mat::zeros(3, 3, CV_64F));
    for (const cv::Point2f& corner : view->outline)
        QCOMPARE(corner, cv::Point2f(0, 0));
    QCOMPARE(view->image->size(), QSize(9, 7));
    // No part of the view lands in the picture, which leaves opaque black at the old size.
    QCOMPARE(view->image->pixel(4, 3), 0xff000000u);
    QVERIFY(allOpaque(*view->image));
}

// Fractions are cut off towards zero: -0.5 becomes 0, 10.9 becomes 10 and -1.9 becomes -1. A NaN
// becomes 0 and a value beyond int stops at its limit, because a plain C++ cast of such floats is
// undefined.
void AlignmentPipelineTest::outlineTruncatesTowardZero()
{
    const QPolygon polygon =
        integerOutline({{-0.5f, 10.9f}, {1.9f, -1.9f}, {NAN, 3.f}, {1e12f, -1e12f}});
    QCOMPARE(polygon.size(), 4);
    QCOMPARE(polygon[0], QPoint(0, 10));
    QCOMPARE(polygon[1], QPoint(1, -1));
    QCOMPARE(polygon[2], QPoint(0, 3));
    QCOMPARE(polygon[3], QPoint(std::numeric_limits<int>::max(), std::numeric_limits<int>::min()));
}

// Aligns the main image with a copy of itself, so the right answer is known exactly: the identity,
// with the corners where they were.
void AlignmentPipelineTest::identicalViewGivesIdentity()
{
    const QImage main = photo("building.jpg");
    REQUIRE_SAMPLE_PHOTO(!main.isNull());
    auto view = viewOf(main);
    FeatureCache cache;
    const Result result = align(*view, main, cache, neverCancel);
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY(result.aligned);
    QVERIFY(result.goodMatches >= minGoodMatches);
    const cv::Mat normalised = result.homography / result.homography.at<double>(2, 2);
    QVERIFY2(cv::norm(normalised - cv::Mat::eye(3, 3, CV_64F), cv::NORM_INF) < 1e-2, "homography is not identity");
    QVERIFY(largestCornerError(view->outline, rectangleOutline(main)) < 1.0);
    QCOMPARE(view->image->size(), main.size());
    QCOMPARE(view->image->format(), main.format());
    QVERIFY(allOpaque(*view->image));

    // Only resampling differs, away from the border.
    cv::Mat a, b;
    toGrayMat(main, a);
    toGrayMat(*view->image, b);
    // Leaves out two pixels on each side, where resampling mixes in what lies beyond the edge.
    const cv::Rect inner(2, 2, a.cols - 4, a.rows - 4);
    QVERIFY(cv::mean(cv::abs(a(inner) - b(inner)))[0] < 1.0);
    // The thumbnail fits into 256 x 256 and keeps the proportions of the image.
    QCOMPARE(result.thumbnail.size(), main.size().scaled(256, 256, Qt::KeepAspectRatio));
}

void AlignmentPipelineTest::knownHomographyIsRecovered()
{
    const QImage main = photo("building.jpg");
    REQUIRE_SAMPLE_PHOTO(!main.isNull());
    // A slight turn, shift and tilt, view -> main.
    const double angle = 3.0 * CV_PI / 180.0;
    // A turn by 3 degrees, a shift by 30 and -12 pixels, and two small perspective terms in the
    // last row.
    const cv::Mat truth = (cv::Mat_<double>(3, 3) << std::cos(angle), -std::sin(angle), 30.0, std::sin(angle),
                           std::cos(angle), -12.0, 2e-5, -1e-5, 1.0);
    // The view is made from the main image through truth, so align should arrive at the same
    // matrix.
    auto view = viewOf(warpedForView(main, truth));
    FeatureCache cache;
    const Result result = align(*view, main, cache, neverCancel);
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY(result.aligned);
    // Compared by where the corners land and not by matrix elements, so that the tolerance is in
    // pixels.
    const double error = largestCornerError(corners(main, result.homography), corners(main, truth));
    QVERIFY2(error < 1.5, qPrintable(QString("corner error %1 px").arg(error)));
    QVERIFY(largestCornerError(view->outline, corners(main, truth)) < 1.5);

    // Inside the outline (keeping clear of its edges) the aligned view shows the main image.
    cv::Mat mainGray, alignedGray;
    toGrayMat(main, mainGray);
    toGrayMat(*view->image, alignedGray);
    // The mask marks the pixels that count: the filled outline, made smaller below.
    cv::Mat inside = cv::Mat::zeros(mainGray.size(), CV_8U);
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& p : view->outline)
        polygon.emplace_back(int(p.x), int(p.y));
    cv::fillConvexPoly(inside, polygon, 255);
    // Four rounds with the default 3 x 3 kernel take about four pixels off the edge, where the
    // picture blends into black.
    cv::erode(inside, inside, cv::Mat(), cv::Point(-1, -1), 4);
    // Makes sure the mean below rests on more than half of the picture and not on a small
    // remainder.
    QVERIFY(cv::countNonZero(inside) > mainGray.rows * mainGray.cols / 2);
    cv::Mat difference;
    cv::absdiff(mainGray, alignedGray, difference);
    const double meanDifference = cv::mean(difference, inside)[0];
    QVERIFY2(meanDifference < 8.0, qPrintable(QString("mean difference %1").arg(meanDifference)));
    // Outside, the warp left black.
    QCOMPARE(view->image->pixel(view->image->width() - 1, 0), 0xff000000u);
}

void AlignmentPipelineTest::cacheIsFilledOnceAndReused()
{
    const QImage main = photo("building.jpg");
    REQUIRE_SAMPLE_PHOTO(!main.isNull());
    FeatureCache cache;
    auto first = viewOf(main);
    const Result firstResult = align(*first, main, cache, neverCancel);
    QVERIFY(!cache.isEmpty());
    // Each keypoint has one row of descriptors; matches refer to both by the same index.
    QCOMPARE(int(cache.mainKeypoints.size()), cache.mainDescriptors.rows);
    QCOMPARE(cache.mainDescriptors.type(), CV_32F);
    QCOMPARE(firstResult.mainKeypoints, int(cache.mainKeypoints.size()));

    // The cache, not features found again, now stands for the main image.
    // The same buffer afterwards: found again, it would be a new one.
    const cv::Mat descriptors = cache.mainDescriptors;
    const cv::KeyPoint* keypoints = cache.mainKeypoints.data();
    auto second = viewOf(main);
    const Result secondResult = align(*second, main, cache, neverCancel);
    QCOMPARE(cache.mainDescriptors.data, descriptors.data);
    QCOMPARE(cache.mainKeypoints.data(), keypoints);
    QVERIFY(secondResult.aligned);
    QCOMPARE(secondResult.mainKeypoints, firstResult.mainKeypoints);

    // Refining compares pixels: without the main image it cannot confirm the scene.
    auto third = viewOf(main);
    // The main image is null here, so its features can come from the cache alone.
    const Result thirdResult = align(*third, QImage(), cache, neverCancel);
    QVERIFY(!thirdResult.aligned);
    QCOMPARE(thirdResult.failure, AlignmentFailure::DifferentScene);
    // A refused alignment leaves the view's pixels as they were loaded.
    QCOMPARE(*third->image, main);
}

// The 50 percent mark comes after the main image's features are stored: cancelling there or later
// keeps them for the next view, while cancelling at 25 leaves the cache empty.
void AlignmentPipelineTest::cancelAtEachCheckpoint_data()
{
    QTest::addColumn<int>("cancelAt");
    QTest::addColumn<bool>("cacheFilled");
    QTest::newRow("after 25") << 25 << false;
    QTest::newRow("after 50 keeps the cache") << 50 << true;
    QTest::newRow("after 75") << 75 << true;
}

void AlignmentPipelineTest::cancelAtEachCheckpoint()
{
    QFETCH(int, cancelAt);
    QFETCH(bool, cacheFilled);
    const QImage main = photo("building.jpg");
    REQUIRE_SAMPLE_PHOTO(!main.isNull());
    auto view = viewOf(main);
    // A separate copy of the pixels, to show at the end that a cancelled run changed nothing.
    const QImage loaded = view->image->copy();
    FeatureCache cache;
    std::atomic<bool> cancel{false};
    QList<int> reported;
    // Raises the flag from inside the progress report, so the run is cancelled at a known point
    // without a second thread.
    const Result result = align(*view, main, cache, cancel, [&](int percent) {
        reported << percent;
        if (percent == cancelAt)
            cancel = true;
    });
    QVERIFY(result.cancelled);
    QVERIFY(!result.aligned);
    // No later percentage was reported, so align looked at the flag before it went on to the next
    // stage.
    QCOMPARE(reported.last(), cancelAt);
    QCOMPARE(!cache.isEmpty(), cacheFilled);
    QCOMPARE(*view->image, loaded);
}

// Pairs in which one image is flat, tiny, a single row or absent, so that a homography cannot be
// found.
void AlignmentPipelineTest::badViewsStayUnaligned_data()
{
    QTest::addColumn<QImage>("viewImage");
    QTest::addColumn<QImage>("mainImage");
    const QImage noise = TestSupport::noiseImage(640, 480, 7);
    QTest::newRow("flat grey") << TestSupport::filledImage(640, 480, Qt::gray) << noise;
    QTest::newRow("1x1") << TestSupport::filledImage(1, 1, Qt::red) << noise;
    QTest::newRow("5x5") << TestSupport::noiseImage(5, 5, 1) << noise;
    QTest::newRow("one-pixel strip") << TestSupport::noiseImage(3000, 1, 2) << noise;
    QTest::newRow("flat main") << noise << TestSupport::filledImage(640, 480, Qt::gray);
    QTest::newRow("no main image") << noise << QImage();
}

void AlignmentPipelineTest::badViewsStayUnaligned()
{
    QFETCH(QImage, viewImage);
    QFETCH(QImage, mainImage);
    auto view = viewOf(viewImage);
    FeatureCache cache;
    const Result result = align(*view, mainImage, cache, neverCancel);
    QVERIFY(!result.cancelled);
    QVERIFY(!result.aligned);
    QVERIFY(result.homography.empty());
    // A refusal carries both a failure code and a text, while cancelled stays false, so a caller
    // can tell the two cases apart.
    QVERIFY(result.failure != AlignmentFailure::None);
    QVERIFY(!result.reason.isEmpty());
    QCOMPARE(*view->image, viewImage);
    // The outline falls back to the view's own rectangle and a thumbnail is still made, so the
    // view can be shown without being aligned.
    QCOMPARE(view->outline, rectangleOutline(viewImage));
    QVERIFY(!result.thumbnail.isNull());
}

void AlignmentPipelineTest::muchLargerViewDoesNotBreak()
{
    const QImage photograph = photo("building.jpg");
    REQUIRE_SAMPLE_PHOTO(!photograph.isNull());
    // 217 x 150 is 32550 pixels, well within the budget of 600000; the large copy has about 8.3
    // million and is shrunk by a factor near 0.27.
    const QImage main = photograph.scaled(217, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage large = photograph.scaled(3472, 2400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    auto view = viewOf(large);
    FeatureCache cache;
    const Result result = align(*view, main, cache, neverCancel);
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    // The aligned image keeps the view's size and does not take on that of the main image.
    QCOMPARE(view->image->size(), large.size());
    QVERIFY(result.viewScale < 1.0);
    for (const cv::Point2f& corner : view->outline)
        QVERIFY(std::isfinite(corner.x) && std::isfinite(corner.y));
    QVERIFY2(result.aligned, qPrintable(result.reason));
    // The view is 16 times the main image: its corners land near the main image's.
    QVERIFY(largestCornerError(view->outline, rectangleOutline(main)) < 10.0);
}

void AlignmentPipelineTest::shrunkGrayWeighsLikeToGrayMat_data()
{
    QTest::addColumn<quint32>("colour");
    QTest::newRow("red") << 0xffff0000u;
    QTest::newRow("green") << 0xff00ff00u;
    QTest::newRow("blue") << 0xff0000ffu;
    // Red 200, green 100 and blue 50. With the usual weights of 0.299, 0.587 and 0.114 this gives
    // a grey of about 124, but about 96 if red and blue were swapped, so a mix-up of the channels
    // shows.
    QTest::newRow("mixed") << 0xffc86432u;
}

void AlignmentPipelineTest::shrunkGrayWeighsLikeToGrayMat()
{
    // The shrunken copy weighs the colours itself, straight from the rows;
    // a plain colour must come out as toGrayMat's grey.
    QFETCH(quint32, colour);
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(colour);
    cv::Mat expected;
    toGrayMat(image, expected);
    const cv::Mat small = shrunkGray(image, 2);
    // A factor of 2 halves both sides, from 8 x 6 to 4 x 3.
    QCOMPARE(small.size(), cv::Size(4, 3));
    // The image has one colour, so averaging cannot change it and each shrunken pixel must equal
    // the first full-size grey value.
    for (int y = 0; y < small.rows; ++y) {
        for (int x = 0; x < small.cols; ++x)
            QCOMPARE(int(small.at<uchar>(y, x)), int(expected.at<uchar>(0, 0)));
    }
}

TANDREL_TEST(AlignmentPipelineTest)
#include "AlignmentPipelineTest.moc"
