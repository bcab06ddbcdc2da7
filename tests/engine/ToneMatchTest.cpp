#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/ToneMatch.h"

#include <QPainter>
#include <QPolygonF>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

using Outline = std::vector<cv::Point2f>;

Outline around(const QSize& size)
{
    const float w = float(size.width()), h = float(size.height());
    return { { 0, 0 }, { w, 0 }, { w, h }, { 0, h } };
}

QImage photo(const QString& name, int width)
{
    const QImage image(TestSupport::samplePhoto(name));
    if (image.isNull())
        return {};
    return image.scaledToWidth(width, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
}

// Each channel c becomes round(gain * c + offset), clamped.
QImage exposed(const QImage& image, double gain, double offset)
{
    QImage result = image;
    for (int y = 0; y < result.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            auto f = [&](int c) { return std::clamp(int(std::lround(gain * c + offset)), 0, 255); };
            row[x] = qRgb(f(qRed(row[x])), f(qGreen(row[x])), f(qBlue(row[x])));
        }
    }
    return result;
}

} // namespace

Q_DECLARE_METATYPE(Outline)

// Tone matching of an aligned view to the main image.
class ToneMatchTest : public QObject {
    Q_OBJECT
private slots:
    // A view taken darker or brighter comes back to the main image's values
    // within a level, although an object pasted into the main image (and
    // missing from the view) differs wildly there.
    void matchesExposureBack_data()
    {
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("offset");
        QTest::newRow("10 % darker, 5 levels up") << 0.9 << 5.0;
        QTest::newRow("8 % brighter, 3 levels down") << 1.08 << -3.0;
        QTest::newRow("unchanged") << 1.0 << 0.0;
    }

    void matchesExposureBack()
    {
        QFETCH(double, gain);
        QFETCH(double, offset);
        const QImage clean = photo("building.jpg", 640);
        const QImage object = photo("baboon.jpg", 240);
        REQUIRE_SAMPLE_PHOTO(!clean.isNull() && !object.isNull());

        QImage main = clean;
        const QRect pasted(200, 120, 240, 200); // about a sixth of the photo
        QPainter(&main).drawImage(pasted, object.scaled(pasted.size()));
        QImage view = exposed(clean, gain, offset);

        const ToneMatch::Fit fit = ToneMatch::match(&view, main, around(view.size()));
        QVERIFY(fit.reliable);
        for (const ToneMatch::Channel& c : fit.channels) {
            QVERIFY2(std::abs(c.gain - 1 / gain) < 0.01, qPrintable(QString::number(c.gain)));
            QVERIFY2(std::abs(c.offset + offset / gain) < 1.5, qPrintable(QString::number(c.offset)));
        }
        int worst = 0;
        for (int y = 0; y < view.height(); ++y) {
            for (int x = 0; x < view.width(); ++x) {
                const QRgb v = view.pixel(x, y), c = clean.pixel(x, y);
                for (int shift : { 0, 8, 16 }) {
                    const int truth = int((c >> shift) & 0xff);
                    if (gain * truth + offset > 254.5 || gain * truth + offset < 0.5)
                        continue; // clipped in the view: nothing to bring back
                    worst = std::max(worst, std::abs(int((v >> shift) & 0xff) - truth));
                }
            }
        }
        QVERIFY2(worst <= 1, qPrintable(QString("%1 levels off").arg(worst)));
    }

    // Views that give a fit nothing to stand on: the view is kept as it is
    // (or, when flat, only moved by an offset), never blown up.
    void unreliableViewsStayAsTheyAre_data()
    {
        QTest::addColumn<QImage>("main");
        QTest::addColumn<QImage>("view");
        QTest::addColumn<Outline>("outline");
        QTest::addColumn<bool>("reliable");
        QTest::addColumn<int>("expected"); // every channel of the view afterwards; -1: unchanged

        const QImage grey = TestSupport::filledImage(200, 150, QColor(120, 120, 120));
        const QImage darker = TestSupport::filledImage(200, 150, QColor(108, 108, 108));
        const QImage white = TestSupport::filledImage(200, 150, QColor(255, 255, 255));
        const QImage black = TestSupport::filledImage(200, 150, QColor(0, 0, 0));
        const QImage noise = TestSupport::noiseImage(200, 150, 7);
        QTest::newRow("flat: an offset only") << grey << darker << around(grey.size()) << true << 120;
        QTest::newRow("clipped white") << grey << white << around(grey.size()) << false << -1;
        QTest::newRow("clipped main") << white << grey << around(grey.size()) << false << -1;
        QTest::newRow("all black") << grey << black << around(grey.size()) << false << -1;
        QTest::newRow("unrelated noise") << noise << TestSupport::noiseImage(200, 150, 8) << around(grey.size())
                                         << false << -1;
        QTest::newRow("too little overlap") << grey << darker << Outline { { 0, 0 }, { 20, 0 }, { 20, 20 }, { 0, 20 } }
                                            << false << -1;
        QTest::newRow("folded outline") << grey << darker << Outline { { 0, 0 }, { 200, 150 }, { 200, 0 }, { 0, 150 } }
                                        << false << -1;
        QTest::newRow("outline at infinity")
            << grey << darker << Outline { { 0, 0 }, { INFINITY, 0 }, { 200, 150 }, { 0, 150 } } << false << -1;
    }

    void unreliableViewsStayAsTheyAre()
    {
        QFETCH(QImage, main);
        QFETCH(QImage, view);
        QFETCH(Outline, outline);
        QFETCH(bool, reliable);
        QFETCH(int, expected);
        const QImage before = view;
        const ToneMatch::Fit fit = ToneMatch::match(&view, main, outline);
        QCOMPARE(fit.reliable, reliable);
        for (const ToneMatch::Channel& c : fit.channels)
            QVERIFY(std::isfinite(c.gain) && std::isfinite(c.offset));
        if (expected < 0)
            QCOMPARE(view, before);
        else
            QCOMPARE(view.pixel(10, 10), qRgb(expected, expected, expected));
    }

    // Only what lies inside the outline (less its blended edge) is fitted,
    // and the warp's black fill outside it stays black. Beside the outline
    // the view holds the scene at another exposure, over more of the image
    // than the outline covers: a fit over the whole view would follow it.
    void fitsInsideTheOutlineOnly()
    {
        const QImage clean = photo("building.jpg", 400);
        REQUIRE_SAMPLE_PHOTO(!clean.isNull());
        const QImage darker = exposed(clean, 0.7, 0);
        QImage view = exposed(clean, 0.9, 0);
        // The outline ends at x = 150, its edge column a blend; up to x = 360
        // lies the other exposure, beyond it only the black fill.
        for (int y = 0; y < view.height(); ++y) {
            for (int x = 149; x < view.width(); ++x)
                view.setPixel(x, y, x == 149 ? qRgb(40, 40, 40) : x < 360 ? darker.pixel(x, y) : qRgb(0, 0, 0));
        }
        const float h = float(view.height());
        const Outline outline { { 0, 0 }, { 150, 0 }, { 150, h }, { 0, h } };
        const ToneMatch::Fit whole = ToneMatch::estimate(clean, view, around(view.size()));
        QVERIFY2(whole.reliable && std::abs(whole.channels[1].gain - 1 / 0.9) > 0.1,
                 qPrintable(QString("the whole view fits a gain of %1").arg(whole.channels[1].gain)));

        const ToneMatch::Fit fit = ToneMatch::match(&view, clean, outline);
        QVERIFY(fit.reliable);
        for (const ToneMatch::Channel& c : fit.channels)
            QVERIFY2(std::abs(c.gain - 1 / 0.9) < 0.01, qPrintable(QString::number(c.gain)));
        QCOMPARE(view.pixel(370, 20), qRgb(0, 0, 0));
    }

    // The alignment hands on its view at the main image's exposure: a view
    // taken 10 % brighter comes out within a level of main over the overlap.
    void alignedViewTakesMainsExposure()
    {
        const QImage main = photo("building.jpg", 640);
        REQUIRE_SAMPLE_PHOTO(!main.isNull());
        AlignedView view;
        *view.image = exposed(main, 1.1, 0);
        FeatureCache cache;
        const std::atomic<bool> cancel { false };
        const AlignmentPipeline::Result result = AlignmentPipeline::align(view, main, cache, cancel);
        QVERIFY2(result.aligned, qPrintable(result.reason));

        // Per channel the mean difference over the overlap, clear of the
        // outline's edge and of what the brighter view clipped.
        const QPolygonF outline = [&] {
            QPolygonF polygon;
            for (const cv::Point2f& p : view.outline)
                polygon << QPointF(p.x, p.y);
            return polygon;
        }();
        double sum[3] = { 0, 0, 0 };
        qint64 count = 0;
        for (int y = 4; y < main.height() - 4; y += 2) {
            for (int x = 4; x < main.width() - 4; x += 2) {
                if (!outline.containsPoint(QPointF(x - 4, y - 4), Qt::OddEvenFill)
                    || !outline.containsPoint(QPointF(x + 4, y + 4), Qt::OddEvenFill))
                    continue;
                const QRgb m = main.pixel(x, y), v = view.image->pixel(x, y);
                if (std::max({ qRed(m), qGreen(m), qBlue(m) }) * 1.1 > 250)
                    continue;
                sum[0] += qRed(v) - qRed(m);
                sum[1] += qGreen(v) - qGreen(m);
                sum[2] += qBlue(v) - qBlue(m);
                ++count;
            }
        }
        QVERIFY(count > main.width() * main.height() / 8);
        for (double s : sum)
            QVERIFY2(std::abs(s / count) < 1.0, qPrintable(QString("%1 levels off").arg(s / count)));
        // Its burnt-out highlights start where the brighter shot's level for
        // them lands: a JPEG's burnt-out edge reads from 244 up, 222 here.
        for (int level : view.clipped.from)
            QVERIFY2(std::abs(level - 222) < 3, qPrintable(QString::number(level)));
    }
};

TANDREL_TEST(ToneMatchTest)
#include "ToneMatchTest.moc"
