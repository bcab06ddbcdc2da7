/*
 * Checks PoissonBlend::blend, which fits a source image into a target under a mask and returns
 * just the part of the rect that lies in the image. The helpers build a textured scene, change its
 * exposure and draw masks in the rect's own coordinates. A slow reference solver supplies expected
 * values for one test; the others use scenes whose right answer is known beforehand. The remaining
 * slots cover alpha, empty and full masks, and input that must give a null image. Rects and pixels
 * are in image coordinates, so reading a mask or a result means subtracting the corner of the rect
 * or of its clipped part.
 */
#include "TestRegistry.h"

#include "engine/replacement/PoissonBlend.h"

#include <QTest>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace {

using Rgb = std::array<double, 3>;

// Drops the alpha. Doubles let the later differences go negative and hold fractions.
Rgb channelsOf(QRgb word)
{
    return { double(qRed(word)), double(qGreen(word)), double(qBlue(word)) };
}

// The mask is laid out from the rect's corner, which may lie outside the image: with the rect at
// (14, 6), pixel (33, 24) is mask row 18, column 19. The rect test must come first, as it keeps
// the index inside the mask, and the mask must be as large as the rect.
bool inMask(const cv::Mat& mask, const QRect& rect, int x, int y)
{
    return rect.contains(x, y) && mask.at<uchar>(y - rect.top(), x - rect.left()) != 0;
}

// Smooth shading with a fine pattern over it, well inside 0..255 so that
// exposure steps of a dozen levels do not clip.
QImage textured(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each value is 110, plus or minus at most 50 from the sine, plus -8 to 8 from the
            // pattern, so it lies in 52 to 168. Even a step of 80 ends at 248. Past 255, qRgb
            // would keep only the low byte and wrap round.
            int c[3];
            for (int k = 0; k < 3; ++k)
                c[k] = 110 + int(50 * std::sin(0.31 * x + 0.17 * y + k)) + (x * 7 + y * 13 * (k + 1)) % 17 - 8;
            image.setPixel(x, y, qRgb(c[0], c[1], c[2]));
        }
    }
    return image;
}

// Each channel shifted by its step (no clamping needed for textured()).
QImage shifted(const QImage& image, const Rgb& step)
{
    // The copy shares its pixels until the first setPixel detaches it, so the image passed in
    // stays as it was and the result has its format.
    QImage result = image;
    for (int y = 0; y < result.height(); ++y) {
        for (int x = 0; x < result.width(); ++x) {
            const Rgb c = channelsOf(image.pixel(x, y));
            result.setPixel(x, y, qRgb(int(c[0] + step[0]), int(c[1] + step[1]), int(c[2] + step[2])));
        }
    }
    return result;
}

// The target the views disagree with: a darker exposure whose offset drifts
// across the image, so that the border's target - source varies along the
// border and with the texture, and a dark passer-by inside the mask.
QImage differentlyExposed(const QImage& source, const QRect& rect, const cv::Mat& mask)
{
    QImage target = source;
    for (int y = 0; y < target.height(); ++y) {
        for (int x = 0; x < target.width(); ++x) {
            // Colours far from the scene go inside the mask, so a blend that lets the replaced
            // target pixels leak into its border or its result is visibly off.
            if (inMask(mask, rect, x, y)) {
                target.setPixel(x, y, qRgb(30 + x % 5, 25, 40 + y % 7));
                continue;
            }
            const Rgb c = channelsOf(source.pixel(x, y));
            // The offset depends on the value itself: without drift, 100 becomes 115 and 200 stays
            // 200. That is how the border difference comes to follow the texture as well as the
            // drift.
            auto f = [](double v, double drift) {
                return std::clamp(int(std::lround(0.85 * v + 30 + drift)), 0, 255);
            };
            target.setPixel(x, y, qRgb(f(c[0], x / 3.0), f(c[1], -y / 2.0), f(c[2], (x + y) / 4.0)));
        }
    }
    return target;
}

// The blend as its definition reads, solved by over-relaxed Gauss-Seidel in
// double until no value moves: per channel and mask pixel, the correction
// is the mean of its neighbours inside the image, and a neighbour that is
// not replaced holds target - source. Returns the clamped result of each
// pixel of the clipped rect, row by row.
std::vector<Rgb> convergedBlend(const QImage& target, const QImage& source, const QRect& rect, const cv::Mat& mask)
{
    // Over-relaxation converges only for factors below 2. A value near 2 carries the border
    // inwards in far fewer sweeps than plain Gauss-Seidel, whose factor is 1.
    constexpr double relaxation = 1.9;
    constexpr double settled = 1.0e-10;
    const QRect clipped = rect.intersected(target.rect());
    const int width = target.width(), height = target.height();
    auto replaced = [&](int x, int y) { return inMask(mask, rect, x, y); };
    // All entries start at zero, and those under the mask keep that as their first guess. If no
    // kept pixel touches the mask, nothing moves them and the source comes out unchanged.
    std::vector<Rgb> correction(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb t = channelsOf(target.pixel(x, y)), s = channelsOf(source.pixel(x, y));
            // Filled for the whole image and not just the rect, because a mask pixel on the rect's
            // edge takes its border value from outside the rect.
            if (!replaced(x, y))
                correction[size_t(y * width + x)] = { t[0] - s[0], t[1] - s[1], t[2] - s[2] };
        }
    }
    const QPoint steps[] = { { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 } };
    // Starts at 1 only to enter the loop. Each sweep resets it and records the largest move of any
    // channel, and the loop ends once a whole sweep stays within the limit.
    for (double change = 1; change > settled;) {
        change = 0;
        for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
            for (int x = clipped.left(); x <= clipped.right(); ++x) {
                if (!replaced(x, y))
                    continue;
                Rgb sum = { 0, 0, 0 };
                int neighbours = 0;
                for (const QPoint& step : steps) {
                    const QPoint n = QPoint(x, y) + step;
                    // A neighbour beyond the image is left out of both sum and count, so the image
                    // edge puts no pull on the result. A pixel in the image corner takes the mean
                    // of two neighbours.
                    if (!target.rect().contains(n))
                        continue;
                    ++neighbours;
                    for (int k = 0; k < 3; ++k)
                        sum[k] += correction[size_t(n.y() * width + n.x())][k];
                }
                // Happens only in an image of a single pixel, and avoids dividing by zero.
                if (neighbours == 0)
                    continue;
                for (int k = 0; k < 3; ++k) {
                    // Updated in place, so pixels later in the same sweep already use the new
                    // value.
                    double& value = correction[size_t(y * width + x)][k];
                    // Steps past the mean on purpose: with value 4 and a mean of 10 the next value
                    // is 4 + 1.9 * 6 = 15.4, and later sweeps bring it back.
                    const double next = value + relaxation * (sum[k] / neighbours - value);
                    change = std::max(change, std::abs(next - value));
                    value = next;
                }
            }
        }
    }
    std::vector<Rgb> result;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            const Rgb s = channelsOf(source.pixel(x, y));
            // Clamping waits until the corrections have settled. Clamping during the sweeps would
            // change the neighbours' means and so solve another problem.
            const Rgb& c = correction[size_t(y * width + x)];
            if (replaced(x, y))
                result.push_back({ std::clamp(s[0] + c[0], 0.0, 255.0), std::clamp(s[1] + c[1], 0.0, 255.0),
                                   std::clamp(s[2] + c[2], 0.0, 255.0) });
            else
                result.push_back(channelsOf(target.pixel(x, y)));
        }
    }
    return result;
}

// Sized by the unclipped rect even where that leaves the image, and cv::Mat takes rows before
// columns.
cv::Mat emptyMask(const QRect& rect)
{
    return cv::Mat(rect.height(), rect.width(), CV_8UC1, cv::Scalar(0));
}

// A disk (or a ring, with a hole) centred at centre in image coordinates.
cv::Mat disk(const QRect& rect, QPoint centre, int radius, int holeRadius = 0)
{
    cv::Mat mask = emptyMask(rect);
    // From image to mask coordinates: in a rect at (-5, -4) the centre (3, 2) becomes (8, 6).
    // OpenCV cuts off what falls outside the mask.
    const cv::Point inMask(centre.x() - rect.left(), centre.y() - rect.top());
    cv::circle(mask, inMask, radius, cv::Scalar(255), cv::FILLED);
    // The hole is drawn second, since it erases part of the filled disk. Its kept pixels then form
    // an inner border with target values of their own.
    if (holeRadius > 0)
        cv::circle(mask, inMask, holeRadius, cv::Scalar(0), cv::FILLED);
    return mask;
}

cv::Mat fullMask(const QRect& rect)
{
    return cv::Mat(rect.height(), rect.width(), CV_8UC1, cv::Scalar(255));
}

cv::Mat onePixel(const QRect& rect, QPoint at)
{
    cv::Mat mask = emptyMask(rect);
    // The point is in image coordinates and must lie inside the rect, because at() does no range
    // check in release builds.
    mask.at<uchar>(at.y() - rect.top(), at.x() - rect.left()) = 255;
    return mask;
}

cv::Mat specks(const QRect& rect, unsigned seed)
{
    std::mt19937 random(seed);
    std::bernoulli_distribution taken(0.35);
    cv::Mat mask = emptyMask(rect);
    // Leaves a frame one pixel wide unset, so no speck touches the rect's edge.
    for (int y = 1; y < rect.height() - 1; ++y) {
        for (int x = 1; x < rect.width() - 1; ++x)
            mask.at<uchar>(y, x) = taken(random) ? 255 : 0;
    }
    return mask;
}

} // namespace

// A type must be known to Qt's metatype system before it can be a table column or be fetched. The
// declarations belong at global scope and ahead of the class that uses them.
Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(Rgb)
Q_DECLARE_METATYPE(QImage::Format)

// Gradient-domain blending of a replacement into the photograph.
class PoissonBlendTest : public QObject {
    Q_OBJECT
private slots:
    // The fast solver against the plain iteration of the definition, on
    // borders whose offset drifts and follows the texture: within the half
    // level that rounding itself takes.
    void matchesConvergedSolve_data()
    {
        QTest::addColumn<QSize>("imageSize");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<cv::Mat>("mask");
        QTest::addColumn<bool>("brightSource");

        const QRect middle(14, 6, 40, 36);
        QTest::newRow("disk") << QSize(64, 48) << middle << disk(middle, { 33, 24 }, 15) << false;
        QTest::newRow("ring around kept pixels") << QSize(64, 48) << middle << disk(middle, { 33, 24 }, 16, 5) << false;
        // Drawn straight into the mask, so these points count from the rect's corner, unlike the
        // centres passed to disk().
        cv::Mat line = emptyMask(middle);
        cv::line(line, { 2, 3 }, { 37, 31 }, cv::Scalar(255), 1);
        QTest::newRow("line one pixel wide") << QSize(64, 48) << middle << line << false;
        QTest::newRow("scattered specks") << QSize(64, 48) << middle << specks(middle, 7) << false;
        // Only 25 by 22 pixels of this rect lie in the image, so result coordinates start at the
        // image's corner and mask coordinates at (-5, -4).
        const QRect corner(-5, -4, 30, 26);
        QTest::newRow("over the image corner, rect partly outside")
            << QSize(64, 48) << corner << disk(corner, { 3, 2 }, 14) << false;
        // Covers the full width of rows 0 to 6, so row 7 is the only border the solver gets.
        const QRect band(0, 0, 64, 7);
        QTest::newRow("band along three image edges") << QSize(64, 48) << band << fullMask(band) << false;
        // No pixel inside the rect is kept, so the border has to be read from the target just
        // outside it.
        const QRect tight(20, 12, 18, 15);
        QTest::newRow("mask filling rect") << QSize(64, 48) << tight << fullMask(tight) << false;
        QTest::newRow("one pixel") << QSize(64, 48) << middle << onePixel(middle, { 30, 20 }) << false;
        QTest::newRow("bright source clamped") << QSize(64, 48) << middle << disk(middle, { 33, 24 }, 15) << true;
        const QRect wide(20, 15, 130, 95);
        cv::Mat blob = emptyMask(wide);
        cv::ellipse(blob, { 60, 45 }, { 55, 38 }, 20, 0, 360, cv::Scalar(255), cv::FILLED);
        cv::rectangle(blob, cv::Rect(90, 5, 30, 80), cv::Scalar(255), cv::FILLED);
        QTest::newRow("large blob over many levels") << QSize(170, 130) << wide << blob << false;
    }
    void matchesConvergedSolve()
    {
        QFETCH(QSize, imageSize);
        QFETCH(QRect, rect);
        QFETCH(cv::Mat, mask);
        QFETCH(bool, brightSource);

        QImage source = textured(imageSize.width(), imageSize.height());
        // The source is brightened before the target is derived from it, so the target's upper
        // values reach its clamp at 255.
        if (brightSource)
            source = shifted(source, { 80, 80, 80 });
        const QImage target = differentlyExposed(source, rect, mask);
        const QImage result = PoissonBlend::blend(target, source, rect, mask);
        const QRect clipped = rect.intersected(target.rect());
        QCOMPARE(result.size(), clipped.size());

        const std::vector<Rgb> expected = convergedBlend(target, source, rect, mask);
        double worst = 0;
        for (int y = 0; y < clipped.height(); ++y) {
            for (int x = 0; x < clipped.width(); ++x) {
                const Rgb got = channelsOf(result.pixel(x, y));
                // The reference holds the clipped rect row by row, so its stride is the clipped
                // width and not the image's.
                const Rgb& want = expected[size_t(y * clipped.width() + x)];
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(got[k] - want[k]));
            }
        }
        // The result holds whole levels, which can be 0.5 away from the exact value. That leaves
        // 0.01 for the solver's own error.
        QVERIFY2(worst <= 0.51, qPrintable(QString("off by %1 levels").arg(worst)));
    }

    // A source that differs from the scene behind the passer-by only by an
    // exposure step keeps its texture and loses the step: result - source is
    // minus the step everywhere inside, so the scene comes back.
    void exposureStepVanishes_data()
    {
        QTest::addColumn<Rgb>("step");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<cv::Mat>("mask");

        const QRect middle(10, 8, 40, 34);
        QTest::newRow("12 levels brighter") << Rgb{ 12, 12, 12 } << middle << disk(middle, { 30, 25 }, 14);
        QTest::newRow("12 levels darker, ring") << Rgb{ -12, -12, -12 } << middle << disk(middle, { 30, 25 }, 15, 4);
        QTest::newRow("a step per channel") << Rgb{ 12, -7, 3 } << middle << disk(middle, { 30, 25 }, 14);
        const QRect tight(22, 15, 17, 13);
        QTest::newRow("mask filling rect, no margin") << Rgb{ 12, 12, 12 } << tight << fullMask(tight);
        // The disk is centred on the image corner, so a quarter of it is used and two of its sides
        // have no border at all.
        const QRect corner(0, 0, 20, 16);
        QTest::newRow("mask on the image corner") << Rgb{ 12, 5, -9 } << corner << disk(corner, { 0, 0 }, 12);
        QTest::newRow("one pixel") << Rgb{ 12, 12, 12 } << middle << onePixel(middle, { 31, 20 });
    }
    void exposureStepVanishes()
    {
        QFETCH(Rgb, step);
        QFETCH(QRect, rect);
        QFETCH(cv::Mat, mask);

        const QImage scene = textured(60, 48);
        const QImage source = shifted(scene, step);
        QImage target = scene;
        // Loops over the rect without clipping it, so each rect in the table must lie inside the
        // 60 by 48 scene.
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (inMask(mask, rect, x, y))
                    target.setPixel(x, y, qRgb(200, 20, 20));
            }
        }
        // Along the border target - source is minus the step throughout, and a constant border
        // gives the same constant inside. Where the scene has 100 and the step is 12, the source
        // has 112, the correction is -12 and 100 comes back.
        const QImage result = PoissonBlend::blend(target, source, rect, mask);
        QCOMPARE(result.size(), rect.size());

        int worst = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QRgb got = result.pixel(x - rect.left(), y - rect.top()), want = scene.pixel(x, y);
                worst = std::max({ worst, std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                                   std::abs(qBlue(got) - qBlue(want)) });
            }
        }
        QVERIFY2(worst <= 1, qPrintable(QString("off by %1 levels").arg(worst)));
    }

    // A near-white wall clipped in the photograph (255, 255, 247) that the
    // view, tone-matched on the textured part of the scene, shows a little
    // darker and with noise: the patch over the passer-by must not come out
    // as a grey shape.
    void nearClippedBackgroundLeavesNoTint()
    {
        const int width = 120, height = 90;
        const QRgb wall = qRgb(255, 255, 247);
        QImage scene = textured(width, height);
        QImage source = scene;
        std::mt19937 random(3);
        std::uniform_int_distribution<int> noise(-1, 1);
        for (int y = 0; y < height; ++y) {
            for (int x = 40; x < width; ++x) {
                scene.setPixel(x, y, wall);
                // The source is about 6, 5 and 1 levels darker than the wall in red, green and
                // blue, so the right correction differs per channel.
                source.setPixel(x, y, qRgb(249 + noise(random), 250 + noise(random), 246 + noise(random)));
            }
        }
        // The box reaches into the textured part, the passer-by does not.
        const QRect rect(36, 10, 70, 72);
        cv::Mat mask = emptyMask(rect);
        // In the image this spans x 50 to 98 and y 14 to 78, so the whole border lies on the wall,
        // which starts at x = 40.
        cv::ellipse(mask, { 38, 36 }, { 24, 32 }, 0, 0, 360, cv::Scalar(255), cv::FILLED);
        QImage target = scene;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (inMask(mask, rect, x, y))
                    target.setPixel(x, y, qRgb(60, 50, 45));
            }
        }

        const QImage result = PoissonBlend::blend(target, source, rect, mask);
        // Errors are summed with their sign, so noise largely cancels and an even tint remains.
        Rgb errorSum = { 0, 0, 0 };
        int count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                if (!inMask(mask, rect, x, y))
                    continue;
                const Rgb got = channelsOf(result.pixel(x - rect.left(), y - rect.top()));
                const Rgb want = channelsOf(scene.pixel(x, y));
                for (int k = 0; k < 3; ++k)
                    errorSum[k] += got[k] - want[k];
                ++count;
            }
        }
        for (int k = 0; k < 3; ++k) {
            // The bound leaves room for clamping: with a red correction of 6, source values 248,
            // 249 and 250 give 254, 255 and a 256 cut to 255, a mean error of about -0.33. The
            // uncorrected source would be off by about -6.
            const double meanError = errorSum[k] / count;
            QVERIFY2(std::abs(meanError) <= 0.5, qPrintable(QString("channel %1 off by %2").arg(k).arg(meanError)));
        }
    }

    // Outside the mask the target's words come back bit for bit, alpha
    // included; inside only the colour is the blend's, the alpha stays the
    // target's, whatever the source's alpha.
    void keepsTargetOutsideMaskAndAlpha_data()
    {
        QTest::addColumn<QImage::Format>("targetFormat");
        QTest::addColumn<QImage::Format>("sourceFormat");
        QTest::addColumn<QRect>("rect");

        QTest::newRow("opaque over opaque") << QImage::Format_RGB32 << QImage::Format_RGB32 << QRect(5, 4, 40, 30);
        QTest::newRow("translucent target") << QImage::Format_ARGB32 << QImage::Format_RGB32 << QRect(5, 4, 40, 30);
        QTest::newRow("transparent source, rect partly outside")
            << QImage::Format_RGB32 << QImage::Format_ARGB32 << QRect(-6, 10, 40, 45);
    }
    void keepsTargetOutsideMaskAndAlpha()
    {
        QFETCH(QImage::Format, targetFormat);
        QFETCH(QImage::Format, sourceFormat);
        QFETCH(QRect, rect);

        cv::Mat mask = disk(rect, { 12, 25 }, 9);
        // In mask coordinates, so unlike the disk this bar moves with the rect.
        cv::rectangle(mask, cv::Rect(20, 2, 6, 12), cv::Scalar(255), cv::FILLED);
        QImage target = textured(48, 40, targetFormat);
        QImage source = shifted(textured(48, 40), { 9, -4, 6 }).convertToFormat(sourceFormat);
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 48; ++x) {
                if (inMask(mask, rect, x, y))
                    target.setPixel(x, y, qRgb(200, 20, 20));
                // Must follow the colour change, which sets an opaque alpha. The alpha then varies
                // from pixel to pixel under the mask too, so one taken from a neighbour shows.
                if (targetFormat == QImage::Format_ARGB32)
                    target.setPixel(x, y, (target.pixel(x, y) & 0xffffffu) | (quint32((x * 5 + y) % 256) << 24));
                // Clears the alpha but keeps the colour, so a blend that weighted the source by
                // its alpha would turn dark.
                if (sourceFormat == QImage::Format_ARGB32)
                    source.setPixel(x, y, source.pixel(x, y) & 0xffffffu);
            }
        }

        const QImage result = PoissonBlend::blend(target, source, rect, mask);
        const QRect clipped = rect.intersected(target.rect());
        QCOMPARE(result.size(), clipped.size());
        QCOMPARE(result.format(), targetFormat);
        // The stored words: pixel() reports an opaque alpha for RGB32 whatever the byte holds.
        auto word = [](const QImage& image, int x, int y) {
            return reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
        };
        int replaced = 0;
        for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
            for (int x = clipped.left(); x <= clipped.right(); ++x) {
                const QRgb got = word(result, x - clipped.left(), y - clipped.top()), kept = word(target, x, y);
                if (inMask(mask, rect, x, y)) {
                    QCOMPARE(qAlpha(got), qAlpha(kept));
                    // Counts the mask pixels whose colour changed, leaving the alpha out.
                    replaced += (got & 0xffffffu) != (kept & 0xffffffu);
                } else {
                    QCOMPARE(got, kept);
                }
            }
        }
        // Without this, a blend that returned the target untouched would pass all the comparisons
        // above.
        QVERIFY(replaced > 0);
    }

    void emptyMaskChangesNothing()
    {
        const QImage target = textured(30, 20);
        const QImage source = shifted(target, { 10, 10, 10 });
        // Clips to 10 by 9 pixels at (20, 0), so the plain copy has to start at the clipped corner
        // and not at the rect's.
        const QRect rect(20, -3, 15, 12);
        const QImage result = PoissonBlend::blend(target, source, rect, emptyMask(rect));
        QCOMPARE(result, target.copy(rect.intersected(target.rect())));
    }

    // With no pixel left to take a border from, the source comes as it is.
    void maskOverWholeImageTakesSource()
    {
        QImage target = textured(24, 18, QImage::Format_ARGB32);
        // One pixel with its own alpha shows that the alpha still comes from the target when all
        // the colour comes from the source.
        target.setPixel(3, 4, qRgba(1, 2, 3, 100));
        const QImage source = shifted(textured(24, 18), { 20, -10, 5 });
        // Two pixels larger than the image on each side. The result must still be the size of the
        // image, and the part of the mask outside it must not count as a border.
        const QRect rect = target.rect().adjusted(-2, -2, 2, 2);
        const QImage result = PoissonBlend::blend(target, source, rect, fullMask(rect));
        QCOMPARE(result.size(), target.size());
        for (int y = 0; y < target.height(); ++y) {
            for (int x = 0; x < target.width(); ++x)
                QCOMPARE(result.pixel(x, y), (source.pixel(x, y) & 0xffffffu) | (target.pixel(x, y) & 0xff000000u));
        }
    }

    void rejectsMismatchedInput_data()
    {
        QTest::addColumn<QImage>("target");
        QTest::addColumn<QImage>("source");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<cv::Mat>("mask");

        const QImage image = textured(20, 16);
        // The rows vary a call with a rect 10 wide and 8 high, for which a fitting mask has 8
        // rows, 10 columns and one 8-bit channel.
        const QRect rect(2, 2, 10, 8);
        const cv::Mat mask = disk(rect, { 6, 6 }, 3);
        QTest::newRow("source of another size") << image << textured(21, 16) << rect << mask;
        QTest::newRow("mask of another size") << image << image << rect << cv::Mat(8, 11, CV_8UC1, cv::Scalar(255));
        QTest::newRow("mask of three channels")
            << image << image << rect << cv::Mat(8, 10, CV_8UC3, cv::Scalar::all(255));
        QTest::newRow("24-bit target") << image.convertToFormat(QImage::Format_RGB888) << image << rect << mask;
        QTest::newRow("premultiplied source")
            << image << image.convertToFormat(QImage::Format_ARGB32_Premultiplied) << rect << mask;
        // Starts at x = 30 in an image 20 wide, so the clipped rect is empty although the mask
        // fits the rect.
        QTest::newRow("rect outside the image") << image << image << QRect(30, 2, 10, 8) << mask;
        QTest::newRow("null images") << QImage() << QImage() << rect << mask;
    }
    void rejectsMismatchedInput()
    {
        QFETCH(QImage, target);
        QFETCH(QImage, source);
        QFETCH(QRect, rect);
        QFETCH(cv::Mat, mask);
        // A null image is how blend reports input it can't use, so callers have to test for it
        // before reading pixels.
        QVERIFY(PoissonBlend::blend(target, source, rect, mask).isNull());
    }
};

TANDREL_TEST(PoissonBlendTest)
#include "PoissonBlendTest.moc"
