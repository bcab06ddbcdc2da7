/*
 * Drives the main window through its fill mode with synthetic mouse strokes and checks what the
 * user would see while a removal runs and after it ends. Each test row gets a new window; images
 * are saved into a shared temporary folder and opened as if named on the command line. A stroke
 * starts work that outlives the mouse release, so the tests that paint look at the busy state
 * first, and those that let the work end wait for idle before they compare pixels and undo steps.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "app/MainWindow.h"
#include "app/OutcomeLabel.h"
#include "canvas/AutoTool.h"
#include "canvas/FillTool.h"
#include "canvas/MarkerTool.h"
#include "canvas/ScribbleArea.h"
#include "dialogs/SliderSpinBox.h"

#include <QAction>
#include <QDockWidget>
#include <QGuiApplication>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <memory>

namespace {

// Grey stripes with a red object in the middle.
QImage photoWithObject(QSize size, int radius)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Repeats every nine columns and brightens slowly downwards: at (10, 16) the level is
            // 80 + 10 + 2 = 92. Blue is 4 higher, and in the tallest photo used here, 600 rows, it
            // reaches 80 + 80 + 74 + 4 = 238, still within a byte.
            const int level = 80 + (x % 9) * 10 + y / 8;
            image.setPixel(x, y, qRgb(level, level, level + 4));
        }
    QPainter painter(&image);
    // An outline would make the object wider than radius.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(210, 30, 30));
    painter.drawEllipse(QPoint(size.width() / 2, size.height() / 2), radius, radius);
    return image;
}

} // namespace

// Fill mode in the window: enabled with a photo, with or without views; a
// stroke keeps the document busy until its removal is applied as one step;
// a large one shows progress and can be cancelled; and the window says why
// an edit changed nothing, naming the fill mode and its key.
class FillModeTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir folder;
    std::unique_ptr<MainWindow> window;

    ScribbleArea* canvas() const { return window->scribbleArea; }

    void send(QEvent::Type type, QPoint imagePoint, Qt::MouseButton button, Qt::MouseButtons held)
    {
        // The tests think in photo pixels; the event needs widget positions, which depend on how
        // the canvas shows the photo.
        const QPoint pos = canvas()->imageToWidget(imagePoint);
        QMouseEvent event(type, pos, canvas()->mapToGlobal(pos), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas(), &event);
    }

    void stroke(QPoint from, QPoint to)
    {
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    }

    bool waitUntilIdle()
    {
        return QTest::qWaitFor([this] { return !window->alignmentBusy() && window->queuedViews.isEmpty(); }, 120000);
    }

    // Opens photo as a file, and views after it.
    void open(const QImage& photo, const QList<QImage>& views = {})
    {
        const QString main = folder.filePath("main.png");
        QVERIFY(photo.save(main));
        QStringList arguments { main };
        for (const QImage& view : views) {
            // The list already holds the photo, so the first view becomes view1.png. Later tests
            // overwrite these files, as the folder lives as long as the class.
            arguments << folder.filePath(QString("view%1.png").arg(arguments.size()));
            QVERIFY(view.save(arguments.last()));
        }
        window->openCommandLine(arguments);
        QVERIFY(waitUntilIdle());
        QVERIFY(canvas()->workingImage());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        TestSupport::keepSettingsIn(folder.filePath("settings"));
    }

    void init()
    {
        window = std::make_unique<MainWindow>();
        // The unique_ptr owns the window, so closing must not delete it too; closingWhileFilling
        // also reads it after close().
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        if (window)
            QVERIFY(waitUntilIdle());
        window.reset();
        // An override cursor belongs to the whole application and would outlive the window, so one
        // left over from a busy state shows here.
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void modeEnableState_data()
    {
        QTest::addColumn<bool>("photo");
        QTest::addColumn<int>("views");
        QTest::newRow("no photo") << false << 0;
        QTest::newRow("a photo without views") << true << 0;
        QTest::newRow("a photo and an aligned view") << true << 1;
    }

    // Usable as soon as a photo is open; its page carries the marker size.
    void modeEnableState()
    {
        QFETCH(bool, photo);
        QFETCH(int, views);
        if (photo) {
            // Two shots of a real scene from slightly shifted cameras.
            const QImage scene = TestSupport::sampleScene(QStringLiteral("building.jpg"), QSize(660, 460));
            REQUIRE_SAMPLE_PHOTO(!scene.isNull());
            // The view is cut 4 pixels further right and 4 higher: photo point (100, 100) is scene
            // point (120, 120) and view point (96, 104). Both cuts fit in the 660 x 460 scene.
            open(scene.copy(QRect(QPoint(20, 20), QSize(620, 420))),
                 views ? QList<QImage> { scene.copy(QRect(QPoint(24, 16), QSize(620, 420))) } : QList<QImage> {});
        }
        QCOMPARE(window->viewList->count(), views);
        QCOMPARE(int(window->sceneViews().size()), views);
        QPushButton* button = window->fillModeButton;
        // Without a photo the button may be hidden or disabled; with one it must be both shown and
        // usable.
        QCOMPARE(button->isVisible() && button->isEnabled(), photo);
        QCOMPARE(button->text(), QString("填充"));
        QVERIFY(!button->shortcut().isEmpty());
        if (!photo)
            return;

        button->click();
        QVERIFY(button->isChecked());
        QVERIFY(!window->manualModeButton->isChecked() && !window->autoModeButton->isChecked());
        QCOMPARE(canvas()->currentTool(), window->fillTool.get());
        // One size box serves both modes and moves to the page of the current one, so its parent
        // is checked again after the switch to manual.
        QCOMPARE(window->markerSizeBox->parentWidget(), window->modePages->currentWidget());
        QVERIFY(window->markerSizeBox->isVisible());
        window->markerSizeBox->slider->setValue(44);
        QCOMPARE(window->fillTool->size(), 44);

        window->manualModeButton->click();
        QCOMPARE(canvas()->currentTool(), window->markerTool.get());
        QCOMPARE(window->markerSizeBox->parentWidget(), window->modePages->currentWidget());
        QVERIFY(window->markerSizeBox->isVisible());
    }

    // The photo belongs to the removal until it is applied: one undo step,
    // and meanwhile nothing can change the photo or the views.
    void strokeKeepsTheDocumentBusyUntilApplied()
    {
        const QImage photo = photoWithObject(QSize(400, 300), 14);
        open(photo);
        window->setFillMode();
        window->markerSizeBox->slider->setValue(40);
        // The object is centred on (200, 150) and spans x 186 to 214, so the stroke crosses its
        // middle.
        stroke(QPoint(190, 150), QPoint(210, 150));

        // The test runs no event loop between the release and these checks, so they see the state
        // the release itself left behind.
        QVERIFY(window->fillTool->isFilling());
        QVERIFY(window->alignmentBusy());
        QVERIFY(!window->sidePanel->widget()->isEnabled());
        QVERIFY(!window->centralWidget()->isEnabled());
        for (QAction* action : { window->undoAct, window->openAct, window->pasteAct, window->closeAct, window->saveAsAct })
            QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
        QVERIFY(!window->fillDialog->isVisible()); // small: the busy cursor is enough

        QVERIFY(waitUntilIdle());
        QCOMPARE(canvas()->undo()->count(), 1);
        QVERIFY(*canvas()->workingImage() != photo);
        QVERIFY(window->isWindowModified());
        QVERIFY(!window->statusBar()->currentMessage().isEmpty());
        QVERIFY(window->sidePanel->widget()->isEnabled());
        QVERIFY(window->centralWidget()->isEnabled());
        QVERIFY(window->undoAct->isEnabled());

        window->undoAct->trigger();
        // PNG loses nothing and the photo is RGB32 already, so undo must bring back exactly the
        // pixels generated above.
        QCOMPARE(*canvas()->workingImage(), photo);
    }

    void largeStroke_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("left to finish") << false;
    }

    // Above 1 % of a 24-megapixel photo the window shows the progress, and
    // a cancel changes nothing, adds no step and says so.
    void largeStroke()
    {
        QFETCH(bool, cancel);
        const QImage photo = photoWithObject(QSize(800, 600), 200);
        open(photo);
        window->setFillMode();
        // The limit is 24,000,000 / 100 = 240,000 pixels, half of this 800 x 600 photo, so it
        // takes a very wide marker and a long stroke to pass it.
        window->markerSizeBox->slider->setValue(500);
        stroke(QPoint(200, 300), QPoint(600, 300));
        QVERIFY(window->fillTool->isFilling());
        QVERIFY(window->fillDialog->isVisible());
        if (cancel)
            emit window->fillDialog->canceled(); // as its cancel button does
        QVERIFY(waitUntilIdle());
        QVERIFY(!window->fillDialog->isVisible());
        if (cancel) {
            QCOMPARE(canvas()->undo()->count(), 0);
            QCOMPARE(*canvas()->workingImage(), photo);
            QVERIFY(!window->isWindowModified());
            QCOMPARE(window->outcomeLabel->kind(), OutcomeLabel::Kind::Result);
            QVERIFY(!window->statusBar()->currentMessage().isEmpty());
        } else {
            QCOMPARE(canvas()->undo()->count(), 1);
            QVERIFY(*canvas()->workingImage() != photo);
        }
    }

    // Closing waits for the removal and drops it.
    void closingWhileFilling()
    {
        const QImage photo = photoWithObject(QSize(400, 300), 14);
        open(photo);
        window->setFillMode();
        stroke(QPoint(190, 150), QPoint(210, 150));
        QVERIFY(window->fillTool->isFilling());
        // close() returns true only if the window accepted it. No wait follows, so the removal
        // must be over by the time it returns.
        QVERIFY(window->close());
        QVERIFY(!window->fillTool->isFilling());
        QVERIFY(!window->alignmentBusy());
        QCOMPARE(canvas()->undo()->count(), 0);
        QCOMPARE(*canvas()->workingImage(), photo);
    }

    void hintNamesTheFillModeAndItsKey_data()
    {
        // Both columns are plain ints; the test casts the second back to a Hint, so that enum
        // needs no metatype.
        QTest::addColumn<int>("tool"); // 0 marker, 1 auto
        QTest::addColumn<int>("hint");
        using H = AbstractTool::Hint;
        QTest::newRow("manual: no view") << 0 << int(H::NoView);
        QTest::newRow("manual: the same pixels") << 0 << int(H::SamePixels);
        QTest::newRow("auto: nothing outlined") << 1 << int(H::NothingOutlined);
        QTest::newRow("auto: undecided") << 1 << int(H::Undecided);
    }

    void hintNamesTheFillModeAndItsKey()
    {
        QFETCH(int, tool);
        QFETCH(int, hint);
        // The two tools are different types; casting one to the base gives both branches a common
        // type.
        AbstractTool* from = tool == 0 ? static_cast<AbstractTool*>(window->markerTool.get()) : window->autoTool.get();
        // Emitting the signal by hand tests the wording alone, with no photo open and no edit
        // made.
        emit from->hint(AbstractTool::Hint(hint));
        const QString message = window->statusBar()->currentMessage();
        // The key is read from the button, so the test stays valid if the shortcut changes; the
        // message must contain the form 填充 (key).
        QVERIFY2(message.contains(QString("填充 (%1)").arg(window->fillModeButton->shortcut().toString(QKeySequence::NativeText))),
                 qPrintable(message));
    }
};

TANDREL_TEST(FillModeTest)
#include "FillModeTest.moc"
