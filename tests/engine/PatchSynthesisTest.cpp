/*
 * Checks the hole filling of PatchSynthesis on small generated pictures whose right answer is
 * known beforehand. A scene function paints a picture, a shape function makes a mask for that
 * picture's size with 255 on the pixels to replace, and fill gets both. The result is then judged
 * by helpers: changedOutside compares raw words, meanError compares with the untouched picture,
 * edgeRow follows a line, and gradientEnergy stands in for sharpness. These helpers walk two
 * pictures in step, so the tests first make sure that the result is not null. The random pictures
 * come from fixed seeds, so a limit that holds in one run meets the same input in the next.
 */
#include "TestRegistry.h"

#include "engine/replacement/PatchSynthesis.h"

#include <QTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace {

using Scene = std::function<QImage()>;
using Shape = std::function<cv::Mat(QSize)>;

constexpr int sceneSide = 96;

// Plain mean of the three channels, rounded down, with no weighting by brightness. A pixel with
// three equal channels gives back exactly that level, which edgeRow relies on.
int grey(QRgb word)
{
    return (qRed(word) + qGreen(word) + qBlue(word)) / 3;
}

// A tile of 7 x 5 random colours repeated, so any copy shifted by whole
// periods is exact.
QImage periodic(int width = sceneSide, int height = sceneSide)
{
    // The fixed seed makes each call paint the same tile, so pictures of different sizes still
    // share their pattern.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> level(20, 235);
    QRgb tile[5][7];
    for (auto& row : tile)
        for (QRgb& word : row)
            word = qRgb(level(random), level(random), level(random));
    QImage image(width, height, QImage::Format_RGB32);
    // The period is 7 across and 5 down: pixel (10, 12) takes tile[2][3], the same colour as pixel
    // (3, 2). A source shifted by any multiple of both periods matches the hole exactly, so the
    // error of a good fill can be near zero.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, tile[y % 5][x % 7]);
    return image;
}

// Dark below a line of slope 1/3, bright above, with an anti-aliased step.
constexpr double edgeSlope = 1.0 / 3.0;
// The row at which the line meets the left border, measured with pixel centres at half positions,
// so that pixel y spans y to y + 1.
constexpr double edgeOffset = 30.0;
QImage slantedEdge()
{
    QImage image(sceneSide, sceneSide, QImage::Format_RGB32);
    for (int y = 0; y < sceneSide; ++y) {
        for (int x = 0; x < sceneSide; ++x) {
            // Signed distance down from the line to the pixel's centre. One pixel of travel takes
            // the level from 200 to 40, with 120 on the line itself. In column 48 the line is at
            // 46.17: row 45 gives -0.67 and stays at 200, row 46 gives 0.33 and becomes 67.
            const double below = (y + 0.5) - (edgeOffset + edgeSlope * (x + 0.5));
            const int v = int(std::lround(40 + 160 * std::clamp(0.5 - below, 0.0, 1.0)));
            image.setPixel(x, y, qRgb(v, v, v));
        }
    }
    return image;
}

// Edge row in column x: where the column first turns dark, to a tenth of
// a pixel from the anti-aliased level.
double edgeRow(const QImage& image, int x)
{
    // Starts at 1 because each step compares a row with the one above it.
    for (int y = 1; y < image.height(); ++y) {
        const int above = grey(image.pixel(x, y - 1)), here = grey(image.pixel(x, y));
        // 120 is midway between slantedEdge's levels of 200 and 40. The crossing is interpolated
        // between the two rows and given in pixel indices: in column 48, levels 200 at row 45 and
        // 67 at row 46 give 45 + 80 / 133 = 45.6.
        if (above > 120 && here <= 120)
            return y - 0.5 + (above - 120) / double(std::max(above - here, 1)) - 0.5;
    }
    // No crossing was found. As real edge rows are far from -1, a fill that lost the edge fails
    // the comparison by itself.
    return -1;
}

// A sky's ramp: every channel linear along one oblique direction.
QImage gradient()
{
    QImage image(sceneSide, sceneSide, QImage::Format_RGB32);
    for (int y = 0; y < sceneSide; ++y) {
        for (int x = 0; x < sceneSide; ++x) {
            const double t = x + 2 * y;
            image.setPixel(x, y, qRgb(int(30 + 0.8 * t), int(220 - 0.6 * t), int(90 + 0.3 * t)));
        }
    }
    return image;
}

// Stationary random texture: grain of a few pixels over a mid grey.
QImage grain(int width = sceneSide, int height = sceneSide, unsigned seed = 3)
{
    cv::Mat noise(height, width, CV_8UC3);
    cv::RNG random(seed);
    random.fill(noise, cv::RNG::UNIFORM, 0, 256);
    // The blur joins single-pixel noise into grain a few pixels wide but also pulls the levels
    // towards the middle. The normalisation after it stretches them back to 40 to 220, so the
    // order of the two matters.
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.2);
    cv::normalize(noise, noise, 40, 220, cv::NORM_MINMAX);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const cv::Vec3b c = noise.at<cv::Vec3b>(y, x);
            image.setPixel(x, y, qRgb(c[2], c[1], c[0]));
        }
    }
    return image;
}

// Grain over blotches of light and shade a dozen pixels across: copies from
// different blotches meet in a fill with a step between them.
QImage blotchyGrain(int width, int height)
{
    QImage image = grain(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A blotch is half a wave, about 16 pixels wide and 19 high. The shade stays within 35
            // levels either way, so the grain's 40 to 220 becomes at most 5 to 255 and the
            // clamping cuts nothing off.
            const int shade = int(std::lround(35 * std::sin(x / 5.0) * std::sin(y / 6.0)));
            const QRgb word = image.pixel(x, y);
            image.setPixel(x, y, qRgb(std::clamp(qRed(word) + shade, 0, 255), std::clamp(qGreen(word) + shade, 0, 255),
                                      std::clamp(qBlue(word) + shade, 0, 255)));
        }
    }
    return image;
}

// The part of rect outside the picture is cut off first, because taking a cv::Mat region beyond
// its borders throws. Mind the order: QSize is width then height, cv::Mat takes rows then columns.
cv::Mat box(QSize size, const QRect& rect)
{
    cv::Mat mask = cv::Mat::zeros(size.height(), size.width(), CV_8UC1);
    const QRect clipped = rect & QRect(QPoint(0, 0), size);
    mask(cv::Rect(clipped.x(), clipped.y(), clipped.width(), clipped.height())).setTo(255);
    return mask;
}

cv::Mat disc(QSize size, QPoint centre, int radius)
{
    cv::Mat mask = cv::Mat::zeros(size.height(), size.width(), CV_8UC1);
    cv::circle(mask, cv::Point(centre.x(), centre.y()), radius, cv::Scalar(255), cv::FILLED);
    return mask;
}

// Gives a shape whose centre is worked out only once the picture's size is known. The radius is
// captured by value, since the returned function outlives this call.
Shape centredDisc(int radius)
{
    return [radius](QSize size) { return disc(size, QPoint(size.width() / 2, size.height() / 2), radius); };
}

Shape rectangle(const QRect& rect)
{
    return [rect](QSize size) { return box(size, rect); };
}

// Words that differ outside the hole, and hole pixels whose alpha changed.
int changedOutside(const QImage& before, const QImage& after, const cv::Mat& hole)
{
    // Compares the stored words rather than pixel(), which would convert premultiplied colours and
    // could hide or invent a difference. Both pictures must therefore have the same size and a
    // format of 32 bits a pixel. In the hole a new colour is expected, so just the alpha counts
    // there.
    int changed = 0;
    for (int y = 0; y < before.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < before.width(); ++x) {
            if (hole.at<uchar>(y, x))
                changed += qAlpha(a[x]) != qAlpha(b[x]);
            else
                changed += a[x] != b[x];
        }
    }
    return changed;
}

// Mean difference in levels per channel, over the hole alone, so that a small hole is not diluted
// by the untouched rest. An empty hole gives 0.
double meanError(const QImage& truth, const QImage& filled, const cv::Mat& hole)
{
    double sum = 0;
    int count = 0;
    for (int y = 0; y < truth.height(); ++y) {
        for (int x = 0; x < truth.width(); ++x) {
            if (!hole.at<uchar>(y, x))
                continue;
            const QRgb a = truth.pixel(x, y), b = filled.pixel(x, y);
            sum += (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)))
                / 3.0;
            ++count;
        }
    }
    return count ? sum / count : 0;
}

// Mean gradient magnitude of the grey image over mask.
double gradientEnergy(const QImage& image, const cv::Mat& mask)
{
    cv::Mat greyImage(image.height(), image.width(), CV_32F);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            greyImage.at<float>(y, x) = float(grey(image.pixel(x, y)));
    // Sobel's result is larger than the true slope by a constant factor. That does no harm as the
    // tests use these figures as ratios, where the factor cancels.
    cv::Mat dx, dy, magnitude;
    cv::Sobel(greyImage, dx, CV_32F, 1, 0);
    cv::Sobel(greyImage, dy, CV_32F, 0, 1);
    cv::magnitude(dx, dy, magnitude);
    return cv::mean(magnitude, mask)[0];
}

} // namespace

// QTest carries the columns of a data table as QVariant, which needs these types declared before
// addColumn and QFETCH use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(Scene)
Q_DECLARE_METATYPE(Shape)
Q_DECLARE_METATYPE(QImage::Format)

class PatchSynthesisTest : public QObject {
    Q_OBJECT

private slots:
    // Whatever the scene, nothing outside the hole changes and the hole
    // keeps its alpha; each scene's own promise is checked by its row.
    void fillsFromKnownPixels_data()
    {
        QTest::addColumn<Scene>("scene");
        QTest::addColumn<Shape>("shape");
        QTest::addColumn<double>("allowedMeanError");

        // periodic has default arguments, which are lost when a function is passed by name, so a
        // lambda calls it. gradient takes none and can be handed over directly.
        QTest::newRow("periodic texture keeps its period") << Scene([] { return periodic(); }) << centredDisc(14) << 1.0;
        QTest::newRow("linear gradient within a level") << Scene(gradient) << centredDisc(12) << 1.0;
        QTest::newRow("hole touching the top border")
            << Scene([] { return periodic(); }) << rectangle(QRect(30, 0, 30, 20)) << 1.0;
        QTest::newRow("hole touching the bottom border")
            << Scene([] { return periodic(); }) << rectangle(QRect(30, sceneSide - 20, 30, 20)) << 1.0;
        QTest::newRow("hole touching the left border")
            << Scene([] { return periodic(); }) << rectangle(QRect(0, 40, 20, 30)) << 1.0;
        QTest::newRow("hole touching the right border")
            << Scene([] { return periodic(); }) << rectangle(QRect(sceneSide - 20, 40, 20, 30)) << 1.0;
        QTest::newRow("hole in a corner")
            << Scene([] { return periodic(); }) << rectangle(QRect(sceneSide - 25, sceneSide - 25, 25, 25)) << 1.0;
        QTest::newRow("hole one pixel wide") << Scene(gradient) << rectangle(QRect(10, 50, 70, 1)) << 1.0;
        QTest::newRow("two holes far apart") << Scene([] { return periodic(); }) << Shape([](QSize size) {
            cv::Mat mask = disc(size, QPoint(15, 15), 7);
            mask |= disc(size, QPoint(78, 80), 9);
            return mask;
        }) << 1.0;
        // The hole spans rows 4 to 91 of 96, so just four known rows remain above and below it and
        // the sources must come from the sides.
        QTest::newRow("taller than wide, across most of the photo")
            << Scene([] { return periodic(); }) << rectangle(QRect(40, 4, 12, sceneSide - 8)) << 1.0;
    }
    void fillsFromKnownPixels()
    {
        QFETCH(Scene, scene);
        QFETCH(Shape, shape);
        QFETCH(double, allowedMeanError);
        const QImage truth = scene();
        const cv::Mat hole = shape(truth.size());
        // The copy shares its pixels with truth until the first setPixel detaches it, so truth
        // keeps the right answer while the hole is painted over.
        QImage input = truth;
        // What the fill must not see: the hole's old pixels.
        for (int y = 0; y < input.height(); ++y)
            for (int x = 0; x < input.width(); ++x)
                if (hole.at<uchar>(y, x))
                    input.setPixel(x, y, qRgb(255, 0, 255));
        PatchSynthesis synthesis;
        const QImage filled = synthesis.fill(input, hole);
        QVERIFY(!filled.isNull());
        QCOMPARE(filled.format(), input.format());
        QCOMPARE(filled.size(), input.size());
        // Compared with input, not with truth: the fill is judged against what it was given.
        QCOMPARE(changedOutside(input, filled, hole), 0);
        QVERIFY2(meanError(truth, filled, hole) <= allowedMeanError,
                 qPrintable(QString("mean error %1").arg(meanError(truth, filled, hole))));
    }

    // Wexler's weighted mean on every level instead of the best patch.
    void meanVoteFillsToo()
    {
        PatchSynthesis::Options options;
        // Both switches are needed, as one covers the coarse levels and the other the finest. The
        // limit below is 2 levels instead of 1, since a mean mixes several patches where the best
        // patch is copied whole.
        options.coarseTakesBestPatch = false;
        options.finestTakesBestPatch = false;
        const QImage truth = periodic();
        const cv::Mat hole = disc(truth.size(), QPoint(48, 48), 14);
        PatchSynthesis synthesis(options);
        const QImage filled = synthesis.fill(truth, hole);
        QVERIFY(!filled.isNull());
        QCOMPARE(changedOutside(truth, filled, hole), 0);
        QVERIFY2(meanError(truth, filled, hole) <= 2.0,
                 qPrintable(QString("mean error %1").arg(meanError(truth, filled, hole))));
    }

    void straightEdgeRunsOn()
    {
        const QImage truth = slantedEdge();
        const cv::Mat hole = disc(truth.size(), QPoint(48, 46), 16);
        PatchSynthesis synthesis;
        const QImage filled = synthesis.fill(truth, hole);
        QVERIFY(!filled.isNull());
        // In these columns the edge runs inside the hole: in column 34 the hole covers about rows
        // 39 to 53 and the edge lies near 41. Further left, in column 33, the edge already passes
        // above the hole and would prove nothing.
        for (int x = 34; x <= 62; ++x) {
            // The expected row is measured on truth with the same function rather than taken from
            // the line's formula, so the small error of the interpolation is in both figures.
            const double expected = edgeRow(truth, x), found = edgeRow(filled, x);
            QVERIFY2(std::abs(found - expected) <= 1.0,
                     qPrintable(QString("column %1: edge at %2, expected %3").arg(x).arg(found).arg(expected)));
        }
    }

    // Plain averaging of the overlapping patches would blur the grain.
    void textureKeepsItsSharpness()
    {
        const QImage truth = grain(128, 128);
        const cv::Mat hole = disc(truth.size(), QPoint(64, 64), 22);
        PatchSynthesis synthesis;
        const QImage filled = synthesis.fill(truth, hole);
        QVERIFY(!filled.isNull());
        cv::Mat inside;
        // Takes three pixels off the hole's rim, so that neither the known pixels outside nor the
        // join with them enters the measured gradient.
        cv::erode(hole, inside, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
        const double share = gradientEnergy(filled, inside) / gradientEnergy(truth, inside);
        // Bounded on both sides: a blurred fill falls below the range, while one with hard steps
        // between its copies rises above it.
        QVERIFY2(share > 0.85 && share < 1.15, qPrintable(QString("texture energy %1 of the truth's").arg(share)));
    }

    // Copies from different blotches that meet inside the hole leave a step
    // between them, gradient the photograph does not have. Feathered, the
    // light ramps from one copy to the other while each keeps its grain.
    void seamsBetweenCopiesAreFeathered()
    {
        const QImage truth = blotchyGrain(128, 128);
        const cv::Mat hole = disc(truth.size(), QPoint(64, 64), 24);
        cv::Mat inside;
        cv::erode(hole, inside, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(7, 7)));
        // Differs from the default options in the feathering alone, so the two fills of the same
        // hole show what the feathering does.
        PatchSynthesis::Options hard;
        hard.seamFeather = 0;
        PatchSynthesis feathering, notFeathering(hard);
        const QImage feathered = feathering.fill(truth, hole), unfeathered = notFeathering.fill(truth, hole);
        QVERIFY(!feathered.isNull() && !unfeathered.isNull());
        QCOMPARE(changedOutside(truth, feathered, hole), 0);
        const double withSteps = gradientEnergy(unfeathered, inside), ramped = gradientEnergy(feathered, inside);
        const double grainKept = ramped / gradientEnergy(truth, inside);
        // This alone would also be met by a fill that is simply blurred, as blur lowers the
        // gradient too. The check on grainKept rules that out by comparing with the photograph
        // itself.
        QVERIFY2(ramped < 0.92 * withSteps,
                 qPrintable(QString("gradient energy %1 feathered, %2 with steps").arg(ramped).arg(withSteps)));
        QVERIFY2(grainKept > 0.8, qPrintable(QString("texture energy %1 of the truth's").arg(grainKept)));
    }

    void alphaKeptAndOutsideUntouched_data()
    {
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("RGB32") << QImage::Format_RGB32;
        QTest::newRow("ARGB32") << QImage::Format_ARGB32;
        QTest::newRow("ARGB32 premultiplied") << QImage::Format_ARGB32_Premultiplied;
    }
    void alphaKeptAndOutsideUntouched()
    {
        QFETCH(QImage::Format, format);
        // The alpha is written in plain ARGB32 and converted afterwards. Written straight into a
        // premultiplied picture, the words could hold colours larger than their alpha, which that
        // format does not allow.
        QImage image = grain(80, 64).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb word = image.pixel(x, y);
                // Alpha varies from pixel to pixel and runs through the whole range: at (40, 30)
                // it is 730 % 256 = 218. A fill that copied alpha along with the colour would be
                // noticed.
                image.setPixel(x, y, qRgba(qRed(word), qGreen(word), qBlue(word), (x * 13 + y * 7) % 256));
            }
        image = image.convertToFormat(format);
        // What a saved file carries besides the pixels stays too.
        image.setDotsPerMeterX(11811);
        // Differs from the horizontal value, so that exchanging the two would show.
        image.setDotsPerMeterY(5906);
        image.setText("Description", "harbour at dusk");
        const cv::Mat hole = disc(image.size(), QPoint(40, 30), 12);
        PatchSynthesis synthesis;
        const QImage filled = synthesis.fill(image, hole);
        QVERIFY(!filled.isNull());
        QCOMPARE(filled.format(), format);
        QCOMPARE(filled.dotsPerMeterX(), 11811);
        QCOMPARE(filled.dotsPerMeterY(), 5906);
        QCOMPARE(filled.text("Description"), QString("harbour at dusk"));
        QCOMPARE(changedOutside(image, filled, hole), 0);
        if (format == QImage::Format_ARGB32_Premultiplied) {
            for (int y = 0; y < filled.height(); ++y)
                for (int x = 0; x < filled.width(); ++x) {
                    // Read from the scan line because pixel() would undo the premultiplication,
                    // and the rule that no channel exceeds the alpha holds for the stored word.
                    const QRgb word = reinterpret_cast<const QRgb*>(filled.constScanLine(y))[x];
                    QVERIFY(qRed(word) <= qAlpha(word) && qGreen(word) <= qAlpha(word)
                            && qBlue(word) <= qAlpha(word));
                }
        }
    }

    // A red object next to the hole, marked to be removed as well: neither
    // its pixels nor a patch touching them may be copied into the hole.
    void avoidedPixelsNeverCopied()
    {
        QImage image = grain(120, 96);
        const cv::Mat avoid = disc(image.size(), QPoint(62, 48), 14);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (avoid.at<uchar>(y, x))
                    image.setPixel(x, y, qRgb(250, 10, 10));
        // Columns 30 to 59, while the red disc covers 48 to 76: red lies inside the hole as well
        // as right beside it, where the nearest source patches would be.
        const cv::Mat hole = box(image.size(), QRect(30, 30, 30, 36));
        PatchSynthesis synthesis;
        const QImage filled = synthesis.fill(image, hole, avoid);
        QVERIFY(!filled.isNull());
        // The red pixels outside the hole must come out as they were: avoid bars them as a source
        // but does not ask for them to be filled.
        QCOMPARE(changedOutside(image, filled, hole), 0);
        for (int y = 0; y < filled.height(); ++y)
            for (int x = 0; x < filled.width(); ++x)
                if (hole.at<uchar>(y, x)) {
                    const QRgb word = filled.pixel(x, y);
                    QVERIFY2(!(qRed(word) > 200 && qGreen(word) < 60),
                             qPrintable(QString("red copied to %1,%2").arg(x).arg(y)));
                }
    }

    void refusesWhatItCannotFill_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<cv::Mat>("hole");
        QTest::addColumn<cv::Mat>("avoid");
        const QImage image = grain(40, 30);
        const QSize size = image.size();
        const cv::Mat centre = box(size, QRect(10, 10, 10, 10));
        QTest::newRow("hole covers the whole image") << image << box(size, QRect(0, 0, 40, 30)) << cv::Mat();
        // Columns 0 to 19 are the hole and 20 to 39 are avoided, so neither mask covers the
        // picture alone but together they leave no source.
        QTest::newRow("hole and avoided pixels cover every known pixel")
            << image << box(size, QRect(0, 0, 20, 30)) << box(size, QRect(20, 0, 20, 30));
        QTest::newRow("null image") << QImage() << centre << cv::Mat();
        QTest::newRow("8-bit image") << image.convertToFormat(QImage::Format_Grayscale8) << centre << cv::Mat();
        QTest::newRow("hole of another size") << image << box(QSize(41, 30), QRect(10, 10, 10, 10)) << cv::Mat();
        // Right in size and marking nothing, so only the type is wrong. It must be refused all the
        // same, whereas an empty hole of the right type returns the picture unchanged.
        QTest::newRow("hole of another type") << image << cv::Mat(30, 40, CV_16UC1, cv::Scalar(0)) << cv::Mat();
        QTest::newRow("avoid of another size") << image << centre << box(QSize(40, 31), QRect(0, 0, 1, 1));
    }
    void refusesWhatItCannotFill()
    {
        QFETCH(QImage, image);
        QFETCH(cv::Mat, hole);
        QFETCH(cv::Mat, avoid);
        PatchSynthesis synthesis;
        QVERIFY(synthesis.fill(image, hole, avoid).isNull());
    }

    // Pixels beyond the neighbourhood neither change the fill nor are read.
    void readsOnlyTheNeighbourhood()
    {
        const QImage image = grain(400, 300, 9);
        const cv::Mat hole = disc(image.size(), QPoint(200, 150), 20);
        // The rectangle is the disc's bounding box: a radius of 20 around (200, 150) covers
        // columns 180 to 220 and rows 130 to 170, 41 each.
        const QRect area = PatchSynthesis::neighbourhood(QRect(180, 130, 41, 41), image.size());
        // Were the area the whole picture, no pixel would be changed below and the comparison
        // would hold for any fill.
        QVERIFY(area.width() < image.width() && area.height() < image.height());
        QImage changedFarAway = image;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (!area.contains(x, y))
                    changedFarAway.setPixel(x, y, qRgb(255, 255, 0));
        PatchSynthesis synthesis;
        const QImage expected = synthesis.fill(image, hole);
        const QImage found = synthesis.fill(changedFarAway, hole);
        QVERIFY(!expected.isNull() && !found.isNull());
        // Only the area is compared, as the pixels beyond it differ by the yellow painted there.
        QCOMPARE(found.copy(area), expected.copy(area));
    }

    void emptyHoleChangesNothing()
    {
        const QImage image = grain(50, 40);
        PatchSynthesis synthesis;
        const QImage filled = synthesis.fill(image, cv::Mat::zeros(40, 50, CV_8UC1));
        QCOMPARE(filled, image);
    }

    // Too little known for a whole patch: smaller patches take over.
    void fewKnownPixelsStillFill()
    {
        QImage image(9, 9, QImage::Format_RGB32);
        image.fill(qRgb(0, 0, 0));
        image.setPixel(0, 0, qRgb(10, 200, 30));
        image.setPixel(1, 0, qRgb(10, 200, 30));
        cv::Mat hole = cv::Mat(9, 9, CV_8UC1, cv::Scalar(255));
        // Two of the 81 pixels are known, both of one colour. In at() the row comes first, so (0,
        // 1) is the pixel set above as x = 1, y = 0. The far corner checked below can take no
        // colour but theirs, since black is only in the hole.
        hole.at<uchar>(0, 0) = hole.at<uchar>(0, 1) = 0;
        PatchSynthesis synthesis;
        const QImage filled = synthesis.fill(image, hole);
        QVERIFY(!filled.isNull());
        QCOMPARE(filled.pixel(8, 8), qRgb(10, 200, 30));
    }

    void cancelGivesNullImage_data()
    {
        QTest::addColumn<int>("cancelAtPercent");
        QTest::newRow("before the start") << -1;
        QTest::newRow("on the way") << 1;
    }
    void cancelGivesNullImage()
    {
        QFETCH(int, cancelAtPercent);
        const QImage image = grain(300, 240);
        const cv::Mat hole = disc(image.size(), QPoint(150, 120), 60);
        // A negative percentage means that the flag is already up when fill is called; otherwise
        // the progress callback raises it.
        std::atomic<bool> cancel { cancelAtPercent < 0 };
        int reportsAfterCancel = 0;
        PatchSynthesis synthesis;
        const QImage filled = synthesis.fill(
            image, hole, cv::Mat(),
            [&](int percent) {
                // Counted before the flag is raised below, so the report that cancels does not
                // count itself. One more may still arrive after it.
                if (cancel)
                    ++reportsAfterCancel;
                if (percent >= cancelAtPercent && cancelAtPercent >= 0)
                    cancel = true;
            },
            &cancel);
        QVERIFY(filled.isNull());
        QVERIFY(reportsAfterCancel <= 1);
    }

    void progressRisesToHundred()
    {
        const QImage image = grain(200, 160);
        const cv::Mat hole = disc(image.size(), QPoint(100, 80), 40);
        std::vector<int> reports;
        PatchSynthesis synthesis;
        QVERIFY(!synthesis.fill(image, hole, cv::Mat(), [&](int percent) { reports.push_back(percent); }).isNull());
        // Also keeps front() and back() from being called on an empty list, since a failing
        // QVERIFY leaves the test at once.
        QVERIFY(reports.size() > 3);
        // Equal neighbours pass, so a percentage may be reported twice but must not fall back.
        QVERIFY(std::is_sorted(reports.begin(), reports.end()));
        QCOMPARE(reports.front(), 0);
        QCOMPARE(reports.back(), 100);
    }

    // The same input gives the same pixels, whatever ran through the
    // object before (its kept buffers) and however the threads were timed.
    void sameInputSameResult()
    {
        const QImage large = grain(260, 200, 5), small = periodic(70, 50);
        const cv::Mat largeHole = disc(large.size(), QPoint(130, 100), 45);
        const cv::Mat smallHole = disc(small.size(), QPoint(35, 25), 9);
        // The expected pictures come from two new objects, so that neither starts with buffers
        // left by the other size.
        PatchSynthesis fresh;
        const QImage expectedLarge = fresh.fill(large, largeHole);
        PatchSynthesis freshSmall;
        const QImage expectedSmall = freshSmall.fill(small, smallHole);
        PatchSynthesis reused;
        // The sizes alternate large, small, large, small, so the kept buffers have to serve both a
        // smaller picture and a larger one after it.
        for (int run = 0; run < 2; ++run) {
            QCOMPARE(reused.fill(large, largeHole), expectedLarge);
            QCOMPARE(reused.fill(small, smallHole), expectedSmall);
        }
    }

    void neighbourhoodGrowsWithTheHole_data()
    {
        QTest::addColumn<QRect>("hole");
        QTest::addColumn<QSize>("image");
        QTest::newRow("small hole") << QRect(500, 400, 10, 10) << QSize(2000, 1000);
        QTest::newRow("person-sized hole") << QRect(900, 300, 200, 600) << QSize(2000, 1000);
        QTest::newRow("hole at the corner") << QRect(0, 0, 100, 50) << QSize(2000, 1000);
        QTest::newRow("hole as large as the image") << QRect(0, 0, 2000, 1000) << QSize(2000, 1000);
    }
    void neighbourhoodGrowsWithTheHole()
    {
        QFETCH(QRect, hole);
        QFETCH(QSize, image);
        const QRect area = PatchSynthesis::neighbourhood(hole, image);
        QVERIFY(area.contains(hole));
        QVERIFY(QRect(QPoint(0, 0), image).contains(area));
        // The hole widened by its own width on both sides, three times as wide in all. At the
        // corner it runs from column -100 to 199, so neighbourhood must also cope with a hole that
        // sticks out of the picture. The area may stay equal, as it does once it fills the whole
        // picture.
        const QRect grown = PatchSynthesis::neighbourhood(hole.adjusted(-hole.width(), 0, hole.width(), 0), image);
        QVERIFY(grown.width() * grown.height() >= area.width() * area.height());
        // Room for texture on each side the image allows.
        const int side = std::max(hole.width(), hole.height()) / 2;
        // The margin is at least 32 pixels, or half the hole's longer side if that is more: 32 for
        // the 10 x 10 hole, 300 for the one of 200 x 600. It may be smaller only where the area
        // has reached the picture's border.
        QVERIFY(area.left() == 0 || hole.left() - area.left() >= std::max(32, side));
        // QRect's right() is the last column inside, hence the width less one.
        QVERIFY(area.right() == image.width() - 1 || area.right() - hole.right() >= std::max(32, side));
    }
};

TANDREL_TEST(PatchSynthesisTest)
#include "PatchSynthesisTest.moc"
