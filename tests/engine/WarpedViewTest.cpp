/*
 * Checks that reading a warped, tone matched view piece by piece gives exactly the pixels of
 * warping and matching it whole. A synthetic view is made from a sample photo, and the main image
 * is derived from that view by a known homography, so the tone fit has a true answer. The
 * whole-image result is built first and serves as the reference for the fit, the outline and then
 * many read rectangles, with the view held in memory or in a file. A second test holds the warp
 * itself against OpenCV's.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/ToneMatch.h"
#include "engine/alignment/ViewWarp.h"
#include "engine/files/ViewFile.h"
#include "engine/replacement/SceneView.h"

#include <QTest>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using Rects = QVector<QRect>;

// A turn by degrees about the view's centre, a zoom, a shift and a little
// perspective: view to main.
cv::Mat homography(const QSize& view, double degrees, double zoom, QPointF shift, double tilt)
{
    // The translation terms keep the centre fixed under turn and zoom: without tilt, (cx, cy)
    // lands on (cx + shift.x, cy + shift.y). With tilt, the result is divided by 1 + tilt * x +
    // 0.3 * tilt * y, so 2e-4 gives a divisor of about 1.059 at (240, 180).
    const double a = degrees * M_PI / 180, cx = view.width() / 2.0, cy = view.height() / 2.0;
    const double c = zoom * std::cos(a), s = zoom * std::sin(a);
    cv::Mat h = (cv::Mat_<double>(3, 3) << c, -s, cx - c * cx + s * cy + shift.x(), s, c,
                 cy - s * cx - c * cy + shift.y(), tilt, 0.3 * tilt, 1);
    return h;
}

// The photo as a view of the given size and format, its exposure a little off.
QImage viewPhoto(const QSize& size, QImage::Format format)
{
    QImage image = QImage(TestSupport::samplePhoto("building.jpg"))
                       .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                       .convertToFormat(QImage::Format_ARGB32);
    // The pixels are rewritten as 32-bit words, hence the conversion to ARGB32 before the loop and
    // to the wanted format only after it.
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = row[x];
            // A level of 100 becomes 94 and 0 becomes 4; even 255 stays below the upper bound, so
            // nothing clips here.
            auto darker = [](int c) { return std::min(255, int(std::lround(0.9 * c + 4))); };
            // Alpha runs from 40 to 255 and changes from pixel to pixel, 140 at (10, 10) for
            // instance, so a read that mixes up or drops alpha shows.
            row[x] = qRgba(darker(qRed(p)), darker(qGreen(p)), darker(qBlue(p)), 40 + (x * 7 + y * 3) % 216);
        }
    }
    return image.convertToFormat(format);
}

// The main photo: the view warped whole as the window warps it, at the
// photo's exposure.
QImage mainPhoto(const QImage& view, const cv::Mat& h, const QSize& size)
{
    cv::Mat bgr, warped;
    const QImage opaque = view.convertToFormat(QImage::Format_RGB32);
    // The matrix borrows the pixels of opaque without copying them, so opaque has to outlive it.
    // The const_cast is only there because cv::Mat takes a mutable pointer; the warp reads from
    // it.
    cv::Mat words(opaque.height(), opaque.width(), CV_8UC4, const_cast<uchar*>(opaque.constBits()),
                  size_t(opaque.bytesPerLine()));
    // Reflecting at the border gives main picture content beyond the view's outline, where the
    // warped view itself is black.
    cv::warpPerspective(words, warped, h, cv::Size(size.width(), size.height()), cv::INTER_LINEAR,
                        cv::BORDER_REFLECT);
    QImage main(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(main.scanLine(y));
        const auto* from = warped.ptr<cv::Vec4b>(y);
        for (int x = 0; x < size.width(); ++x) {
            // Main is the view divided by 0.9, so the fit from view to main is a gain of about
            // 1.11 with next to no offset. View levels from 230 up end at 255.
            auto back = [](int c) { return std::min(255, int(std::lround(c / 0.9))); };
            // On a little-endian machine the words lie in memory as blue, green, red, alpha, so
            // index 2 is red.
            row[x] = qRgb(back(from[x][2]), back(from[x][1]), back(from[x][0]));
        }
    }
    return main;
}

// rect of image, black beyond it, as a view in memory gives it.
QImage partOf(const QImage& image, const QRect& rect)
{
    QImage part;
    SceneView::inMemory(&image, {})->read(rect, &part);
    return part;
}

// Returns an empty string when the images are equal. Whole 32-bit words are compared, alpha
// included, so both images must have a 32-bit format.
QString firstDifference(const QImage& expected, const QImage& actual)
{
    // This has to come first: the loop below takes its bounds from expected and would read outside
    // a smaller actual.
    if (expected.size() != actual.size() || expected.format() != actual.format())
        return QString("size or format differs");
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const QRgb e = reinterpret_cast<const QRgb*>(expected.constScanLine(y))[x];
            const QRgb a = reinterpret_cast<const QRgb*>(actual.constScanLine(y))[x];
            if (e != a)
                return QString("at (%1, %2): %3 instead of %4").arg(x).arg(y).arg(a, 8, 16).arg(e, 8, 16);
        }
    }
    return {};
}

// Bands of the whole width, tiles all over, and rectangles across and
// beyond every edge.
Rects readsOver(const QSize& size)
{
    Rects reads;
    const int w = size.width(), h = size.height();
    // Bands follow each other without a gap, from three rows above the image: -3, 14, 31 and so
    // on. For a height of 180 the last starts at 167 and runs past the bottom.
    for (int top = -3; top < h; top += 17)
        reads << QRect(0, top, w, 17);
    // The steps are larger than the tiles, so each read skips rows and columns that the one before
    // did not touch.
    for (int y = 0; y < h; y += 29)
        for (int x = 0; x < w; x += 31)
            reads << QRect(x, y, 23, 19);
    // Two of these, at w + 5 and at y = -40, lie wholly outside the image and must read as black.
    reads << QRect(-5, -7, 40, 30) << QRect(w - 10, h - 10, 30, 30) << QRect(-20, h / 2, w + 40, 3)
          << QRect(w + 5, 0, 10, 10) << QRect(0, -40, 10, 10) << QRect(w / 3, h / 3, 1, 1)
          << QRect(QPoint(0, 0), size);
    return reads;
}

} // namespace

// A view read lazily, warped and tone matched where it is read, against the
// window's view warped and tone matched whole.
class WarpedViewTest : public QObject {
    Q_OBJECT
private slots:
    void readsExactlyTheWholeWarp_data()
    {
        QTest::addColumn<QSize>("mainSize");
        QTest::addColumn<QSize>("viewSize");
        QTest::addColumn<double>("degrees");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QPointF>("shift");
        QTest::addColumn<double>("tilt");
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("parked");

        // The format travels through the table as an int and is cast back where the view is made.
        const int rgb = QImage::Format_RGB32, alpha = QImage::Format_ARGB32;
        QTest::newRow("turned and shifted, in memory") << QSize(240, 180) << QSize(240, 180) << 3.0 << 1.0
                                                       << QPointF(7.3, -4.6) << 0.0 << rgb << false;
        QTest::newRow("turned and shifted, parked in a file") << QSize(240, 180) << QSize(240, 180) << 3.0 << 1.0
                                                              << QPointF(7.3, -4.6) << 0.0 << rgb << true;
        QTest::newRow("zoomed in with perspective, parked") << QSize(240, 180) << QSize(240, 180) << -2.0 << 1.07
                                                            << QPointF(-3.5, 2.25) << 2e-4 << rgb << true;
        QTest::newRow("view wider, another aspect") << QSize(200, 160) << QSize(260, 120) << 1.5 << 0.8
                                                    << QPointF(10, 30) << 0.0 << rgb << false;
        QTest::newRow("view wider, another aspect, parked") << QSize(200, 160) << QSize(260, 120) << 1.5 << 0.8
                                                            << QPointF(10, 30) << 0.0 << rgb << true;
        QTest::newRow("view smaller and taller") << QSize(240, 180) << QSize(150, 200) << -4.0 << 1.2
                                                 << QPointF(30, -20) << 0.0 << rgb << true;
        QTest::newRow("view with alpha") << QSize(240, 180) << QSize(240, 180) << 2.0 << 1.0 << QPointF(5.5, 3.25)
                                         << 0.0 << alpha << false;
        QTest::newRow("view with alpha, parked") << QSize(240, 180) << QSize(240, 180) << 2.0 << 1.0
                                                 << QPointF(5.5, 3.25) << 0.0 << alpha << true;
        // With no turn and whole-pixel shifts the samples fall on the pixel grid, the case where a
        // rounding slip would move the picture by a pixel.
        QTest::newRow("whole pixels, no turn") << QSize(240, 180) << QSize(240, 180) << 0.0 << 1.0 << QPointF(12, -7)
                                               << 0.0 << rgb << true;
    }
    void readsExactlyTheWholeWarp()
    {
        QFETCH(QSize, mainSize);
        QFETCH(QSize, viewSize);
        QFETCH(double, degrees);
        QFETCH(double, zoom);
        QFETCH(QPointF, shift);
        QFETCH(double, tilt);
        QFETCH(int, format);
        QFETCH(bool, parked);
        const QImage view = viewPhoto(viewSize, QImage::Format(format));
        QVERIFY(!view.isNull());
        const cv::Mat h = homography(viewSize, degrees, zoom, shift, tilt);
        const QImage main = mainPhoto(view, h, mainSize);

        // The window's way: the whole view warped, then tone matched.
        AlignedView whole;
        *whole.image = view;
        // applyHomography works on whole in place, so the image and its starting outline have to
        // be there before the call.
        whole.outline = AlignmentPipeline::rectangleOutline(view);
        AlignmentPipeline::applyHomography(whole, h);
        // match also changes whole.image, which from here on holds the expected pixels for the
        // reads below.
        const ToneMatch::Fit expectedFit = ToneMatch::match(whole.image.get(), main, whole.outline);
        QVERIFY(expectedFit.reliable);

        // This fit gets the view unwarped together with h, and must still count the same samples
        // and find the same channels as the fit on the warped image.
        const ToneMatch::Fit fit = AlignmentPipeline::fitToneUnwarped(view, h, main, whole.outline);
        QCOMPARE(fit.reliable, expectedFit.reliable);
        QCOMPARE(fit.samples, expectedFit.samples);
        for (int c = 0; c < 3; ++c) {
            QCOMPARE(fit.channels[c].gain, expectedFit.channels[c].gain);
            QCOMPARE(fit.channels[c].offset, expectedFit.channels[c].offset);
        }

        std::unique_ptr<SceneView> lazy;
        if (parked) {
            // The file's ownership moves into the lazy view, which reads from it from then on; a
            // null result means the write failed.
            std::unique_ptr<ViewFile> file = ViewFile::write(view, whole.outline);
            QVERIFY(file);
            lazy = SceneView::warped(std::move(file), h, fit);
        } else {
            lazy = SceneView::warped(view, h, fit);
        }
        // The warped view keeps the view's own size, not main's, which matters in the rows where
        // the two differ.
        QCOMPARE(lazy->size(), viewSize);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(lazy->outline()[size_t(i)].x, whole.outline[size_t(i)].x);
            QCOMPARE(lazy->outline()[size_t(i)].y, whole.outline[size_t(i)].y);
        }
        // Another parked view of the same size read between the reads: the
        // rows the views keep between reads are never taken for each other's.
        QImage other = view.copy();
        // Inverted content of the same size makes a row taken from the wrong view differ visibly.
        other.invertPixels();
        std::unique_ptr<ViewFile> otherFile = ViewFile::write(other, whole.outline);
        QVERIFY(otherFile);
        const std::unique_ptr<SceneView> interleaved = SceneView::warped(std::move(otherFile), h, fit);
        QImage read, otherRead;
        // Each turn reads the other view first, five rows lower, so the two reads overlap without
        // being the same. The two target images are used again for every rectangle, so a read has
        // to leave the right size behind, which firstDifference checks.
        for (const QRect& rect : readsOver(viewSize)) {
            QVERIFY(interleaved->read(rect.translated(0, 5), &otherRead));
            QVERIFY(lazy->read(rect, &read));
            const QString difference = firstDifference(partOf(*whole.image, rect), read);
            QVERIFY2(difference.isEmpty(), qPrintable(QString("reading %1, %2, %3 x %4: %5")
                                                          .arg(rect.x())
                                                          .arg(rect.y())
                                                          .arg(rect.width())
                                                          .arg(rect.height())
                                                          .arg(difference)));
        }
    }

    // The warp itself is OpenCV's bilinear perspective warp: at most a level
    // apart (its coordinates are rounded in another order), black beyond.
    void agreesWithOpenCvsWarp()
    {
        const QImage view = viewPhoto(QSize(240, 180), QImage::Format_RGB32);
        const cv::Mat h = homography(view.size(), 3.0, 1.05, QPointF(6.2, -3.7), 1e-4);
        const QImage warped = ViewWarp(h, view.size()).warpWhole(view);
        const cv::Mat words(view.height(), view.width(), CV_8UC4, const_cast<uchar*>(view.constBits()),
                            size_t(view.bytesPerLine()));
        cv::Mat expected;
        // The fill's fourth byte is 255 because black in an RGB32 image is opaque, and the loop
        // below compares that byte too.
        cv::warpPerspective(words, expected, h, words.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            cv::Scalar(0, 0, 0, 255));
        int off = 0;
        for (int y = 0; y < view.height(); ++y) {
            const auto* got = warped.constScanLine(y);
            const uchar* want = expected.ptr<uchar>(y);
            // Counts bytes rather than pixels, four to each; the comparison adds 1 for each byte
            // more than one level away.
            for (int x = 0; x < 4 * view.width(); ++x)
                off += std::abs(int(got[x]) - int(want[x])) > 1;
        }
        QCOMPARE(off, 0);
    }
};

TANDREL_TEST(WarpedViewTest)
#include "WarpedViewTest.moc"
