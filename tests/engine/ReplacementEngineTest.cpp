#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/alignment/ToneMatch.h"
#include "engine/replacement/ReplacementEngine.h"
#include "engine/replacement/ViewAgreement.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int Width = 320;

// Where a passer-by stands in a shot, and which one (a disc of another photo),
// its edge fading over fade pixels (0: sharp).
struct Passerby {
    QPoint centre;
    int radius = 18;
    int look = 0;
    double fade = 0;
};
using Passersby = QVector<Passerby>;

QImage photo(const QString& name, int width)
{
    const QString path = TestSupport::samplePhoto(name);
    const QImage image = path.isEmpty() ? QImage() : QImage(path);
    if (image.isNull())
        return {};
    return image.scaledToWidth(width, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
}

// The scene shot with these passers-by in front of it.
QImage shot(const QImage& background, const Passersby& passersby)
{
    static const QImage looks[] = { photo("baboon.jpg", 200), photo("fruits.jpg", 200) };
    QImage image = background.copy();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Passerby& p : passersby) {
        const QImage& look = looks[p.look % 2];
        if (p.fade > 0) {
            // The look's pixels blended in over a ramp across the edge.
            const int reach = p.radius + int(std::ceil(p.fade / 2));
            const QPoint from(look.width() / 3 + 20 * p.look, look.height() / 3);
            for (int y = -reach; y <= reach; ++y) {
                for (int x = -reach; x <= reach; ++x) {
                    const QPoint at = p.centre + QPoint(x, y);
                    if (!image.rect().contains(at))
                        continue;
                    const double alpha = std::clamp((p.radius + p.fade / 2 - std::hypot(x, y)) / p.fade, 0.0, 1.0);
                    const QRgb a = image.pixel(at), b = look.pixel(from + QPoint(x + reach, y + reach));
                    auto mix = [alpha](int u, int v) { return int(std::lround(u * (1 - alpha) + v * alpha)); };
                    image.setPixel(at, qRgb(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b))));
                }
            }
            continue;
        }
        QPainterPath disc;
        disc.addEllipse(QPointF(p.centre), p.radius, p.radius);
        painter.setClipPath(disc);
        painter.drawImage(QRect(p.centre - QPoint(p.radius, p.radius), QSize(2 * p.radius, 2 * p.radius)), look,
                          QRect(look.width() / 3 + 20 * p.look, look.height() / 3, 2 * p.radius, 2 * p.radius));
    }
    return image;
}

std::vector<cv::Point2f> whole(const QImage& image)
{
    const float w = float(image.width()), h = float(image.height());
    return { { 0, 0 }, { w, 0 }, { w, h }, { 0, h } };
}

const JudgedRegion* regionAt(const QList<JudgedRegion>& regions, const QPoint& p)
{
    for (const JudgedRegion& region : regions) {
        if (region.outline.containsPoint(p, Qt::OddEvenFill))
            return &region;
    }
    return nullptr;
}

} // namespace

Q_DECLARE_METATYPE(Passersby)
Q_DECLARE_METATYPE(RegionVerdict)

// The replacement engine decides which pixels are replaced and from what;
// the automatic tool, remove-all and tandrel-clean all ask it.
class ReplacementEngineTest : public QObject {
    Q_OBJECT

    QImage background;
    std::vector<QImage> shots;
    ReplacementEngine engine;

    void setScene(const std::vector<Passersby>& viewPassersby)
    {
        shots.clear();
        for (const Passersby& p : viewPassersby)
            shots.push_back(shot(background, p));
        std::vector<std::unique_ptr<SceneView>> views;
        for (const QImage& image : shots)
            views.push_back(SceneView::inMemory(&image, whole(image)));
        engine.setViews(std::move(views));
    }

private slots:
    void initTestCase()
    {
        background = photo("building.jpg", Width);
        REQUIRE_SAMPLE_PHOTO(!background.isNull());
    }

    void judgesEachRegion_data()
    {
        QTest::addColumn<Passersby>("inMain");
        QTest::addColumn<QVector<Passersby>>("inViews");
        QTest::addColumn<int>("selected");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<RegionVerdict>("verdict");
        QTest::addColumn<bool>("selectedHoldsObject");

        const QPoint a(100, 90), b(220, 120);
        const Passersby none;
        QTest::newRow("one view: the main photo's object")
            << Passersby { { a } } << QVector<Passersby> { none } << 0 << a << RegionVerdict::MainObject << false;
        QTest::newRow("one view: the view's own object")
            << none << QVector<Passersby> { Passersby { { b } } } << 0 << b << RegionVerdict::ViewsOwn << false;
        QTest::newRow("two views: the main photo's object")
            << Passersby { { a } } << QVector<Passersby> { none, none } << 0 << a << RegionVerdict::MainObject << false;
        QTest::newRow("two views: the selected view's own object")
            << none << QVector<Passersby> { Passersby { { b } }, none } << 0 << b << RegionVerdict::ViewsOwn << false;
        // The main photo and the other view agree, the selected view stands
        // alone: its own object, whatever its border seems to say.
        QTest::newRow("two views: the selected view's own object with a fading edge")
            << none << QVector<Passersby> { Passersby { { b, 34, 0, 24 } }, none } << 0 << b << RegionVerdict::ViewsOwn
            << false;
        QTest::newRow("main and the other view share an object")
            << Passersby { { a } } << QVector<Passersby> { Passersby { { a } }, none } << 1 << a
            << RegionVerdict::MainObject << false;
        QTest::newRow("four views: main's object where the selected view has its own")
            << Passersby { { a } } << QVector<Passersby> { none, Passersby { { a + QPoint(8, 4), 18, 1 } }, none, none }
            << 1 << a << RegionVerdict::MainObject << true;
        QTest::newRow("four views: the selected view's own object")
            << none << QVector<Passersby> { none, none, Passersby { { b } }, none } << 2 << b << RegionVerdict::ViewsOwn
            << false;
        // Two views show the same passer-by, two the background: neither pair
        // outweighs the other, and the main photo, agreeing with the second,
        // tells that the object is the views'.
        QTest::newRow("four views: two share an object, two show the background")
            << none << QVector<Passersby> { Passersby { { b } }, Passersby { { b } }, none, none } << 0 << b
            << RegionVerdict::ViewsOwn << false;
    }

    void judgesEachRegion()
    {
        QFETCH(Passersby, inMain);
        QFETCH(QVector<Passersby>, inViews);
        QFETCH(int, selected);
        QFETCH(QPoint, at);
        QFETCH(RegionVerdict, verdict);
        QFETCH(bool, selectedHoldsObject);
        const QImage main = shot(background, inMain);
        setScene(std::vector<Passersby>(inViews.begin(), inViews.end()));
        const QImage& view = shots[size_t(selected)];
        const QPolygon outline(QRect(view.rect()), true);
        const QList<JudgedRegion> regions = engine.findRegions(main, view, outline, ColorThreshold());
        const JudgedRegion* region = regionAt(regions, at);
        QVERIFY(region);
        QCOMPARE(region->verdict, verdict);
        QCOMPARE(region->selectedHoldsObject, selectedHoldsObject);
        if (selectedHoldsObject) {
            // The pixels come from the views that show the background there.
            QVERIFY(std::find(region->sources.begin(), region->sources.end(), selected) == region->sources.end());
            const ReplacementPatch patch = engine.patchFor(main, view, outline, *region, regions, ColorThreshold());
            QImage result = main;
            patch.apply(&result);
            const QImage truth = background;
            double error = 0;
            int count = 0;
            for (int y = at.y() - 12; y <= at.y() + 12; ++y) {
                for (int x = at.x() - 12; x <= at.x() + 12; ++x, ++count)
                    error += std::abs(qGreen(result.pixel(x, y)) - qGreen(truth.pixel(x, y)));
            }
            QVERIFY2(error / count < 6, qPrintable(QString::number(error / count)));
        }
    }

    // Two photographs are compared over a region only where both show at
    // least half of it, and agree while fewer than a quarter of the pixels
    // both show differ; rows stand on either side of each limit.
    void viewsAgreeByShareOfThePixels_data()
    {
        QTest::addColumn<int>("shown"); // of the region's 200 pixels, by the second photograph
        QTest::addColumn<int>("differing"); // of those shown
        QTest::addColumn<bool>("comparable");
        QTest::addColumn<bool>("agree");
        QTest::newRow("all shown, 24 % differ") << 200 << 48 << true << true;
        QTest::newRow("all shown, a quarter differs") << 200 << 50 << true << false;
        QTest::newRow("all shown, 26 % differ") << 200 << 52 << true << false;
        QTest::newRow("51 % shown, none differ") << 102 << 0 << true << true;
        QTest::newRow("half shown, none differ") << 100 << 0 << true << true;
        QTest::newRow("49 % shown, none differ") << 98 << 0 << false << false;
        // The share is of the pixels both show, not of the region.
        QTest::newRow("51 % shown, 24 % of those differ") << 102 << 24 << true << true;
        QTest::newRow("51 % shown, 26 % of those differ") << 102 << 27 << true << false;
    }

    void viewsAgreeByShareOfThePixels()
    {
        QFETCH(int, shown);
        QFETCH(int, differing);
        QFETCH(bool, comparable);
        QFETCH(bool, agree);
        const int w = 20, h = 10;
        const QImage a = TestSupport::filledImage(w, h, QColor(100, 110, 120));
        // The region is a frame inside a larger tile: pixels outside it count for nothing.
        QImage wideA = TestSupport::filledImage(w, 2 * h, QColor(0, 0, 0));
        QImage wideB = wideA;
        cv::Mat wideCover = cv::Mat::zeros(2 * h, w, CV_8UC1);
        cv::Mat region = cv::Mat::zeros(2 * h, w, CV_8UC1);
        region(cv::Rect(0, 0, w, h)).setTo(255);
        for (int i = 0; i < w * h; ++i) {
            const int x = i % w, y = i / w;
            wideA.setPixel(x, y, a.pixel(x, y));
            wideB.setPixel(x, y, i < differing ? qRgb(200, 30, 60) : a.pixel(x, y));
            wideCover.at<uchar>(y, x) = i < shown ? 255 : 0;
        }
        // Below the region: shown by both and all different.
        for (int y = h; y < 2 * h; ++y) {
            for (int x = 0; x < w; ++x) {
                wideB.setPixel(x, y, qRgb(255, 255, 255));
                wideCover.at<uchar>(y, x) = 255;
            }
        }
        const ViewAgreement::Comparison both
            = ViewAgreement::compare(wideA, nullptr, wideB, &wideCover, region, ColorThreshold());
        QCOMPARE(both.comparable, comparable);
        QCOMPARE(both.agree, agree);
        // Either way round.
        const ViewAgreement::Comparison swapped
            = ViewAgreement::compare(wideB, &wideCover, wideA, nullptr, region, ColorThreshold());
        QCOMPARE(swapped.comparable, comparable);
        QCOMPARE(swapped.agree, agree);
    }

    // A view shot brighter burns out highlights the main photo kept (a
    // bright sky); brought back to the main photo's exposure they read flat
    // and differ from its texture. No photograph shows an object there, so
    // nothing is outlined as one, while real passers-by in that sky still are.
    void burntHighlightsOfABrighterViewAreNoObject_data()
    {
        QTest::addColumn<double>("gain"); // of the selected view
        QTest::addColumn<int>("otherViews"); // at the main photo's exposure
        QTest::addColumn<Passersby>("inMain");
        QTest::addColumn<Passersby>("inSelected");
        QTest::addColumn<RegionVerdict>("verdictAtPasserby");
        QTest::addColumn<int>("jpegQuality"); // of the selected view as saved by its camera; 0: not compressed
        const Passerby inSky { { 120, 50 }, 18, 0 };
        const Passersby none;
        QTest::newRow("one view 10 % brighter") << 1.1 << 0 << none << none << RegionVerdict::Agreeing << 0;
        QTest::newRow("one view 25 % brighter") << 1.25 << 0 << none << none << RegionVerdict::Agreeing << 0;
        QTest::newRow("the selected of three views 10 % brighter")
            << 1.1 << 2 << none << none << RegionVerdict::Agreeing << 0;
        QTest::newRow("main's passer-by in the sky") << 1.1 << 0 << Passersby { inSky } << none
                                                     << RegionVerdict::MainObject << 0;
        QTest::newRow("the brighter view's own passer-by in the sky")
            << 1.1 << 0 << none << Passersby { inSky } << RegionVerdict::ViewsOwn << 0;
        // JPEG's blocks blur the burnt-out sky's edge a few levels under the top.
        QTest::newRow("one view 10 % brighter, JPEG") << 1.1 << 0 << none << none << RegionVerdict::Agreeing << 90;
    }

    void burntHighlightsOfABrighterViewAreNoObject()
    {
        QFETCH(double, gain);
        QFETCH(int, otherViews);
        QFETCH(Passersby, inMain);
        QFETCH(Passersby, inSelected);
        QFETCH(RegionVerdict, verdictAtPasserby);
        QFETCH(int, jpegQuality);
        // The upper half a bright, textured sky reaching the top of the scale.
        QImage scene = background.copy();
        for (int y = 0; y < scene.height() / 2; ++y) {
            auto* row = reinterpret_cast<QRgb*>(scene.scanLine(y));
            for (int x = 0; x < scene.width(); ++x) {
                auto sky = [](int level) { return 215 + level * 40 / 255; };
                row[x] = qRgb(sky(qRed(row[x])), sky(qGreen(row[x])), sky(qBlue(row[x])));
            }
        }
        const QImage main = shot(scene, inMain);
        shots.assign(1, shot(scene, inSelected));
        for (int y = 0; y < main.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(shots.front().scanLine(y));
            for (int x = 0; x < main.width(); ++x) {
                auto f = [gain](int level) { return std::min(int(std::lround(gain * level)), 255); };
                row[x] = qRgb(f(qRed(row[x])), f(qGreen(row[x])), f(qBlue(row[x])));
            }
        }
        if (jpegQuality > 0) {
            QByteArray jpeg;
            QBuffer buffer(&jpeg);
            QVERIFY(buffer.open(QIODevice::WriteOnly) && shots.front().save(&buffer, "JPG", jpegQuality));
            shots.front() = QImage::fromData(jpeg, "JPG").convertToFormat(QImage::Format_RGB32);
            QVERIFY(!shots.front().isNull());
        }
        // As the alignment leaves a view: at the main photo's exposure.
        const ToneMatch::Fit fit = ToneMatch::match(&shots.front(), main, whole(main));
        QVERIFY(fit.reliable);
        for (int i = 0; i < otherViews; ++i)
            shots.push_back(scene);
        std::vector<std::unique_ptr<SceneView>> views;
        for (const QImage& image : shots)
            views.push_back(SceneView::inMemory(&image, whole(image)));
        views.front()->setClipped(ToneMatch::clippedLevels(fit));
        engine.setViews(std::move(views));

        const QImage& selected = shots.front();
        const QList<JudgedRegion> regions
            = engine.findRegions(main, selected, QPolygon(QRect(selected.rect()), true), ColorThreshold());
        const Passersby& passersby = inMain.isEmpty() ? inSelected : inMain;
        int objectsElsewhere = 0;
        for (const JudgedRegion& region : regions) {
            const bool atPasserby
                = !passersby.isEmpty() && region.outline.containsPoint(passersby.front().centre, Qt::OddEvenFill);
            if (atPasserby)
                QCOMPARE(region.verdict, verdictAtPasserby);
            else
                objectsElsewhere += region.verdict != RegionVerdict::Agreeing;
        }
        QCOMPARE(objectsElsewhere, 0);
        if (!passersby.isEmpty())
            QVERIFY(regionAt(regions, passersby.front().centre));
    }

    // Growing into a soft edge never reaches a view's own object close by:
    // none of its pixels changes.
    void growthKeepsAwayFromTheViewsOwnObject()
    {
        const QPoint a(100, 90);
        const Passerby own { a + QPoint(39, 0), 18, 1 }; // 3 px beside the main photo's
        const QImage main = shot(background, { { a } });
        setScene({ { own } });
        const QImage& view = shots.front();
        const QPolygon outline(QRect(view.rect()), true);
        const QList<JudgedRegion> regions = engine.findRegions(main, view, outline, ColorThreshold());
        const JudgedRegion* region = regionAt(regions, a);
        QVERIFY(region);
        const ReplacementPatch patch = engine.patchFor(main, view, outline, *region, regions, ColorThreshold());
        QVERIFY(!patch.isEmpty());
        QImage result = main;
        patch.apply(&result);
        int touched = 0;
        for (int y = own.centre.y() - own.radius; y <= own.centre.y() + own.radius; ++y) {
            for (int x = own.centre.x() - own.radius; x <= own.centre.x() + own.radius; ++x) {
                if (std::hypot(x - own.centre.x(), y - own.centre.y()) < own.radius - 1)
                    touched += result.pixel(x, y) != main.pixel(x, y) && view.pixel(x, y) != main.pixel(x, y);
            }
        }
        QCOMPARE(touched, 0);
    }

    // A removal planned and then cancelled at any stage leaves no patch.
    void cancelAtEveryStage_data()
    {
        QTest::addColumn<int>("stage");
        for (int stage : { 0, 10, 35, 45, 60, 80, 99 })
            QTest::newRow(qPrintable(QString("at %1 %").arg(stage))) << stage;
    }

    void cancelAtEveryStage()
    {
        QFETCH(int, stage);
        const QImage main = shot(background, { { QPoint(100, 90) }, { QPoint(220, 120) } });
        setScene({ {}, {}, {} });
        std::atomic<bool> cancel { false };
        int last = -1;
        const ReplacementEngine::Removal removal = engine.planRemoval(main, ColorThreshold(), [&](int percent) {
            QVERIFY(percent >= last);
            last = percent;
            if (percent >= stage)
                cancel = true;
        }, &cancel);
        QVERIFY(removal.cancelled);
        QVERIFY(removal.patches.isEmpty());

        cancel = false;
        const ReplacementEngine::Removal done = engine.planRemoval(main, ColorThreshold(), {}, &cancel);
        QVERIFY(!done.cancelled);
        QCOMPARE(done.patches.size(), 2);
    }

    // The patch takes the views' texture and the photo's own level at its
    // border: a near-white background stays white however the view's copy
    // is tinted, and an exposure step between the shots leaves no shape.
    // Light that falls off across the view (ramp: levels per 100 px, less
    // to the left) is more than one gain and offset can follow: only the
    // blend brings the patch to the photo's level there.
    void blendKeepsThePhotosTone_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("bright");
        QTest::addColumn<double>("ramp");
        QTest::newRow("bright, near-clipped background, view 5 levels darker and darker to the left")
            << 1.0 << -5 << true << 4.0;
        QTest::newRow("exposure step: view 10 % darker and darker to the left") << 0.9 << 0 << false << 4.0;
        QTest::newRow("exposure step: view 8 % brighter") << 1.08 << 0 << false << 0.0;
    }

    void blendKeepsThePhotosTone()
    {
        QFETCH(double, gain);
        QFETCH(int, offset);
        QFETCH(bool, bright);
        QFETCH(double, ramp);
        QImage truth = background.copy();
        if (bright) {
            // Lifted until much of it clips, as an overcast sky or a white wall.
            for (int y = 0; y < truth.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(truth.scanLine(y));
                for (int x = 0; x < truth.width(); ++x)
                    row[x] = qRgb(std::min(255, qRed(row[x]) / 4 + 200), std::min(255, qGreen(row[x]) / 4 + 205),
                                  std::min(247, qBlue(row[x]) / 4 + 195));
            }
        }
        const QPoint a(100, 90);
        const QImage savedBackground = background;
        background = truth;
        const QImage main = shot(background, { { a } });
        QImage view = truth.copy();
        for (int y = 0; y < view.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(view.scanLine(y));
            for (int x = 0; x < view.width(); ++x) {
                const double falloff = ramp * (x - view.width()) / 100;
                auto level = [&](int v) { return std::clamp(int(std::lround(gain * v + falloff)) + offset, 0, 255); };
                row[x] = qRgb(level(qRed(row[x])), level(qGreen(row[x])), level(qBlue(row[x])));
            }
        }
        background = savedBackground;
        // As the alignment hands it over: brought to the main photo's exposure
        // as far as one gain and offset per channel can.
        ToneMatch::match(&view, main, whole(view));
        std::vector<std::unique_ptr<SceneView>> views;
        views.push_back(SceneView::inMemory(&view, whole(view)));
        engine.setViews(std::move(views));

        const ReplacementEngine::Removal removal = engine.planRemoval(main, ColorThreshold());
        QImage result = main;
        for (const ReplacementPatch& patch : removal.patches)
            patch.apply(&result);
        double signedError[3] = { 0, 0, 0 };
        int count = 0;
        for (int y = a.y() - 16; y <= a.y() + 16; ++y) {
            for (int x = a.x() - 16; x <= a.x() + 16; ++x) {
                if (std::hypot(x - a.x(), y - a.y()) > 16)
                    continue;
                const QRgb r = result.pixel(x, y), t = truth.pixel(x, y);
                signedError[0] += qRed(r) - qRed(t);
                signedError[1] += qGreen(r) - qGreen(t);
                signedError[2] += qBlue(r) - qBlue(t);
                ++count;
            }
        }
        for (double error : signedError)
            QVERIFY2(std::abs(error / count) <= 1.5, qPrintable(QString("mean signed error %1").arg(error / count)));
    }
};

TANDREL_TEST(ReplacementEngineTest)
#include "ReplacementEngineTest.moc"
