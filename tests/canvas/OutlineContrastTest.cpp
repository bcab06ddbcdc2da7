/*
 * Paints one rectangle as each kind of auto mode outline over a flat ground, then walks its border
 * and measures how far the nearby pixels differ from that ground. The data slot crosses four
 * outline kinds with five colours, and the test slot runs once for each of the twenty rows on
 * fresh images. The painter lives in its own block so that it has ended before pixels are read.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "canvas/AutoTool.h"

#include <QPainter>
#include <QTest>

#include <cmath>

namespace {

constexpr int Side = 80;
// As a polygon its corners are (20, 25), (60, 25), (60, 55) and (20, 55), because QPolygon puts
// the far edges at x + width and y + height.
const QRect Outlined(20, 25, 40, 30);
// What the eye reliably tells apart from the ground.
constexpr double StrongDifference = 100.0;

enum class Outline { Candidate, Hovered, ViewsOwn, Undecided };

// Straight-line distance in RGB with alpha left out: 0 for equal colours, about 442 from black to
// white.
double distance(QRgb a, QRgb b)
{
    const double dr = qRed(a) - qRed(b), dg = qGreen(a) - qGreen(b), db = qBlue(a) - qBlue(b);
    return std::sqrt(dr * dr + dg * dg + db * db);
}

} // namespace

Q_DECLARE_METATYPE(Outline)

// Every outline of auto mode must stand out on any content: on the colour
// of its own line, on mid grey, white and black.
class OutlineContrastTest : public QObject {
    Q_OBJECT

private slots:
    void outlineShowsOnAnyGround_data()
    {
        QTest::addColumn<Outline>("outline");
        QTest::addColumn<QColor>("ground");
        const QList<QPair<const char*, QColor>> grounds = { { "green", QColor(0, 255, 0) },
            { "red", QColor(255, 0, 0) }, { "mid grey", QColor(128, 128, 128) }, { "white", QColor(Qt::white) },
            { "black", QColor(Qt::black) } };
        const QList<QPair<const char*, Outline>> outlines
            = { { "candidate", Outline::Candidate }, { "hovered", Outline::Hovered }, { "view's own", Outline::ViewsOwn },
                { "undecided", Outline::Undecided } };
        for (const auto& o : outlines)
            for (const auto& g : grounds)
                QTest::addRow("%s on %s", o.first, g.first) << o.second << g.second;
    }

    void outlineShowsOnAnyGround()
    {
        QFETCH(Outline, outline);
        QFETCH(QColor, ground);
        const QImage background = TestSupport::filledImage(Side, Side, ground);
        QImage shown = background.copy();
        const QList<QPolygon> polygons { QPolygon(Outlined, true) };
        {
            QPainter painter(&shown);
            // Hovered differs from candidate only in the index passed, 0 instead of -1.
            if (outline == Outline::ViewsOwn)
                AutoTool::paintOutlines(&painter, {}, -1, polygons, {}, 1);
            else if (outline == Outline::Undecided)
                AutoTool::paintOutlines(&painter, {}, -1, {}, polygons, 1);
            else
                AutoTool::paintOutlines(&painter, polygons, outline == Outline::Hovered ? 0 : -1, {}, {}, 1);
        }
        // Every point of the outline has a pixel next to it that stands out.
        const QPolygon edge = QPolygon(Outlined, true);
        int checked = 0;
        for (int side = 0; side < 4; ++side) {
            const QPoint a = edge[side], b = edge[(side + 1) % 4];
            const int steps = std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
            for (int s = 0; s <= steps; ++s) {
                const QPoint p = a + (b - a) * s / steps;
                double best = 0.0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        best = std::max(best, distance(shown.pixel(p + QPoint(dx, dy)), background.pixel(p)));
                if (best <= StrongDifference)
                    QFAIL(qPrintable(QStringLiteral("outline faint at (%1, %2)").arg(p.x()).arg(p.y())));
                ++checked;
            }
        }
        // Both ends of a side are counted, so the sides give 41 + 31 + 41 + 31 = 144 points; a
        // walk cut short fails here.
        QVERIFY(checked > 100);
    }
};

TANDREL_TEST(OutlineContrastTest)
#include "OutlineContrastTest.moc"
