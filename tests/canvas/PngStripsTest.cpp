/*
 * Encodes 32-bit images band by band, decodes the bands into a blank image of the same size and
 * format, and compares the raw bytes. Other tests read one band with Qt's own PNG reader and check
 * that damaged or mismatched input is refused. Image heights are derived from rowsPerStrip for the
 * width in use, so the band counts the tests expect do not depend on a fixed band height.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "canvas/PngStrips.h"

#include <QTest>

#include <cstring>
#include <random>

namespace {

// Every byte of every row, alpha included: QImage's own comparison ignores
// the alpha byte of RGB32.
bool sameBytes(const QImage& a, const QImage& b)
{
    // Must come first: the byte comparison below reads b with a's height and width, and assumes
    // four bytes per pixel.
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0)
            return false;
    }
    return true;
}

// Fills all 32 bits of each pixel, so the top byte is random even in RGB32. The fixed seed gives
// the same words on every run.
QImage randomWords(int width, int height, QImage::Format format, unsigned seed)
{
    QImage image(width, height, format);
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = quint32(random());
    }
    return image;
}

// Returns a null image as soon as a band fails to encode or decode; sameBytes then rejects it
// because its size differs from the block's.
QImage roundTrip(const QImage& block)
{
    QImage back(block.size(), block.format());
    // A new QImage holds undefined memory, so rows that no band wrote would otherwise compare
    // unpredictably.
    back.fill(0);
    for (int strip = 0; strip < PngStrips::stripCount(block); ++strip) {
        const QByteArray png = PngStrips::encode(block, strip);
        if (png.isEmpty() || !PngStrips::decode(png.constData(), png.size(), &back, strip))
            return {};
    }
    return back;
}

} // namespace

// An undo block's bands of PNG give back exactly the words they were made of.
class PngStripsTest : public QObject {
    Q_OBJECT

private slots:
    void everyWordComesBack_data()
    {
        QTest::addColumn<QImage>("block");
        QTest::addColumn<int>("strips");
        // Wide enough that a band holds only a few hundred rows.
        const int wide = 2000;
        const int bandRows = PngStrips::rowsPerStrip(QImage(wide, 1, QImage::Format_RGB32));
        // Two full bands and seven rows more, which makes three strips.
        QImage photo = TestSupport::noiseImage(wide, 2 * bandRows + 7, 1);
        QTest::newRow("opaque photo, three bands, the last short") << photo << 3;
        QImage oneTranslucent = photo.copy();
        // The row lies in the second band, so its neighbours stay opaque. The top byte 0x7f is one
        // that a reader treating RGB32 as opaque would lose.
        reinterpret_cast<quint32*>(oneTranslucent.scanLine(bandRows + 3))[5] = 0x7f102030;
        QTest::newRow("RGB32 with one word not opaque") << oneTranslucent << 3;
        QTest::newRow("ARGB32, any alpha") << randomWords(301, 40, QImage::Format_ARGB32, 2) << 1;
        // Random words mostly break the premultiplied rule that no colour exceeds alpha, so a
        // conversion to plain ARGB and back would alter them.
        QTest::newRow("premultiplied words kept as they are")
            << randomWords(64, 33, QImage::Format_ARGB32_Premultiplied, 3) << 1;
        QTest::newRow("one pixel") << randomWords(1, 1, QImage::Format_RGB32, 4) << 1;
        QTest::newRow("one column") << TestSupport::noiseImage(1, 50, 5) << 1;
        QTest::newRow("flat") << TestSupport::filledImage(500, 300, QColor(10, 200, 30)) << 1;
    }

    void everyWordComesBack()
    {
        QFETCH(QImage, block);
        QFETCH(int, strips);
        QCOMPARE(PngStrips::stripCount(block), strips);
        QVERIFY(sameBytes(roundTrip(block), block));
    }

    // A band is a PNG file of its own that any reader opens.
    void aBandIsAPngFile()
    {
        const QImage block = TestSupport::noiseImage(120, 80, 6);
        const QImage read = QImage::fromData(PngStrips::encode(block, 0), "PNG");
        // The PNG reader chooses its own format, and QImage's comparison needs both sides in the
        // same one.
        QCOMPARE(read.convertToFormat(QImage::Format_RGB32), block);
    }

    void badDataIsRefused_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("empty") << "empty";
        QTest::newRow("cut short") << "short";
        QTest::newRow("not a PNG") << "garbage";
        QTest::newRow("another width") << "width";
        QTest::newRow("another band's height") << "band";
        QTest::newRow("no such band") << "index";
    }

    void badDataIsRefused()
    {
        QFETCH(QString, damage);
        const int width = 2000;
        const int bandRows = PngStrips::rowsPerStrip(QImage(width, 1, QImage::Format_RGB32));
        // Two bands: strip 0 is full and strip 1 has ten rows. Strip 1 therefore mismatches the
        // height of the encoded band, and strip 2 does not exist.
        const QImage block = TestSupport::noiseImage(width, bandRows + 10, 7);
        QByteArray png = PngStrips::encode(block, 0);
        QImage target(block.size(), block.format());
        int strip = 0;
        if (damage == "empty")
            png.clear();
        else if (damage == "short")
            png.chop(png.size() / 3);
        else if (damage == "garbage")
            png = QByteArray(png.size(), 'x');
        else if (damage == "width")
            target = QImage(width + 1, block.height(), block.format());
        else if (damage == "band")
            strip = 1;
        else
            strip = 2;
        QVERIFY(!PngStrips::decode(png.constData(), png.size(), &target, strip));
    }

    void onlyThirtyTwoBitBlocks()
    {
        const QImage grey(10, 10, QImage::Format_Grayscale8);
        QVERIFY(PngStrips::encode(grey, 0).isEmpty());
        QImage target = grey.copy();
        // The PNG itself is good and has the target's size; only the target's 8-bit format is left
        // as a reason to refuse it.
        const QByteArray png = PngStrips::encode(TestSupport::noiseImage(10, 10, 8), 0);
        QVERIFY(!PngStrips::decode(png.constData(), png.size(), &target, 0));
    }
};

TANDREL_TEST(PngStripsTest)
#include "PngStripsTest.moc"
