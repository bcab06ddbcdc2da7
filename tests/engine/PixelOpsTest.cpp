/*
 * Checks the functions that copy pixels between images and between an image and a device. Each
 * view pixel holds a word made from its own coordinates, so a comparison shows both that a pixel
 * was replaced and where its value came from. Slots ending in _data fill a table that Qt Test
 * feeds row by row to the slot without that ending, whose fetched names and types must match the
 * columns. Composing is checked against hand-worked pixel lists and then against
 * QPolygon::containsPoint. Rows are written to an in-memory buffer and read back, then tried on
 * short and read-only devices.
 */
#include "TestRegistry.h"

#include "engine/pixels/PixelOps.h"

#include <QBuffer>
#include <QImage>
#include <QPolygon>
#include <QTest>

#include <random>

namespace {

// Opaque, while a view word has alpha 0x80, so a kept pixel can't be mistaken for a replaced one.
// In the paste test the block is opaque too, but its low byte is at most 2 and so never 0xaa.
constexpr quint32 Unchanged = 0xff0000aau;

// Every view word differs from its neighbours and has a non-opaque alpha,
// so a copy of fewer than 32 bits or from a shifted position shows.
quint32 viewWord(int x, int y)
{
    // Pixel (3, 2) gives 0x80000203. x has to stay below 256, or it would run into the bits of y.
    return 0x80000000u | (quint32(y) << 8) | quint32(x);
}

QImage makeView(QSize size)
{
    // ARGB32 stores the word as given; a premultiplied format would alter the colour bits under
    // this alpha.
    QImage view(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            view.setPixel(x, y, viewWord(x, y));
    return view;
}

QImage makeMask(QSize size, const QVector<QPoint>& marks)
{
    QImage mask(size, QImage::Format_ARGB32);
    // A new QImage has uninitialised pixels, so without the fill stray words would count as marks.
    mask.fill(0);
    for (const QPoint& p : marks)
        mask.setPixel(p, 1); // any non-zero word marks, even a transparent one
    return mask;
}

QVector<QPoint> allPoints(QSize size)
{
    QVector<QPoint> points;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            points.append({x, y});
    return points;
}

// The corners are outline coordinates, not last pixels: box(2, 1, 5, 4) takes in x 2 to 4 and y 1
// to 3. QRect(2, 1, 3, 3) names the same nine pixels by width and height.
QPolygon box(int left, int top, int right, int bottom)
{
    return QPolygon({QPoint(left, top), QPoint(right, top), QPoint(right, bottom), QPoint(left, bottom)});
}

} // namespace

class PixelOpsTest : public QObject {
    Q_OBJECT

private slots:
    void compose_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QSize>("viewSize");
        QTest::addColumn<QVector<QPoint>>("marks");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QPolygon>("clip");
        QTest::addColumn<QVector<QPoint>>("replaced");

        // Width and height differ, so swapping x and y can't go unnoticed.
        const QSize s(5, 4);
        QTest::newRow("right column and bottom row replaced")
            << s << s << allPoints(s) << QRect(0, 0, 5, 4) << box(0, 0, 5, 4) << allPoints(s);
        QTest::newRow("marked outside the clip kept")
            << QSize(6, 6) << QSize(6, 6) << allPoints({6, 6}) << QRect(0, 0, 6, 6) << box(2, 1, 5, 4)
            << QVector<QPoint>{{2, 1}, {3, 1}, {4, 1}, {2, 2}, {3, 2}, {4, 2}, {2, 3}, {3, 3}, {4, 3}};
        // The view ends at x = 3, so columns 4 and 5 have nothing to copy from although mask, rect
        // and clip all take them in.
        QTest::newRow("marked beyond the view's width kept")
            << QSize(6, 2) << QSize(4, 2) << allPoints({6, 2}) << QRect(0, 0, 6, 2) << box(0, 0, 6, 2)
            << QVector<QPoint>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}};
        QTest::newRow("marked beyond the view's height kept")
            << QSize(2, 5) << QSize(2, 2) << allPoints({2, 5}) << QRect(0, 0, 2, 5) << box(0, 0, 2, 5)
            << QVector<QPoint>{{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        QTest::newRow("view larger than the image")
            << QSize(3, 2) << QSize(9, 9) << allPoints({3, 2}) << QRect(0, 0, 3, 2) << box(-5, -5, 20, 20)
            << allPoints({3, 2});
        QTest::newRow("empty clip changes nothing")
            << s << s << allPoints(s) << QRect(0, 0, 5, 4) << QPolygon() << QVector<QPoint>();
        QTest::newRow("clip of one point changes nothing")
            << s << s << allPoints(s) << QRect(0, 0, 5, 4) << QPolygon({QPoint(2, 2)}) << QVector<QPoint>();
        QTest::newRow("unmarked pixels kept")
            << s << s << QVector<QPoint>{{1, 1}, {4, 3}} << QRect(0, 0, 5, 4) << box(0, 0, 5, 4)
            << QVector<QPoint>{{1, 1}, {4, 3}};
        // The rect covers x and y from 1 to 2, and the marks and the clip reach past it on all
        // sides, so here the rect alone sets the limit.
        QTest::newRow("only the given rect")
            << s << s << allPoints(s) << QRect(1, 1, 2, 2) << box(0, 0, 5, 4)
            << QVector<QPoint>{{1, 1}, {2, 1}, {1, 2}, {2, 2}};
        QTest::newRow("rect beyond the image stays inside it")
            << s << s << allPoints(s) << QRect(-3, -3, 20, 20) << box(0, 0, 5, 4) << allPoints(s);
        // Odd-even: the overlap of a doubled-back outline counts twice and stays out.
        QTest::newRow("odd-even overlap excluded")
            << QSize(6, 1) << QSize(6, 1) << allPoints({6, 1}) << QRect(0, 0, 6, 1)
            << QPolygon({QPoint(0, 0), QPoint(4, 0), QPoint(4, 1), QPoint(2, 1), QPoint(2, 0), QPoint(6, 0),
                   QPoint(6, 1), QPoint(0, 1)})
            << QVector<QPoint>{{0, 0}, {1, 0}, {4, 0}, {5, 0}};
    }

    // This slot hides the free function of the same name inside the class, which is why the call
    // is written with a leading ::.
    void compose()
    {
        QFETCH(QSize, imageSize);
        QFETCH(QSize, viewSize);
        QFETCH(QVector<QPoint>, marks);
        QFETCH(QRect, rect);
        QFETCH(QPolygon, clip);
        QFETCH(QVector<QPoint>, replaced);

        QImage image(imageSize, QImage::Format_ARGB32);
        image.fill(Unchanged);
        const QImage view = makeView(viewSize);
        const QImage mask = makeMask(imageSize, marks);

        ::compose(&image, &view, &mask, rect, clip);

        // The scan covers the whole image and not just the rect, so a stray write outside the rect
        // fails as well.
        for (int y = 0; y < imageSize.height(); ++y) {
            for (int x = 0; x < imageSize.width(); ++x) {
                // The expected word uses the image's own x and y: the view is laid over the image
                // at the origin, not at the rect's corner.
                const quint32 expected = replaced.contains(QPoint(x, y)) ? viewWord(x, y) : Unchanged;
                if (image.pixel(x, y) != expected)
                    QFAIL(qPrintable(QString("pixel (%1, %2) is %3, expected %4")
                                         .arg(x).arg(y).arg(image.pixel(x, y), 8, 16).arg(expected, 8, 16)));
            }
        }
    }

    // The span walk must take exactly the pixels containsPoint accepts,
    // including vertices on pixel centres and steep or flat edges.
    void composeMatchesContainsPoint_data()
    {
        QTest::addColumn<QPolygon>("clip");
        QTest::newRow("vertices on pixel centres") << QPolygon({QPoint(3, 2), QPoint(17, 5), QPoint(12, 18), QPoint(1, 11)});
        QTest::newRow("bow tie") << QPolygon({QPoint(0, 0), QPoint(19, 19), QPoint(19, 0), QPoint(0, 19)});
        QTest::newRow("steep edges") << QPolygon({QPoint(9, -3), QPoint(10, 25), QPoint(11, -3), QPoint(10, 4)});
        QTest::newRow("flat sliver") << QPolygon({QPoint(-4, 7), QPoint(25, 8), QPoint(25, 9), QPoint(-4, 7)});
        QTest::newRow("collinear") << QPolygon({QPoint(0, 0), QPoint(5, 5), QPoint(10, 10), QPoint(15, 15)});
        QTest::newRow("all one point") << QPolygon({QPoint(4, 4), QPoint(4, 4), QPoint(4, 4), QPoint(4, 4)});
        // Repeating the first point makes the implicit closing edge zero pixels long, which must
        // not add a crossing.
        QTest::newRow("explicitly closed") << QPolygon({QPoint(2, 2), QPoint(15, 3), QPoint(8, 16), QPoint(2, 2)});
        QTest::newRow("far outside") << QPolygon({QPoint(-500, -400), QPoint(900, -300), QPoint(700, 800), QPoint(-600, 500)});
        // The fixed seed gives the same quads on each run with the same standard library, so a
        // failing row can be run again by its name.
        std::mt19937 random(20261215);
        // Both ends are included. The range runs past the 20 by 20 image on all sides, so edges
        // also enter and leave through its borders.
        std::uniform_int_distribution<int> coordinate(-8, 28);
        for (int i = 0; i < 300; ++i) {
            QPolygon quad;
            for (int k = 0; k < 4; ++k)
                quad << QPoint(coordinate(random), coordinate(random));
            QTest::newRow(qPrintable(QString("random %1").arg(i))) << quad;
        }
    }

    void composeMatchesContainsPoint()
    {
        QFETCH(QPolygon, clip);
        const QSize size(20, 20);
        QImage image(size, QImage::Format_ARGB32);
        image.fill(Unchanged);
        const QImage view = makeView(size);
        // Every other pixel unmarked, so marked and unmarked both meet every edge.
        QVector<QPoint> marks;
        // One pixel in five stays unmarked, and the gaps move by one column per row: x = 0, 5, 10,
        // 15 in row 0 and x = 1, 6, 11, 16 in row 1.
        for (const QPoint& p : allPoints(size))
            if ((p.x() * 7 + p.y() * 3) % 5 != 0)
                marks.append(p);
        const QImage mask = makeMask(size, marks);

        ::compose(&image, &view, &mask, QRect(QPoint(0, 0), size), clip);

        for (const QPoint& p : allPoints(size)) {
            // A mark and the clip must both agree. The fill rule has to be odd-even here, since
            // the winding rule would accept doubly covered areas that compose leaves out.
            const bool take = mask.pixel(p) != 0 && clip.containsPoint(p, Qt::OddEvenFill);
            if (image.pixel(p) != (take ? viewWord(p.x(), p.y()) : Unchanged))
                QFAIL(qPrintable(QString("pixel (%1, %2) differs from containsPoint").arg(p.x()).arg(p.y())));
        }
    }

    void pasteBlock_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::newRow("inside") << QRect(2, 1, 3, 2);
        QTest::newRow("at the top-left corner") << QRect(0, 0, 3, 2);
        // Of this rect only (5, 4) and (6, 4) lie in the 7 by 5 image, so just the first two
        // pixels of the block's top row land.
        QTest::newRow("reaching past the bottom-right") << QRect(5, 4, 3, 2);
        // The block has to be cut at its own top left: its pixel (1, 1) lands on image pixel (0,
        // 0).
        QTest::newRow("starting left of and above the image") << QRect(-1, -1, 3, 2);
        QTest::newRow("wholly outside") << QRect(20, 20, 3, 2);
    }

    void pasteBlock()
    {
        QFETCH(QRect, rect);
        QImage image(7, 5, QImage::Format_RGB32);
        image.fill(Unchanged);
        QImage block(3, 2, QImage::Format_RGB32);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                block.setPixel(x, y, 0xff000000u | viewWord(x, y));

        ::pasteBlock(&image, block, rect);

        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Moves the image pixel into block coordinates. With the rect at (-1, -1), image
                // pixel (1, 0) becomes block pixel (2, 1).
                const QPoint inBlock = QPoint(x, y) - rect.topLeft();
                const bool covered = QRect(0, 0, 3, 2).contains(inBlock);
                const quint32 expected = covered ? block.pixel(inBlock) : Unchanged;
                QCOMPARE(image.pixel(x, y), expected);
            }
        }
    }

    void pasteBlockConvertsFormat()
    {
        // A PNG block of an ARGB32 image may come back in another 32-bit layout.
        QImage image(2, 1, QImage::Format_ARGB32);
        image.fill(Unchanged);
        QImage block(2, 1, QImage::Format_ARGB32_Premultiplied);
        // An opaque colour has the same word premultiplied or not, so the expected value is exact
        // and no rounding enters.
        block.fill(QColor(10, 20, 30));
        ::pasteBlock(&image, block, QRect(0, 0, 2, 1));
        QCOMPARE(image.pixel(1, 0), qRgb(10, 20, 30));
    }

    void rowsRoundTrip_data()
    {
        QTest::addColumn<int>("format");
        QTest::newRow("32-bit") << int(QImage::Format_RGB32);
        // 13 pixels of 3 bytes make 39, and QImage pads each row to a multiple of four, here 40.
        QTest::newRow("24-bit with padded rows") << int(QImage::Format_RGB888);
    }

    void rowsRoundTrip()
    {
        QFETCH(int, format);
        const QImage source = QImage(makeView({13, 7})).convertToFormat(QImage::Format(format));
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QVERIFY(writeRows(source, &buffer));
        // Padding is part of the stream: 40 bytes by 7 rows is 280 for the 24-bit case, and 52 by
        // 7 is 364 for the 32-bit one.
        QCOMPARE(buffer.size(), qint64(source.bytesPerLine()) * source.height());

        // Writing leaves the position at the end, where a read would find no data.
        buffer.seek(0);
        QImage copy(source.size(), source.format());
        copy.fill(0);
        QVERIFY(readRows(&copy, &buffer));
        QCOMPARE(copy, source);
    }

    void readRowsFailsOnShortData()
    {
        const QImage source = makeView({8, 4});
        QByteArray bytes;
        QBuffer writer(&bytes);
        writer.open(QIODevice::WriteOnly);
        QVERIFY(writeRows(source, &writer));
        // Four rows of 32 bytes make 128. With 123 left, the first three rows are whole and the
        // last has only 27 bytes, so the failure comes late in the read.
        bytes.chop(5);

        QBuffer reader(&bytes);
        reader.open(QIODevice::ReadOnly);
        QImage copy(source.size(), source.format());
        QVERIFY(!readRows(&copy, &reader));

        QBuffer empty;
        empty.open(QIODevice::ReadOnly);
        QVERIFY(!readRows(&copy, &empty));
    }

    void writeRowsFailsOnUnwritableDevice()
    {
        QBuffer readOnly;
        readOnly.open(QIODevice::ReadOnly);
        // Qt Test fails the slot if this warning never arrives, so the write has to reach the
        // device and be refused there.
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QBuffer): ReadOnly device");
        QVERIFY(!writeRows(makeView({4, 4}), &readOnly));
    }
};

TANDREL_TEST(PixelOpsTest)
#include "PixelOpsTest.moc"
