/*
 * Checks PolygonSpans against QPolygon::containsPoint under the even-odd rule. For each of four
 * shape families a seeded generator yields 400 quadrilaterals, each tested on a grid of 61 by 61
 * pixels: the spans of a row are fetched once, checked for order, and then every pixel of the row
 * is compared with the point test. The first disagreement ends that data row and reports the pixel
 * with the corners, so the case can be rebuilt by hand.
 */
#include "TestRegistry.h"

#include "engine/pixels/PolygonSpans.h"

#include <QTest>

#include <random>

// The difference map walks the outline's per-row spans; they must agree with
// the toolkit's own point test pixel for pixel on the quadrilaterals a warp
// produces, or the map and the replacement would disagree at the edges.
class CandidateFinderSpansTest : public QObject {
    Q_OBJECT

private:
    enum Shape { Random, SelfIntersecting, Degenerate, Steep };

    static QPolygon makeQuad(Shape shape, std::mt19937& random)
    {
        // Corners drawn here can be negative but stay inside the tested window of -10 to 50; some
        // degenerate shapes extend beyond it.
        std::uniform_int_distribution<int> coord(-8, 48);
        auto point = [&] { return QPoint(coord(random), coord(random)); };
        switch (shape) {
        case Random:
            return QPolygon({ point(), point(), point(), point() });
        case SelfIntersecting: {
            // A bow tie: opposite corners swapped.
            const int l = coord(random) % 10, t = coord(random) % 10;
            // b is at least t + 10 while the third corner is at most t + 4, so the two slanted
            // edges cross for any draw.
            const int r = l + 10 + int(random() % 30), b = t + 10 + int(random() % 30);
            return QPolygon({ QPoint(l, t), QPoint(r, b), QPoint(r, t + int(random() % 5)), QPoint(l, b) });
        }
        case Degenerate: {
            const QPoint a = point(), b = point();
            switch (random() % 5) {
            case 0:
                return QPolygon({ a, a, a, a });
            case 1:
                return QPolygon({ a, b, a, b });
            case 2: // collinear
                // The last corner lies as far beyond b as a lies before it, so the closing edge
                // runs back over the others. The division rounds to whole pixels: (0,0) and (5,3)
                // give a middle of (3,2), slightly off the line.
                return QPolygon({ a, (a + b) / 2, b, a + (b - a) * 2 });
            case 3: // repeated corner, a triangle in effect
                return QPolygon({ a, b, b, point() });
            default: // flat
                return QPolygon({ a, QPoint(b.x(), a.y()), QPoint(b.x() + 3, a.y()), QPoint(a.x() - 2, a.y()) });
            }
        }
        case Steep:
            // Edges with slopes whose crossings land on pixel centres only
            // after rounding in floating point.
            return QPolygon({ QPoint(0, 0), QPoint(int(random() % 7), 3 * int(random() % 15) + 1),
                QPoint(40, 30), QPoint(int(random() % 40), int(random() % 3)) });
        }
        return {};
    }

private slots:
    void matchesPointTest_data()
    {
        QTest::addColumn<int>("shape");
        QTest::newRow("random quadrilaterals") << int(Random);
        QTest::newRow("self-intersecting") << int(SelfIntersecting);
        QTest::newRow("degenerate") << int(Degenerate);
        QTest::newRow("fractional slopes") << int(Steep);
    }

    void matchesPointTest()
    {
        QFETCH(int, shape);
        // A fixed seed per shape gives the same quadrilaterals on each run, whichever data rows
        // are selected.
        std::mt19937 random(1234u + unsigned(shape));
        std::vector<int> runs;
        for (int round = 0; round < 400; ++round) {
            const QPolygon quad = makeQuad(Shape(shape), random);
            const PolygonSpans spans(quad);
            for (int y = -10; y <= 50; ++y) {
                spans.spans(y, -10, 50, runs);
                // Each run must start after the previous one ends: 2,5,6,9 passes, while 2,5,5,9
                // would hold pixel 5 twice.
                for (size_t i = 2; i < runs.size(); i += 2)
                    QVERIFY(runs[i] > runs[i - 1]);
                for (int x = -10; x <= 50; ++x) {
                    bool inRun = false;
                    // Runs are pairs of first and last pixel, both included; an empty list means
                    // the row has no covered pixel.
                    for (size_t i = 0; i + 1 < runs.size(); i += 2)
                        inRun = inRun || (x >= runs[i] && x <= runs[i + 1]);
                    if (inRun != quad.containsPoint(QPoint(x, y), Qt::OddEvenFill)) {
                        QString corners;
                        for (const QPoint& p : quad)
                            corners += QString("(%1,%2) ").arg(p.x()).arg(p.y());
                        QFAIL(qPrintable(QString("pixel (%1,%2) of %3").arg(x).arg(y).arg(corners)));
                    }
                }
            }
        }
    }
};

TANDREL_TEST(CandidateFinderSpansTest)
#include "CandidateFinderSpansTest.moc"
