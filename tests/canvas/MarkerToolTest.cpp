/*
 * Exercises the marker tool through mouse events and checks which pixels of the working image take
 * on the view's colours. The photo is noise and the usual view is plain blue, so a single pixel
 * tells whether a place was painted. Before each test or data row init() builds a fresh canvas and
 * tool, and cleanup() takes them down. Most tests send a press, moves and a release, then look at
 * the image, the undo stack and the tool's hints; others change the view, image or tool in
 * mid-stroke.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "canvas/MarkerTool.h"
#include "canvas/ScribbleArea.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <memory>

namespace {

constexpr int Width = 200;
constexpr int Height = 150;

// The point must lie within both images, as pixel() has no valid result outside.
bool sameWord(const QImage& a, const QImage& b, QPoint p)
{
    return a.pixel(p) == b.pixel(p);
}

} // namespace

// Drives a real canvas with mouse events at zoom 1, where widget and image
// coordinates coincide.
class MarkerToolTest : public QObject {
    Q_OBJECT

private:
    // The canvas is handed plain pointers to the tool and the views, so they are kept as members
    // that last for the whole test.
    std::unique_ptr<ScribbleArea> canvas;
    std::unique_ptr<MarkerTool> tool;
    QImage original;
    QImage view;
    QImage otherView;

    // Asks the canvas afresh on each call, so it also follows a setImage() in the middle of a
    // test.
    QImage& image() { return *canvas->workingImage(); }

    // QTest's move carries no modifiers in Qt 5, so moves are sent directly.
    void move(QPoint pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        QMouseEvent event(QEvent::MouseMove, pos, canvas->mapToGlobal(pos), Qt::NoButton, buttons, modifiers);
        QCoreApplication::sendEvent(canvas.get(), &event);
    }

    // The list must not be empty. The first point is the press, the last is the release, and only
    // those between become moves: two points give no move at all, so the release itself has to
    // draw the line. The press never carries the modifiers.
    void stroke(const QList<QPoint>& points, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, points.first());
        for (int i = 1; i + 1 < points.size(); ++i)
            move(points[i], modifiers);
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, modifiers, points.last());
    }

    // A QPolygon made from a QRect puts its far corner at (200, 150), not (199, 149), so the last
    // column and row lie inside the outline. The edge strokes need that.
    static QPolygon fullOutline() { return QPolygon(QRect(0, 0, Width, Height), true); }

private slots:
    void init()
    {
        original = TestSupport::noiseImage(Width, Height, 11);
        view = TestSupport::filledImage(Width, Height, QColor(0, 0, 255));
        otherView = TestSupport::filledImage(Width, Height, QColor(255, 255, 0));
        canvas = std::make_unique<ScribbleArea>();
        canvas->resize(Width, Height);
        // The canvas works on its own copy, which leaves the original as the reference for undo.
        canvas->setImage(new QImage(original));
        canvas->setZoom(1.0f);
        canvas->setView(&view, fullOutline());
        tool = std::make_unique<MarkerTool>(canvas.get());
        tool->setMarkerSize(10);
        canvas->setTool(tool.get());
    }

    void cleanup()
    {
        // The canvas goes first, so it never holds a pointer to a tool that is gone; the tool's
        // destructor then runs with no canvas left.
        canvas.reset();
        tool.reset();
    }

    void clickWithoutMovingIsOneStep()
    {
        const QPoint p(50, 60);
        QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, p);
        QCOMPARE(canvas->undo()->count(), 1);
        QVERIFY(sameWord(image(), view, p));
        // At size 10 the disc reaches about 5 pixels out: (3, 3) is 4.2 away and painted, (8, 0)
        // lies beyond it.
        QVERIFY(sameWord(image(), view, p + QPoint(3, 3)));
        QVERIFY(sameWord(image(), original, p + QPoint(8, 0)));
        QVERIFY(!tool->isDrawing());
        // The mask must be empty again after the stroke. The blank takes its format from the mask
        // because comparing images also compares formats.
        QImage blank(canvas->maskImage()->size(), canvas->maskImage()->format());
        blank.fill(0);
        QCOMPARE(*canvas->maskImage(), blank);

        // A deep copy, since image() refers to the very image that undo is about to change.
        const QImage edited = image().copy();
        canvas->undo()->undo();
        QCOMPARE(image(), original);
        canvas->undo()->redo();
        QCOMPARE(image(), edited);
    }

    void clickMarksADiscOfTheMarkersSize_data()
    {
        QTest::addColumn<int>("size");
        for (int size : { 1, 2, 3, 10, 31 })
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }

    // The mark is centred on the clicked pixel and about as wide as the marker.
    void clickMarksADiscOfTheMarkersSize()
    {
        QFETCH(int, size);
        tool->setMarkerSize(size);
        const QPoint p(50, 60);
        QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, p);
        QVERIFY(sameWord(image(), view, p));
        // Counts outwards from the clicked pixel until the first one that is not the view's. Even
        // size 31 reaches only about 15 pixels from x 50, well inside the image.
        int left = 0;
        int right = 0;
        while (sameWord(image(), view, p - QPoint(left + 1, 0)))
            ++left;
        while (sameWord(image(), view, p + QPoint(right + 1, 0)))
            ++right;
        QVERIFY2(qAbs(left - right) <= 1, qPrintable(QString("left %1, right %2").arg(left).arg(right)));
        // The clicked pixel itself adds the 1: 5 to the left and 4 to the right make a width of
        // 10. An even size cannot be centred on a pixel, so the sides may differ by one.
        QVERIFY2(qAbs(left + right + 1 - size) <= 1, qPrintable(QString("width %1").arg(left + right + 1)));
    }

    void strokeIsOneStepAndUndoesExactly_data()
    {
        QTest::addColumn<QList<QPoint>>("points");
        QTest::newRow("middle") << QList<QPoint> { QPoint(40, 40), QPoint(60, 50), QPoint(90, 45), QPoint(120, 80) };
        // In the edge rows part of the disc falls outside the image; at the corner (0, 0) only
        // about a quarter of it is inside.
        QTest::newRow("left and top edges") << QList<QPoint> { QPoint(0, 20), QPoint(0, 0), QPoint(30, 0) };
        QTest::newRow("right and bottom edges")
            << QList<QPoint> { QPoint(Width - 1, 100), QPoint(Width - 1, Height - 1), QPoint(150, Height - 1) };
    }

    void strokeIsOneStepAndUndoesExactly()
    {
        QFETCH(QList<QPoint>, points);
        stroke(points);
        QCOMPARE(canvas->undo()->count(), 1);
        for (const QPoint& p : points)
            QVERIFY(sameWord(image(), view, p));
        const QImage edited = image().copy();
        canvas->undo()->undo();
        QCOMPARE(image(), original);
        canvas->undo()->redo();
        QCOMPARE(image(), edited);
    }

    void strokeFromOutsideChangesOnlyInside()
    {
        // The view's footprint covers only the right half of the image.
        const QPolygon outline({ QPoint(100, 10), QPoint(190, 0), QPoint(199, 149), QPoint(110, 140) });
        // The press at x 40 and the move to x 80 lie left of the outline, whose left side is near
        // x 105 at this height. Only the last stretch to x 160 may paint.
        QImage halfView = TestSupport::filledImage(Width, Height, QColor(0, 0, 255));
        canvas->setView(&halfView, outline);
        tool->setMarkerSize(30);
        stroke({ QPoint(40, 75), QPoint(80, 70), QPoint(160, 80) });

        int changed = 0;
        for (int y = 0; y < Height; ++y) {
            for (int x = 0; x < Width; ++x) {
                if (image().pixel(x, y) == original.pixel(x, y))
                    continue;
                ++changed;
                QVERIFY2(outline.containsPoint(QPoint(x, y), Qt::OddEvenFill), qPrintable(QString("%1,%2").arg(x).arg(y)));
                QCOMPARE(image().pixel(x, y), halfView.pixel(x, y));
            }
        }
        // Guards against a loop that passes because nothing was painted. The stretch inside is
        // about 55 long and 30 wide, some 1650 pixels, so 1000 leaves room for the slanted ends.
        QVERIFY(changed > 1000);
        QVERIFY(sameWord(image(), original, QPoint(40, 75)));
        QVERIFY(sameWord(image(), halfView, QPoint(150, 78)));
    }

    void shiftKeepsOneAxis_data()
    {
        QTest::addColumn<QList<QPoint>>("points");
        QTest::addColumn<QPoint>("reached");
        QTest::addColumn<QPoint>("avoided");
        // The first Shift-held move keeps the row (nothing decided yet); the
        // second decides the axis; the release obeys it.
        QTest::newRow("mostly sideways keeps the row")
            << QList<QPoint> { QPoint(40, 50), QPoint(42, 51), QPoint(70, 56), QPoint(150, 110) } << QPoint(150, 50)
            << QPoint(150, 110);
        // The first move keeps row 20 and so ends at (41, 20). The second goes mostly down from
        // there, which fixes column 41, not the 40 of the press; the release at (120, 130) lands
        // on (41, 130).
        QTest::newRow("mostly downwards keeps the column")
            << QList<QPoint> { QPoint(40, 20), QPoint(41, 22), QPoint(45, 50), QPoint(120, 130) } << QPoint(41, 130)
            << QPoint(120, 130);
    }

    void shiftKeepsOneAxis()
    {
        QFETCH(QList<QPoint>, points);
        QFETCH(QPoint, reached);
        QFETCH(QPoint, avoided);
        tool->setMarkerSize(6);
        stroke(points, Qt::ShiftModifier);
        QVERIFY(sameWord(image(), view, reached));
        QVERIFY(!sameWord(image(), view, avoided));
        // Halfway between the last two mouse positions, (110, 83) in the first row: a free line to
        // the release would be painted there.
        QVERIFY(!sameWord(image(), view, (points[2] + points[3]) / 2));
    }

    // Expected path: (20, 20), along row 20 to (60, 20), freely to (60, 40), along row 40 to x 61,
    // then down column 61. The release at (100, 120) therefore ends at (61, 120), and the last
    // check shows that its own position stays unpainted.
    void shiftReleasedDecidesAnew()
    {
        tool->setMarkerSize(6);
        QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
        move(QPoint(22, 21), Qt::ShiftModifier);
        move(QPoint(60, 25), Qt::ShiftModifier); // row 20
        move(QPoint(60, 40)); // free
        move(QPoint(61, 42), Qt::ShiftModifier); // still the row: kept from before
        move(QPoint(65, 90), Qt::ShiftModifier); // now the column
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::ShiftModifier, QPoint(100, 120));
        QVERIFY(sameWord(image(), view, QPoint(60, 20)));
        QVERIFY(sameWord(image(), view, QPoint(61, 120)));
        QVERIFY(!sameWord(image(), view, QPoint(100, 120)));
    }

    void cursorFollowsZoom_data()
    {
        QTest::addColumn<float>("zoom");
        QTest::addColumn<int>("side");
        // The side is the marker size of 30 times the zoom, so the cursor covers what a click
        // would mark on screen.
        QTest::newRow("zoom 0.5") << 0.5f << 15;
        QTest::newRow("zoom 2") << 2.0f << 60;
        QTest::newRow("zoom 1") << 1.0f << 30;
    }

    void cursorFollowsZoom()
    {
        QFETCH(float, zoom);
        QFETCH(int, side);
        tool->setMarkerSize(30);
        canvas->setZoom(zoom);
        const QCursor cursor = canvas->cursor();
        QCOMPARE(cursor.pixmap().size(), QSize(side, side));
        // Integer division: a side of 15 puts the hot spot at 7.
        QCOMPARE(cursor.hotSpot(), QPoint(side / 2, side / 2));
    }

    void cursorFollowsSize()
    {
        // The tool is already set on the canvas, so the size change alone has to refresh the
        // cursor.
        tool->setMarkerSize(44);
        QCOMPARE(canvas->cursor().pixmap().size(), QSize(44, 44));
    }

    void otherButtons()
    {
        // A right press starts nothing.
        QTest::mousePress(canvas.get(), Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
        move(QPoint(80, 50), Qt::NoModifier, Qt::RightButton);
        QTest::mouseRelease(canvas.get(), Qt::RightButton, Qt::NoModifier, QPoint(80, 50));
        QCOMPARE(canvas->undo()->count(), 0);
        QCOMPARE(image(), original);

        // Any button's release ends a stroke.
        QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
        move(QPoint(80, 50));
        // The left button began the stroke and the right one ends it; the line is still drawn up
        // to this release at x 90.
        QTest::mouseRelease(canvas.get(), Qt::RightButton, Qt::NoModifier, QPoint(90, 50));
        QVERIFY(!tool->isDrawing());
        QCOMPARE(canvas->undo()->count(), 1);
        QVERIFY(sameWord(image(), view, QPoint(90, 50)));
    }

    void nothingWithoutView()
    {
        canvas->setView(nullptr, QPolygon());
        stroke({ QPoint(50, 50), QPoint(80, 60), QPoint(100, 70) });
        QCOMPARE(canvas->undo()->count(), 0);
        QCOMPARE(image(), original);
        QVERIFY(!canvas->cursor().pixmap().isNull()); // the cursor still shows
    }

    void viewRemovedInMidStroke()
    {
        QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
        move(QPoint(60, 30));
        // The part up to x 60 was painted while the view was there. The release at x 90 has no
        // view to take pixels from, so it may only close the stroke.
        canvas->setView(nullptr, QPolygon());
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 30));
        // What was taken stays undoable, and the next stroke starts normally.
        QVERIFY(!tool->isDrawing());
        QCOMPARE(canvas->undo()->count(), 1);
        QVERIFY(sameWord(image(), view, QPoint(45, 30)));
        QVERIFY(!sameWord(image(), view, QPoint(90, 30)));
        canvas->undo()->undo();
        QCOMPARE(image(), original);
    }

    void newImageInMidStrokeDropsIt()
    {
        QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
        move(QPoint(60, 30));
        // Another seed gives different noise, so the final comparison would show both leftovers of
        // the old image and paint from the dropped stroke.
        const QImage second = TestSupport::noiseImage(Width, Height, 12);
        canvas->setImage(new QImage(second));
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(90, 30));
        QVERIFY(!tool->isDrawing());
        QCOMPARE(canvas->undo()->count(), 0);
        QCOMPARE(image(), second);
    }

    void strokeLeftOpenByModeSwitchIsRecorded()
    {
        QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
        move(QPoint(60, 30));
        MarkerTool other(canvas.get());
        canvas->setTool(&other); // the release goes to the other tool
        QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 30));
        // Setting the first tool again must find its stroke closed and recorded once. The other
        // tool saw a release without a press and adds no step. The switch also takes the canvas
        // off the local tool before that is destroyed.
        canvas->setTool(tool.get());
        QVERIFY(!tool->isDrawing());
        QCOMPARE(canvas->undo()->count(), 1);
        canvas->undo()->undo();
        QCOMPARE(image(), original);
        stroke({ QPoint(30, 100), QPoint(60, 100) });
        // The undone step still counted until now; pushing a new command discards it, so the count
        // stays at 1.
        QCOMPARE(canvas->undo()->count(), 1);
        QVERIFY(sameWord(image(), view, QPoint(45, 100)));
    }

    void nextStrokeTakesNewView()
    {
        stroke({ QPoint(30, 30), QPoint(60, 30) });
        canvas->setView(&otherView, fullOutline());
        stroke({ QPoint(30, 100), QPoint(60, 100) });
        QVERIFY(sameWord(image(), view, QPoint(45, 30)));
        QVERIFY(sameWord(image(), otherView, QPoint(45, 100)));

        // Undo and redo keep each stroke's own pixels.
        canvas->undo()->undo();
        canvas->undo()->undo();
        QCOMPARE(image(), original);
        // The yellow view is the current one by now. A redo that painted from it, not from the
        // recorded pixels, would turn the first stroke yellow as well.
        canvas->undo()->redo();
        canvas->undo()->redo();
        QVERIFY(sameWord(image(), view, QPoint(45, 30)));
        QVERIFY(sameWord(image(), otherView, QPoint(45, 100)));
    }

    void strokeThatChangesNothing_data()
    {
        QTest::addColumn<bool>("sameView");
        QTest::addColumn<QList<QPoint>>("points");
        QTest::newRow("the view shows the same pixels") << true << QList<QPoint> { QPoint(40, 40), QPoint(90, 60) };
        // The outline starts at x 100 and ends at y 100, while the points stay at x 60 or less and
        // y 120 or more, far beyond the reach of a marker of 10.
        QTest::newRow("outside the view's outline") << false << QList<QPoint> { QPoint(20, 120), QPoint(60, 130) };
    }

    // No step, no modified mark, and the reason for the status bar.
    void strokeThatChangesNothing()
    {
        QFETCH(bool, sameView);
        QFETCH(QList<QPoint>, points);
        QImage same = original.copy();
        if (sameView)
            canvas->setView(&same, fullOutline());
        else
            canvas->setView(&view, QPolygon(QRect(100, 0, 100, 100), true));
        // Both spies start after the view is set, so they count only what the stroke sends out.
        QSignalSpy modified(canvas.get(), &ScribbleArea::setWindowModified);
        QSignalSpy hints(tool.get(), &AbstractTool::hint);
        stroke(points);
        QVERIFY(!tool->isDrawing());
        QCOMPARE(canvas->undo()->count(), 0);
        QCOMPARE(modified.count(), 0);
        QCOMPARE(image(), original);
        QCOMPARE(hints.count(), 1);
        QCOMPARE(hints.front().front().value<AbstractTool::Hint>(), AbstractTool::Hint::SamePixels);

        // A stroke that does change something still counts.
        canvas->setView(&view, fullOutline());
        stroke(points);
        QCOMPARE(canvas->undo()->count(), 1);
        // Still the hint from the first stroke; the second one must not add another.
        QCOMPARE(hints.count(), 1);
    }

    void pressWithoutViewSaysSo()
    {
        canvas->setView(nullptr, QPolygon());
        QSignalSpy hints(tool.get(), &AbstractTool::hint);
        stroke({ QPoint(50, 50), QPoint(80, 60) });
        // One hint for the whole stroke: the press gives the reason and the release must not
        // repeat it.
        QCOMPARE(hints.count(), 1);
        QCOMPARE(hints.front().front().value<AbstractTool::Hint>(), AbstractTool::Hint::NoView);
    }

    void hoverPreviewShowsView()
    {
        tool->setMarkerSize(20);
        // No button is held, so this is a hover and not part of a stroke.
        move(QPoint(100, 70), Qt::NoModifier, Qt::NoButton);
        const QImage shown = canvas->grab().toImage();
        QCOMPARE(shown.pixel(100, 70), view.pixel(100, 70));
        // The offset (9, 9) is 12.7 pixels from the centre, beyond the radius of 10 but within the
        // 20 by 20 square around it, so a square preview would fail here.
        QVERIFY(shown.pixel(100 + 9, 70 + 9) != view.pixel(100 + 9, 70 + 9)); // a corner, outside the disc
        // The preview is for display only and must leave the working image alone.
        QCOMPARE(image(), original);
    }
};

TANDREL_TEST(MarkerToolTest)
#include "MarkerToolTest.moc"
