#include "TestRegistry.h"
#include "TestSupport.h"

#include "BatchCleanFixture.h"

#include "engine/replacement/SoftRegion.h"
#include "tools/BatchCleaner.h"

#include <QTest>

#include <cmath>
#include <limits>

using Outline = std::vector<cv::Point2f>;
Q_DECLARE_METATYPE(Outline)

// The steps of the batch cleaner that decide which pixels change: the
// replacement of the candidates and the check of an aligned view's outline.
class BatchCleanStepsTest : public QObject {
    Q_OBJECT
private slots:
    // Every pixel of each candidate, inside it (odd-even rule) or on its
    // outline, takes the source's word within the source's own size; where
    // the source agrees with the image nothing changes, feathering or not.
    void replacesEachCandidateWhole()
    {
        const int width = 60, height = 50;
        const QImage original = TestSupport::noiseImage(width, height, 1);
        const QImage other = TestSupport::noiseImage(width, height, 2);
        const QList<QPolygon> candidates {
            QPolygon({ QPoint(5, 5), QPoint(25, 5), QPoint(25, 25), QPoint(5, 25) }),
            // reaches past the source
            QPolygon({ QPoint(30, 30), QPoint(50, 30), QPoint(50, 40), QPoint(42, 48), QPoint(30, 48) }),
            // on the image's edge
            QPolygon({ QPoint(0, 40), QPoint(8, 40), QPoint(8, 49), QPoint(0, 49) }),
        };
        const QPolygon everywhere({ QPoint(-1, -1), QPoint(width + 1, -1), QPoint(width + 1, height + 1),
                                    QPoint(-1, height + 1) });
        std::vector<std::vector<bool>> region(height, std::vector<bool>(width));
        QImage source = original.copy(0, 0, 40, height); // narrower than the image
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                for (const QPolygon& candidate : candidates)
                    region[y][x] = region[y][x] || BatchCleanFixture::inRegion(candidate, QPoint(x, y));
                if (region[y][x] && x < source.width())
                    source.setPixel(x, y, other.pixel(x, y));
            }
        }

        QImage image = original;
        QList<QRect> rects;
        const qint64 changed = BatchCleaner::replaceCandidates(&image, source, candidates, everywhere, 300, &rects);
        QCOMPARE(rects.size(), candidates.size());
        qint64 differing = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const QPoint p(x, y);
                const bool inSource = x < source.width();
                differing += image.pixel(p) != original.pixel(p);
                if (region[y][x] && inSource && image.pixel(p) != source.pixel(p))
                    QFAIL(qPrintable(QString("pixel (%1, %2) of a candidate kept").arg(x).arg(y)));
                if ((!inSource || !region[y][x]) && image.pixel(p) != original.pixel(p))
                    QFAIL(qPrintable(QString("pixel (%1, %2) away from the candidates changed").arg(x).arg(y)));
            }
        }
        QCOMPARE(changed, differing);
        QVERIFY(changed > 400);
    }

    // The clip (a view's usable inside) keeps out whatever lies beyond it;
    // the seam along it is feathered inside the clip.
    void clipBoundsTheReplacement()
    {
        const QImage original = TestSupport::noiseImage(40, 40, 5);
        const QImage source = TestSupport::noiseImage(40, 40, 6);
        const QPolygon leftHalf({ QPoint(-1, -1), QPoint(20, -1), QPoint(20, 41), QPoint(-1, 41) });
        QImage image = original;
        BatchCleaner::replaceCandidates(&image, source,
                                        { QPolygon({ QPoint(10, 10), QPoint(30, 10), QPoint(30, 30), QPoint(10, 30) }) },
                                        leftHalf, 300);
        for (int y = 10; y <= 30; ++y) {
            for (int x = 10; x <= 30; ++x) {
                if (x <= 19 - SoftRegion::rampWidth)
                    QCOMPARE(image.pixel(x, y), source.pixel(x, y));
                else if (x >= 20)
                    QCOMPARE(image.pixel(x, y), original.pixel(x, y));
            }
        }
    }

    void noCandidatesChangeNothing()
    {
        QImage image = TestSupport::noiseImage(10, 10, 3);
        const QImage before = image;
        QCOMPARE(BatchCleaner::replaceCandidates(&image, TestSupport::noiseImage(10, 10, 4), {}, QPolygon(image.rect()),
                                                 300),
                 qint64(0));
        QCOMPARE(image, before);
    }

    void outlineProblem_data()
    {
        QTest::addColumn<Outline>("outline");
        QTest::addColumn<bool>("usable");

        const float nan = std::numeric_limits<float>::quiet_NaN();
        QTest::newRow("the view's own rectangle") << Outline { { 0, 0 }, { 400, 0 }, { 400, 300 }, { 0, 300 } } << true;
        QTest::newRow("turned and in perspective")
            << Outline { { 30, -20 }, { 420, 10 }, { 390, 330 }, { 10, 290 } } << true;
        QTest::newRow("half off the main image")
            << Outline { { 200, 150 }, { 600, 150 }, { 600, 450 }, { 200, 450 } } << true;
        QTest::newRow("mirrored") << Outline { { 400, 0 }, { 0, 0 }, { 0, 300 }, { 400, 300 } } << false;
        QTest::newRow("folded into a bow tie") << Outline { { 0, 0 }, { 400, 0 }, { 0, 300 }, { 400, 300 } } << false;
        QTest::newRow("not convex") << Outline { { 0, 0 }, { 400, 0 }, { 100, 100 }, { 0, 300 } } << false;
        QTest::newRow("all corners at the origin (no estimate)")
            << Outline { { 0, 0 }, { 0, 0 }, { 0, 0 }, { 0, 0 } } << false;
        QTest::newRow("squashed to a line") << Outline { { 0, 0 }, { 400, 0 }, { 400, 0.5f }, { 0, 0.5f } } << false;
        QTest::newRow("a 30th of the view") << Outline { { 0, 0 }, { 73, 0 }, { 73, 55 }, { 0, 55 } } << false;
        QTest::newRow("30 times the view") << Outline { { 0, 0 }, { 2191, 0 }, { 2191, 1643 }, { 0, 1643 } } << false;
        QTest::newRow("beside the main image")
            << Outline { { 500, 0 }, { 900, 0 }, { 900, 300 }, { 500, 300 } } << false;
        QTest::newRow("not a number") << Outline { { 0, 0 }, { 400, nan }, { 400, 300 }, { 0, 300 } } << false;
        QTest::newRow("three corners") << Outline { { 0, 0 }, { 400, 0 }, { 400, 300 } } << false;
    }

    // The main image and the view are both 400 x 300.
    void outlineProblem()
    {
        QFETCH(Outline, outline);
        QFETCH(bool, usable);
        const QString problem = BatchCleaner::outlineProblem(outline, QSize(400, 300));
        QVERIFY2(problem.isEmpty() == usable, qPrintable(problem));
    }
};

TANDREL_TEST(BatchCleanStepsTest)
#include "BatchCleanStepsTest.moc"
