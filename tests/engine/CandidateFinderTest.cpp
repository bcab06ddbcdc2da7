/*
 * Exercises CandidateFinder in two stages: differenceMap, which marks with 255 the pixels whose
 * squared colour distance reaches a threshold, and find, which turns marked areas into polygons.
 * Tests on plain images change the view in known places, so that the number, position and shape of
 * the candidates can be worked out beforehand. The outline passed along limits both stages; frame
 * supplies one that covers the whole image. Tests that run both stages on one finder read or copy
 * the map before calling find.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/replacement/CandidateFinder.h"

#include <QPainter>
#include <QTest>

#include <opencv2/core.hpp>

namespace {

constexpr QRgb Grey = 0xff646464;

// A main image of one grey and a view that differs by delta in each channel
// inside the given rectangles.
QImage viewWithPatches(const QImage& main, const QList<QRect>& patches, int delta = 60)
{
    QImage view = main.copy();
    QPainter painter(&view);
    // The default delta of 60 gives level 160 and a squared distance of 3 * 60 * 60 = 10800, far
    // over the threshold of 300 used with these patches. The sum must stay within 0 to 255 to be a
    // valid colour.
    const int level = 100 + delta;
    for (const QRect& r : patches)
        painter.fillRect(r, QColor(level, level, level));
    return view;
}

QPolygon frame(const QImage& image)
{
    // QPolygon places the right and bottom corners one past the last pixel, at (60,60) for a 60 by
    // 60 image, so the last column and row count as inside. The closed form repeats the first
    // corner as a fifth point.
    return QPolygon(image.rect(), true);
}

} // namespace

class CandidateFinderTest : public QObject {
    Q_OBJECT

private slots:
    void thresholdBoundary_data()
    {
        QTest::addColumn<QRgb>("viewPixel");
        QTest::addColumn<bool>("changed");
        // 0x6e is 110, ten above the main image's 100, so d = 3 * 10 * 10 = 300: a distance equal
        // to the threshold counts as changed.
        QTest::newRow("d = 300 changed") << QRgb(0xff6e6e6e) << true;
        QTest::newRow("d = 243 unchanged") << QRgb(0xff6d6d6d) << false;
        // 0x5a is 90: ten below gives the same 300, since differences are squared.
        QTest::newRow("d = 300 below") << QRgb(0xff5a5a5a) << true;
        QTest::newRow("one channel 18 (d = 324)") << QRgb(0xff646476) << true;
        QTest::newRow("one channel 17 (d = 289)") << QRgb(0xff756464) << false;
        QTest::newRow("alpha ignored") << QRgb(0x00646464) << false;
    }

    void thresholdBoundary()
    {
        QFETCH(QRgb, viewPixel);
        QFETCH(bool, changed);
        const QImage main = TestSupport::filledImage(60, 60, QColor::fromRgba(Grey), QImage::Format_ARGB32);
        QImage view = main.copy();
        for (int y = 20; y < 40; ++y)
            for (int x = 20; x < 40; ++x)
                view.setPixel(x, y, viewPixel);

        CandidateFinder finder;
        // Bound by reference, so it is read before find runs on the same finder.
        const cv::Mat& map = finder.differenceMap(main, view, frame(main), 300);
        QCOMPARE(int(map.at<uchar>(30, 30)), changed ? 255 : 0);
        QCOMPARE(cv::countNonZero(map), changed ? 400 : 0);
        const QList<QPolygon> candidates = finder.find(main, view, frame(main), 300);
        QCOMPARE(candidates.size(), changed ? 1 : 0);
        // Without a candidate there is no element 0 to read. The contour's points lie on the
        // outermost changed pixels, 20 and 39, and QRect counts both ends, which gives a width of
        // 20.
        if (changed)
            QCOMPARE(candidates[0].boundingRect(), QRect(20, 20, 20, 20));
    }

    void sizeFilter_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QRect>("patch");
        QTest::addColumn<bool>("kept");
        // 1000 x 500 needs at least 10 x 5.
        QTest::newRow("exactly 1 %") << QSize(1000, 500) << QRect(100, 100, 10, 5) << true;
        // Nine columns fail although the patch has far more area than 10 by 5: width and height
        // are judged separately.
        QTest::newRow("one column short") << QSize(1000, 500) << QRect(100, 100, 9, 40) << false;
        QTest::newRow("one row short") << QSize(1000, 500) << QRect(100, 100, 40, 4) << false;
        // Integer division: 1099 / 100 = 10, not 10.99.
        QTest::newRow("fraction dropped") << QSize(1099, 599) << QRect(100, 100, 10, 5) << true;
        // 80 / 100 = 0 removes the lower limit on the width, while 1000 / 100 = 10 still applies
        // to the height. Three columns are one more than the two-pixel line, which the opening
        // removes.
        QTest::newRow("narrow image, any width") << QSize(80, 1000) << QRect(30, 100, 3, 10) << true;
        QTest::newRow("narrow image, height still counts") << QSize(80, 1000) << QRect(30, 100, 3, 9) << false;
    }

    void sizeFilter()
    {
        QFETCH(QSize, imageSize);
        QFETCH(QRect, patch);
        QFETCH(bool, kept);
        const QImage main = TestSupport::filledImage(imageSize.width(), imageSize.height(), QColor::fromRgba(Grey));
        const QImage view = viewWithPatches(main, { patch });
        CandidateFinder finder;
        const QList<QPolygon> candidates = finder.find(main, view, frame(main), 300);
        QCOMPARE(candidates.size(), kept ? 1 : 0);
        if (kept)
            QCOMPARE(candidates[0].boundingRect(), patch);
    }

    void openingRemovesThinMarks_data()
    {
        QTest::addColumn<QList<QPoint>>("pixels");
        QList<QPoint> single { QPoint(50, 50) };
        QList<QPoint> scattered;
        QList<QPoint> horizontal, vertical, diagonal, doubleLine;
        for (int i = 0; i < 100; ++i) {
            // Fifty points in each of the rows 10 and 14, two columns apart, so no two touch.
            scattered << QPoint(10 + 2 * (i % 50), 10 + 4 * (i / 50));
            horizontal << QPoint(20 + i, 70);
            vertical << QPoint(70, 20 + i);
            diagonal << QPoint(20 + i, 20 + i);
            doubleLine << QPoint(20 + i, 90) << QPoint(20 + i, 91);
        }
        QTest::newRow("single pixel") << single;
        QTest::newRow("scattered pixels") << scattered;
        QTest::newRow("horizontal line") << horizontal;
        QTest::newRow("vertical line") << vertical;
        QTest::newRow("diagonal line") << diagonal;
        QTest::newRow("two-pixel line") << doubleLine;
    }

    void openingRemovesThinMarks()
    {
        QFETCH(QList<QPoint>, pixels);
        const QImage main = TestSupport::filledImage(150, 150, QColor::fromRgba(Grey));
        QImage view = main.copy();
        for (const QPoint& p : pixels)
            view.setPixel(p, 0xffffffff);
        CandidateFinder finder;
        // The raw map must hold each drawn pixel, so the points of a list have to be distinct.
        // Only then does the empty result below show that find dropped them; its size limit here
        // is 150 / 100 = 1, which alone would keep even a single pixel.
        QCOMPARE(cv::countNonZero(finder.differenceMap(main, view, frame(main), 300)), pixels.size());
        QVERIFY(finder.find(main, view, frame(main), 300).isEmpty());
    }

    void holeStaysInsideCandidate()
    {
        const QImage main = TestSupport::filledImage(200, 200, QColor::fromRgba(Grey));
        QImage view = viewWithPatches(main, { QRect(50, 50, 60, 60) });
        // The temporary painter is destroyed at the end of this statement, so it is no longer
        // active on the view when find reads it.
        QPainter(&view).fillRect(QRect(70, 70, 20, 20), QColor::fromRgba(Grey));
        CandidateFinder finder;
        const QList<QPolygon> candidates = finder.find(main, view, frame(main), 300);
        QCOMPARE(candidates.size(), 1);
        // Only the outer boundary: the unchanged hole lies inside the polygon.
        QVERIFY(candidates[0].containsPoint(QPoint(80, 80), Qt::OddEvenFill));
        QCOMPARE(candidates[0].boundingRect(), QRect(50, 50, 60, 60));
    }

    void contoursAreSimpleChains()
    {
        const QImage main = TestSupport::filledImage(200, 200, QColor::fromRgba(Grey));
        const QImage view = viewWithPatches(main, { QRect(20, 30, 50, 40), QRect(120, 120, 30, 30) });
        CandidateFinder finder;
        const QList<QPolygon> candidates = finder.find(main, view, frame(main), 300);
        QCOMPARE(candidates.size(), 2);
        // The closing leaves a rectangle's corners cut by one pixel: its
        // straight runs are reduced to their end points, eight at most.
        for (const QPolygon& polygon : candidates)
            QVERIFY2(polygon.size() <= 8, qPrintable(QString::number(polygon.size())));
    }

    // Everything outside the outline or the view's size is unchanged by
    // definition, whatever the pixels say; checked against the point test.
    void mapFollowsOutline_data()
    {
        QTest::addColumn<QPolygon>("outline");
        QTest::addColumn<QSize>("viewSize");
        QTest::newRow("tilted quadrilateral") << QPolygon({ QPoint(10, 3), QPoint(70, 15), QPoint(60, 55), QPoint(5, 40) })
                                              << QSize(80, 60);
        QTest::newRow("corners beyond the image") << QPolygon({ QPoint(-30, -5), QPoint(100, 10), QPoint(90, 90), QPoint(-10, 50) })
                                                  << QSize(80, 60);
        QTest::newRow("self-intersecting") << QPolygon({ QPoint(0, 0), QPoint(79, 59), QPoint(79, 0), QPoint(0, 59) })
                                           << QSize(80, 60);
        QTest::newRow("smaller view") << QPolygon({ QPoint(0, 0), QPoint(79, 0), QPoint(79, 59), QPoint(0, 59) })
                                      << QSize(50, 37);
        QTest::newRow("no outline") << QPolygon() << QSize(80, 60);
    }

    void mapFollowsOutline()
    {
        QFETCH(QPolygon, outline);
        QFETCH(QSize, viewSize);
        const QImage main = TestSupport::noiseImage(80, 60, 7);
        const QImage view = TestSupport::noiseImage(viewSize.width(), viewSize.height(), 8);
        const int threshold = 20000;
        CandidateFinder finder;
        const cv::Mat map = finder.differenceMap(main, view, outline, threshold).clone();
        QCOMPARE(map.rows, 60);
        QCOMPARE(map.cols, 80);
        for (int y = 0; y < 60; ++y) {
            for (int x = 0; x < 80; ++x) {
                bool expected = false;
                // The size test comes first because the view may be smaller than the main image,
                // and view.pixel must not be asked for a position outside it.
                if (x < view.width() && y < view.height() && outline.containsPoint(QPoint(x, y), Qt::OddEvenFill)) {
                    const QRgb m = main.pixel(x, y), v = view.pixel(x, y);
                    const int dr = qRed(m) - qRed(v), dg = qGreen(m) - qGreen(v), db = qBlue(m) - qBlue(v);
                    expected = dr * dr + dg * dg + db * db >= threshold;
                }
                if ((map.at<uchar>(y, x) == 255) != expected || (map.at<uchar>(y, x) != 0 && map.at<uchar>(y, x) != 255))
                    QFAIL(qPrintable(QString("pixel (%1,%2)").arg(x).arg(y)));
            }
        }

        // Candidates never reach outside the outline.
        const QImage blank = TestSupport::filledImage(80, 60, Qt::black);
        const QImage white = TestSupport::filledImage(viewSize.width(), viewSize.height(), Qt::white);
        // Black against white differs everywhere, d = 3 * 255 * 255 = 195075, so only the outline
        // and the view's size can bound the candidates.
        for (const QPolygon& candidate : finder.find(blank, white, outline, 300)) {
            for (int y = 0; y < 60; ++y)
                for (int x = 0; x < 80; ++x)
                    if (candidate.containsPoint(QPoint(x, y), Qt::OddEvenFill))
                        QVERIFY(x < viewSize.width() && y < viewSize.height() && outline.containsPoint(QPoint(x, y), Qt::OddEvenFill));
        }
    }

    // A null image on either side must give an empty list, even though the outline passed is a
    // valid one.
    void nothingToCompare()
    {
        CandidateFinder finder;
        const QImage main = TestSupport::filledImage(20, 20, Qt::black);
        QVERIFY(finder.find(main, QImage(), frame(main), 300).isEmpty());
        QVERIFY(finder.find(QImage(), main, frame(main), 300).isEmpty());
    }
};

TANDREL_TEST(CandidateFinderTest)
#include "CandidateFinderTest.moc"
