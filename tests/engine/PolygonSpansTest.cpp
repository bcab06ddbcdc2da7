/*
 * Checks the scanline form of a polygon against Qt's own odd-even hit test, which serves as the
 * reference. The data function supplies polygons, and the comparison builds one PolygonSpans from
 * each, then asks it about single pixels and about whole rows. A separate case with a fixed
 * rectangle pins the exact row limits and column ends.
 */
#include "TestRegistry.h"

#include "engine/pixels/PolygonSpans.h"

#include <QPolygon>
#include <QTest>

#include <random>
#include <vector>

class PolygonSpansTest : public QObject {
    Q_OBJECT

private slots:
    // contains() and spans() against QPolygon::containsPoint on every pixel
    // around polygons with up to six vertices, degenerate ones included.
    void agreesWithContainsPoint_data()
    {
        QTest::addColumn<QPolygon>("polygon");
        QTest::newRow("empty") << QPolygon();
        QTest::newRow("one point") << QPolygon({QPoint(3, 3)});
        // The vector type is spelled out because two points in bare braces could also form a
        // QRect, which QPolygon accepts too.
        QTest::newRow("horizontal segment") << QPolygon(QVector<QPoint>{QPoint(0, 5), QPoint(9, 5)});
        QTest::newRow("vertical segment") << QPolygon(QVector<QPoint>{QPoint(5, 0), QPoint(5, 9)});
        QTest::newRow("slopes that truncate") << QPolygon({QPoint(0, 0), QPoint(7, 3), QPoint(-5, 11)});
        QTest::newRow("negative slopes") << QPolygon({QPoint(12, -2), QPoint(-3, 4), QPoint(10, 13)});
        // The fixed seed repeats the same polygons on each run, so a failing row can be rerun by
        // its name.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> coordinate(-6, 18);
        std::uniform_int_distribution<int> corners(3, 6);
        for (int i = 0; i < 200; ++i) {
            QPolygon polygon;
            for (int k = corners(random); k > 0; --k)
                polygon << QPoint(coordinate(random), coordinate(random));
            QTest::newRow(qPrintable(QString("random %1").arg(i))) << polygon;
        }
    }

    void agreesWithContainsPoint()
    {
        QFETCH(QPolygon, polygon);
        const PolygonSpans spans(polygon);
        std::vector<int> pairs;
        // Narrower than the random coordinates (-6 to 18), so spans must be clipped at both ends.
        const int left = -4, right = 16;
        for (int y = -10; y <= 22; ++y) {
            // The vector is reused, so spans() has to replace its contents; pairs left from the
            // previous row would mark wrong columns.
            spans.spans(y, left, right, pairs);
            std::vector<bool> inSpan(right - left + 1, false);
            for (size_t i = 0; i < pairs.size(); i += 2) {
                QVERIFY(pairs[i] <= pairs[i + 1]);
                for (int x = pairs[i]; x <= pairs[i + 1]; ++x)
                    inSpan[x - left] = true;
            }
            for (int x = -10; x <= 22; ++x) {
                const bool expected = polygon.containsPoint(QPoint(x, y), Qt::OddEvenFill);
                if (spans.contains(x, y) != expected)
                    QFAIL(qPrintable(QString("contains(%1, %2) disagrees").arg(x).arg(y)));
                // The range test comes first because inSpan holds only columns -4 to 16, at
                // indices 0 to 20.
                if (x >= left && x <= right && inSpan[x - left] != expected)
                    QFAIL(qPrintable(QString("spans of row %2 disagree at %1").arg(x).arg(y)));
            }
        }
    }

    void rowsOutsideHaveNoSpans()
    {
        const PolygonSpans spans(QPolygon({QPoint(0, 2), QPoint(10, 2), QPoint(10, 6), QPoint(0, 6)}));
        QCOMPARE(spans.top(), 2);
        QCOMPARE(spans.bottom(), 5); // the bottom edge's row is outside under containsPoint
        std::vector<int> pairs;
        spans.spans(6, 0, 20, pairs);
        QVERIFY(pairs.empty());
        spans.spans(3, 4, 3, pairs); // inverted column range
        QVERIFY(pairs.empty());
        // The left end is clipped from 0 to 2; the right ends at 9 because column 10, on the right
        // edge, counts as outside.
        spans.spans(3, 2, 20, pairs);
        QCOMPARE(pairs, (std::vector<int>{2, 9}));
    }
};

TANDREL_TEST(PolygonSpansTest)
#include "PolygonSpansTest.moc"
