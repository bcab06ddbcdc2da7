/*
 * Drives a ScribbleArea inside a real scroll area with synthetic mouse, wheel and key events, and
 * reads the outcome from the canvas, its signals and the EditTool that records what it is told.
 * Each test starts from a new canvas without an image, with the tool already current and its call
 * log empty. Tests that need a document set one themselves, and clear the log again where only
 * later calls matter.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "EditTool.h"

#include "viewer/DraggableScrollArea.h"

#include <QApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>
#include <QWheelEvent>

#include <memory>

namespace {

// Delivers the event synchronously, so its effects can be checked on the next line. The result
// tells whether the event was accepted; an ignored mouse event is passed on to the parent widget.
bool sendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

// The delta goes in as an angle with no pixel delta; 120 is one notch of an ordinary wheel.
bool sendWheel(QWidget* widget, QPoint pos, int delta)
{
    QWheelEvent event(QPointF(pos), QPointF(widget->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
    return event.isAccepted();
}

} // namespace

class ScribbleAreaTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        scrollArea = std::make_unique<DraggableScrollArea>();
        scrollArea->resize(200, 150);
        canvas = new ScribbleArea;
        scrollArea->setWidget(canvas);
        scrollArea->setWidgetResizable(true);
        tool = std::make_unique<EditTool>(canvas);
        canvas->setTool(tool.get());
        // setTool has just logged its own calls to the tool, which the tests would otherwise find
        // in front of the ones they expect.
        tool->calls.clear();
        opened = TestSupport::noiseImage(400, 300, 11);
        view = TestSupport::noiseImage(400, 300, 12);
    }

    void cleanup()
    {
        // The tool was built on the canvas, so it goes while the canvas still exists. Resetting
        // the scroll area then deletes the canvas, and the raw pointer is stale until the next
        // init.
        tool.reset();
        scrollArea.reset();
    }

    void mouseAndWheelDroppedWithoutImage_data()
    {
        QTest::addColumn<bool>("closed");
        QTest::newRow("never opened") << false;
        QTest::newRow("document closed") << true;
    }

    void mouseAndWheelDroppedWithoutImage()
    {
        QFETCH(bool, closed);
        // Opening and closing must leave the canvas in the same state as never having opened
        // anything, so both rows share every check below.
        if (closed) {
            canvas->setImage(new QImage(opened));
            canvas->setImage(nullptr);
        }
        // The tool is made current again without a cursor of its own, so that a cursor found on
        // the canvas later can only come from the scroll area.
        tool->ownCursor = false;
        canvas->setTool(tool.get());
        tool->calls.clear();
        QSignalSpy zoomed(canvas, &ScribbleArea::zoomFactorChanged);
        QSignalSpy visible(canvas, &ScribbleArea::ensureVisible);

        // Accepted although nothing happens: an ignored event would travel on to the scroll area,
        // which pans on the middle button.
        QVERIFY(sendMouse(canvas, QEvent::MouseButtonPress, {10, 10}, Qt::MiddleButton, Qt::MiddleButton));
        QVERIFY(sendMouse(canvas, QEvent::MouseMove, {5, 5}, Qt::NoButton, Qt::MiddleButton));
        QVERIFY(sendMouse(canvas, QEvent::MouseButtonRelease, {5, 5}, Qt::MiddleButton, Qt::NoButton));
        QVERIFY(sendMouse(canvas, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton, Qt::LeftButton));
        QVERIFY(sendWheel(canvas, {10, 10}, 120));

        QVERIFY(tool->presses.empty());
        QCOMPARE(tool->moves, 0);
        QCOMPARE(tool->releases, 0);
        // The scroll area never saw the middle press, so it set no hand cursor.
        QVERIFY(!canvas->testAttribute(Qt::WA_SetCursor));
        QVERIFY(tool->calls.empty());
        QCOMPARE(canvas->zoomFactor(), 1.0f);
        QCOMPARE(zoomed.count(), 0);
        QCOMPARE(visible.count(), 0);
    }

    // The tool sees the press first; the event then goes on to the scroll
    // area, which pans, and the tool's cursor returns when the drag ends.
    void middleButtonPansAndRestoresTheToolCursor()
    {
        canvas->setImage(new QImage(opened));
        canvas->setZoom(1.0f);
        scrollArea->show();
        QVERIFY(QTest::qWaitForWindowExposed(scrollArea.get()));
        // A 400 by 300 image at zoom 1 does not fit the 200 by 150 area. Without room to scroll,
        // the bar values checked below would stay at 0.
        QVERIFY(scrollArea->horizontalScrollBar()->maximum() > 0);
        QVERIFY(scrollArea->verticalScrollBar()->maximum() > 0);

        sendMouse(canvas, QEvent::MouseButtonPress, {100, 80}, Qt::MiddleButton, Qt::MiddleButton);
        QCOMPARE(tool->presses, std::vector<Qt::MouseButton>{Qt::MiddleButton});
        QCOMPARE(canvas->cursor().shape(), Qt::OpenHandCursor);

        sendMouse(canvas, QEvent::MouseMove, {60, 50}, Qt::NoButton, Qt::MiddleButton);
        QCOMPARE(tool->moves, 1);
        // The pointer went from (100, 80) to (60, 50), so the content follows it 40 to the left
        // and 30 up, and the bars advance by as much.
        QCOMPARE(scrollArea->horizontalScrollBar()->value(), 40);
        QCOMPARE(scrollArea->verticalScrollBar()->value(), 30);

        tool->calls.clear();
        sendMouse(canvas, QEvent::MouseButtonRelease, {60, 50}, Qt::MiddleButton, Qt::NoButton);
        QCOMPARE(tool->releases, 1);
        QCOMPARE(tool->calls, std::vector<QString>{"updateCursor"});
        QCOMPARE(canvas->cursor().shape(), Qt::CrossCursor);
    }

    void wheelZoomsAboutThePointer()
    {
        canvas->setImage(new QImage(opened));
        canvas->setZoom(1.0f);
        tool->calls.clear();
        QSignalSpy visible(canvas, &ScribbleArea::ensureVisible);
        QSignalSpy zoomed(canvas, &ScribbleArea::zoomFactorChanged);
        const QPoint pointer(100, 50);
        // Taken before the wheel event, because the same widget position stands for another image
        // point once the zoom has changed.
        const QPoint imagePoint = canvas->widgetToImage(pointer);

        QVERIFY(sendWheel(canvas, pointer, 120));
        // One notch adds 0.12. The sum is made in double and then narrowed, so that the exact
        // comparison of floats holds.
        QCOMPARE(canvas->zoomFactor(), float(1.0 + 0.12));
        QCOMPARE(zoomed.count(), 1);
        QCOMPARE(tool->calls, std::vector<QString>{"updateCursor"});
        QCOMPARE(visible.count(), 1);
        // The signal carries where the image point lies at the new zoom and where the pointer is
        // on the screen; a receiver needs both to bring the two together.
        QCOMPARE(visible.at(0).at(0).toPoint(), canvas->imageToWidget(imagePoint));
        QCOMPARE(visible.at(0).at(1).toPoint(), canvas->mapToGlobal(pointer));

        // At 8 a further notch leaves the zoom as it is: this is the upper limit.
        canvas->setZoom(8.0f);
        QVERIFY(sendWheel(canvas, pointer, 120));
        QCOMPARE(canvas->zoomFactor(), 8.0f);
    }

    void setImageResetsHistoryMaskAndTellsTheTool()
    {
        canvas->setImage(new QImage(opened));
        QCOMPARE(tool->calls, std::vector<QString>{"imagesChanged"});
        QImage* mask = canvas->maskImage();
        QVERIFY(mask);
        QCOMPARE(mask->size(), opened.size());
        QCOMPARE(mask->format(), QImage::Format_ARGB32);
        QVERIFY(std::all_of(mask->constBits(), mask->constBits() + mask->sizeInBytes(), [](uchar b) { return b == 0; }));

        // The outline reaches one past the 400 by 300 image on both axes, so the whole image lies
        // inside it.
        canvas->setView(&view, QPolygon(QRect(0, 0, 401, 301)));
        // Gives the history something to lose, so that the count of 0 after the next setImage
        // means it was reset.
        tool->edit({0, 0, 20, 20});
        canvas->setImage(new QImage(opened));
        QCOMPARE(canvas->undo()->count(), 0);
        QCOMPARE(canvas->maskImage(), mask); // same size: kept

        // Another size needs another mask, so the pointer taken above is not used from here on.
        canvas->setImage(new QImage(TestSupport::noiseImage(30, 20, 1)));
        QCOMPARE(canvas->maskImage()->size(), QSize(30, 20));

        // Closing: a tool holding pointers into the image hears it is gone.
        tool->calls.clear();
        canvas->setImage(nullptr);
        QVERIFY(!canvas->workingImage());
        QCOMPARE(tool->calls, std::vector<QString>{"imagesChanged"});
    }

    void setViewKeepsABorrowedImageAndACopiedOutline()
    {
        QPolygon outline(QRect(1, 2, 30, 40));
        canvas->setView(&view, outline);
        // Moves only the caller's polygon; the canvas must still return the outline as it was
        // passed. The view is the opposite case, compared by address because the canvas keeps the
        // pointer.
        outline.translate(5, 5);
        QCOMPARE(canvas->view(), &view);
        QCOMPARE(canvas->viewOutline(), QPolygon(QRect(1, 2, 30, 40)));
        QCOMPARE(tool->calls, std::vector<QString>{"imagesChanged"});
        canvas->setView(nullptr, QPolygon());
        QVERIFY(!canvas->view());
        QVERIFY(canvas->viewOutline().isEmpty());
    }

    void setToolActivatesThenAsksForTheCursor()
    {
        EditTool plain(canvas, false);
        canvas->setTool(&plain);
        // The order counts: the tool is activated before it is asked for a cursor.
        QCOMPARE(plain.calls, (std::vector<QString>{"activate", "updateCursor"}));
        QVERIFY(!canvas->testAttribute(Qt::WA_SetCursor)); // the default cursor

        canvas->setTool(tool.get());
        QCOMPARE(canvas->cursor().shape(), Qt::CrossCursor);
        QVERIFY(plain.calls.size() == 2); // the previous tool is not told
        canvas->setTool(&plain);
        QVERIFY(!canvas->testAttribute(Qt::WA_SetCursor));
    }

    void keysReachTheToolAlways()
    {
        // The first key arrives before any image is set and the second after, so a count of 2
        // shows that keys, unlike mouse and wheel events, are not dropped on an empty canvas.
        QTest::keyClick(canvas, Qt::Key_BracketLeft);
        canvas->setImage(new QImage(opened));
        QTest::keyClick(canvas, Qt::Key_BracketRight);
        QCOMPARE(tool->keys, 2);
    }

    void toolPaintsInImageCoordinates()
    {
        // Otherwise the scroll area would set the canvas size itself and undo the resize below.
        scrollArea->setWidgetResizable(false);
        canvas->setImage(new QImage(TestSupport::noiseImage(100, 50, 3)));
        canvas->setZoom(2.0f);
        // At zoom 2 the image takes 200 by 100, which leaves 101 over on each axis. The tool's
        // painter must then scale by 2 and shift by 50, so image point (10, 10) lands on (70, 70).
        canvas->resize(301, 201); // centring offsets 50.5, truncated to 50
        canvas->grab();
        QVERIFY(tool->paints > 0);
        QCOMPARE(tool->paintTransform, QTransform(2, 0, 0, 2, 50, 50));
    }

    void showOriginalShowsTheOpenedImageAndKeepsEveryEdit()
    {
        canvas->setImage(new QImage(opened));
        canvas->setView(&view, QPolygon(QRect(0, 0, 401, 301)));
        tool->edit({0, 0, 50, 50});
        tool->edit({100, 100, 80, 30});
        // A copy by value: later edits and undos detach from it, so it keeps the state with both
        // edits.
        const QImage edited = *canvas->workingImage();

        canvas->showOriginal(true);
        QVERIFY(canvas->isOriginalShown());
        QCOMPARE(*canvas->currentImage(), opened);
        QCOMPARE(*canvas->workingImage(), edited);
        canvas->showOriginal(true); // a second press must not lose the parked image
        // Counted from zero, because earlier painting is of no interest: while the original is
        // shown, the tool must not draw over it.
        tool->paints = 0;
        canvas->grab();
        QCOMPARE(tool->paints, 0);

        // An undo while the button is held changes the working image, not the copy.
        canvas->undo()->undo();
        QCOMPARE(*canvas->currentImage(), opened);

        canvas->showOriginal(false);
        QVERIFY(!canvas->isOriginalShown());
        QCOMPARE(canvas->currentImage(), canvas->workingImage());
        // Brings back the edit undone while the original was shown, which proves that the undo
        // reached the working image and the history survived the switch.
        canvas->undo()->redo();
        QCOMPARE(*canvas->workingImage(), edited);
        canvas->grab();
        QVERIFY(tool->paints > 0);

        canvas->showOriginal(false); // release without press
        QCOMPARE(*canvas->currentImage(), edited);
    }

    void openingWhileTheOriginalIsShown()
    {
        canvas->setImage(new QImage(opened));
        canvas->showOriginal(true);
        const QImage other = TestSupport::noiseImage(40, 30, 4);
        // Opening ends the display of the original. The release that follows finds nothing to
        // restore, and must not bring the earlier document back over the new one.
        canvas->setImage(new QImage(other));
        QVERIFY(!canvas->isOriginalShown());
        canvas->showOriginal(false);
        QCOMPARE(*canvas->currentImage(), other);
        QCOMPARE(canvas->workingImage(), canvas->currentImage());
    }

private:
    std::unique_ptr<DraggableScrollArea> scrollArea;
    // Created in init and handed over by setWidget, so no test deletes it.
    ScribbleArea* canvas = nullptr; // owned by the scroll area
    std::unique_ptr<EditTool> tool;
    QImage opened;
    QImage view;
};

TANDREL_TEST(ScribbleAreaTest)
#include "ScribbleAreaTest.moc"
