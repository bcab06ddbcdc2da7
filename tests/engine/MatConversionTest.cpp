/*
 * Checks the conversions between QImage and OpenCV matrices: toGrayMat and toBgrMat read an image
 * into a matrix, and writeBgrMat writes a matrix back into an image. Qt Test runs each private
 * slot as a test, and a slot with a matching _data slot runs once per row of that table. Every
 * test builds its own images and matrices, so no state passes between them.
 */
#include "TestRegistry.h"

#include "engine/alignment/MatConversion.h"

#include <QTest>

class MatConversionTest : public QObject {
    Q_OBJECT
private slots:
    void grayWeights_data();
    void grayWeights();
    void bgrRoundTripMakesOpaque_data();
    void bgrRoundTripMakesOpaque();
    void targetMatrixReusedOnlyWhenItFits();
    void writeDetachesSharedImage();
    void writeRefusesTooSmallImage();
    void nonWordFormatsAreReadAsRgb();
};

void MatConversionTest::grayWeights_data()
{
    QTest::addColumn<quint32>("word");
    QTest::addColumn<int>("gray");
    // The weights 11, 16 and 5 add up to 32, so white stays 255. The sum must precede the shift:
    // shifting each channel first gives 87 + 127 + 39 = 253.
    QTest::newRow("white") << 0xffffffffu << 255;
    QTest::newRow("red only") << 0xffff0000u << (11 * 255 >> 5);
    QTest::newRow("green only") << 0xff00ff00u << (16 * 255 >> 5);
    QTest::newRow("blue only") << 0xff0000ffu << (5 * 255 >> 5);
    // Zero alpha must not darken the result: (176 + 512 + 240) >> 5 = 29.
    QTest::newRow("alpha ignored") << 0x00102030u << ((11 * 0x10 + 16 * 0x20 + 5 * 0x30) >> 5);
    QTest::newRow("mixed") << 0x80c86432u << ((11 * 200 + 16 * 100 + 5 * 50) >> 5);
}

void MatConversionTest::grayWeights()
{
    QFETCH(quint32, word);
    QFETCH(int, gray);
    for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32}) {
        QImage image(1, 1, format);
        reinterpret_cast<quint32*>(image.scanLine(0))[0] = word;
        cv::Mat mat;
        toGrayMat(image, mat);
        QCOMPARE(mat.type(), CV_8UC1);
        QCOMPARE(mat.rows, 1);
        QCOMPARE(mat.cols, 1);
        QCOMPARE(int(mat.at<uchar>(0, 0)), gray);
    }
}

void MatConversionTest::bgrRoundTripMakesOpaque_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("1x1") << QSize(1, 1);
    QTest::newRow("odd width, padded rows") << QSize(7, 3);
    QTest::newRow("tall") << QSize(2, 33);
}

void MatConversionTest::bgrRoundTripMakesOpaque()
{
    QFETCH(QSize, size);
    QImage image(size, QImage::Format_ARGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        // Alpha varies from pixel to pixel, so the opaque result checked later cannot simply be
        // carried over from the source.
        for (int x = 0; x < size.width(); ++x)
            row[x] = (quint32(x * 37 + y) << 24) | quint32(x * 7919 + y * 104729) % 0x1000000u;
    }
    cv::Mat bgr;
    toBgrMat(image, bgr);
    QCOMPARE(bgr.type(), CV_8UC3);
    // The last pixel is the one most affected by a wrong row stride or swapped dimensions.
    const quint32 word = reinterpret_cast<const quint32*>(image.constScanLine(size.height() - 1))[size.width() - 1];
    const cv::Vec3b last = bgr.at<cv::Vec3b>(size.height() - 1, size.width() - 1);
    QCOMPARE(int(last[0]), int(word & 0xff));
    QCOMPARE(int(last[1]), int((word >> 8) & 0xff));
    QCOMPARE(int(last[2]), int((word >> 16) & 0xff));

    QImage back(size, QImage::Format_ARGB32);
    // Starting from zero alpha proves that writeBgrMat itself sets the 0xff byte.
    back.fill(0);
    writeBgrMat(bgr, back);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const quint32 expected = 0xff000000u | (image.pixel(x, y) & 0xffffffu);
            QCOMPARE(reinterpret_cast<const quint32*>(back.constScanLine(y))[x], expected);
        }
    }
}

void MatConversionTest::targetMatrixReusedOnlyWhenItFits()
{
    // QImage takes width then height, cv::Mat rows then columns, so 4x3 here matches Mat(3, 4).
    // Pixels stay unset because only buffer and shape are compared.
    const QImage image(4, 3, QImage::Format_RGB32);
    cv::Mat gray(3, 4, CV_8UC1);
    const uchar* buffer = gray.data;
    toGrayMat(image, gray);
    QCOMPARE(gray.data, buffer);

    cv::Mat wrongType(3, 4, CV_8UC3);
    toGrayMat(image, wrongType);
    QCOMPARE(wrongType.type(), CV_8UC1);

    cv::Mat wrongSize(5, 5, CV_8UC3);
    toBgrMat(image, wrongSize);
    QCOMPARE(wrongSize.rows, 3);
    QCOMPARE(wrongSize.cols, 4);
}

void MatConversionTest::writeDetachesSharedImage()
{
    QImage original(2, 2, QImage::Format_RGB32);
    original.fill(0xff102030u);
    // QImage shares pixels implicitly until a write, so writing without detaching would also
    // change original.
    QImage copy = original;
    // Channels are in BGR order, so (1, 2, 3) becomes the word 0xff030201.
    writeBgrMat(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), copy);
    QCOMPARE(original.pixel(0, 0), 0xff102030u);
    QCOMPARE(copy.pixel(0, 0), 0xff030201u);
}

void MatConversionTest::writeRefusesTooSmallImage()
{
    QImage image(2, 2, QImage::Format_RGB32);
    image.fill(0xff000000u);
    // Three rows exceed the image height of two; the next case fits in size but has one channel
    // instead of three.
    QVERIFY_EXCEPTION_THROWN(writeBgrMat(cv::Mat(3, 2, CV_8UC3), image), std::invalid_argument);
    QVERIFY_EXCEPTION_THROWN(writeBgrMat(cv::Mat(2, 2, CV_8UC1), image), std::invalid_argument);
}

void MatConversionTest::nonWordFormatsAreReadAsRgb()
{
    QImage rgb888(2, 1, QImage::Format_RGB888);
    // Unequal red and blue expose a channel swap: the right order gives 4050 >> 5 = 126, the
    // swapped one 98.
    rgb888.setPixel(0, 0, qRgb(200, 100, 50));
    rgb888.setPixel(1, 0, qRgb(0, 0, 0));
    cv::Mat gray;
    toGrayMat(rgb888, gray);
    QCOMPARE(int(gray.at<uchar>(0, 0)), (11 * 200 + 16 * 100 + 5 * 50) >> 5);
}

TANDREL_TEST(MatConversionTest)
#include "MatConversionTest.moc"
