#include "TestRegistry.h"

#include "engine/replacement/ParallaxCache.h"
#include "engine/replacement/ParallaxCorrection.h"
#include "engine/replacement/ReplacementEngine.h"

#include <QTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// A band-limited texture: a sum of plane waves, so that a shift by any
// fraction of a pixel is exact.
class Waves {
public:
    Waves(unsigned seed, double contrast, double shortest, double longest)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> angle(0, 2 * M_PI), wavelength(shortest, longest), phase(0, 2 * M_PI);
        constexpr int count = 40;
        // Each wave's variance is amplitude² / 2.
        const double amplitude = contrast * std::sqrt(2.0 / count);
        for (int i = 0; i < count; ++i) {
            const double a = angle(random), k = 2 * M_PI / wavelength(random);
            waves.push_back({ k * std::cos(a), k * std::sin(a), phase(random), amplitude });
        }
    }
    double at(double x, double y) const
    {
        double sum = 0;
        for (const Wave& w : waves)
            sum += w.amplitude * std::cos(w.kx * x + w.ky * y + w.phase);
        return sum;
    }

private:
    struct Wave {
        double kx, ky, phase, amplitude;
    };
    std::vector<Wave> waves;
};

QRgb word(const double (&colour)[3], double level, std::normal_distribution<double>& noise, std::mt19937& random)
{
    int channel[3];
    for (int c = 0; c < 3; ++c)
        channel[c] = std::clamp(int(std::lround(colour[c] + level + noise(random))), 0, 255);
    return qRgb(channel[0], channel[1], channel[2]);
}

// A ground, and a disc standing closer to the camera: each shot sees the
// disc moved by its own shift, which no homography of the ground explains.
// The main shot has a flat-coloured passer-by on the disc.
struct DepthScene {
    static constexpr int width = 320, height = 256, discRadius = 90;
    static constexpr double noise = 1.0;
    QPointF centre { 160, 128 };
    QSizeF passerAxes { 20, 28 };
    QImage main, truth;
    std::vector<QImage> views;
    // CV_8UC1: the passer-by (at least half covering).
    cv::Mat passer;

    explicit DepthScene(const std::vector<QPointF>& discShifts)
    {
        const Waves ground(1, 3.0, 5, 16), disc(2, 3.0, 5, 16);
        const double groundColour[3] = { 118, 128, 104 }, discColour[3] = { 150, 122, 96 };
        auto shoot = [&](QPointF shift, unsigned seed) {
            std::mt19937 random(seed);
            std::normal_distribution<double> grain(0, noise);
            QImage image(width, height, QImage::Format_RGB32);
            for (int y = 0; y < height; ++y) {
                auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
                for (int x = 0; x < width; ++x) {
                    const double dx = x - centre.x() - shift.x(), dy = y - centre.y() - shift.y();
                    row[x] = std::hypot(dx, dy) < discRadius ? word(discColour, disc.at(dx, dy), grain, random)
                                                             : word(groundColour, ground.at(x, y), grain, random);
                }
            }
            return image;
        };
        truth = shoot(QPointF(0, 0), 100);
        for (size_t i = 0; i < discShifts.size(); ++i)
            views.push_back(shoot(discShifts[i], 101 + unsigned(i)));

        // The passer-by, its edge antialiased (4 x 4 samples a pixel).
        main = truth.copy();
        passer = cv::Mat::zeros(height, width, CV_8UC1);
        const int passerColour[3] = { 210, 60, 170 };
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                int inside = 0;
                for (int sy = 0; sy < 4; ++sy) {
                    for (int sx = 0; sx < 4; ++sx) {
                        const double u = (x + (sx + 0.5) / 4 - 0.5 - centre.x()) / passerAxes.width();
                        const double v = (y + (sy + 0.5) / 4 - 0.5 - centre.y()) / passerAxes.height();
                        inside += u * u + v * v <= 1;
                    }
                }
                if (inside == 0)
                    continue;
                const double a = inside / 16.0;
                const QRgb t = truth.pixel(x, y);
                const int was[3] = { qRed(t), qGreen(t), qBlue(t) };
                int mixed[3];
                for (int c = 0; c < 3; ++c)
                    mixed[c] = int(std::lround((1 - a) * was[c] + a * passerColour[c]));
                main.setPixel(x, y, qRgb(mixed[0], mixed[1], mixed[2]));
                passer.at<uchar>(y, x) = a >= 0.5 ? 255 : 0;
            }
        }
    }
};

std::vector<cv::Point2f> whole(const QImage& image)
{
    const float w = float(image.width()), h = float(image.height());
    return { { 0, 0 }, { w, 0 }, { w, h }, { 0, h } };
}

enum class Path {
    Window, // the automatic tool: regions of main against one view, one patch
    RemoveAll, // every object at once, from the consensus of the views
};

// The scene cleaned as the path does it, the correction set by options.
QImage cleaned(const DepthScene& scene, Path path, const ParallaxCorrection::Options& options)
{
    ReplacementEngine engine;
    engine.setParallaxOptions(options);
    std::vector<std::unique_ptr<SceneView>> views;
    for (const QImage& view : scene.views)
        views.push_back(SceneView::inMemory(&view, whole(view)));
    engine.setViews(std::move(views));
    QImage result = scene.main.copy();
    if (path == Path::Window) {
        const QImage& view = scene.views.front();
        const QPolygon outline(QRect(view.rect()), true);
        const QList<JudgedRegion> regions = engine.findRegions(scene.main, view, outline, ColorThreshold());
        for (const JudgedRegion& region : regions) {
            if (region.outline.containsPoint(scene.centre.toPoint(), Qt::OddEvenFill))
                engine.patchFor(scene.main, view, outline, region, regions, ColorThreshold()).apply(&result);
        }
    } else {
        for (const ReplacementPatch& patch : engine.planRemoval(scene.main, ColorThreshold()).patches)
            patch.apply(&result);
    }
    return result;
}

// Mean absolute error against the truth (levels, all channels) over the
// passer-by and over a band along its border, where a source that lies
// off shows its edges twice.
struct Errors {
    double object = 0;
    double band = 0;
};

constexpr int bandHalfWidth = 6;

Errors errorsOf(const DepthScene& scene, const QImage& result)
{
    cv::Mat grown, shrunk;
    const cv::Mat round
        = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * bandHalfWidth + 1, 2 * bandHalfWidth + 1));
    cv::dilate(scene.passer, grown, round);
    cv::erode(scene.passer, shrunk, round);
    double object = 0, band = 0;
    qint64 objectCount = 0, bandCount = 0;
    for (int y = 0; y < result.height(); ++y) {
        for (int x = 0; x < result.width(); ++x) {
            const QRgb r = result.pixel(x, y), t = scene.truth.pixel(x, y);
            const double error
                = (std::abs(qRed(r) - qRed(t)) + std::abs(qGreen(r) - qGreen(t)) + std::abs(qBlue(r) - qBlue(t)))
                / 3.0;
            if (scene.passer.at<uchar>(y, x)) {
                object += error;
                ++objectCount;
            }
            if (grown.at<uchar>(y, x) && !shrunk.at<uchar>(y, x)) {
                band += error;
                ++bandCount;
            }
        }
    }
    return { object / double(std::max<qint64>(objectCount, 1)), band / double(std::max<qint64>(bandCount, 1)) };
}

ParallaxCorrection::Options switchedOff()
{
    ParallaxCorrection::Options options;
    options.enabled = false;
    return options;
}

// A tile of strong texture, the view showing it moved by shift, with a
// region (a disc) in the middle.
struct ShiftedTile {
    static constexpr int size = 200, regionRadius = 30;
    QImage main, view;
    cv::Mat region, covered, ignored;
    cv::Point2f other; // the centre of another region on the ring

    ShiftedTile(QPointF shift, QPointF otherShift)
    {
        const Waves texture(7, 20.0, 4, 14), layer(8, 20.0, 4, 14);
        const double grey[3] = { 128, 128, 128 };
        std::mt19937 random(5);
        std::normal_distribution<double> grain(0, 1.0);
        other = cv::Point2f(size / 2 + regionRadius + 12, size / 2);
        const double otherRadius = 14;
        main = QImage(size, size, QImage::Format_RGB32);
        view = QImage(size, size, QImage::Format_RGB32);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Another object, closer still, moved by otherShift.
                const bool mainOther = std::hypot(x - other.x, y - other.y) < otherRadius;
                const bool viewOther
                    = std::hypot(x - other.x - otherShift.x(), y - other.y - otherShift.y()) < otherRadius;
                main.setPixel(x, y, word(grey, mainOther ? layer.at(x, y) : texture.at(x, y), grain, random));
                view.setPixel(x, y,
                              word(grey,
                                   viewOther ? layer.at(x - otherShift.x(), y - otherShift.y())
                                             : texture.at(x - shift.x(), y - shift.y()),
                                   grain, random));
            }
        }
        region = cv::Mat::zeros(size, size, CV_8UC1);
        cv::circle(region, cv::Point(size / 2, size / 2), regionRadius, cv::Scalar(255), cv::FILLED);
        covered = cv::Mat(size, size, CV_8UC1, cv::Scalar(255));
        ignored = cv::Mat::zeros(size, size, CV_8UC1);
        cv::circle(ignored, cv::Point(other), int(otherRadius) + 6, cv::Scalar(255), cv::FILLED);
    }
};

// The scenery a flat tile shows.
enum class Scenery {
    BusySurface,
    RepeatingPattern, // a grid of six-pixel squares, which matches itself one period off
};

// Main and view of one flat scene (no shift), each with its own sensor
// noise, and a region in the middle.
struct FlatTile {
    static constexpr int size = 200, regionRadius = 30;
    QImage main, view;
    cv::Mat region, covered;

    explicit FlatTile(Scenery scenery)
    {
        const Waves busy(11, 20.0, 4, 14);
        auto level = [&](int x, int y) {
            return scenery == Scenery::RepeatingPattern
                ? 25 * std::cos(2 * M_PI * x / 6) * std::cos(2 * M_PI * y / 6)
                : busy.at(x, y);
        };
        const double grey[3] = { 128, 128, 128 };
        std::normal_distribution<double> grain(0, 1.5);
        std::mt19937 mainRandom(21), viewRandom(22);
        main = QImage(size, size, QImage::Format_RGB32);
        view = QImage(size, size, QImage::Format_RGB32);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                main.setPixel(x, y, word(grey, level(x, y), grain, mainRandom));
                view.setPixel(x, y, word(grey, level(x, y), grain, viewRandom));
            }
        }
        region = cv::Mat::zeros(size, size, CV_8UC1);
        cv::circle(region, cv::Point(size / 2, size / 2), regionRadius, cv::Scalar(255), cv::FILLED);
        covered = cv::Mat(size, size, CV_8UC1, cv::Scalar(255));
    }
};

} // namespace

Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Scenery)

// Where the scene steps in depth, the views are moved onto the main photo
// by what the ring around each region shows, before their pixels are taken.
class ParallaxCorrectionTest : public QObject {
    Q_OBJECT

private slots:
    // The ring's displacement is found to a tenth of a pixel, past another
    // region on the ring that moves otherwise.
    void measuresAKnownShift_data()
    {
        QTest::addColumn<QPointF>("shift");
        QTest::newRow("none") << QPointF(0, 0);
        QTest::newRow("three tenths") << QPointF(0.3, 0);
        QTest::newRow("a pixel and a quarter, half a pixel up") << QPointF(1.25, -0.5);
        QTest::newRow("diagonal, 4.2 px") << QPointF(-3.6, 2.2);
        QTest::newRow("diagonal, 8.2 px") << QPointF(6.4, 5.1);
    }

    void measuresAKnownShift()
    {
        QFETCH(QPointF, shift);
        const ShiftedTile tile(shift, QPointF(-6, 3));
        const ParallaxCorrection correction;
        const ParallaxCorrection::Measurement measured
            = correction.measure(tile.main, tile.view, tile.covered, tile.region, tile.ignored);
        QVERIFY2(measured.anchors.size() >= 8, qPrintable(QString("%1 anchors").arg(measured.anchors.size())));
        double worst = 0;
        for (const ParallaxCorrection::Anchor& anchor : measured.anchors)
            worst = std::max(worst, std::hypot(anchor.shift.x - shift.x(), anchor.shift.y - shift.y()));
        QVERIFY2(worst <= 0.1, qPrintable(QString("an anchor off by %1 px").arg(worst)));

        QImage view = tile.view.copy();
        cv::Mat covered = tile.covered.clone();
        const bool moved = correction.correct(tile.main, tile.region, tile.ignored, &view, &covered);
        QCOMPARE(moved, shift != QPointF(0, 0));
        if (!moved) {
            QCOMPARE(view, tile.view);
            QCOMPARE(cv::countNonZero(covered != tile.covered), 0);
        }
    }

    // Photographs of a flat scene differ by their noise, never by a shift,
    // even where a pattern repeats: the view is left exactly as it is.
    void leavesAFlatSceneAlone_data()
    {
        QTest::addColumn<Scenery>("scenery");
        QTest::newRow("a busy surface") << Scenery::BusySurface;
        QTest::newRow("a repeating pattern") << Scenery::RepeatingPattern;
    }

    void leavesAFlatSceneAlone()
    {
        QFETCH(Scenery, scenery);
        const FlatTile tile(scenery);
        const ParallaxCorrection correction;
        const ParallaxCorrection::Measurement measured
            = correction.measure(tile.main, tile.view, tile.covered, tile.region, cv::Mat());
        QVERIFY2(measured.surest < correction.options().leastShift,
                 qPrintable(QString("surely moved by %1 px").arg(measured.surest)));
        QImage view = tile.view.copy();
        cv::Mat covered = tile.covered.clone();
        QVERIFY(!correction.correct(tile.main, tile.region, cv::Mat(), &view, &covered));
        QCOMPARE(view, tile.view);
    }

    // Between cells of the ring that disagree the field runs smoothly and
    // stays between them; at each cell it is the cell's shift.
    void fieldRunsBetweenTheRing()
    {
        const ParallaxCorrection correction;
        const int cell = correction.options().cellSize;
        const cv::Size size(10 * cell, 10 * cell);
        ParallaxCorrection::Measurement measured;
        // The ring's left half moved 4 px right, its right half not at all;
        // one anchor a cell.
        for (int k = 0; k < 12; ++k) {
            const double a = 2 * M_PI * k / 12;
            ParallaxCorrection::Anchor anchor;
            anchor.at = cv::Point2f(float(5 * cell + 3.5 * cell * std::cos(a)),
                                    float(5 * cell + 3.5 * cell * std::sin(a)));
            anchor.shift = std::cos(a) < 0 ? cv::Point2f(4, 0) : cv::Point2f(0, 0);
            measured.anchors.push_back(anchor);
        }
        const cv::Mat field = correction.field(measured, size);
        QCOMPARE(field.size(), size);
        QCOMPARE(field.type(), CV_32FC2);
        for (const ParallaxCorrection::Anchor& anchor : measured.anchors) {
            // The centre of the anchor's cell.
            const cv::Point2f at = field.at<cv::Point2f>(int(anchor.at.y) / cell * cell + cell / 2,
                                                         int(anchor.at.x) / cell * cell + cell / 2);
            QVERIFY2(std::hypot(at.x - anchor.shift.x, at.y - anchor.shift.y) < 1e-4,
                     qPrintable(QString("%1, %2 at an anchor of %3").arg(at.x).arg(at.y).arg(anchor.shift.x)));
        }
        double steepest = 0, lowest = 1e9, highest = -1e9;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                const cv::Point2f v = field.at<cv::Point2f>(y, x);
                lowest = std::min(lowest, double(std::min(v.x, v.y)));
                highest = std::max(highest, double(std::max(v.x, v.y)));
                if (x > 0)
                    steepest = std::max(steepest, double(std::abs(v.x - field.at<cv::Point2f>(y, x - 1).x)));
            }
        }
        QVERIFY2(lowest >= -1e-3 && highest <= 4 + 1e-3, qPrintable(QString("%1 .. %2").arg(lowest).arg(highest)));
        // The step from one side to the other spreads over cells, not pixels.
        QVERIFY2(steepest < 4.0 / cell * 1.5, qPrintable(QString("%1 px per pixel").arg(steepest)));
        const cv::Point2f middle = field.at<cv::Point2f>(5 * cell, 5 * cell);
        QVERIFY2(std::abs(middle.x - 2) < 0.3 && std::abs(middle.y) < 1e-3,
                 qPrintable(QString("%1, %2 in the middle").arg(middle.x).arg(middle.y)));
    }

    // A passer-by on an object closer than the ground: the views see the
    // object moved. The patch takes the object's texture where the main
    // photo has it, so the replaced pixels and the band along their border
    // come out as on a flat scene; with no step the result is exactly the
    // uncorrected one.
    void restoresAcrossADepthStep_data()
    {
        QTest::addColumn<Path>("path");
        QTest::addColumn<QPointF>("step");
        const struct {
            const char* name;
            QPointF step;
        } steps[] = { { "no step", { 0, 0 } }, { "3 px", { 3, 0 } }, { "5 px", { 3, -4 } }, { "8 px", { 0, 8 } } };
        for (const auto& s : steps) {
            QTest::newRow(qPrintable(QString("one view, the window's patch: %1").arg(s.name)))
                << Path::Window << s.step;
            QTest::newRow(qPrintable(QString("two views, removing all: %1").arg(s.name))) << Path::RemoveAll << s.step;
        }
    }

    void restoresAcrossADepthStep()
    {
        QFETCH(Path, path);
        QFETCH(QPointF, step);
        // A second view sees the object moved across the first one's step.
        auto shifts = [&](QPointF s) {
            std::vector<QPointF> list { s };
            if (path == Path::RemoveAll)
                list.push_back(QPointF(-0.7 * s.y(), 0.7 * s.x()));
            return list;
        };
        const DepthScene scene(shifts(step));
        const QImage corrected = cleaned(scene, path, ParallaxCorrection::Options());
        const QImage uncorrected = cleaned(scene, path, switchedOff());
        if (step == QPointF(0, 0)) {
            QCOMPARE(corrected, uncorrected);
            return;
        }
        const DepthScene flat(shifts(QPointF(0, 0)));
        const Errors onFlat = errorsOf(flat, cleaned(flat, path, ParallaxCorrection::Options()));
        const Errors withStep = errorsOf(scene, corrected);
        const Errors ignoringStep = errorsOf(scene, uncorrected);
        const QString figures = QString("object %1 / band %2 (flat %3 / %4, uncorrected %5 / %6)")
                                    .arg(withStep.object)
                                    .arg(withStep.band)
                                    .arg(onFlat.object)
                                    .arg(onFlat.band)
                                    .arg(ignoringStep.object)
                                    .arg(ignoringStep.band);
        // The scene shows the fault when it is not corrected.
        QVERIFY2(ignoringStep.object > onFlat.object + 0.75, qPrintable(figures));
        QVERIFY2(withStep.object <= onFlat.object + 0.25, qPrintable(figures));
        QVERIFY2(withStep.band <= onFlat.band + 0.25, qPrintable(figures));
    }
    // Judging a region measures the parallax of its views; making its patch
    // (and the window's click after its preview) takes the measurement
    // kept, and gives exactly the patch a fresh measurement gives.
    void keptMeasurementEqualsAFreshOne_data()
    {
        QTest::addColumn<int>("viewCount");
        QTest::newRow("one view: preview, then click") << 1;
        QTest::newRow("three views: judged, then patched") << 3;
    }
    void keptMeasurementEqualsAFreshOne()
    {
        QFETCH(int, viewCount);
        const QPointF step(3, -4);
        std::vector<QPointF> shifts { step, QPointF(-0.7 * step.y(), 0.7 * step.x()), QPointF(2, 3) };
        shifts.resize(size_t(viewCount));
        const DepthScene scene(shifts);
        auto engineOverScene = [&](ReplacementEngine& engine) {
            std::vector<std::unique_ptr<SceneView>> views;
            for (const QImage& view : scene.views)
                views.push_back(SceneView::inMemory(&view, whole(view)));
            engine.setViews(std::move(views));
        };
        const QImage& selected = scene.views.front();
        const QPolygon outline(QRect(selected.rect()), true);
        ReplacementEngine kept, fresh;
        engineOverScene(kept);
        engineOverScene(fresh);
        const QList<JudgedRegion> regions = kept.findRegions(scene.main, selected, outline, ColorThreshold());
        QCOMPARE(fresh.findRegions(scene.main, selected, outline, ColorThreshold()).size(), regions.size());
        int patches = 0;
        for (const JudgedRegion& region : regions) {
            if (region.verdict != RegionVerdict::MainObject)
                continue;
            ReplacementPatch patch;
            for (int look = 0; look < 2; ++look)
                patch = kept.patchFor(scene.main, selected, outline, region, regions, ColorThreshold());
            // Dropping what was measured.
            fresh.setParallaxOptions(ParallaxCorrection::Options());
            const ReplacementPatch expected
                = fresh.patchFor(scene.main, selected, outline, region, regions, ColorThreshold());
            QVERIFY(!expected.isEmpty());
            QCOMPARE(patch.rect, expected.rect);
            QCOMPARE(patch.pixels, expected.pixels);
            QCOMPARE(cv::countNonZero(patch.mask != expected.mask), 0);
            ++patches;
        }
        QVERIFY(patches > 0);
        QVERIFY(kept.parallaxMeasurements().reused() > 0);
        QVERIFY(kept.parallaxMeasurements().measured() > 0);
    }

    // A kept measurement serves only the tiles it was made on.
    void cacheServesOnlyTheSameTiles()
    {
        const DepthScene scene({ QPointF(3, -4) });
        const QRect box(40, 20, 240, 216);
        const QImage main = scene.main.copy(box);
        cv::Mat region = cv::Mat::zeros(box.height(), box.width(), CV_8UC1);
        cv::ellipse(region, cv::Point(120, 108), cv::Size(22, 30), 0, 0, 360, cv::Scalar(255), -1);
        const cv::Mat ignored;
        const QPolygon key(QRect(100, 70, 40, 60));
        const ParallaxCorrection correction;
        ParallaxCache cache;
        auto corrected = [&](const QImage& viewTile, bool useCache) {
            std::pair<QImage, cv::Mat> result { viewTile.copy(),
                                                cv::Mat(box.height(), box.width(), CV_8UC1, cv::Scalar(255)) };
            if (useCache)
                cache.correct(correction, 0, key, main, region, ignored, &result.first, &result.second);
            else
                correction.correct(main, region, ignored, &result.first, &result.second);
            return result;
        };
        const QImage view = scene.views.front().copy(box);
        const auto first = corrected(view, true);
        const auto again = corrected(view, true);
        const auto expected = corrected(view, false);
        QVERIFY(first.first != view);
        QCOMPARE(cache.measured(), 1);
        QCOMPARE(cache.reused(), 1);
        QCOMPARE(again.first, expected.first);
        QCOMPARE(cv::countNonZero(again.second != expected.second), 0);

        // The same region of another view tile is measured anew.
        const QImage flat = scene.main.copy(box);
        const auto other = corrected(flat, true);
        QCOMPARE(cache.measured(), 2);
        QCOMPARE(other.first, corrected(flat, false).first);
    }
};

TANDREL_TEST(ParallaxCorrectionTest)
#include "ParallaxCorrectionTest.moc"
