#include "TestRegistry.h"

#include "BatchCleanFixture.h"
#include "engine/alignment/ToneMatch.h"
#include "tools/BatchCleaner.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

struct SoftScene {
    QImage clean;
    QImage main;
    QImage view;
    // Per pixel the object's share in the main image, 0 to 1.
    std::vector<float> alpha;
};

// A disc of another photograph pasted into a real photograph with a blurred
// edge of the given width, and a view of the scene without it; both carry
// sensor noise of their own, the view optionally another exposure.
SoftScene makeSoftScene(int blur, double gain, double offset)
{
    SoftScene s;
    s.clean = BatchCleanFixture::photo("building.jpg", 480);
    const QImage object = BatchCleanFixture::photo("baboon.jpg", 480);
    if (s.clean.isNull() || object.isNull())
        return {};
    const int w = s.clean.width(), h = s.clean.height();
    const double cx = w * 0.5, cy = h * 0.45, radius = h * 0.18;
    s.main = s.clean;
    s.view = s.clean;
    s.alpha.assign(size_t(w) * h, 0.0f);
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 1.5);
    auto level = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            // Linear fall-off over the blur width, centred on the radius.
            const double a = std::clamp((radius + blur / 2.0 - r) / std::max(blur, 1), 0.0, 1.0);
            s.alpha[size_t(y) * w + x] = float(a);
            const QRgb c = s.clean.pixel(x, y), o = object.pixel(x % object.width(), y % object.height());
            int m[3], v[3];
            const int cs[3] = { qRed(c), qGreen(c), qBlue(c) }, os[3] = { qRed(o), qGreen(o), qBlue(o) };
            for (int k = 0; k < 3; ++k) {
                m[k] = level(cs[k] * (1 - a) + os[k] * a + noise(random));
                v[k] = level(gain * cs[k] + offset + noise(random));
            }
            s.main.setPixel(x, y, qRgb(m[0], m[1], m[2]));
            s.view.setPixel(x, y, qRgb(v[0], v[1], v[2]));
        }
    }
    return s;
}

int worstChannel(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
}

double meanSigned(QRgb a, QRgb b)
{
    return (qRed(a) - qRed(b) + qGreen(a) - qGreen(b) + qBlue(a) - qBlue(b)) / 3.0;
}

} // namespace

// An object with a soft (blurred) edge is taken whole, faint band included,
// and the seam leaves no step in the tone of the photograph.
class BatchCleanSoftEdgeTest : public QObject {
    Q_OBJECT
private slots:
    void softObjectTakenWhole_data()
    {
        QTest::addColumn<int>("blur");
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("offset");
        // One view tells the main photo's object from its own by the border;
        // an edge blurred over 30 px leaves the border no edge to tell by,
        // so those take a second view, whose agreement decides.
        QTest::addColumn<int>("views");
        QTest::newRow("12-px edge") << 12 << 1.0 << 0.0 << 1;
        QTest::newRow("30-px edge") << 30 << 1.0 << 0.0 << 2;
        QTest::newRow("30-px edge, view 10 % darker") << 30 << 0.9 << 0.0 << 2;
        QTest::newRow("12-px edge, view 12 % brighter") << 12 << 1.12 << -4.0 << 1;
    }

    void softObjectTakenWhole()
    {
        QFETCH(int, blur);
        QFETCH(double, gain);
        QFETCH(double, offset);
        QFETCH(int, views);
        const SoftScene s = makeSoftScene(blur, gain, offset);
        REQUIRE_SAMPLE_PHOTO(!s.main.isNull());
        const int w = s.main.width(), h = s.main.height();

        AlignedView view, second;
        *view.image = s.view;
        view.outline = { { 0, 0 }, { float(w), 0 }, { float(w), float(h) }, { 0, float(h) } };
        ToneMatch::match(view.image.get(), s.main, view.outline); // as the alignment does
        *second.image = s.view.mirrored(false, false);
        second.outline = view.outline;
        ToneMatch::match(second.image.get(), s.main, second.outline);
        std::vector<const AlignedView*> used { &view };
        if (views == 2)
            used.push_back(&second);
        QImage result = s.main;
        BatchCleaner cleaner;
        const BatchCleaner::Cleaned cleaned = cleaner.clean(&result, used, 30);
        QVERIFY(cleaned.regions >= 1);

        qint64 object = 0, objectGood = 0, band = 0, bandGood = 0, awayChanged = 0;
        double replacedError = 0, keptError = 0;
        qint64 replacedCount = 0, keptCount = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const float a = s.alpha[size_t(y) * w + x];
                const QRgb r = result.pixel(x, y), c = s.clean.pixel(x, y), m = s.main.pixel(x, y);
                const bool good = worstChannel(r, c) <= 12;
                // What the brighter view lost to clipping no tone match brings back.
                const bool clipped = gain * std::max({ qRed(c), qGreen(c), qBlue(c) }) + offset > 254;
                if (clipped) {
                    continue;
                } else if (a >= 0.5f) {
                    ++object;
                    objectGood += good;
                } else if (a >= 0.05f) {
                    ++band;
                    bandGood += good;
                } else if (a == 0.0f) {
                    // The tone of what was taken against what was kept around it.
                    const bool replaced = r != m;
                    (replaced ? replacedError : keptError) += meanSigned(r, c);
                    ++(replaced ? replacedCount : keptCount);
                    const double cx = w * 0.5, cy = h * 0.45;
                    if (std::hypot(x - cx, y - cy) > h * 0.18 + blur + 60)
                        awayChanged += replaced;
                }
            }
        }
        const double objectShare = double(objectGood) / double(object);
        const double bandShare = double(bandGood) / double(band);
        QVERIFY2(objectShare >= 0.97, qPrintable(QString::number(objectShare)));
        QVERIFY2(bandShare >= 0.95, qPrintable(QString::number(bandShare)));
        // Where a brighter view clipped, a few pixels beside its highlights
        // may differ enough to be taken; elsewhere nothing away from the
        // object changes.
        QVERIFY2(awayChanged <= (gain > 1 ? qint64(w) * h / 2000 : 0), qPrintable(QString::number(awayChanged)));
        QVERIFY(replacedCount > 0 && keptCount > 0);
        const double step = replacedError / double(replacedCount) - keptError / double(keptCount);
        QVERIFY2(std::abs(step) < 1.0, qPrintable(QString("a step of %1 levels at the seam").arg(step)));
    }
};

TANDREL_TEST(BatchCleanSoftEdgeTest)
#include "BatchCleanSoftEdgeTest.moc"
