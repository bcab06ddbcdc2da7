#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/MatConversion.h"
#include "engine/files/ImageFile.h"

#include <QTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

// Whole alignments of real photographs against views made from them with
// known homographies, so accuracy cannot silently regress.

using namespace AlignmentPipeline;

namespace {

QImage photo(const QString& name)
{
    const QString path = TestSupport::samplePhoto(name);
    return path.isEmpty() ? QImage() : ImageFile::toEditable(QImage(path), nullptr);
}

// View -> main: the view's centre goes to the main image's centre, turned,
// zoomed and tilted.
cv::Matx33d viewToMain(QSize main, QSize view, double turn, double zoom, double tilt)
{
    const double a = turn * CV_PI / 180;
    const cv::Matx33d centre(1, 0, -view.width() / 2.0, 0, 1, -view.height() / 2.0, 0, 0, 1);
    const cv::Matx33d perspective(1, 0, 0, 0, 1, 0, tilt / view.width(), 0.5 * tilt / view.height(), 1);
    const cv::Matx33d rotation(std::cos(a) * zoom, -std::sin(a) * zoom, 0, std::sin(a) * zoom, std::cos(a) * zoom, 0,
                               0, 0, 1);
    const cv::Matx33d back(1, 0, main.width() / 2.0 + 3.3, 0, 1, main.height() / 2.0 - 2.7, 0, 0, 1);
    return back * rotation * perspective * centre;
}

// What a camera at the view's place would see: the main image's pixels
// through the homography, with a gain and sensor noise.
QImage makeView(const QImage& main, const cv::Matx33d& truth, QSize size, double gain, double noise, unsigned seed)
{
    cv::Mat bgr;
    toBgrMat(main, bgr);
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

// Another photograph pasted over a share of the main image: the passer-by.
QImage withObject(const QImage& main, const QImage& object, double share)
{
    QImage result = main.copy();
    const int w = int(std::sqrt(share * main.width() * main.height() * 1.5));
    const int h = int(share * main.width() * main.height() / w);
    const QImage piece = object.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            result.setPixel(main.width() / 3 + x, main.height() / 3 + y, piece.pixel(x, y));
    }
    return result;
}

// Another scene around a piece of the main image: the other photo at the
// main image's size with the main image's pixels over `piece` (fractions of
// its width and height) where they lie in it. The piece matches, so a
// homography is found; everything else shows another place.
QImage aroundPiece(const QImage& main, const QImage& other, const QRectF& piece)
{
    QImage result = other.scaled(main.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(main.format());
    const QRect area(int(piece.x() * main.width()), int(piece.y() * main.height()), int(piece.width() * main.width()),
                     int(piece.height() * main.height()));
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            result.setPixel(x, y, main.pixel(x, y));
    }
    return result;
}

double meanCornerError(QSize view, const cv::Mat& estimate, const cv::Matx33d& truth)
{
    const std::vector<cv::Point2f> rectangle{{0, 0},
                                             {float(view.width()), 0},
                                             {float(view.width()), float(view.height())},
                                             {0, float(view.height())}};
    std::vector<cv::Point2f> a, b;
    cv::perspectiveTransform(rectangle, a, estimate);
    cv::perspectiveTransform(rectangle, b, cv::Mat(truth));
    double sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += cv::norm(a[size_t(i)] - b[size_t(i)]);
    return sum / 4;
}

const std::atomic<bool> neverCancel{false};

// A scene whose detail lives at single pixels: coarse blotches (one per 10
// pixels) for the features, fine grain on top that only full resolution sees.
QImage grainyScene(QSize size, unsigned seed)
{
    cv::theRNG().state = seed;
    cv::Mat coarse(size.height() / 10, size.width() / 10, CV_8UC3);
    cv::randu(coarse, 0, 200);
    cv::GaussianBlur(coarse, coarse, cv::Size(0, 0), 1.5);
    cv::Mat scene;
    cv::resize(coarse, scene, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(scene.size(), CV_8UC1);
    cv::randu(grain, 0, 120);
    cv::GaussianBlur(grain, grain, cv::Size(0, 0), 0.7);
    cv::Mat grain3;
    cv::merge(std::vector<cv::Mat>{grain, grain, grain}, grain3);
    scene += grain3;
    QImage image(scene.cols, scene.rows, QImage::Format_RGB32);
    writeBgrMat(scene, image);
    return image;
}

// 24 megapixels.
QImage largeScene(unsigned seed)
{
    return grainyScene(QSize(6000, 4000), seed);
}

} // namespace

Q_DECLARE_METATYPE(AlignmentFailure)

class AlignmentQualityTest : public QObject {
    Q_OBJECT
private slots:
    void knownHomographyIsRecovered_data();
    void knownHomographyIsRecovered();
    void differentScenesAreRefused_data();
    void differentScenesAreRefused();
    void rawSkipsRefiningAndCheck();
    void largePhotoLandsAtItsOwnResolution();
    void fullResolutionGivesThePrecision_data();
    void fullResolutionGivesThePrecision();
};

void AlignmentQualityTest::knownHomographyIsRecovered_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<QSize>("viewSize");
    QTest::addColumn<double>("turn");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("tilt");
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("noise");
    QTest::addColumn<QString>("object");
    QTest::newRow("another size, 20 deg turn, 0.8 zoom")
        << "building.jpg" << QSize(700, 520) << 20.0 << 0.8 << 0.0 << 1.0 << 1.0 << "";
    QTest::newRow("exposure +5 %, noise, pasted object")
        << "graf1.png" << QSize(800, 640) << 6.0 << 0.95 << 0.0 << 1.05 << 3.0 << "baboon.jpg";
    QTest::newRow("mild perspective, 1.1 zoom")
        << "aero1.jpg" << QSize(560, 420) << -4.0 << 1.1 << 0.06 << 0.97 << 2.0 << "";
}

void AlignmentQualityTest::knownHomographyIsRecovered()
{
    QFETCH(QString, photo);
    QFETCH(QSize, viewSize);
    QFETCH(double, turn);
    QFETCH(double, zoom);
    QFETCH(double, tilt);
    QFETCH(double, gain);
    QFETCH(double, noise);
    QFETCH(QString, object);
    const QImage scene = ::photo(photo);
    REQUIRE_SAMPLE_PHOTO(!scene.isNull());
    const cv::Matx33d truth = viewToMain(scene.size(), viewSize, turn, zoom, tilt);
    AlignedView view;
    *view.image = makeView(scene, truth, viewSize, gain, noise, 5);
    const QImage main = object.isEmpty() ? scene : withObject(scene, ::photo(object), 0.08);

    FeatureCache cache;
    const Result result = align(view, main, cache, neverCancel);
    QVERIFY2(result.aligned, qPrintable(result.reason));
    QVERIFY(result.refined);
    QCOMPARE(result.failure, AlignmentFailure::None);
    // Textured views keep to the features: the grey levels are not tried.
    QCOMPARE(result.method, Method::Features);
    QCOMPARE(result.ms.direct, 0.0);
    const double error = meanCornerError(viewSize, result.homography, truth);
    const double rawError = meanCornerError(viewSize, result.rawHomography, truth);
    qInfo("corner error %.3f px (RANSAC alone %.3f px), %d of %d patches agree", error, rawError,
          result.agreeingPatches, result.patches);
    // RANSAC alone lands within a few tenths of a pixel; refining must at
    // least halve that, or reach the noise floor where RANSAC was lucky.
    QVERIFY2(error <= std::max(0.5 * rawError, 0.08),
             qPrintable(QString("corner error %1 px (RANSAC alone %2 px)").arg(error).arg(rawError)));
    QVERIFY(result.agreeingPatches >= 12);
}

void AlignmentQualityTest::differentScenesAreRefused_data()
{
    QTest::addColumn<QString>("mainPhoto");
    QTest::addColumn<QString>("viewPhoto");
    // Part of the main image kept in the view; empty: the other photo alone.
    QTest::addColumn<QRectF>("piece");
    QTest::addColumn<AlignmentFailure>("failure");
    // Features match on the shared piece and give a homography; only the
    // patches, spread over the whole overlap, can tell the scenes apart.
    QTest::newRow("facade corner inside an aerial view")
        << "building.jpg" << "aero1.jpg" << QRectF(0.05, 0.05, 0.17, 0.17) << AlignmentFailure::DifferentScene;
    QTest::newRow("graffiti corner inside the baboon")
        << "graf1.png" << "baboon.jpg" << QRectF(0.6, 0.55, 0.25, 0.25) << AlignmentFailure::DifferentScene;
    QTest::newRow("two streets sharing a strip")
        << "leuvenA.jpg" << "building.jpg" << QRectF(0.0, 0.3, 1.0, 0.11) << AlignmentFailure::DifferentScene;
    // Matches that agree on no model: refused before any patch is looked at.
    QTest::newRow("two aerial views of other places")
        << "aero1.jpg" << "aero3.jpg" << QRectF() << AlignmentFailure::NoHomography;
    QTest::newRow("graffiti and baboon") << "graf1.png" << "baboon.jpg" << QRectF() << AlignmentFailure::NoHomography;
    // Nothing to match at all.
    QTest::newRow("a blank wall") << "building.jpg" << "" << QRectF() << AlignmentFailure::TooFewMatches;
}

void AlignmentQualityTest::differentScenesAreRefused()
{
    QFETCH(QString, mainPhoto);
    QFETCH(QString, viewPhoto);
    QFETCH(QRectF, piece);
    QFETCH(AlignmentFailure, failure);
    const QImage main = photo(mainPhoto);
    const QImage another = viewPhoto.isEmpty() ? TestSupport::filledImage(640, 480, QColor(128, 120, 110))
                                               : photo(viewPhoto);
    REQUIRE_SAMPLE_PHOTO(!main.isNull() && !another.isNull());
    const QImage other = piece.isEmpty() ? another : aroundPiece(main, another, piece);
    AlignedView view;
    *view.image = other;
    FeatureCache cache;
    const Result result = align(view, main, cache, neverCancel);
    qInfo("%s (%d good matches, %d of %d patches agree, coverage %.2f, correlation %.2f)", qPrintable(result.reason),
          result.goodMatches, result.agreeingPatches, result.patches, result.coverage, result.correlation);
    QVERIFY(!result.aligned);
    QVERIFY(!result.reason.isEmpty());
    QCOMPARE(result.failure, failure);
    if (failure == AlignmentFailure::NoHomography) {
        // No model at all: the all-zero matrix collapses the outline.
        QCOMPARE(view.outline, std::vector<cv::Point2f>(4, cv::Point2f(0, 0)));
        return;
    }
    if (failure == AlignmentFailure::DifferentScene) {
        // Matching and the model were good enough: the patches refused it.
        QVERIFY(result.goodMatches >= minGoodMatches);
        QVERIFY(result.patches > 0);
        QVERIFY(!result.refined);
    }
    // Listed as if too few features had matched: pixels and rectangle as loaded.
    QCOMPARE(*view.image, other);
    QCOMPARE(view.outline, rectangleOutline(other));
}

void AlignmentQualityTest::rawSkipsRefiningAndCheck()
{
    const QImage main = photo("building.jpg");
    REQUIRE_SAMPLE_PHOTO(!main.isNull());
    const cv::Matx33d truth = viewToMain(main.size(), QSize(800, 560), 3.0, 1.0, 0.0);
    AlignedView view;
    *view.image = makeView(main, truth, QSize(800, 560), 1.0, 1.0, 9);
    FeatureCache cache;
    Options raw;
    raw.refine = false;
    const Result result = align(view, main, cache, neverCancel, {}, raw);
    QVERIFY(result.aligned);
    QVERIFY(!result.refined);
    QCOMPARE(result.patches, 0);
    QCOMPARE(cv::norm(result.homography, result.rawHomography, cv::NORM_INF), 0.0);
}

void AlignmentQualityTest::largePhotoLandsAtItsOwnResolution()
{
    // At the working resolution a pixel of this photo is a quarter of one:
    // the last rounds must run on the photo's own pixels.
    const QImage main = largeScene(7);
    const QSize viewSize(5200, 3500);
    const cv::Matx33d truth = viewToMain(main.size(), viewSize, 9.0, 1.07, 0.03);

    AlignmentOptions coarseOnly;
    coarseOnly.fullResolutionRounds = 0;
    double errors[2] = {0, 0};
    for (int fine = 0; fine < 2; ++fine) {
        AlignedView view;
        *view.image = makeView(main, truth, viewSize, 0.98, 2.0, 5);
        FeatureCache cache;
        const Result result = align(view, main, cache, neverCancel, {}, fine ? AlignmentOptions{} : coarseOnly);
        QVERIFY2(result.aligned, qPrintable(result.reason));
        errors[fine] = meanCornerError(viewSize, result.homography, truth);
    }
    qInfo("corner error %.3f px, %.3f px at the working resolution only", errors[1], errors[0]);
    QVERIFY2(errors[1] < 0.3, qPrintable(QString("corner error %1 px").arg(errors[1])));
    // The scene is one the working resolution alone does not settle.
    QVERIFY2(errors[0] > errors[1] + 0.1, qPrintable(QString("working resolution alone %1 px").arg(errors[0])));
}

void AlignmentQualityTest::fullResolutionGivesThePrecision_data()
{
    QTest::addColumn<int>("factor"); // full-resolution pixels a working pixel spans
    QTest::addColumn<double>("turn");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<double>("tilt");
    QTest::newRow("working pixels of 2 x 2") << 2 << 9.0 << 1.07 << 0.03;
    QTest::newRow("working pixels of 3 x 3") << 3 << -6.0 << 0.95 << 0.0;
    QTest::newRow("working pixels of 4 x 4") << 4 << 4.0 << 1.03 << -0.02;
}

// A photo larger than the working resolution is aligned to its own pixels:
// the corners land as close as the full-resolution rounds take them, closer
// than a working pixel can resolve.
void AlignmentQualityTest::fullResolutionGivesThePrecision()
{
    QFETCH(int, factor);
    QFETCH(double, turn);
    QFETCH(double, zoom);
    QFETCH(double, tilt);
    const QImage main = grainyScene(QSize(1500, 1000), 11);
    const QSize viewSize(1300, 860);
    const cv::Matx33d truth = viewToMain(main.size(), viewSize, turn, zoom, tilt);
    AlignmentOptions options;
    options.workingPixelBudget = 1500.0 * 1000.0 / (factor * factor);
    double errors[2] = {0, 0};
    for (int rounds : {0, options.fullResolutionRounds}) {
        AlignmentOptions run = options;
        run.fullResolutionRounds = rounds;
        AlignedView view;
        *view.image = makeView(main, truth, viewSize, 0.98, 2.0, 5);
        FeatureCache cache;
        const Result result = align(view, main, cache, neverCancel, {}, run);
        QVERIFY2(result.aligned, qPrintable(result.reason));
        errors[rounds > 0] = meanCornerError(viewSize, result.homography, truth);
    }
    qInfo("corner error %.3f px, %.3f px at the working resolution only", errors[1], errors[0]);
    QVERIFY2(errors[1] < 0.1, qPrintable(QString("corner error %1 px").arg(errors[1])));
    // The row asks for more than the working resolution gives.
    QVERIFY2(errors[0] > 0.3, qPrintable(QString("working resolution alone %1 px").arg(errors[0])));
}

TANDREL_TEST(AlignmentQualityTest)
#include "AlignmentQualityTest.moc"
