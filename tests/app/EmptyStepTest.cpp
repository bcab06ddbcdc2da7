/*
 * Opens a photo together with a view made of the very same pixels, makes one edit per data row and
 * checks that the document is left as if nothing had happened. Mouse events go straight to the
 * canvas, with their points given in photo coordinates. An edit can finish in the background, so
 * the results are compared only once the window is idle again. The window is built anew for each
 * row, while the temporary folder and the settings in it serve the whole class.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "app/MainWindow.h"
#include "canvas/AutoTool.h"
#include "canvas/FillTool.h"
#include "canvas/ScribbleArea.h"
#include "dialogs/SliderSpinBox.h"

#include <QGuiApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <memory>

namespace {

enum class Edit { ManualStroke, AutoClick, FillStroke, RemoveAll };

// A flat patch in the photo, where filling makes the same pixels again.
const QRect FlatPatch(380, 120, 160, 160);

} // namespace

// addColumn and QFETCH carry the value as a metatype, so the enum needs this, at global scope and
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)

// Every edit that changes no pixel adds no undo step, leaves the document
// unmodified and says why: here the view is the photo itself.
class EmptyStepTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;

    ScribbleArea* canvas() const { return window->scribbleArea; }

    void send(QEvent::Type type, QPoint imagePoint, Qt::MouseButton button, Qt::MouseButtons held)
    {
        const QPoint pos = canvas()->imageToWidget(imagePoint);
        QMouseEvent event(type, pos, canvas()->mapToGlobal(pos), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas(), &event);
    }

    void stroke(QPoint from, QPoint to)
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        // A move names no button of its own, only those held. Its point is halfway, so a stroke
        // from (100, 100) to (300, 300) passes (200, 200).
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    bool waitUntilIdle()
    {
        // Runs the event loop while it polls and gives up with false after two minutes. A view
        // still queued counts as work, even if nothing is busy at that moment.
        return QTest::qWaitFor([this] { return !window->alignmentBusy() && window->queuedViews.isEmpty(); }, 120000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        TestSupport::keepSettingsIn(folder.filePath("settings"));
    }

    void cleanup()
    {
        if (window)
            QVERIFY(waitUntilIdle());
        window.reset();
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void editThatChangesNothingLeavesNoStep_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::newRow("manual stroke over what the view shows alike") << Edit::ManualStroke;
        QTest::newRow("auto click where nothing is outlined") << Edit::AutoClick;
        QTest::newRow("fill stroke inside a flat patch") << Edit::FillStroke;
        QTest::newRow("全部移除 with nothing to remove") << Edit::RemoveAll;
    }

    void editThatChangesNothingLeavesNoStep()
    {
        QFETCH(Edit, edit);
        QImage photo = TestSupport::sampleScene(QStringLiteral("building.jpg"), QSize(620, 420));
        REQUIRE_SAMPLE_PHOTO(!photo.isNull());
        // The temporary painter ends with this statement, so the photo is free again before it is
        // saved.
        QPainter(&photo).fillRect(FlatPatch, QColor(120, 130, 140));
        const QString main = folder.filePath("main.png");
        const QString view = folder.filePath("view.png");
        // PNG is lossless, so photo and view hold equal pixels.
        QVERIFY(photo.save(main) && photo.save(view));

        window = std::make_unique<MainWindow>();
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->openCommandLine({main, view});
        QVERIFY(waitUntilIdle());
        QCOMPARE(int(window->sceneViews().size()), 1);
        const QImage opened = *canvas()->workingImage();
        QVERIFY(!window->isWindowModified());
        // Set up after opening, so it counts only what the edit emits; even a change to modified
        // and back would show.
        QSignalSpy modified(canvas(), &ScribbleArea::setWindowModified);
        window->statusBar()->clearMessage();

        // This is (459, 199). The fill stroke runs from x 429 to 489, well inside the patch, which
        // spans 380 to 539.
        const QPoint centre = FlatPatch.center();
        switch (edit) {
        case Edit::ManualStroke:
            window->setManualMode();
            window->markerSizeBox->slider->setValue(30);
            stroke(QPoint(100, 100), QPoint(300, 300));
            break;
        case Edit::AutoClick:
            window->setAutoMode();
            QVERIFY(window->autoTool->candidateAreas().isEmpty());
            send(QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
            send(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
            send(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
            break;
        case Edit::FillStroke:
            window->setFillMode();
            window->markerSizeBox->slider->setValue(20);
            stroke(centre - QPoint(30, 0), centre + QPoint(30, 0));
            break;
        case Edit::RemoveAll:
            window->setAutoMode();
            // On a disabled button click() does nothing, and then no message would appear for the
            // last check.
            window->removeAllButton->click();
            break;
        }
        // Without this wait the checks could pass before a late result arrives.
        QVERIFY(waitUntilIdle());

        QCOMPARE(*canvas()->workingImage(), opened);
        QCOMPARE(canvas()->undo()->count(), 0);
        QVERIFY(!window->isWindowModified());
        QCOMPARE(modified.count(), 0);
        QVERIFY(!window->statusBar()->currentMessage().isEmpty());
    }
};

TANDREL_TEST(EmptyStepTest)
#include "EmptyStepTest.moc"
