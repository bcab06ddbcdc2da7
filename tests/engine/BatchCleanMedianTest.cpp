/*
 * Checks a per-pixel, per-channel median of a main image and several aligned views, and the
 * coverage maps that say where a view may take part. Hand-worked single pixels pin the rule down,
 * noise images compare the built result with a slow reference computed in the test, and outlines
 * with known edges test the maps. Each table-driven slot reads the rows of its _data partner.
 * Layers hold pointers to images, so the tests finish filling an image vector before they take
 * addresses from it.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/replacement/ViewMedian.h"

#include <QTest>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

// Test columns travel through QVariant, which needs the vector type known to Qt's metatype system.
Q_DECLARE_METATYPE(QVector<QRgb>)

// The median the batch cleaner compares the main image with: which samples
// count, how ties fall, and where a view counts as covering the main image.
class BatchCleanMedianTest : public QObject {
    Q_OBJECT

    static QImage pixel(QRgb word)
    {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setPixel(0, 0, word);
        return image;
    }

    // Only red varies; green and blue are equal in every sample, so red alone decides a row built
    // from these words.
    static QRgb grey(int value) { return qRgb(value, 60, 180); }

    // A w x h coverage map, 255 inside rect.
    static cv::Mat covered(int width, int height, cv::Rect rect)
    {
        // cv::Mat takes rows before columns, hence height first. Intersecting with the map's
        // bounds matters because OpenCV throws on a region that reaches outside the matrix.
        cv::Mat map(height, width, CV_8UC1, cv::Scalar(0));
        map(rect & cv::Rect(0, 0, width, height)).setTo(255);
        return map;
    }

private slots:
    void onePixel_data()
    {
        QTest::addColumn<QRgb>("main");
        QTest::addColumn<QVector<QRgb>>("views");
        QTest::addColumn<QVector<bool>>("covers");
        QTest::addColumn<QRgb>("expected");

        // Red sorts to 10, 12, 200, so the middle one is 12 and the main image's 200 loses.
        QTest::newRow("two views outvote the main image")
            << grey(200) << QVector<QRgb> { grey(10), grey(12) } << QVector<bool> { true, true } << grey(12);
        QTest::newRow("two views, one of them the odd one out")
            << grey(100) << QVector<QRgb> { grey(102), grey(250) } << QVector<bool> { true, true } << grey(102);
        // The uncovered 12 is not a sample. That leaves 200 and 10, too few for a vote, so the
        // main image's word stays.
        QTest::newRow("one covering view keeps the main image")
            << grey(200) << QVector<QRgb> { grey(10), grey(12) } << QVector<bool> { true, false } << grey(200);
        // Four samples have no single middle. They sort to 10, 12, 14, 200, the middle pair is 12
        // and 14, and clamping the main image's 200 into it gives 14.
        QTest::newRow("three views: the main image clamped into the middle pair")
            << grey(200) << QVector<QRgb> { grey(10), grey(12), grey(14) } << QVector<bool> { true, true, true }
            << grey(14);
        // Sorted 10, 13, 14, 250: the main image's 13 is itself the lower of the middle pair, so
        // clamping leaves it alone.
        QTest::newRow("three views: a main image in the middle pair stays")
            << grey(13) << QVector<QRgb> { grey(10), grey(14), grey(250) } << QVector<bool> { true, true, true }
            << grey(13);
        QTest::newRow("three views, two covering: a plain median of three")
            << grey(200) << QVector<QRgb> { grey(10), grey(90), grey(14) } << QVector<bool> { true, false, true }
            << grey(14);
        // Sorted 10, 12, 14, 200, 250: an odd count again, so the third value wins without any
        // clamping.
        QTest::newRow("four views: the middle of five")
            << grey(200) << QVector<QRgb> { grey(10), grey(250), grey(14), grey(12) }
            << QVector<bool> { true, true, true, true } << grey(14);
        // Red gives 12 from the second view, green 200 from the first, blue 101 from the first.
        // The result may thus be a colour that no single image holds.
        QTest::newRow("channels are taken one by one")
            << qRgb(200, 10, 100) << QVector<QRgb> { qRgb(10, 200, 101), qRgb(12, 220, 150) }
            << QVector<bool> { true, true } << qRgb(12, 200, 101);
        QTest::newRow("alpha is a channel like the others")
            << qRgba(1, 2, 3, 40) << QVector<QRgb> { qRgba(1, 2, 3, 255), qRgba(1, 2, 3, 255) }
            << QVector<bool> { true, true } << qRgba(1, 2, 3, 255);
    }

    void onePixel()
    {
        QFETCH(QRgb, main);
        QFETCH(QVector<QRgb>, views);
        QFETCH(QVector<bool>, covers);
        QFETCH(QRgb, expected);

        const QImage mainImage = pixel(main);
        std::vector<QImage> images;
        for (QRgb word : views)
            images.push_back(pixel(word));
        std::vector<ViewMedian::Layer> layers;
        int covering = 0;
        // Runs only once images is complete: a later push_back could reallocate the vector and
        // leave the layers' pointers dangling.
        for (int i = 0; i < views.size(); ++i) {
            layers.push_back({ &images[i], cv::Mat(1, 1, CV_8UC1, cv::Scalar(covers[i] ? 255 : 0)) });
            covering += covers[i];
        }

        QImage median;
        const qint64 count = ViewMedian::build(mainImage, layers, &median);
        QCOMPARE(median.size(), mainImage.size());
        QCOMPARE(median.format(), mainImage.format());
        // Compared as hex text so that a failure shows the channels byte by byte.
        QCOMPARE(QString::number(median.pixel(0, 0), 16), QString::number(expected, 16));
        // The returned count is of pixels where at least two views cover, not of pixels that
        // changed.
        QCOMPARE(count, qint64(covering >= 2 ? 1 : 0));
    }

    // Larger images go through the fast paths; they must give what the rule
    // gives pixel by pixel, also where the cover changes between neighbours.
    void agreesWithThePlainRule_data()
    {
        QTest::addColumn<int>("viewCount");
        // Together with the main image these give three to six samples where all views cover, so
        // both odd and even counts occur.
        for (int n : { 2, 3, 4, 5 })
            QTest::newRow(qPrintable(QString("%1 views").arg(n))) << n;
    }

    void agreesWithThePlainRule()
    {
        QFETCH(int, viewCount);
        const int width = 37, height = 23; // not a multiple of four pixels
        const QImage main = TestSupport::noiseImage(width, height, 100);
        std::vector<QImage> views;
        std::vector<ViewMedian::Layer> layers;
        for (int k = 0; k < viewCount; ++k)
            views.push_back(TestSupport::noiseImage(width, height, 101 + k));
        for (int k = 0; k < viewCount; ++k) {
            // Most of the image covered, each view missing a different block.
            cv::Mat map(height, width, CV_8UC1, cv::Scalar(255));
            // The blocks shift by 3 across and 2 down per view and so overlap: views 0 and 1 are
            // both missing at columns 4 to 7, rows 2 to 8. The number of samples therefore changes
            // between neighbouring pixels.
            map(cv::Rect(3 * k + 1, 2 * k, 7, 9)).setTo(0);
            // Also drops one of the last columns per view, so cover varies at the end of the rows
            // too.
            map.col(width - 1 - k).setTo(0);
            layers.push_back({ &views[k], map });
        }

        QImage median;
        qint64 expectedCovered = 0;
        ViewMedian::build(main, layers, &median);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::vector<QRgb> samples { main.pixel(x, y) };
                for (int k = 0; k < viewCount; ++k) {
                    if (layers[k].coverage.at<uchar>(y, x))
                        samples.push_back(views[k].pixel(x, y));
                }
                QRgb expected = main.pixel(x, y);
                // Three samples mean the main image plus two covering views; below that the main
                // image's word is expected unchanged.
                if (samples.size() >= 3) {
                    ++expectedCovered;
                    expected = 0;
                    for (int shift = 0; shift < 32; shift += 8) {
                        std::vector<int> values;
                        for (QRgb word : samples)
                            values.push_back(int((word >> shift) & 0xff));
                        std::sort(values.begin(), values.end());
                        const int n = int(values.size());
                        const int own = int((main.pixel(x, y) >> shift) & 0xff);
                        // With five samples index 2 is the median; with four, indexes 1 and 2
                        // bound the main image's own value.
                        const int value = n % 2 ? values[n / 2] : std::clamp(own, values[n / 2 - 1], values[n / 2]);
                        expected |= QRgb(value) << shift;
                    }
                }
                if (median.pixel(x, y) != expected)
                    QFAIL(qPrintable(QString("pixel (%1, %2): %3 instead of %4")
                                         .arg(x).arg(y).arg(median.pixel(x, y), 0, 16).arg(expected, 0, 16)));
            }
        }
        // Builds a second time into the image already filled above, so the count must also hold
        // when the output is reused.
        QCOMPARE(ViewMedian::build(main, layers, &median), expectedCovered);
    }

    // Rows and columns a view does not reach take the main image's words,
    // also where the view is smaller than the main image.
    void uncoveredPixelsAreTheMainImages()
    {
        QImage main(8, 6, QImage::Format_ARGB32);
        main.fill(qRgba(200, 100, 50, 128));
        QImage small(4, 3, QImage::Format_ARGB32);
        small.fill(qRgb(0, 0, 0));
        QImage large(8, 6, QImage::Format_ARGB32);
        large.fill(qRgb(0, 0, 0));
        const std::vector<ViewMedian::Layer> layers { { &small, covered(8, 6, cv::Rect(0, 0, 4, 3)) },
                                                      { &large, covered(8, 6, cv::Rect(0, 0, 8, 6)) } };

        QImage median(8, 6, QImage::Format_ARGB32);
        // A pattern found in neither input, so a pixel that build leaves unwritten fails the
        // comparison below.
        median.fill(0xdeadbeef);
        // Both views cover only the small one's 4 x 3 pixels, hence 12.
        QCOMPARE(ViewMedian::build(main, layers, &median), qint64(12));
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 8; ++x) {
                // Inside, alpha sorts to 128, 255, 255 and becomes 255; elsewhere the large view
                // is alone and the main image's alpha of 128 must survive.
                const bool both = x < 4 && y < 3;
                QCOMPARE(median.pixel(x, y), both ? qRgba(0, 0, 0, 255) : main.pixel(x, y));
            }
        }
    }

    void coverageStaysClearOfTheWarpedEdge_data()
    {
        QTest::addColumn<QSize>("viewSize");
        QTest::addColumn<QRectF>("outline");
        QTest::addColumn<QPoint>("inside");
        QTest::addColumn<QPoint>("fringe");
        QTest::addColumn<QPoint>("outside");

        // The main image is 40 x 30. Of a view moved by (5.5, 6.5) the main
        // pixels 5 and 25 across and 16 down mix the warp's black fill in.
        const QRectF moved(5.5, 6.5, 20, 10);
        // The outline spans 5.5 to 25.5 across and 6.5 to 16.5 down. The inside points of these
        // three rows lie 3.5 pixels from the edge under test; pixels between them and the fringe
        // are left unspecified.
        QTest::newRow("left and top edges") << QSize(40, 30) << moved << QPoint(9, 10) << QPoint(5, 10) << QPoint(3, 10);
        QTest::newRow("right edge") << QSize(40, 30) << moved << QPoint(22, 10) << QPoint(25, 10) << QPoint(27, 10);
        QTest::newRow("bottom edge") << QSize(40, 30) << moved << QPoint(12, 13) << QPoint(12, 16) << QPoint(12, 18);
        // Where the view reaches past the main image there is no warped edge.
        QTest::newRow("the main image's own border is not an edge")
            << QSize(40, 30) << QRectF(-3, -3, 40, 30) << QPoint(0, 0) << QPoint(37, 10) << QPoint(39, 10);
        // The outline may reach further than the view's own pixels.
        QTest::newRow("the view's own size bounds the cover")
            << QSize(12, 10) << QRectF(5, 0, 12, 10) << QPoint(8, 4) << QPoint(10, 4) << QPoint(12, 4);
    }

    void coverageStaysClearOfTheWarpedEdge()
    {
        QFETCH(QSize, viewSize);
        QFETCH(QRectF, outline);
        QFETCH(QPoint, inside);
        QFETCH(QPoint, fringe);
        QFETCH(QPoint, outside);

        // The pixels stay unset: the expectations rest on the view's size and outline alone.
        const QImage view(viewSize, QImage::Format_RGB32);
        const float left = float(outline.left()), top = float(outline.top());
        const float right = float(outline.right()), bottom = float(outline.bottom());
        const std::vector<cv::Point2f> corners { { left, top }, { right, top }, { right, bottom }, { left, bottom } };
        cv::Mat map;
        ViewMedian::coverage(QSize(40, 30), view, corners, map);
        QCOMPARE(map.rows, 30);
        QCOMPARE(map.cols, 40);
        // Mat::at takes the row first, so y comes before x.
        QCOMPARE(int(map.at<uchar>(inside.y(), inside.x())), 255);
        QCOMPARE(int(map.at<uchar>(fringe.y(), fringe.x())), 0);
        QCOMPARE(int(map.at<uchar>(outside.y(), outside.x())), 0);
    }

    void brokenOutlinesCoverNothing_data()
    {
        QTest::addColumn<float>("corner");
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("infinite") << std::numeric_limits<float>::infinity();
        // Finite, so a check for NaN and infinity alone would let it through, yet far beyond the
        // range of int. Adding 1 to it is lost in float precision, which makes all four corners
        // coincide.
        QTest::newRow("far away") << 3.0e30f;
    }

    void brokenOutlinesCoverNothing()
    {
        QFETCH(float, corner);
        const QImage view(20, 20, QImage::Format_RGB32);
        const std::vector<cv::Point2f> outline { { corner, corner }, { corner + 1, corner }, { corner, corner + 1 },
                                                 { corner, corner } };
        // Starts as one covered pixel, so returning early without clearing the map would fail the
        // test.
        cv::Mat map(1, 1, CV_8UC1, cv::Scalar(255));
        ViewMedian::coverage(QSize(20, 20), view, outline, map);
        QCOMPARE(cv::countNonZero(map), 0);
    }
};

// A Q_OBJECT class declared in a .cpp file needs its moc output included there; that defines the
// meta-object through which Qt Test finds the private slots.
TANDREL_TEST(BatchCleanMedianTest)
#include "BatchCleanMedianTest.moc"
