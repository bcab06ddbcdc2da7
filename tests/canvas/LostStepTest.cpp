/*
 * Checks that marker, auto and fill edits are all-or-nothing when ImageChangeCommand is told to
 * fail. Each data row pairs one kind of edit with one failure. The view lacks the red object that
 * the photo shows, so an edit that takes effect there changes the image. Mouse events drive the
 * chosen tool, then the working image, the undo stack and two signal spies are compared. The
 * failure mode is static and outlives a row, so it is armed after the set-up and cleared again
 * later.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "canvas/AutoTool.h"
#include "canvas/FillTool.h"
#include "canvas/ImageChangeCommand.h"
#include "canvas/MarkerTool.h"
#include "canvas/ScribbleArea.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <memory>

namespace {

constexpr int Width = 160;
constexpr int Height = 120;
constexpr int MarkerSize = 12;
const QColor Ground(100, 100, 100);
const QColor Object(200, 40, 40);
const QRect ObjectRect(50, 40, 50, 40);

// AutoClick is driven by a hover and a click, the other two by press, move and release.
enum class Edit { MarkerStroke, AutoClick, FillStroke };

} // namespace

// Test data columns travel through QVariant, so both enums must be known to the metatype system.
// The macro has to stand at global scope, hence after the namespace closes.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(ImageChangeCommand::Failure)

// An edit whose undo step cannot be kept must leave the photo as it was,
// push nothing, leave the document unmodified and tell the user why.
class LostStepTest : public QObject {
    Q_OBJECT

private:
    void send(ScribbleArea* canvas, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
    {
        // The button is the one that changed, held is the state after the event: a release names
        // LeftButton but holds none. sendEvent() returns once the event has been handled.
        QMouseEvent event(type, pos, canvas->mapToGlobal(pos), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &event);
    }

private slots:
    // A failed QVERIFY leaves the test at once, so the reset belongs here; otherwise the next row
    // would start with the old failure armed.
    void cleanup() { ImageChangeCommand::simulateFailure(ImageChangeCommand::Failure::None); }

    void editWithoutStepIsGivenBack_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<ImageChangeCommand::Failure>("failure");
        using F = ImageChangeCommand::Failure;
        // The None rows are the control: without them a failure row could pass merely because its
        // mouse events edited nothing.
        QTest::newRow("marker, recorded") << Edit::MarkerStroke << F::None;
        QTest::newRow("marker, no image copy") << Edit::MarkerStroke << F::Snapshot;
        QTest::newRow("marker, no undo blocks") << Edit::MarkerStroke << F::Blocks;
        QTest::newRow("auto, recorded") << Edit::AutoClick << F::None;
        QTest::newRow("auto, no image copy") << Edit::AutoClick << F::Snapshot;
        QTest::newRow("auto, no undo blocks") << Edit::AutoClick << F::Blocks;
        QTest::newRow("fill, recorded") << Edit::FillStroke << F::None;
        QTest::newRow("fill, no image copy") << Edit::FillStroke << F::Snapshot;
        QTest::newRow("fill, no undo blocks") << Edit::FillStroke << F::Blocks;
    }

    void editWithoutStepIsGivenBack()
    {
        QFETCH(Edit, edit);
        QFETCH(ImageChangeCommand::Failure, failure);

        QImage view = TestSupport::filledImage(Width, Height, Ground);
        QImage original = view.copy();
        // The temporary painter ends with this statement, so nothing is painting on the image when
        // it is copied below.
        QPainter(&original).fillRect(ObjectRect, Object);
        ScribbleArea canvas;
        canvas.resize(Width, Height);
        canvas.setImage(new QImage(original));
        canvas.setZoom(1.0f);
        canvas.setView(&view, QPolygon(view.rect(), true));
        MarkerTool marker(&canvas);
        AutoTool autoTool(&canvas);
        FillTool fill(&canvas);
        switch (edit) {
        case Edit::MarkerStroke:
            canvas.setTool(&marker);
            break;
        case Edit::AutoClick:
            canvas.setTool(&autoTool);
            break;
        case Edit::FillStroke:
            canvas.setTool(&fill);
            break;
        }
        QSignalSpy messages(&canvas, &ScribbleArea::statusMessage);
        QSignalSpy modified(&canvas, &ScribbleArea::setWindowModified);

        ImageChangeCommand::simulateFailure(failure);
        // The marker stays inside the object; the fill brush covers it.
        const int inset = edit == Edit::FillStroke ? 0 : 10;
        // The object spans x 50 to 99 and y 40 to 79, with centre row 59. The marker runs from x
        // 60 to 89, and its radius of 6 keeps it within the object. The fill runs from edge to
        // edge with a brush of 40 + 12 = 52, about 26 to each side of row 59, which overlaps the
        // top and bottom.
        const QPoint from(ObjectRect.left() + inset, ObjectRect.center().y());
        const QPoint to(ObjectRect.right() - inset, ObjectRect.center().y());
        if (edit != Edit::AutoClick) {
            marker.setMarkerSize(MarkerSize);
            fill.setMarkerSize(ObjectRect.height() + MarkerSize);
            send(&canvas, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
            send(&canvas, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
            send(&canvas, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
            QVERIFY(QTest::qWaitFor([&fill] { return !fill.isFilling(); }, 20000));
        } else {
            // The click relies on a hovered candidate, so a move with no button held comes first
            // and must have found one.
            send(&canvas, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
            QVERIFY(autoTool.hoveredIndex() >= 0);
            send(&canvas, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
            send(&canvas, QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton);
        }
        canvas.waitForBackgroundWork();

        if (failure == ImageChangeCommand::Failure::None) {
            // The same edit, recorded: it changes the photo and is one step.
            QVERIFY(*canvas.workingImage() != original);
            QCOMPARE(canvas.undo()->count(), 1);
            QVERIFY(modified.contains(QVariantList { true }));
            QCOMPARE(messages.count(), 0);
            return;
        }
        QCOMPARE(*canvas.workingImage(), original);
        QCOMPARE(canvas.undo()->count(), 0);
        QVERIFY(modified.isEmpty());
        QCOMPARE(messages.count(), 1);
        QVERIFY(!messages.first().first().toString().isEmpty());

        // Once memory is back, the same edit is recorded as usual.
        ImageChangeCommand::simulateFailure(ImageChangeCommand::Failure::None);
        if (edit == Edit::AutoClick) {
            // The object must still be on offer after the failed click. Moving out to (1, 1) and
            // back makes the second click start from a new hover.
            QCOMPARE(autoTool.candidateAreas().size(), 1);
            send(&canvas, QEvent::MouseMove, QPoint(1, 1), Qt::NoButton, Qt::NoButton);
            send(&canvas, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
            send(&canvas, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
            send(&canvas, QEvent::MouseButtonRelease, from, Qt::LeftButton, Qt::NoButton);
        } else {
            send(&canvas, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
            send(&canvas, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
            send(&canvas, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
            QVERIFY(QTest::qWaitFor([&fill] { return !fill.isFilling(); }, 20000));
        }
        // One step, not two: the failed attempt left nothing on the stack, so a single undo leads
        // back to the original.
        QCOMPARE(canvas.undo()->count(), 1);
        QVERIFY(*canvas.workingImage() != original);
        canvas.undo()->undo();
        QCOMPARE(*canvas.workingImage(), original);
    }
};

TANDREL_TEST(LostStepTest)
#include "LostStepTest.moc"
