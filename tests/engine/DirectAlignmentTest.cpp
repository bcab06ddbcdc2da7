#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/MatConversion.h"
#include "engine/files/ImageFile.h"

#include <QTest>

#include <opencv2/imgproc.hpp>

#include <cmath>

// Views of scenes with too little texture for features (sky, a plain
// wall), which the grey levels alone must align, and unrelated scenes of
// the same kind, which they must not.

using namespace AlignmentPipeline;

namespace {

// A sample photograph in thick fog: its shapes left as soft shading at a
// third of their contrast, nothing sharp for features to hold on to.
QImage inFog(const QString& name, QSize size)
{
    const QImage photo = TestSupport::sampleScene(name, size);
    if (photo.isNull())
        return {};
    cv::Mat bgr;
    toBgrMat(photo, bgr);
    cv::GaussianBlur(bgr, bgr, cv::Size(0, 0), 8.0);
    bgr.convertTo(bgr, CV_8UC3, 0.35, 0.65 * 180);
    QImage image(size, QImage::Format_RGB32);
    writeBgrMat(bgr, image);
    return image;
}

// A synthetic plain wall under soft light: the shading of a few broad hills
// and, much fainter, the wall's own unevenness on top; no edge anywhere.
// Walls of one shading but another unevenness correlate closely as a whole
// and are still different walls.
QImage smoothScene(unsigned shading, unsigned unevenness, QSize size)
{
    cv::theRNG().state = shading;
    cv::Mat broad(4, 5, CV_32FC3);
    cv::randu(broad, 110, 170);
    cv::theRNG().state = unevenness;
    cv::Mat detail(24, 32, CV_32FC3);
    cv::randu(detail, -12, 12);
    cv::Mat scene;
    cv::Mat fine;
    cv::resize(broad, scene, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_CUBIC);
    cv::resize(detail, fine, scene.size(), 0, 0, cv::INTER_CUBIC);
    scene += fine;
    cv::Mat bgr;
    scene.convertTo(bgr, CV_8UC3);
    QImage image(size, QImage::Format_RGB32);
    writeBgrMat(bgr, image);
    return image;
}

// View -> main: the view's centre near the main image's, turned and zoomed.
cv::Matx33d viewToMain(QSize main, QSize view, double turn, double zoom)
{
    const double a = turn * CV_PI / 180;
    const cv::Matx33d centre(1, 0, -view.width() / 2.0, 0, 1, -view.height() / 2.0, 0, 0, 1);
    const cv::Matx33d rotation(std::cos(a) * zoom, -std::sin(a) * zoom, 0, std::sin(a) * zoom, std::cos(a) * zoom, 0,
                               0, 0, 1);
    const cv::Matx33d back(1, 0, main.width() / 2.0 + 4.3, 0, 1, main.height() / 2.0 - 3.1, 0, 0, 1);
    return back * rotation * centre;
}

// What a camera at the view's place would see: the scene through the
// homography, at another exposure, with sensor noise.
QImage makeView(const QImage& scene, const cv::Matx33d& truth, QSize size, double gain, double noise, unsigned seed)
{
    cv::Mat bgr;
    toBgrMat(scene, bgr);
    cv::Mat warped;
    cv::warpPerspective(bgr, warped, cv::Mat(truth), cv::Size(size.width(), size.height()),
                        cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    cv::Mat f;
    warped.convertTo(f, CV_32FC3, gain);
    cv::Mat grain(f.size(), CV_32FC3);
    cv::theRNG().state = seed;
    cv::randn(grain, 0, noise);
    f += grain;
    f.convertTo(warped, CV_8UC3);
    QImage view(size, QImage::Format_RGB32);
    writeBgrMat(warped, view);
    return view;
}

// A passer-by: a piece of another photograph pasted into the main image.
QImage withPasserBy(const QImage& main, double share)
{
    const QString path = TestSupport::samplePhoto("messi5.jpg");
    if (path.isEmpty())
        return {};
    QImage result = main.copy();
    const int h = int(std::sqrt(share * main.width() * main.height() * 2));
    const int w = h / 2;
    const QImage piece = QImage(path).copy(180, 40, 140, 280).scaled(w, h).convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            result.setPixel(main.width() * 3 / 5 + x, main.height() / 4 + y, piece.pixel(x, y));
    }
    return result;
}

std::vector<cv::Point2f> corners(QSize view, const cv::Matx33d& homography)
{
    std::vector<cv::Point2f> moved;
    cv::perspectiveTransform(std::vector<cv::Point2f>{{0, 0},
                                                      {float(view.width()), 0},
                                                      {float(view.width()), float(view.height())},
                                                      {0, float(view.height())}},
                             moved, cv::Mat(homography));
    return moved;
}

double meanCornerError(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += cv::norm(a[i] - b[i]);
    return sum / double(a.size());
}

AlignmentOptions featuresOnly()
{
    AlignmentOptions options;
    options.direct = false;
    return options;
}

const std::atomic<bool> neverCancel{false};

} // namespace

Q_DECLARE_METATYPE(AlignmentFailure)

class DirectAlignmentTest : public QObject {
    Q_OBJECT
private slots:
    void lowTextureViewsAlignDirectly_data();
    void lowTextureViewsAlignDirectly();
    void unrelatedLowTextureScenesAreRefused_data();
    void unrelatedLowTextureScenesAreRefused();
    void cancelStopsTheDirectStage_data();
    void cancelStopsTheDirectStage();
    void rawSkipsTheDirectStage();
};

void DirectAlignmentTest::lowTextureViewsAlignDirectly_data()
{
    QTest::addColumn<QImage>("scene");
    QTest::addColumn<double>("turn");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("gain");
    QTest::addColumn<bool>("passerBy");
    const QSize size(640, 480);
    QTest::newRow("a building in fog, turn 6 deg, exposure -10 %")
        << inFog("building.jpg", size) << 6.0 << 1.0 << 0.9 << false;
    QTest::newRow("a plain wall, zoom 1.08, exposure +10 %")
        << smoothScene(3, 4, size) << -3.0 << 1.08 << 1.1 << false;
    QTest::newRow("a street in fog with a passer-by, turn 10 deg, zoom 0.92")
        << inFog("leuvenA.jpg", size) << 10.0 << 0.92 << 1.05 << true;
}

void DirectAlignmentTest::lowTextureViewsAlignDirectly()
{
    QFETCH(QImage, scene);
    QFETCH(double, turn);
    QFETCH(double, zoom);
    QFETCH(double, gain);
    QFETCH(bool, passerBy);
    REQUIRE_SAMPLE_PHOTO(!scene.isNull());
    const QSize viewSize(600, 450);
    const cv::Matx33d truth = viewToMain(scene.size(), viewSize, turn, zoom);
    const QImage loaded = makeView(scene, truth, viewSize, gain, 2.0, 7);
    const QImage main = passerBy ? withPasserBy(scene, 0.05) : scene;
    REQUIRE_SAMPLE_PHOTO(!main.isNull());

    // The features alone find nothing to go on.
    AlignedView byFeatures;
    *byFeatures.image = loaded;
    FeatureCache cache;
    const Result refused = align(byFeatures, main, cache, neverCancel, {}, featuresOnly());
    QVERIFY2(!refused.aligned, "the fixture has too much texture: features align it");

    AlignedView view;
    *view.image = loaded;
    const Result result = align(view, main, cache, neverCancel);
    QVERIFY2(result.aligned, qPrintable(result.reason));
    QCOMPARE(result.method, Method::Direct);
    QCOMPARE(result.failure, AlignmentFailure::None);
    QVERIFY(result.refined);
    QVERIFY(result.agreeingPatches >= 12);
    QVERIFY(result.directCorrelation > 0);
    const double error = meanCornerError(corners(viewSize, cv::Matx33d(result.homography)), corners(viewSize, truth));
    qInfo("corner error %.3f px, %d of %d cells agree, direct stage %.0f ms", error, result.agreeingPatches,
          result.patches, result.ms.direct);
    QVERIFY2(error < 1.0, qPrintable(QString("corner error %1 px").arg(error)));

    // As for any aligned view: outline moved, pixels warped and brought to
    // the main image's exposure.
    QVERIFY(meanCornerError(view.outline, corners(viewSize, truth)) < 1.0);
    // The aligned view keeps its own size: compare over the part of the main
    // image it spans.
    cv::Mat mainGray;
    cv::Mat alignedGray;
    toGrayMat(main.copy(0, 0, viewSize.width(), viewSize.height()), mainGray);
    toGrayMat(*view.image, alignedGray);
    cv::Mat inside = cv::Mat::zeros(mainGray.size(), CV_8U);
    std::vector<cv::Point> polygon;
    for (const cv::Point2f& p : view.outline)
        polygon.emplace_back(int(p.x), int(p.y));
    cv::fillConvexPoly(inside, polygon, 255);
    cv::erode(inside, inside, cv::Mat(), cv::Point(-1, -1), 4);
    if (passerBy) {
        const cv::Rect passer(main.width() * 3 / 5 - 4, main.height() / 4 - 4, main.width() / 4, main.height() / 2);
        inside(passer & cv::Rect(0, 0, inside.cols, inside.rows)).setTo(0);
    }
    cv::Mat difference;
    cv::absdiff(mainGray, alignedGray, difference);
    const double meanDifference = cv::mean(difference, inside)[0];
    QVERIFY2(meanDifference < 4.0, qPrintable(QString("mean difference %1").arg(meanDifference)));
}

void DirectAlignmentTest::unrelatedLowTextureScenesAreRefused_data()
{
    QTest::addColumn<QImage>("mainImage");
    QTest::addColumn<QImage>("other");
    const QSize size(640, 480);
    QTest::newRow("two plain walls") << smoothScene(3, 4, size) << smoothScene(11, 12, size);
    // The shading fits at once; only the unevenness tells the walls apart.
    QTest::newRow("two walls under the same light") << smoothScene(3, 4, size) << smoothScene(3, 5, size);
    QTest::newRow("a street in fog and a plain wall") << inFog("leuvenA.jpg", size) << smoothScene(5, 6, size);
    QTest::newRow("two places in fog") << inFog("building.jpg", size) << inFog("leuvenA.jpg", size);
}

void DirectAlignmentTest::unrelatedLowTextureScenesAreRefused()
{
    QFETCH(QImage, mainImage);
    QFETCH(QImage, other);
    REQUIRE_SAMPLE_PHOTO(!mainImage.isNull() && !other.isNull());
    const QSize viewSize(600, 450);
    const QImage loaded = makeView(other, viewToMain(other.size(), viewSize, 4, 1.0), viewSize, 1.05, 2.0, 9);
    AlignedView view;
    *view.image = loaded;
    FeatureCache cache;
    const Result result = align(view, mainImage, cache, neverCancel);
    qInfo("%s (%d of %d cells agree)", qPrintable(result.reason), result.agreeingPatches, result.patches);
    QVERIFY(!result.aligned);
    QCOMPARE(result.method, Method::Features);
    QVERIFY(result.failure != AlignmentFailure::None);
    QVERIFY(result.reason.contains("direct alignment: "));
    if (result.failure == AlignmentFailure::NoHomography) {
        // The features' model was unusable: the all-zero matrix collapses the outline.
        QCOMPARE(view.outline, std::vector<cv::Point2f>(4, cv::Point2f(0, 0)));
        return;
    }
    // Listed as if too few features had matched: pixels and rectangle as loaded.
    QCOMPARE(*view.image, loaded);
    QCOMPARE(view.outline, rectangleOutline(loaded));
}

void DirectAlignmentTest::cancelStopsTheDirectStage_data()
{
    QTest::addColumn<bool>("atTheLast");
    QTest::newRow("at its first level") << false;
    QTest::newRow("at its last level") << true;
}

void DirectAlignmentTest::cancelStopsTheDirectStage()
{
    QFETCH(bool, atTheLast);
    const QImage main = inFog("building.jpg", QSize(640, 480));
    REQUIRE_SAMPLE_PHOTO(!main.isNull());
    const QSize viewSize(600, 450);
    const QImage loaded = makeView(main, viewToMain(main.size(), viewSize, 5, 1.0), viewSize, 1.0, 2.0, 3);

    // The direct stage moves the progress on past the last checkpoint's 75.
    QList<int> reported;
    {
        AlignedView view;
        *view.image = loaded;
        FeatureCache cache;
        const Result result = align(view, main, cache, neverCancel, [&](int percent) { reported << percent; });
        QVERIFY(result.aligned);
        QCOMPARE(result.method, Method::Direct);
    }
    QList<int> direct;
    for (const int percent : reported) {
        if (percent > 75)
            direct << percent;
    }
    QVERIFY2(direct.size() >= 2, "the direct stage reports its levels");
    const int stopAt = atTheLast ? direct.last() : direct.first();

    AlignedView view;
    *view.image = loaded;
    FeatureCache cache;
    std::atomic<bool> cancel{false};
    QList<int> seen;
    const Result result = align(view, main, cache, cancel, [&](int percent) {
        seen << percent;
        if (percent == stopAt)
            cancel = true;
    });
    QVERIFY(result.cancelled);
    QVERIFY(!result.aligned);
    QCOMPARE(seen.last(), stopAt);
    QCOMPARE(*view.image, loaded);
    // The main image's features stay cached for the next view.
    QVERIFY(!cache.isEmpty());
}

void DirectAlignmentTest::rawSkipsTheDirectStage()
{
    // Without refining there is no same-scene check, so no direct alignment either.
    const QImage main = smoothScene(3, 4, QSize(640, 480));
    const QSize viewSize(600, 450);
    AlignedView view;
    *view.image = makeView(main, viewToMain(main.size(), viewSize, 3, 1.0), viewSize, 1.0, 2.0, 5);
    FeatureCache cache;
    AlignmentOptions raw;
    raw.refine = false;
    const Result result = align(view, main, cache, neverCancel, {}, raw);
    QVERIFY(!result.aligned);
    QCOMPARE(result.failure, AlignmentFailure::TooFewMatches);
    QCOMPARE(result.method, Method::Features);
    QCOMPARE(result.ms.direct, 0.0);
    QVERIFY(!result.reason.contains("direct alignment"));
}

TANDREL_TEST(DirectAlignmentTest)
#include "DirectAlignmentTest.moc"
