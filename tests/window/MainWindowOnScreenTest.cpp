#include "TestRegistry.h"

#include "TestSupport.h"

#include "app/MainWindow.h"
#include "canvas/FillTool.h"
#include "canvas/ScribbleArea.h"
#include "dialogs/SliderSpinBox.h"
#include "viewer/DraggableScrollArea.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QWheelEvent>

#include <memory>

#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Shows the real window on an X server and checks that it is drawn.
class MainWindowOnScreenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }

    void windowIsDrawn()
    {
        auto* window = new MainWindow;
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        // What the widgets render, and what the X server shows where the
        // window is: a window that was never drawn on screen renders fine
        // into a pixmap, so only the screen's pixels tell. Both are taken
        // again until they agree, as the window may still be laid out.
        QImage rendered;
        const QPoint origin = window->mapToGlobal(QPoint(0, 0));
        QScreen* screen = window->screen();
        QVERIFY(screen);
        QImage onScreen;
        int matching = 0;
        int samples = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                rendered = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
                onScreen = screen->grabWindow(0, origin.x(), origin.y(), rendered.width(), rendered.height())
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32);
                if (onScreen.size() != rendered.size())
                    return false;
                matching = 0;
                samples = 0;
                for (int y = 0; y < rendered.height(); y += 7) {
                    for (int x = 0; x < rendered.width(); x += 7) {
                        ++samples;
                        matching += onScreen.pixel(x, y) == rendered.pixel(x, y) ? 1 : 0;
                    }
                }
                return matching >= samples * 9 / 10;
            },
            5000));
        QVERIFY(rendered.width() >= 800 && rendered.height() >= 600);
        // A drawn window shows more than one colour (menus, toolbars, frame).
        QSet<QRgb> colours;
        for (int y = 0; y < onScreen.height(); y += 7)
            for (int x = 0; x < onScreen.width(); x += 7)
                colours.insert(onScreen.pixel(x, y));
        QVERIFY2(colours.size() > 5, "the window looks blank on screen");
        window->close();
    }

    // "[" and "]" reach the marker size only while the manual page is on
    // screen, which needs an image.
    void markerKeysOnlyOnTheManualPage()
    {
        auto window = std::make_unique<MainWindow>();
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // No window manager under Xvfb: the window must take the focus itself.
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QSlider* size = markerSlider(*window);
        QVERIFY(size);
        const int atStart = size->value();

        QTest::keyClick(window.get(), Qt::Key_BracketRight);
        QTest::keyClick(window.get(), Qt::Key_BracketLeft);
        QTest::keyClick(window.get(), Qt::Key_BracketLeft);
        QCOMPARE(size->value(), atStart);

        window->installImage(new QImage(TestSupport::noiseImage(1000, 800, 3)));
        size->setValue(100);
        QTest::keyClick(window.get(), Qt::Key_BracketRight);
        QCOMPARE(size->value(), 110);
        QTest::keyClick(window.get(), Qt::Key_BracketLeft);
        QTest::keyClick(window.get(), Qt::Key_BracketLeft);
        QCOMPARE(size->value(), 90);

        // The automatic page has no marker.
        QPushButton* autoButton = window->findChild<QPushButton*>(QStringLiteral("deselectBtn"));
        QVERIFY(autoButton);
        autoButton->click();
        QTest::keyClick(window.get(), Qt::Key_BracketRight);
        QCOMPARE(size->value(), 90);
        window->findChild<QPushButton*>(QStringLiteral("selectBtn"))->click();
        QTest::keyClick(window.get(), Qt::Key_BracketRight);
        QCOMPARE(size->value(), 100);
    }

    // "F" turns fill mode on once a photo is open; the marker keys then work
    // on its page too.
    void fillKeyWithAPhotoOnly()
    {
        auto window = std::make_unique<MainWindow>();
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto* canvas = window->findChild<ScribbleArea*>();
        auto* fillButton = window->findChild<QPushButton*>(QStringLiteral("fillBtn"));
        QVERIFY(canvas && fillButton);

        // A button's key presses it at once and clicks it after a short
        // animation.
        QTest::keyClick(window.get(), Qt::Key_F);
        QVERIFY(!fillButton->isDown());
        QVERIFY(!fillButton->isChecked());
        QVERIFY(!qobject_cast<FillTool*>(canvas->currentTool()));

        window->installImage(new QImage(TestSupport::noiseImage(1000, 800, 3)));
        QTest::keyClick(window.get(), Qt::Key_F);
        QVERIFY(fillButton->isDown());
        QTRY_VERIFY(fillButton->isChecked());
        auto* fill = qobject_cast<FillTool*>(canvas->currentTool());
        QVERIFY(fill);
        QSlider* size = markerSlider(*window);
        size->setValue(100);
        QTest::keyClick(window.get(), Qt::Key_BracketRight);
        QCOMPARE(size->value(), 110);
        QCOMPARE(fill->size(), 110);
        QTest::keyClick(window.get(), Qt::Key_BracketLeft);
        QCOMPARE(fill->size(), 100);
    }

    // A wheel notch over the canvas zooms and scrolls so that the image
    // point under the pointer stays under it.
    void wheelZoomKeepsThePointUnderThePointer()
    {
        auto window = std::make_unique<MainWindow>();
        window->resize(1200, 900);
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->installImage(new QImage(TestSupport::noiseImage(3000, 2000, 4)));
        auto* canvas = window->findChild<ScribbleArea*>();
        auto* scrollArea = window->findChild<DraggableScrollArea*>();
        QVERIFY(canvas && scrollArea);
        canvas->setZoom(1.0f);
        QApplication::processEvents();
        scrollArea->horizontalScrollBar()->setValue(700);
        scrollArea->verticalScrollBar()->setValue(500);
        QApplication::processEvents();

        const QPoint inViewport(scrollArea->viewport()->width() / 3, scrollArea->viewport()->height() / 2);
        const QPoint global = scrollArea->viewport()->mapToGlobal(inViewport);
        const QPoint before = canvas->widgetToImage(canvas->mapFromGlobal(global));
        for (int notch = 0; notch < 3; ++notch) {
            const QPoint local = canvas->mapFromGlobal(global);
            QWheelEvent wheel(QPointF(local), QPointF(global), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(canvas, &wheel);
            QApplication::processEvents();
        }
        QVERIFY(qAbs(double(canvas->zoomFactor()) - 1.36) < 1e-4);
        const QPoint after = canvas->widgetToImage(canvas->mapFromGlobal(global));
        QVERIFY2((after - before).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("(%1, %2) moved to (%3, %4)")
                                .arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
    }

private:
    static QSlider* markerSlider(MainWindow& window)
    {
        for (auto* box : window.findChildren<SliderSpinBox*>()) {
            if (box->label->text() == QStringLiteral("标记大小"))
                return box->slider;
        }
        return nullptr;
    }

    QTemporaryDir settingsDir;
};

TANDREL_TEST(MainWindowOnScreenTest)
#include "MainWindowOnScreenTest.moc"
