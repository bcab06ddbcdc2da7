/*
 * Sends synthetic mouse events to a DraggableScrollArea whose child is larger than its viewport
 * and checks how the two scroll bars answer. Every test starts from a freshly shown area scrolled
 * to 100 on both axes, so the expected values are offsets from 100. A middle-button drag has to
 * move the bars against the pointer, while a left-button drag has to leave both the bars and the
 * child's cursor alone.
 */
#include "TestRegistry.h"

#include "viewer/DraggableScrollArea.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <memory>

class DraggableScrollAreaTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        area = std::make_unique<DraggableScrollArea>();
        area->resize(200, 150);
        content = new QWidget;
        content->resize(1000, 800);
        area->setWidget(content);
        area->show();
        QVERIFY(QTest::qWaitForWindowExposed(area.get()));
        // setValue() clamps to the bar's range, which depends on the viewport's size, so the
        // positions are set once the window is up.
        area->horizontalScrollBar()->setValue(100);
        area->verticalScrollBar()->setValue(100);
    }

    // Deleting the area deletes the content too; the raw pointer is stale until init() sets it
    // again.
    void cleanup() { area.reset(); }

    void middleDragPans()
    {
        send(QEvent::MouseButtonPress, {100, 80}, Qt::MiddleButton, Qt::MiddleButton);
        QCOMPARE(content->cursor().shape(), Qt::OpenHandCursor);
        // Pointer to the left and up: the content follows it.
        send(QEvent::MouseMove, {70, 60}, Qt::NoButton, Qt::MiddleButton);
        // 30 pixels left and 20 up: 100 + 30 = 130 and 100 + 20 = 120.
        QCOMPARE(area->horizontalScrollBar()->value(), 130);
        QCOMPARE(area->verticalScrollBar()->value(), 120);
        send(QEvent::MouseMove, {5000, 5000}, Qt::NoButton, Qt::MiddleButton);
        QCOMPARE(area->horizontalScrollBar()->value(), 0); // clamped to the range
        QCOMPARE(area->verticalScrollBar()->value(), 0);
        send(QEvent::MouseButtonRelease, {70, 60}, Qt::MiddleButton, Qt::NoButton);
        // The attribute is cleared by unsetCursor(), so this tells a removed cursor from one
        // merely set back to an arrow.
        QVERIFY(!content->testAttribute(Qt::WA_SetCursor));
    }

    void leftDragDoesNotPan()
    {
        // A cursor of the child's own reveals a drag that replaces or unsets it.
        content->setCursor(Qt::IBeamCursor);
        send(QEvent::MouseButtonPress, {100, 80}, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, {50, 40}, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, {50, 40}, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(area->horizontalScrollBar()->value(), 100);
        QCOMPARE(area->verticalScrollBar()->value(), 100);
        QCOMPARE(content->cursor().shape(), Qt::IBeamCursor);
    }

private:
    // Events reach the scroll area through its viewport, in viewport coordinates.
    void send(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QWidget* viewport = area->viewport();
        QMouseEvent event(type, pos, viewport->mapToGlobal(pos), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    }

    std::unique_ptr<DraggableScrollArea> area;
    QWidget* content = nullptr; // owned by the scroll area
};

TANDREL_TEST(DraggableScrollAreaTest)
#include "DraggableScrollAreaTest.moc"
