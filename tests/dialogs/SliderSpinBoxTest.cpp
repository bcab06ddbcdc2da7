/*
 * Tests a widget that joins a slider, a spin box and a label, checking that the slider and spin
 * box hold the same value and that valueChanged fires as often as it should. A test builds its own
 * parentless box, gives both controls a range and a start value, and creates the spy after that,
 * so that signals from the setup are not counted. Input then arrives through the child widgets'
 * setters, through key presses or through mouse events. The tests also tell apart a slider without
 * tracking, which stays silent until release, and one with tracking, which reports while it moves.
 */
#include "TestRegistry.h"

#include "dialogs/SliderSpinBox.h"

#include <QLabel>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

namespace {

// A box set up like the main window's marker size control.
void setRange(SliderSpinBox& box, int minimum, int maximum, int value)
{
    // Both ranges come before the value, because a slider clamps to the range it has at that
    // moment: with QSlider's default of 0 to 99, a value of 250 would end up as 99.
    box.spinBox->setRange(minimum, maximum);
    box.slider->setRange(minimum, maximum);
    box.slider->setValue(value);
}

// Delivers the event straight to the widget and returns once it is handled. A move names no button
// of its own but still lists the left one as held; a release names the left button and no longer
// lists it as held.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint pos)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class SliderSpinBoxTest : public QObject {
    Q_OBJECT

private slots:
    void startsWithTheSliderRange()
    {
        SliderSpinBox box(nullptr);
        QCOMPARE(box.spinBox->minimum(), box.slider->minimum());
        QCOMPARE(box.spinBox->maximum(), box.slider->maximum());
        QCOMPARE(box.slider->orientation(), Qt::Horizontal);
        QVERIFY(box.label->wordWrap());
        QVERIFY(box.label->text().isEmpty());
    }

    void spinBoxRefusesValueAboveRange()
    {
        SliderSpinBox box(nullptr);
        setRange(box, 1, 500, 250);
        QSignalSpy spy(&box, &SliderSpinBox::valueChanged);

        // With the old text selected, the first digit replaces 250 instead of being added to it.
        box.spinBox->selectAll();
        QTest::keyClicks(box.spinBox, "600");
        QTest::keyClick(box.spinBox, Qt::Key_Return);

        // The third digit is refused: the box holds 60, never 600.
        QCOMPARE(box.spinBox->text(), QStringLiteral("60"));
        QCOMPARE(box.spinBox->value(), 60);
        QCOMPARE(box.slider->value(), 60);
        for (const QList<QVariant>& emitted : spy)
            QVERIFY(emitted.at(0).toInt() <= 500);
        // Typing may report values on the way, such as 6 after the first key, so the loop bounds
        // them and just the last one is pinned.
        QCOMPARE(spy.last().at(0).toInt(), 60);
    }

    void sliderClampsAndEmitsOnce()
    {
        SliderSpinBox box(nullptr);
        setRange(box, 1, 500, 250);
        QSignalSpy spy(&box, &SliderSpinBox::valueChanged);

        box.slider->setValue(750);

        QCOMPARE(box.slider->value(), 500);
        QCOMPARE(box.spinBox->value(), 500);
        // Slider and spin box update each other; an echo between them would show up here as a
        // second signal.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 500);
    }

    void spinBoxDrivesSlider()
    {
        SliderSpinBox box(nullptr);
        setRange(box, 1, 200, 30);
        // Tracking delays the value during a drag alone. A value set by the spin box must still
        // reach the slider at once.
        box.slider->setTracking(false);
        QSignalSpy spy(&box, &SliderSpinBox::valueChanged);

        box.spinBox->stepUp();

        QCOMPARE(box.slider->value(), 31);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 31);
    }

    void sameValueEmitsNothing_data()
    {
        QTest::addColumn<bool>("throughSpinBox");
        QTest::newRow("slider") << false;
        QTest::newRow("spin box") << true;
    }

    void sameValueEmitsNothing()
    {
        QFETCH(bool, throughSpinBox);
        SliderSpinBox box(nullptr);
        setRange(box, 1, 500, 42);
        QSignalSpy spy(&box, &SliderSpinBox::valueChanged);

        if (throughSpinBox)
            box.spinBox->setValue(42);
        else
            box.slider->setValue(42);

        QCOMPARE(spy.count(), 0);
    }

    void dragWithoutTrackingEmitsOnceAtRelease()
    {
        SliderSpinBox box(nullptr);
        setRange(box, 1, 200, 30);
        box.slider->setTracking(false);
        // The slider needs a real width before its handle can be found and dragged, so the box is
        // sized, shown and waited for.
        box.resize(600, 80);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QSignalSpy spy(&box, &SliderSpinBox::valueChanged);

        QSlider* slider = box.slider;
        // QSlider::initStyleOption is protected, so the option is filled by hand to ask the style
        // where the handle lies.
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.sliderValue = slider->value();
        option.subControls = QStyle::SC_All;
        const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        QPoint pos = handle.center();

        sendMouse(slider, QEvent::MouseButtonPress, pos);
        // Proves that the press hit the handle; a press on the groove would not start a drag.
        QVERIFY(slider->isSliderDown());
        // Moves one pixel at a time. The width bound ends the loop if 80 is out of reach, and the
        // check on reached then fails.
        while (slider->sliderPosition() < 80 && pos.x() < slider->width()) {
            pos.rx() += 1;
            sendMouse(slider, QEvent::MouseMove, pos);
        }
        const int reached = slider->sliderPosition();
        // One pixel can be worth more than one step on a narrow track, hence the slack of two
        // above 80.
        QVERIFY(reached >= 80 && reached <= 82);
        // While the handle is held, sliderPosition runs ahead and value stays at 30, so neither
        // the signal nor the spin box may have moved.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(box.spinBox->value(), 30);

        sendMouse(slider, QEvent::MouseButtonRelease, pos);

        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), reached);
        QCOMPARE(box.spinBox->value(), reached);
    }

    void dragWithTrackingFollowsEveryStep()
    {
        SliderSpinBox box(nullptr);
        setRange(box, 1, 500, 10);
        box.resize(600, 80);
        QSignalSpy spy(&box, &SliderSpinBox::valueChanged);

        // Marks the slider as held without any mouse event, so this test needs no visible window
        // or handle position.
        box.slider->setSliderDown(true);
        box.slider->setSliderPosition(20);
        QCOMPARE(box.spinBox->value(), 20);
        box.slider->setSliderPosition(40);
        QCOMPARE(box.spinBox->value(), 40);
        box.slider->setSliderDown(false);

        // One signal each for 20 and 40. Letting go adds none, since the value already equals the
        // position.
        QCOMPARE(spy.count(), 2);
    }
};

TANDREL_TEST(SliderSpinBoxTest)
#include "SliderSpinBoxTest.moc"
