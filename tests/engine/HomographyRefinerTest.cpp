/*
 * Checks three ways of improving an estimated homography: robustFit and refitToMatches, which work
 * on point pairs, and refineByPatches, which works on the pixels of two grey images. The fixtures
 * share one known matrix, truth; makePairs and the rendered view derive their data from it, and
 * perturbed supplies a start some pixels away. A result is judged by meanCornerError, the mean
 * distance in pixels between the corners as moved by the result and by the expected matrix.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/HomographyRefiner.h"
#include "engine/alignment/MatConversion.h"
#include "engine/files/ImageFile.h"

#include <QTest>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

using namespace HomographyRefiner;

namespace {

// Maps view pixels to main pixels. The view's centre (400,300) gives x = 372 - 93 + 140 = 419, y =
// 128 + 282 - 60 = 350 and w = 1 + 0.016 - 0.006 = 1.01, so it lands near (414.9, 346.5).
const cv::Matx33d truth(0.93, -0.31, 140.0, 0.32, 0.94, -60.0, 4e-5, -2e-5, 1.0);
const cv::Size viewSize(800, 600);

// Corners are compared as floats, whose spacing near 800 is about 6e-5, so the tolerances of 1e-6
// used below leave practically no room beyond equal rounding. The size must be that of the image
// the homography starts from.
double meanCornerError(const cv::Mat& estimate, const cv::Matx33d& expected, cv::Size size = viewSize)
{
    const std::vector<cv::Point2f> rectangle{{0, 0},
                                             {float(size.width), 0},
                                             {float(size.width), float(size.height)},
                                             {0, float(size.height)}};
    std::vector<cv::Point2f> a, b;
    cv::perspectiveTransform(rectangle, a, estimate);
    cv::perspectiveTransform(rectangle, b, cv::Mat(expected));
    double sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += cv::norm(a[size_t(i)] - b[size_t(i)]);
    return sum / 4;
}

cv::Point2d through(const cv::Matx33d& h, const cv::Point2d& p)
{
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1);
    return {q[0] / q[2], q[1] / q[2]};
}

// Pairs spread over the view; a share of them wrong by tens of pixels.
PointPairs makePairs(int count, double noise, double wrongShare, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> x(0, viewSize.width), y(0, viewSize.height), anywhere(-300, 300);
    std::normal_distribution<double> jitter(0, noise);
    std::bernoulli_distribution wrong(wrongShare);
    PointPairs pairs;
    for (int i = 0; i < count; ++i) {
        const cv::Point2d v(x(random), y(random));
        cv::Point2d m = through(truth, v) + cv::Point2d(jitter(random), jitter(random));
        if (wrong(random))
            m += cv::Point2d(anywhere(random), anywhere(random));
        pairs.view.push_back(v);
        pairs.main.push_back(m);
    }
    return pairs;
}

// The truth with each corner moved by a few pixels.
cv::Mat perturbed(double pixels)
{
    const std::vector<cv::Point2f> rectangle{{0, 0},
                                             {float(viewSize.width), 0},
                                             {float(viewSize.width), float(viewSize.height)},
                                             {0, float(viewSize.height)}};
    std::vector<cv::Point2f> moved;
    cv::perspectiveTransform(rectangle, moved, cv::Mat(truth));
    const float d = float(pixels);
    // The corners move in different directions, so the start is more than a plain shift. With
    // pixels = 3 they move by 4.24, 4.24, 3.35 and 3, a mean corner error of 3.71: the argument is
    // not itself the error.
    moved[0] += cv::Point2f(d, -d);
    moved[1] += cv::Point2f(d, d);
    moved[2] += cv::Point2f(-d, d * 0.5f);
    moved[3] += cv::Point2f(0, -d);
    return cv::getPerspectiveTransform(rectangle, moved);
}

} // namespace

class HomographyRefinerTest : public QObject {
    Q_OBJECT
private slots:
    void robustFitRecoversModel_data();
    void robustFitRecoversModel();
    void tooFewPairsKeepTheStart();
    void refitIgnoresWrongMatches();
    void patchesRecoverModel_data();
    void patchesRecoverModel();
    void identicalImagesStayIdentical();
};

void HomographyRefinerTest::robustFitRecoversModel_data()
{
    QTest::addColumn<double>("noise");
    QTest::addColumn<double>("wrongShare");
    QTest::addColumn<double>("startError");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("exact pairs, exact start") << 0.0 << 0.0 << 0.0 << 1e-6;
    QTest::newRow("exact pairs, start 8 px off") << 0.0 << 0.0 << 8.0 << 1e-6;
    QTest::newRow("half-pixel noise") << 0.5 << 0.0 << 3.0 << 0.25;
    QTest::newRow("30 % wrong by up to 300 px") << 0.3 << 0.3 << 2.0 << 0.2;
}

void HomographyRefinerTest::robustFitRecoversModel()
{
    QFETCH(double, noise);
    QFETCH(double, wrongShare);
    QFETCH(double, startError);
    QFETCH(double, tolerance);
    const PointPairs pairs = makePairs(400, noise, wrongShare, 3);
    const cv::Mat fitted = robustFit(pairs, perturbed(startError), 1.0);
    const double error = meanCornerError(fitted, truth);
    QVERIFY2(error < tolerance, qPrintable(QString("corner error %1 px").arg(error)));
}

void HomographyRefinerTest::tooFewPairsKeepTheStart()
{
    // A homography has eight unknowns and each pair gives two equations, so three pairs cannot
    // determine it; the start must come back exactly unchanged.
    PointPairs pairs = makePairs(3, 0, 0, 4);
    const cv::Mat start = perturbed(5);
    QCOMPARE(cv::norm(robustFit(pairs, start, 1.0), start, cv::NORM_INF), 0.0);
    // Ten pairs, all but three switched off.
    pairs = makePairs(10, 0, 0, 5);
    // One entry per pair, zero for a pair to leave out. Ten pairs would be enough, the three left
    // switched on are not.
    std::vector<uchar> use(10, 0);
    use[0] = use[4] = use[8] = 1;
    QCOMPARE(cv::norm(robustFit(pairs, start, 1.0, use), start, cv::NORM_INF), 0.0);
}

void HomographyRefinerTest::refitIgnoresWrongMatches()
{
    // Nine of ten single nearest matches wrong, as with a 25 degree turn;
    // the start is a RANSAC-like estimate a few feature pixels off.
    const double unit = 4.5; // a feature-scale pixel at full resolution
    const PointPairs pairs = makePairs(3000, 0.4 * unit, 0.9, 6);
    int support = 0;
    const cv::Mat fitted = refitToMatches(pairs, perturbed(2 * unit), unit, &support);
    const double error = meanCornerError(fitted, truth);
    QVERIFY2(error < 0.3 * unit, qPrintable(QString("corner error %1 px").arg(error)));
    // With nine tenths wrong, about 300 of the 3000 pairs are right. Much less support would mean
    // right pairs lost, much more would mean wrong ones counted in.
    QVERIFY(support > 200 && support < 400);
}

void HomographyRefinerTest::patchesRecoverModel_data()
{
    QTest::addColumn<int>("mainFactor");
    QTest::addColumn<int>("viewFactor");
    QTest::addColumn<double>("startError");
    QTest::addColumn<bool>("object");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("full resolution, start 3 px off") << 1 << 1 << 3.0 << false << 0.1;
    QTest::newRow("a pasted object disagrees") << 1 << 1 << 3.0 << true << 0.1;
    QTest::newRow("main and view shrunk by different factors") << 2 << 3 << 4.0 << false << 0.3;
}

void HomographyRefinerTest::patchesRecoverModel()
{
    QFETCH(int, mainFactor);
    QFETCH(int, viewFactor);
    QFETCH(double, startError);
    QFETCH(bool, object);
    QFETCH(double, tolerance);
    const QString path = TestSupport::samplePhoto("building.jpg");
    REQUIRE_SAMPLE_PHOTO(!path.isEmpty());
    // A main image twice the photograph's size, so shrinking leaves enough patches.
    QImage main = ImageFile::toEditable(QImage(path), nullptr).scaled(1736, 1200, Qt::IgnoreAspectRatio,
                                                                      Qt::SmoothTransformation);
    cv::Mat mainBgr;
    toBgrMat(main, mainBgr);
    cv::Mat viewBgr;
    // truth already leads from view to main, the direction in which a warp looks pixels up;
    // WARP_INVERSE_MAP makes OpenCV use it as it is instead of inverting it first. The view's top
    // left corner falls at (140,-60), above the main image, and the reflected border fills such
    // places.
    cv::warpPerspective(mainBgr, viewBgr, cv::Mat(truth), viewSize, cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                        cv::BORDER_REFLECT);
    QImage view(viewSize.width, viewSize.height, QImage::Format_RGB32);
    writeBgrMat(viewBgr, view);
    // The block is painted only now, after the view was rendered, so it exists in the main image
    // alone. Around (414,346) it covers columns 254 to 573 and rows 226 to 465, all inside 1736 by
    // 1200.
    if (object) {
        // A flat block over a fifth of the overlap: its patches must be dropped.
        const cv::Point2d centre = through(truth, cv::Point2d(400, 300));
        for (int y = int(centre.y) - 120; y < int(centre.y) + 120; ++y) {
            for (int x = int(centre.x) - 160; x < int(centre.x) + 160; ++x)
                main.setPixel(x, y, ((x / 23 + y / 17) % 3) ? 0xff2040c0u : 0xffe0e0e0u);
        }
    }
    // Each image comes with its scale, 1 / factor, while start and result are in full resolution
    // pixels, so one truth serves for all factors.
    const PatchResult result =
        refineByPatches(AlignmentPipeline::shrunkGray(main, mainFactor), 1.0 / mainFactor,
                        AlignmentPipeline::shrunkGray(view, viewFactor), 1.0 / viewFactor, perturbed(startError));
    const double error = meanCornerError(result.homography, truth);
    qInfo("corner error %.3f px, %d of %d patches agree, coverage %.2f", error, result.agreeing, result.patches,
          result.coverage);
    QVERIFY2(error < tolerance, qPrintable(QString("corner error %1 px").arg(error)));
    QVERIFY(result.agreeing >= 12);
    QVERIFY(result.correlation > 0.9);
    QVERIFY(result.coverage > 0.5);
    if (object)
        QVERIFY(result.agreeing < result.patches);
}

void HomographyRefinerTest::identicalImagesStayIdentical()
{
    // Phase correlation must not window the images it reads in place, or the
    // second round measures shifts that are not there.
    const QString path = TestSupport::samplePhoto("building.jpg");
    REQUIRE_SAMPLE_PHOTO(!path.isEmpty());
    const cv::Mat gray = AlignmentPipeline::shrunkGray(ImageFile::toEditable(QImage(path), nullptr), 1);
    // A deep copy, needed because gray is passed as both images and a plain cv::Mat copy would
    // share its pixels, hiding any change from the last check.
    const cv::Mat before = gray.clone();
    const cv::Mat identity = cv::Mat::eye(3, 3, CV_64F);
    const PatchResult result = refineByPatches(gray, 1.0, gray, 1.0, identity);
    QVERIFY(meanCornerError(result.homography, cv::Matx33d::eye(), gray.size()) < 1e-6);
    QCOMPARE(result.agreeing, result.patches);
    QVERIFY(result.correlation > 0.999);
    QCOMPARE(cv::norm(gray, before, cv::NORM_INF), 0.0);
}

TANDREL_TEST(HomographyRefinerTest)
#include "HomographyRefinerTest.moc"
