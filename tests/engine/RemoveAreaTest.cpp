#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/replacement/ReplacementEngine.h"
#include "engine/replacement/UncoveredPart.h"

#include <QPainter>
#include <QPainterPath>
#include <QTest>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace {

const QSize SceneSize(320, 240);

// A standing figure (head and body) around centre, its colours unlike the
// facade behind it.
QPainterPath figure(const QPoint& centre, int height)
{
    QPainterPath path;
    const double h = height;
    path.addEllipse(QPointF(centre.x(), centre.y() - 0.38 * h), 0.1 * h, 0.1 * h);
    path.addRoundedRect(QRectF(centre.x() - 0.16 * h, centre.y() - 0.28 * h, 0.32 * h, 0.78 * h), 0.08 * h,
                        0.08 * h);
    return path;
}

QImage withFigure(const QImage& background, const QPoint& centre, int height)
{
    QImage image = background.copy();
    QPainter painter(&image);
    QLinearGradient coat(centre - QPoint(0, height / 2), centre + QPoint(0, height / 2));
    coat.setColorAt(0, QColor(230, 40, 30));
    coat.setColorAt(1, QColor(40, 60, 200));
    painter.fillPath(figure(centre, height), coat);
    return image;
}

// CV_8UC1 of the image: 255 on the figure.
cv::Mat figureMask(const QSize& size, const QPoint& centre, int height)
{
    QImage drawn(size, QImage::Format_Grayscale8);
    drawn.fill(0);
    QPainter painter(&drawn);
    painter.fillPath(figure(centre, height), Qt::white);
    painter.end();
    cv::Mat mask(size.height(), size.width(), CV_8UC1);
    for (int y = 0; y < size.height(); ++y)
        std::memcpy(mask.ptr(y), drawn.constScanLine(y), size_t(size.width()));
    return mask;
}

// How far the pixels under mask lie from the truth, per channel, on average.
double meanError(const QImage& image, const QImage& truth, const cv::Mat& mask)
{
    double sum = 0;
    qint64 count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!mask.at<uchar>(y, x))
                continue;
            const QRgb a = image.pixel(x, y), b = truth.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            count += 3;
        }
    }
    return count ? sum / count : 0;
}

// The share of the pixels under mask that still show what the photo showed
// there (the object), within a few levels.
double objectLeft(const QImage& image, const QImage& before, const cv::Mat& mask)
{
    qint64 kept = 0, count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (!mask.at<uchar>(y, x))
                continue;
            const QRgb a = image.pixel(x, y), b = before.pixel(x, y);
            kept += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 36;
            ++count;
        }
    }
    return count ? double(kept) / count : 0;
}

// The gradient error (against the truth) on the pixels under mask, on average.
double gradientError(const QImage& image, const QImage& truth, const cv::Mat& mask)
{
    auto grey = [](QRgb p) { return 0.299 * qRed(p) + 0.587 * qGreen(p) + 0.114 * qBlue(p); };
    double sum = 0;
    int count = 0;
    for (int y = 1; y + 1 < image.height(); ++y) {
        for (int x = 1; x + 1 < image.width(); ++x) {
            if (!mask.at<uchar>(y, x))
                continue;
            const double gx = grey(image.pixel(x + 1, y)) - grey(image.pixel(x - 1, y));
            const double tx = grey(truth.pixel(x + 1, y)) - grey(truth.pixel(x - 1, y));
            const double gy = grey(image.pixel(x, y + 1)) - grey(image.pixel(x, y - 1));
            const double ty = grey(truth.pixel(x, y + 1)) - grey(truth.pixel(x, y - 1));
            sum += std::hypot(gx - tx, gy - ty);
            ++count;
        }
    }
    return count ? sum / count : 0;
}

std::vector<cv::Point2f> leftPart(int right, int height)
{
    return { { 0, 0 }, { float(right), 0 }, { float(right), float(height) }, { 0, float(height) } };
}

QImage applied(const QImage& main, const QList<ReplacementPatch>& patches)
{
    QImage result = main.copy();
    for (const ReplacementPatch& patch : patches)
        patch.apply(&result);
    return result;
}

} // namespace

// Removing what no view shows free: a painted area, a mask, and the part of
// an object that lies beyond every view, each made from the photo's own
// surroundings where the views cannot help and joined with what they show.
class RemoveAreaTest : public QObject {
    Q_OBJECT

    QImage background;

private slots:
    void initTestCase()
    {
        background = TestSupport::sampleScene("building.jpg", SceneSize);
        REQUIRE_SAMPLE_PHOTO(!background.isNull());
    }

    // A passer-by standing across the edge of what the views cover is
    // removed on both sides of it, and the edge leaves no step in the patch.
    void objectCutByTheViewsEdgeIsRemovedBeyondIt_data()
    {
        QTest::addColumn<int>("views");
        QTest::addColumn<int>("offset");
        // Whether the join along the view's edge is measured: beside a strip
        // of a dozen pixels the made texture's own error outweighs any seam.
        QTest::addColumn<bool>("seamMeasured");
        // How much farther the second view reaches: regions are found only
        // where two views cover, so the strip only one covers is beyond too.
        QTest::addColumn<int>("secondReachesFarther");
        // The figure's body is 35 pixels wide.
        QTest::newRow("one view, a third beyond its edge") << 1 << 6 << false << 0;
        QTest::newRow("one view, half beyond its edge") << 1 << 0 << true << 0;
        QTest::newRow("two views, half beyond their edge") << 2 << 0 << true << 0;
        QTest::newRow("two views, two thirds beyond their edge") << 2 << -6 << true << 0;
        QTest::newRow("two views, half beyond the nearer edge, 12 px apart") << 2 << 0 << true << 12;
    }
    void objectCutByTheViewsEdgeIsRemovedBeyondIt()
    {
        QFETCH(int, views);
        QFETCH(int, offset);
        QFETCH(bool, seamMeasured);
        QFETCH(int, secondReachesFarther);
        const int edge = 200, height = 110;
        const QPoint centre(edge - offset, 130);
        const QImage main = withFigure(background, centre, height);
        // Beyond its outline an aligned view is black.
        std::vector<QImage> shots;
        for (int i = 0; i < views; ++i) {
            const int reach = edge + (i == 1 ? secondReachesFarther : 0);
            QImage cropped = background.copy();
            QPainter(&cropped).fillRect(QRect(reach, 0, SceneSize.width() - reach, SceneSize.height()), Qt::black);
            shots.push_back(cropped);
        }
        std::vector<std::unique_ptr<SceneView>> scene;
        for (int i = 0; i < views; ++i)
            scene.push_back(SceneView::inMemory(&shots[size_t(i)],
                                                leftPart(edge + (i == 1 ? secondReachesFarther : 0), SceneSize.height())));
        ReplacementEngine engine;
        engine.setViews(std::move(scene));

        const ReplacementEngine::Removal removal = engine.planRemoval(main, ColorThreshold());
        QVERIFY(!removal.patches.isEmpty());
        QVERIFY(removal.synthesised > 0);
        QVERIFY(removal.fromViews > 0);
        const QImage result = applied(main, removal.patches);

        const cv::Mat object = figureMask(SceneSize, centre, height);
        cv::Mat beyond = object.clone();
        beyond.colRange(0, edge + 2).setTo(0);
        cv::Mat covered = object.clone();
        covered.colRange(edge - 4, SceneSize.width()).setTo(0);
        // What the view shows comes back within a few levels; beyond it no
        // part of the figure stays (what is made there is the facade's own
        // texture, not the truth).
        QVERIFY2(meanError(result, background, covered) < 4,
                 qPrintable(QString::number(meanError(result, background, covered))));
        QVERIFY2(objectLeft(result, main, beyond) < 0.02, qPrintable(QString::number(objectLeft(result, main, beyond))));

        // Across the view's edge the patch joins no worse than it joins the
        // untouched photo around it (the rest of its border).
        cv::Mat alongEdge = cv::Mat::zeros(object.size(), CV_8UC1);
        alongEdge.colRange(edge - 3, edge + 3).setTo(255);
        alongEdge &= object;
        cv::Mat outer, inner;
        cv::dilate(object, outer, cv::Mat(), cv::Point(-1, -1), 3);
        cv::erode(object, inner, cv::Mat(), cv::Point(-1, -1), 3);
        cv::Mat border = outer & ~inner;
        border.colRange(edge - 8, edge + 8).setTo(0);
        const double atEdge = gradientError(result, background, alongEdge);
        const double around = gradientError(result, background, border);
        QVERIFY2(!seamMeasured || atEdge <= 1.5 * around + 4,
                 qPrintable(QString("%1 at the edge, %2 along the rest of the border").arg(atEdge).arg(around)));

        // Nothing away from the figure changes.
        cv::Mat near;
        cv::dilate(object, near, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(61, 61)));
        QCOMPARE(meanError(result, main, near == 0), 0.0);
    }

    // The search works on a reduced copy of a large area; a cut only a few
    // pixels thin along the cover's edge must not fall between its samples.
    void objectBeyondTheCoverIsFoundAtAnyReduction_data()
    {
        QTest::addColumn<int>("workingPixels");
        QTest::newRow("as it is") << 90000;
        QTest::newRow("a quarter across") << 4800;
        QTest::newRow("a fifth across") << 3000;
    }
    void objectBeyondTheCoverIsFoundAtAnyReduction()
    {
        QFETCH(int, workingPixels);
        const int edge = 200, height = 110;
        const QPoint centre(edge, 130);
        const QImage main = withFigure(background, centre, height);
        const cv::Mat figure = figureMask(SceneSize, centre, height);
        cv::Mat covered = cv::Mat::zeros(figure.size(), CV_8UC1);
        covered.colRange(0, edge).setTo(255);
        UncoveredPart::Options options;
        options.workingPixels = workingPixels;
        const cv::Mat part = UncoveredPart::find(main, QRect(QPoint(0, 0), SceneSize), figure & covered, covered,
                                                 cv::Mat(), options);
        QVERIFY(!part.empty());
        cv::Mat beyond = figure.clone();
        beyond.colRange(0, edge + 4).setTo(0);
        const double found = double(cv::countNonZero(part & beyond)) / cv::countNonZero(beyond);
        QVERIFY2(found > 0.9, qPrintable(QString::number(found)));
    }

    void areaWithoutAnyViewIsMadeFromTheSurroundings()
    {
        const QPoint centre(150, 130);
        const int height = 110;
        const QImage main = withFigure(background, centre, height);
        cv::Mat painted;
        cv::dilate(figureMask(SceneSize, centre, height), painted, cv::Mat(), cv::Point(-1, -1), 4);
        ReplacementEngine engine;
        const ReplacementEngine::AreaRemoval removal
            = engine.removeArea(main, QRect(QPoint(0, 0), SceneSize), painted, ColorThreshold());
        QVERIFY(!removal.patch.isEmpty());
        QCOMPARE(removal.fromViews, qint64(0));
        QCOMPARE(removal.synthesised, qint64(cv::countNonZero(painted)));
        const QImage result = applied(main, { removal.patch });
        const cv::Mat object = figureMask(SceneSize, centre, height);
        QVERIFY2(objectLeft(result, main, object) < 0.02, qPrintable(QString::number(objectLeft(result, main, object))));
        QCOMPARE(meanError(result, main, painted == 0), 0.0);
    }

    // Where the view shows the background behind the photo's passer-by,
    // the view's pixels are taken; where it shows the same thing as the
    // photo (someone standing still in both), the area is made.
    void areaTakesWhatTheViewShowsAndMakesTheRest_data()
    {
        QTest::addColumn<bool>("standsInTheView");
        QTest::newRow("a passer-by the view shows free") << false;
        QTest::newRow("someone standing still in both shots") << true;
    }
    void areaTakesWhatTheViewShowsAndMakesTheRest()
    {
        QFETCH(bool, standsInTheView);
        const QPoint centre(150, 130);
        const int height = 110;
        const QImage main = withFigure(background, centre, height);
        const QImage view = standsInTheView ? main : background;
        std::vector<std::unique_ptr<SceneView>> scene;
        scene.push_back(SceneView::inMemory(&view, leftPart(SceneSize.width(), SceneSize.height())));
        ReplacementEngine engine;
        engine.setViews(std::move(scene));
        const cv::Mat object = figureMask(SceneSize, centre, height);
        cv::Mat painted;
        cv::dilate(object, painted, cv::Mat(), cv::Point(-1, -1), 10);

        const ReplacementEngine::AreaRemoval removal
            = engine.removeArea(main, QRect(QPoint(0, 0), SceneSize), painted, ColorThreshold());
        QVERIFY(!removal.patch.isEmpty());
        const QImage result = applied(main, { removal.patch });
        if (standsInTheView) {
            QCOMPARE(removal.fromViews, qint64(0));
            QVERIFY(objectLeft(result, main, object) < 0.02);
        } else {
            QVERIFY(removal.fromViews >= cv::countNonZero(object));
            QVERIFY(removal.synthesised > 0);
            QVERIFY2(meanError(result, background, object) < 4,
                     qPrintable(QString::number(meanError(result, background, object))));
        }
    }

    void areaAnswers_data()
    {
        QTest::addColumn<int>("painted");
        QTest::addColumn<bool>("patched");
        QTest::addColumn<bool>("noSource");
        QTest::newRow("nothing painted") << 0 << false << false;
        QTest::newRow("every pixel painted") << 255 << false << true;
    }
    void areaAnswers()
    {
        QFETCH(int, painted);
        QFETCH(bool, patched);
        QFETCH(bool, noSource);
        ReplacementEngine engine;
        const cv::Mat area(SceneSize.height(), SceneSize.width(), CV_8UC1, cv::Scalar(painted));
        const ReplacementEngine::AreaRemoval removal
            = engine.removeArea(background, QRect(QPoint(0, 0), SceneSize), area, ColorThreshold());
        QCOMPARE(!removal.patch.isEmpty(), patched);
        QCOMPARE(removal.noSource, noSource);
        QVERIFY(!removal.cancelled);
    }

    void cancelledAreaGivesNothing()
    {
        ReplacementEngine engine;
        cv::Mat area = cv::Mat::zeros(SceneSize.height(), SceneSize.width(), CV_8UC1);
        cv::circle(area, cv::Point(100, 100), 30, cv::Scalar(255), cv::FILLED);
        const std::atomic<bool> cancel { true };
        const ReplacementEngine::AreaRemoval removal
            = engine.removeArea(background, QRect(QPoint(0, 0), SceneSize), area, ColorThreshold(), {}, &cancel);
        QVERIFY(removal.cancelled);
        QVERIFY(removal.patch.isEmpty());
    }

    // A mask is removed with or without views; with views, the photo's
    // passers-by go as well.
    void maskIsRemovedWithTheObjects_data()
    {
        QTest::addColumn<int>("views");
        QTest::newRow("no view") << 0;
        QTest::newRow("two views") << 2;
    }
    void maskIsRemovedWithTheObjects()
    {
        QFETCH(int, views);
        const QPoint still(90, 130), passing(240, 120);
        const int height = 100;
        const QImage withStill = withFigure(background, still, height);
        const QImage main = withFigure(withStill, passing, height);
        std::vector<QImage> shots(size_t(views), withStill);
        std::vector<std::unique_ptr<SceneView>> scene;
        for (const QImage& shot : shots)
            scene.push_back(SceneView::inMemory(&shot, leftPart(SceneSize.width(), SceneSize.height())));
        ReplacementEngine engine;
        engine.setViews(std::move(scene));
        cv::Mat mask;
        const cv::Mat stillMask = figureMask(SceneSize, still, height);
        cv::dilate(stillMask, mask, cv::Mat(), cv::Point(-1, -1), 4);

        const ReplacementEngine::Removal removal = engine.planRemoval(main, ColorThreshold(), {}, nullptr, mask);
        const QImage result = applied(main, removal.patches);
        QVERIFY(objectLeft(result, main, stillMask) < 0.02);
        QCOMPARE(removal.synthesised, qint64(cv::countNonZero(mask)));
        const cv::Mat passingMask = figureMask(SceneSize, passing, height);
        if (views > 0) {
            QVERIFY(removal.fromViews > 0);
            QVERIFY(meanError(result, background, passingMask) < 4);
        } else {
            QCOMPARE(meanError(result, main, passingMask), 0.0);
        }
    }
};

TANDREL_TEST(RemoveAreaTest)
#include "RemoveAreaTest.moc"
