/*
 * Drives a real MainWindow and compares its widgets, actions and stored settings with expected
 * values. Before each test function and data row, init points QSettings at a fresh temporary
 * folder, so a window starts from an empty store unless the test writes to it first. Tests build
 * the window with makeWindow and load a picture with install or openFile. The two settings tests
 * end with closeWindow, because the values they read back are written by the close; in the others
 * the unique_ptr destroys the window.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "ModalScript.h"
#include "app/MainWindow.h"
#include "canvas/MarkerTool.h"
#include "canvas/ScribbleArea.h"
#include "dialogs/QualityDlg.h"
#include "dialogs/SliderSpinBox.h"
#include "viewer/DraggableScrollArea.h"

#include <QAction>
#include <QDockWidget>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <memory>

// The window's settings, its state at start and the zoom and marker commands
// as the document operations leave them.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test that uses it: replacing it in init deletes the previous folder
    // together with its settings.
    std::unique_ptr<QTemporaryDir> settingsDir;

    static std::unique_ptr<MainWindow> makeWindow()
    {
        auto window = std::make_unique<MainWindow>();
        // The unique_ptr owns the window, so a close must not delete it as well.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        return window;
    }

    // Loads a plain picture of the given size without a file or a dialog, for tests where only the
    // dimensions matter.
    static void install(MainWindow& window, int width, int height)
    {
        window.installImage(new QImage(TestSupport::filledImage(width, height, Qt::darkCyan)));
    }

    // Closes the window as the user would; the close writes the settings.
    static void closeWindow(std::unique_ptr<MainWindow> window)
    {
        // Here the window deletes itself, so ownership leaves the unique_ptr through release()
        // below; otherwise it would be deleted twice. The QPointer turns null when the object is
        // destroyed, which makes the deletion checkable.
        window->setAttribute(Qt::WA_DeleteOnClose, true);
        QPointer<MainWindow> guard(window.release());
        QVERIFY(guard->close());
        // WA_DeleteOnClose deletes through a deferred event, and no event loop is running here to
        // deliver it, so it is sent by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard.isNull());
    }

private slots:
    void init()
    {
        settingsDir = std::make_unique<QTemporaryDir>();
        QVERIFY(settingsDir->isValid());
        // Both formats and both scopes are redirected, so a default QSettings cannot fall back to
        // values stored on the machine.
        for (auto scope : {QSettings::UserScope, QSettings::SystemScope}) {
            QSettings::setPath(QSettings::NativeFormat, scope, settingsDir->path());
            QSettings::setPath(QSettings::IniFormat, scope, settingsDir->path());
        }
        // On platforms where the native format ignores setPath, this stops the test before a
        // window can touch the user's real settings.
        QVERIFY(QSettings().fileName().startsWith(settingsDir->path()));
    }

    void defaultsOnAnEmptyStore()
    {
        auto window = makeWindow();
        QCOMPARE(window->markerSizeBox->slider->value(), 20);
        QCOMPARE(window->defaultQuality, 80);
        QCOMPARE(window->qualityDlg->slider->value(), 80);
        QVERIFY(window->autoAdjustMarkerSize);
        QCOMPARE(window->locale, QLocale::system().name());
        closeWindow(std::move(window));

        // Opened after the close, so it reads what the window wrote: with nothing stored at the
        // start, the defaults themselves end up in the store.
        QSettings settings;
        settings.beginGroup("Settings");
        QCOMPARE(settings.value("DefaultQuality").toInt(), 80);
        QCOMPARE(settings.value("MarkerSize").toInt(), 20);
        QCOMPARE(settings.value("AutoAdjustMarkerSize").toBool(), true);
        QCOMPARE(settings.value("Locale").toString(), QLocale::system().name());
    }

    void storedValuesAreReadAndClamped_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("shown");
        // The marker size range is 1 to 500: 0 is raised to 1 and 900 lowered to 500. Text such as
        // "large" converts to the integer 0, so it is expected to end at 1 as well.
        QTest::newRow("zero") << QVariant(0) << 1;
        QTest::newRow("above range") << QVariant(900) << 500;
        QTest::newRow("not a number") << QVariant("large") << 1;
        QTest::newRow("in range") << QVariant(137) << 137;
    }

    void storedValuesAreReadAndClamped()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, shown);
        {
            // The inner block destroys this object, which flushes its values, before the window is
            // built and reads them.
            QSettings settings;
            settings.setValue("Settings/MarkerSize", stored);
            settings.setValue("Settings/DefaultQuality", 55);
            settings.setValue("Settings/AutoAdjustMarkerSize", false);
            settings.setValue("Settings/Locale", "xx_YY");
        }
        auto window = makeWindow();
        QCOMPARE(window->markerSizeBox->slider->value(), shown);
        // The slider and the spin box show one value, so both must hold the clamped number.
        QCOMPARE(window->markerSizeBox->spinBox->value(), shown);
        QCOMPARE(window->qualityDlg->slider->value(), 55);
        QVERIFY(!window->autoAdjustMarkerSize);
        QCOMPARE(window->locale, QString("xx_YY"));
        closeWindow(std::move(window));

        QSettings settings;
        // The clamped value replaces the stored one: a store holding 900 holds 500 after the
        // close.
        QCOMPARE(settings.value("Settings/MarkerSize").toInt(), shown);
        QCOMPARE(settings.value("Settings/DefaultQuality").toInt(), 55);
        QCOMPARE(settings.value("Settings/Locale").toString(), QString("xx_YY"));
    }

    void stateAtStart()
    {
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));

        for (QAction* action : {window->saveAsAct, window->copyAct, window->zoomInAct, window->zoomOutAct,
                                window->normalSizeAct, window->zoomToFitAct, window->undoAct, window->redoAct})
            QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
        for (QAction* action : {window->openAct, window->closeAct, window->exitAct, window->pasteAct,
                                window->settingsAct, window->aboutAct, window->helpAct})
            QVERIFY2(action->isEnabled(), qPrintable(action->text()));
        QVERIFY(!window->viewOriginalButton->isEnabled());
        QVERIFY(window->sidePanel->isHidden());
        QCOMPARE(window->statusBar()->currentMessage(), QString("就绪"));
        // value(0) yields an empty string instead of failing when the platform names no pictures
        // folder.
        const QString pictures = QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0);
        QCOMPARE(window->windowFilePath(), pictures);
        // Reads the title the platform window received, which is the last component of the
        // window's file path. The handle exists because the window has been shown.
        QCOMPARE(window->windowHandle()->title(), QFileInfo(pictures).fileName());
        QCOMPARE(window->minimumSize(), QSize(800, 600));
        QVERIFY(window->width() >= 800 && window->height() >= 600);
        QCOMPARE(window->modePages->currentIndex(), 0);
        QVERIFY(window->manualModeButton->isChecked());
        QCOMPARE(window->scribbleArea->currentTool(), window->markerTool.get());

        // The close command without a document changes nothing but itself.
        ModalScript script;
        // Invoked by name and directly, so the command has finished before the checks below. A
        // dialog opened by it would be rejected by the script and recorded in `unexpected`.
        QMetaObject::invokeMethod(window.get(), "closeImage", Qt::DirectConnection);
        QVERIFY(script.unexpected.isEmpty() && script.messages.empty());
        QVERIFY(!window->closeAct->isEnabled());
        QVERIFY(window->sidePanel->isHidden());
        QCOMPARE(window->windowFilePath(), pictures);
    }

    void openingShowsThePanelAndReturnsToManualMode()
    {
        auto window = makeWindow();
        window->show();
        window->setAutoMode();
        window->thresholdBox->slider->setValue(120);
        install(*window, 200, 100);
        // Entered again after the first image, so the window is in automatic mode just before
        // openFile whatever installing that image did to the mode.
        window->setAutoMode();
        QTemporaryDir dir;
        const QString file = dir.filePath("a.png");
        QVERIFY(TestSupport::noiseImage(60, 40, 1).save(file));
        window->openFile(file);
        QCOMPARE(window->modePages->currentIndex(), 0);
        QVERIFY(window->manualModeButton->isChecked());
        QCOMPARE(window->scribbleArea->currentTool(), window->markerTool.get());
        // The 120 set above must not survive into the new document; the threshold is back at 30.
        QCOMPARE(window->thresholdBox->slider->value(), 30);
        QVERIFY(window->sidePanel->isVisible());
        for (QAction* action : {window->saveAsAct, window->copyAct, window->closeAct, window->zoomToFitAct})
            QVERIFY2(action->isEnabled(), qPrintable(action->text()));
        QVERIFY(window->viewOriginalButton->isEnabled());
    }

    void markerSizeFollowsTheImageWidth_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("size");
        // The size is the width divided by 20 in whole numbers, then held within 1 to 500: 419 /
        // 20 = 20.95 gives 20, 15000 / 20 = 750 gives 500, and 10 / 20 gives 0, raised to 1. With
        // the adjustment off, the 33 set by the test stays.
        QTest::newRow("a twentieth") << true << 400 << 20;
        QTest::newRow("truncated") << true << 419 << 20;
        QTest::newRow("clamped to 500") << true << 15000 << 500;
        QTest::newRow("clamped to 1") << true << 10 << 1;
        QTest::newRow("automatic off") << false << 4000 << 33;
    }

    void markerSizeFollowsTheImageWidth()
    {
        QFETCH(bool, automatic);
        QFETCH(int, width);
        QFETCH(int, size);
        auto window = makeWindow();
        // 33 differs from the expected size in the automatic rows, so those pass only if
        // installing the image really changes the slider.
        window->markerSizeBox->slider->setValue(33);
        window->autoAdjustMarkerSize = automatic;
        install(*window, width, 2);
        QCOMPARE(window->markerSizeBox->slider->value(), size);
    }

    void markerSizeKeys()
    {
        auto window = makeWindow();
        // Starts close enough to each end that one step would pass it, which shows that the keys
        // stop at 500 and at 1.
        window->markerSizeBox->slider->setValue(495);
        window->increaseMarkerSize();
        QCOMPARE(window->markerSizeBox->slider->value(), 500);
        window->markerSizeBox->slider->setValue(5);
        window->decreaseMarkerSize();
        QCOMPARE(window->markerSizeBox->slider->value(), 1);
    }

    void zoomInSteps()
    {
        auto window = makeWindow();
        window->show();
        install(*window, 100, 100);
        // Installing fits the image to the view, so the factor is not known to be 1.0 until this
        // call.
        window->normalSize();
        QCOMPARE(window->scribbleArea->zoomFactor(), 1.0f);
        QVERIFY(!window->normalSizeAct->isEnabled());

        int steps = 0;
        // The limit of 100 steps ends the loop even if the action never becomes disabled; the step
        // count below then fails.
        while (window->zoomInAct->isEnabled() && steps < 100) {
            window->zoomIn();
            ++steps;
            const float factor = window->scribbleArea->zoomFactor();
            if (factor < 8.0f)
                QVERIFY2(qAbs(double(factor) - (1.0 + 0.12 * steps)) < 1e-4, qPrintable(QString::number(factor)));
            QVERIFY(window->normalSizeAct->isEnabled());
            QVERIFY(window->zoomOutAct->isEnabled());
        }
        // 1.0 + 58 * 0.12 = 7.96; the next step passes 8.0 and is clamped.
        QCOMPARE(steps, 59);
        QCOMPARE(window->scribbleArea->zoomFactor(), 8.0f);
        QVERIFY(!window->zoomInAct->isEnabled());
    }

    void zoomOutSteps()
    {
        auto window = makeWindow();
        window->show();
        install(*window, 100, 100);
        window->normalSize();

        QList<float> factors;
        while (window->zoomOutAct->isEnabled() && factors.size() < 100) {
            window->zoomOut();
            factors << window->scribbleArea->zoomFactor();
            QVERIFY(window->zoomInAct->isEnabled());
        }
        // Each step subtracts 0.12: seven steps give 1.0 - 0.84 = 0.16, and the eighth would give
        // 0.04, so it is clamped to 0.125.
        const QList<double> expected{0.88, 0.76, 0.64, 0.52, 0.40, 0.28, 0.16, 0.125};
        // A mismatch returns from the test here, so the loop below cannot index past the end of
        // `factors`.
        QCOMPARE(factors.size(), expected.size());
        for (int i = 0; i < expected.size(); ++i)
            QVERIFY2(qAbs(double(factors[i]) - expected[i]) < 1e-4, qPrintable(QString::number(factors[i])));
        QCOMPARE(factors.last(), 0.125f);
        QVERIFY(!window->zoomOutAct->isEnabled());

        window->normalSize();
        QCOMPARE(window->scribbleArea->zoomFactor(), 1.0f);
        QVERIFY(!window->normalSizeAct->isEnabled());
        QVERIFY(window->zoomOutAct->isEnabled());
    }

    void zoomToFit_data()
    {
        QTest::addColumn<QSize>("image");
        QTest::addColumn<float>("factor");
        // The factor is the smaller of 800 / width and 500 / height, at most 8.0. For 4000 x 3000
        // these are 0.2 and about 0.167, so the height decides; 10 x 10 gives 80 and 50, cut to
        // 8.0.
        QTest::newRow("4000 x 3000: height decides") << QSize(4000, 3000) << 500.0f / 3000.0f;
        QTest::newRow("3000 x 1000: width decides") << QSize(3000, 1000) << 800.0f / 3000.0f;
        QTest::newRow("100 x 100 grows") << QSize(100, 100) << 5.0f;
        QTest::newRow("10 x 10 clamped") << QSize(10, 10) << 8.0f;
        QTest::newRow("exact fit") << QSize(800, 500) << 1.0f;
    }

    void zoomToFit()
    {
        QFETCH(QSize, image);
        QFETCH(float, factor);
        auto window = makeWindow();
        const int frame = window->scrollArea->frameWidth();
        // The frame takes its width on both sides, so adding it twice leaves a viewport of exactly
        // 800 x 500, the numbers the expected factors are built on.
        window->scrollArea->setFixedSize(800 + 2 * frame, 500 + 2 * frame);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        install(*window, image.width(), image.height());
        QCOMPARE(window->scrollArea->maximumViewportSize(), QSize(800, 500));

        // Opening fits the image; the command does the same after a zoom.
        QCOMPARE(window->scribbleArea->zoomFactor(), factor);
        // Moves the factor away from the fitted one, except in the "exact fit" row, so that the
        // command has something to restore.
        window->normalSize();
        window->zoomToFit();
        QCOMPARE(window->scribbleArea->zoomFactor(), factor);
        // The actions follow the factor: zooming in is disabled at the upper limit of 8.0, and
        // normal size when the factor is already 1.0.
        QCOMPARE(window->zoomInAct->isEnabled(), factor < 8.0f);
        QCOMPARE(window->normalSizeAct->isEnabled(), factor != 1.0f);
    }
};

TANDREL_TEST(MainWindowTest)
#include "MainWindowTest.moc"
