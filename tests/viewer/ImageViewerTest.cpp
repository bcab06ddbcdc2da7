/*
 * Checks how ImageViewer maps points between image and widget, limits its zoom, sizes itself,
 * behaves with no image and paints a frame. Most tests are tables: the slot ending in _data fills
 * the rows and the slot of the same name runs once for each, on a fresh viewer from makeViewer().
 * The expected numbers follow one model: an image point is multiplied by the zoom, then shifted by
 * half of the space that the scaled image leaves free in the widget.
 */
#include "TestRegistry.h"

#include "viewer/ImageViewer.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The order of the calls matters. A zoom set before the image is ignored, as withoutImage() shows,
// and setting the zoom can resize the widget, so the wanted size comes last. That size must not be
// smaller than the zoomed image, because the zoom also sets the minimum size.
std::unique_ptr<ImageViewer> makeViewer(QSize imageSize, QSize widgetSize, float zoom)
{
    auto viewer = std::make_unique<ImageViewer>();
    auto* image = new QImage(imageSize, QImage::Format_RGB32);
    image->fill(Qt::red);
    viewer->setImage(image);
    viewer->setZoomFactor(zoom);
    viewer->resize(widgetSize);
    return viewer;
}

} // namespace

class ImageViewerTest : public QObject {
    Q_OBJECT

private slots:
    void imageToWidget_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QSize>("widgetSize");
        QTest::addColumn<float>("zoom");
        QTest::addColumn<QPoint>("imagePoint");
        QTest::addColumn<QPoint>("expected");
        // The free space is 800 - 400 by 600 - 300, so the image starts at (200, 150).
        QTest::newRow("centred: top-left") << QSize(400, 300) << QSize(800, 600) << 1.0f << QPoint(0, 0) << QPoint(200, 150);
        QTest::newRow("centred: bottom-right") << QSize(400, 300) << QSize(800, 600) << 1.0f << QPoint(399, 299) << QPoint(599, 449);
        // The offset is (10 - 3) / 2 = 3.5, which must become 4, not 3.
        QTest::newRow("half-pixel offset rounds up") << QSize(3, 3) << QSize(10, 10) << 1.0f << QPoint(0, 0) << QPoint(4, 4);
        // No free space here: 3 * 0.5 = 1.5 becomes 2.
        QTest::newRow("zoom 0.5 rounds up") << QSize(10, 10) << QSize(5, 5) << 0.5f << QPoint(3, 3) << QPoint(2, 2);
        QTest::newRow("zoom 2.5, no offset") << QSize(400, 300) << QSize(1000, 750) << 2.5f << QPoint(1, 1) << QPoint(3, 3);
        // The width leaves no space, the height leaves (600 - 300) / 2 = 150, hence 10 + 150 = 160
        // for y only.
        QTest::newRow("wider than the widget: offset only vertically")
            << QSize(1000, 300) << QSize(1000, 600) << 1.0f << QPoint(10, 10) << QPoint(10, 160);
        // 25 * 1.12f is 28.0000001 in double but exactly 28 in float.
        QTest::newRow("products in float") << QSize(100, 100) << QSize(112, 112) << 1.12f << QPoint(25, 25) << QPoint(28, 28);
        QTest::newRow("negative image point") << QSize(10, 10) << QSize(20, 20) << 2.0f << QPoint(-1, -2) << QPoint(-2, -4);
    }

    void imageToWidget()
    {
        QFETCH(QSize, imageSize);
        QFETCH(QSize, widgetSize);
        QFETCH(float, zoom);
        QFETCH(QPoint, imagePoint);
        QFETCH(QPoint, expected);
        const auto viewer = makeViewer(imageSize, widgetSize, zoom);
        // Proves that the minimum size did not override the row's widget size; the expected points
        // depend on it.
        QCOMPARE(viewer->size(), widgetSize);
        QCOMPARE(viewer->imageToWidget(imagePoint), expected);
        // A rectangle with equal corners is one pixel. Both corners map as points do, so it stays
        // one pixel even at zoom 2.5.
        QCOMPARE(viewer->imageToWidget(QRect(imagePoint, imagePoint)), QRect(expected, expected));
    }

    void widgetToImage_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QSize>("widgetSize");
        QTest::addColumn<float>("zoom");
        QTest::addColumn<QPoint>("widgetPoint");
        QTest::addColumn<QPoint>("expected");
        // Points off the image go to its nearest pixel: 10 - 200 is negative and becomes 0, and in
        // the third row 790 - 200 = 590 becomes 399, the last column.
        QTest::newRow("left of and above a centred image") << QSize(400, 300) << QSize(800, 600) << 1.0f << QPoint(10, 10) << QPoint(0, 0);
        QTest::newRow("on the frame") << QSize(400, 300) << QSize(800, 600) << 1.0f << QPoint(199, 149) << QPoint(0, 0);
        QTest::newRow("beyond the right and bottom") << QSize(400, 300) << QSize(800, 600) << 1.0f << QPoint(790, 590) << QPoint(399, 299);
        // The way back is not an exact inverse: imageToWidget() takes (3, 3) to (2, 2) at this
        // zoom, and 2 / 0.5 gives 4.
        QTest::newRow("zoom 0.5 truncates") << QSize(10, 10) << QSize(5, 5) << 0.5f << QPoint(2, 2) << QPoint(4, 4);
        // 29 / 3 = 9.67 and 5 / 3 = 1.67 lose their fractions, giving 9 and 1.
        QTest::newRow("zoom 3 truncates") << QSize(10, 10) << QSize(30, 30) << 3.0f << QPoint(29, 5) << QPoint(9, 1);
        // The offset of 3.5 stays fractional: 4 - 3.5 = 0.5 gives 0, and 7 - 3.5 = 3.5 gives 3,
        // which is limited to the last row, 2.
        QTest::newRow("half-pixel offset") << QSize(3, 3) << QSize(10, 10) << 1.0f << QPoint(4, 7) << QPoint(0, 2);
        QTest::newRow("far outside") << QSize(10, 10) << QSize(10, 10) << 1.0f << QPoint(-5000, 5000) << QPoint(0, 9);
    }

    void widgetToImage()
    {
        QFETCH(QSize, imageSize);
        QFETCH(QSize, widgetSize);
        QFETCH(float, zoom);
        QFETCH(QPoint, widgetPoint);
        QFETCH(QPoint, expected);
        const auto viewer = makeViewer(imageSize, widgetSize, zoom);
        QCOMPARE(viewer->widgetToImage(widgetPoint), expected);
    }

    void clipToImage_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("inside") << QRect(1, 1, 2, 2) << QRect(1, 1, 2, 2);
        // The image is 5 by 4, so its last pixel is (4, 3); the rectangle from (-3, -2) to (16,
        // 17) shrinks to (0, 0) to (4, 3).
        QTest::newRow("over every edge") << QRect(-3, -2, 20, 20) << QRect(0, 0, 5, 4);
        // Left 3 and right 1 are not swapped, but the bottom edge still comes down from 9 to the
        // last row, 3.
        QTest::newRow("inverted is left as it is") << QRect(QPoint(3, 2), QPoint(1, 9)) << QRect(QPoint(3, 2), QPoint(1, 3));
    }

    void clipToImage()
    {
        QFETCH(QRect, rect);
        QFETCH(QRect, expected);
        const auto viewer = makeViewer({5, 4}, {5, 4}, 1.0f);
        viewer->clipToImage(rect);
        QCOMPARE(rect, expected);
    }

    void zoomIsClamped_data()
    {
        QTest::addColumn<float>("requested");
        QTest::addColumn<float>("stored");
        QTest::newRow("below the least") << 0.04f << 0.125f;
        QTest::newRow("least") << 0.125f << 0.125f;
        QTest::newRow("inside") << 7.9f << 7.9f;
        QTest::newRow("greatest") << 8.0f << 8.0f;
        QTest::newRow("above the greatest") << 8.12f << 8.0f;
    }

    void zoomIsClamped()
    {
        QFETCH(float, requested);
        QFETCH(float, stored);
        const auto viewer = makeViewer({10, 10}, {10, 10}, 1.0f);
        QSignalSpy changed(viewer.get(), &ImageViewer::zoomFactorChanged);
        viewer->setZoomFactor(requested);
        QCOMPARE(viewer->zoomFactor(), stored);
        viewer->setZoomFactor(requested); // unchanged, still announced
        QCOMPARE(changed.count(), 2);
        // The signal carries the limited value, not the requested one.
        QCOMPARE(changed.at(1).at(0).toFloat(), stored);
    }

    void zoomSizesTheWidget()
    {
        QWidget parent;
        parent.resize(300, 200);
        auto* viewer = new ImageViewer(&parent);
        viewer->setImage(new QImage(100, 50, QImage::Format_RGB32));
        viewer->setZoomFactor(2.5f);
        QCOMPARE(viewer->minimumSize(), QSize(250, 125));
        QCOMPARE(viewer->size(), QSize(300, 200)); // the parent's size
        // The new minimum exceeds the parent's 300 by 200, so the widget outgrows its parent. 4.1f
        // lies just below 4.1: in float the product 100 * 4.1f rounds to 410, while a double
        // product would be truncated to 409.
        viewer->setZoomFactor(4.1f);
        QCOMPARE(viewer->minimumSize(), QSize(410, 205)); // truncated products
        QCOMPARE(viewer->size(), QSize(410, 205));
        viewer->setZoomFactor(0.125f);
        // 100 * 0.125 = 12.5 and 50 * 0.125 = 6.25 lose their fractions.
        QCOMPARE(viewer->minimumSize(), QSize(12, 6));
    }

    void withoutImage()
    {
        ImageViewer viewer;
        viewer.resize(50, 50);
        QSignalSpy changed(&viewer, &ImageViewer::zoomFactorChanged);
        viewer.setZoomFactor(3.0f);
        // Without an image the request changes no zoom and emits no signal, yet the viewer ends up
        // at 0 by 0 in spite of the resize above.
        QCOMPARE(viewer.zoomFactor(), 1.0f);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(viewer.size(), QSize(0, 0));
        QCOMPARE(viewer.imageToWidget(QPoint(5, 5)), QPoint(0, 0));
        QCOMPARE(viewer.widgetToImage(QPoint(5, 5)), QPoint(0, 0));
        QRect rect(1, 1, 4, 4);
        viewer.clipToImage(rect);
        QVERIFY(rect.isEmpty());
        viewer.grab(); // paints its background only
    }

    // A one-pixel black frame just outside the image, only while centred.
    void frame_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QSize>("widgetSize");
        QTest::addColumn<float>("zoom");
        QTest::addColumn<QPoint>("imagePixel");
        QTest::addColumn<QVector<QPoint>>("framePixels");
        // The image covers x 200 to 599 and y 150 to 449, so the frame lies at 199 and 600 across
        // and at 149 and 450 down; the four points are its corners.
        QTest::newRow("centred both ways") << QSize(400, 300) << QSize(800, 600) << 1.0f << QPoint(200, 150)
                                          << QVector<QPoint>{{199, 149}, {600, 450}, {199, 450}, {600, 149}};
        // The image fills the width, so only the rows above and below it have room for a frame,
        // which must reach both ends of the widget.
        QTest::newRow("centred vertically") << QSize(1000, 300) << QSize(1000, 600) << 1.0f << QPoint(0, 150)
                                           << QVector<QPoint>{{0, 149}, {999, 450}};
        // 400 * 2.5 = 1000 and 300 * 2.5 = 750 fill the widget; the empty list stands for no
        // frame.
        QTest::newRow("not centred") << QSize(400, 300) << QSize(1000, 750) << 2.5f << QPoint(0, 0) << QVector<QPoint>{};
    }

    void frame()
    {
        QFETCH(QSize, imageSize);
        QFETCH(QSize, widgetSize);
        QFETCH(float, zoom);
        QFETCH(QPoint, imagePixel);
        QFETCH(QVector<QPoint>, framePixels);
        const auto viewer = makeViewer(imageSize, widgetSize, zoom);
        const QImage shot = viewer->grab().toImage();
        // A grab is measured in device pixels, so this and the pixel positions below hold for a
        // device pixel ratio of 1.
        QCOMPARE(shot.size(), widgetSize);
        QCOMPARE(QColor(shot.pixel(imagePixel)), QColor(Qt::red));
        // The widget's last pixel is red exactly when the image fills the widget, which is the
        // case without a frame.
        QCOMPARE(QColor(shot.pixel(widgetSize.width() - 1, widgetSize.height() - 1)) == QColor(Qt::red),
            framePixels.isEmpty());
        for (const QPoint& p : framePixels)
            QCOMPARE(QColor(shot.pixel(p)), QColor(Qt::black));
        // The pixel above the first point must not be black, or the frame would be thicker than
        // one pixel. The first point of a row therefore has to lie on the frame's top edge.
        if (!framePixels.isEmpty())
            QVERIFY(QColor(shot.pixel(framePixels.first() - QPoint(0, 1))) != QColor(Qt::black));
    }
};

TANDREL_TEST(ImageViewerTest)
#include "ImageViewerTest.moc"
