/*
 * Checks, one data row per action, whether a photo fitted to the window is fitted again when the
 * window shrinks. Each row opens a fresh main window on crops of one sample scene, which share a
 * temporary folder, and brings it to the state its action needs. It then fits the photo, performs
 * the action and resizes the window. The zoom is compared with a fit worked out separately here:
 * rows that keep the fit must match it, and the zooming rows must hold the zoom they had.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "app/MainWindow.h"
#include "canvas/ScribbleArea.h"
#include "viewer/DraggableScrollArea.h"

#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>
#include <QWheelEvent>

#include <algorithm>
#include <memory>

// A photo fitted to the window stays fitted through everything but the
// user's own zooming: resizing the window afterwards fits it again.
class FitHoldsTest : public QObject {
    Q_OBJECT

public:
    enum class Action { AddView, RemoveView, SelectView, RemoveAll, Undo, Redo, ZoomIn, ZoomOut, NormalSize, Wheel };
    Q_ENUM(Action)

private:
    QTemporaryDir folder;
    QImage scene;

    // Crops a 620 x 420 view out of the scene, so different offsets act as a shifted camera. The
    // scene is requested at 660 x 460, so offsets up to 40 in each direction stay inside it.
    QString shot(const QString& name, QPoint offset, bool passerby)
    {
        QImage image = scene.copy(QRect(offset, QSize(620, 420)));
        if (passerby) {
            QPainter painter(&image);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::red);
            // The centre is given in scene coordinates, so subtracting the offset keeps the figure
            // at the same scene point: with offset (20, 20) it is drawn at (130, 140).
            painter.drawEllipse(QPoint(150, 160) - offset, 22, 22);
        }
        const QString path = folder.filePath(name);
        // Rows share the folder, so an existing file is reused. A name must therefore always go
        // with the same offset and passerby flag.
        if (!QFile::exists(path) && !image.save(path))
            qWarning("cannot write %s", qPrintable(path));
        return path;
    }

    // The smaller ratio lets the whole image show: a 930 x 420 viewport over a 620 x 420 image
    // gives min(1.5, 1.0) = 1.0. The maximum viewport size leaves scroll bars out, so the result
    // doesn't depend on whether they are showing.
    static float fitted(MainWindow* window)
    {
        const QImage* image = window->scribbleArea->workingImage();
        const QSize viewport = window->scrollArea->maximumViewportSize();
        return std::min(float(viewport.width()) / float(image->width()),
                        float(viewport.height()) / float(image->height()));
    }

    // Views still queued count as busy too, since a gap between two alignments would otherwise
    // look like the end.
    static bool idle(MainWindow* window) { return !window->alignmentBusy() && window->queuedViews.isEmpty(); }

    // What a row needs before the photo is fitted: views, and the steps to undo or redo.
    void prepare(MainWindow* window, Action action)
    {
        QStringList views;
        if (action == Action::AddView || action == Action::RemoveView || action == Action::SelectView)
            views << shot("view1.png", QPoint(24, 16), false);
        if (action == Action::RemoveView || action == Action::SelectView || action == Action::RemoveAll
            || action == Action::Undo || action == Action::Redo)
            views << shot("view2.png", QPoint(16, 23), false);
        // The main photo goes first and isn't counted in the view list, hence the comparison with
        // the views alone below.
        window->openCommandLine(QStringList(shot("main.png", QPoint(20, 20), true)) + views);
        QTRY_VERIFY_WITH_TIMEOUT(idle(window), 120000);
        QCOMPARE(window->viewList->count(), int(views.size()));
        if (action == Action::Undo || action == Action::Redo) {
            window->removeAll();
            QTRY_VERIFY_WITH_TIMEOUT(idle(window), 120000);
            QCOMPARE(window->scribbleArea->undo()->count(), 1);
        }
        // Leaves the removal undone, so the stack index is 0 and the redo action can bring it to
        // 1.
        if (action == Action::Redo)
            window->scribbleArea->undo()->undo();
    }

    // A failed check here or in prepare() leaves only that function, so the caller has to ask
    // currentTestFailed() before going on.
    void perform(MainWindow* window, Action action)
    {
        switch (action) {
        case Action::AddView:
            window->addImageFiles({ shot("view2.png", QPoint(16, 23), false) });
            QTRY_VERIFY_WITH_TIMEOUT(idle(window), 120000);
            QCOMPARE(window->viewList->count(), 2);
            break;
        case Action::RemoveView:
            window->removeImageButton->click();
            QCOMPARE(window->viewList->count(), 1);
            break;
        case Action::SelectView:
            window->viewList->setCurrentRow(1);
            break;
        case Action::RemoveAll:
            window->removeAllButton->click();
            QTRY_VERIFY_WITH_TIMEOUT(idle(window), 120000);
            QCOMPARE(window->scribbleArea->undo()->count(), 1);
            break;
        case Action::Undo:
            window->undoAct->trigger();
            QCOMPARE(window->scribbleArea->undo()->index(), 0);
            break;
        case Action::Redo:
            window->redoAct->trigger();
            QCOMPARE(window->scribbleArea->undo()->index(), 1);
            break;
        case Action::ZoomIn:
            window->zoomInAct->trigger();
            break;
        case Action::ZoomOut:
            window->zoomOutAct->trigger();
            break;
        case Action::NormalSize:
            window->normalSizeAct->trigger();
            break;
        case Action::Wheel: {
            ScribbleArea* canvas = window->scribbleArea;
            const QPointF centre = QRectF(canvas->rect()).center();
            // An angle delta of 120 is one notch of an ordinary wheel.
            QWheelEvent wheel(centre, canvas->mapToGlobal(centre.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(canvas, &wheel);
            break;
        }
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        TestSupport::keepSettingsIn(folder.filePath("settings"));
        scene = TestSupport::sampleScene(QStringLiteral("building.jpg"), QSize(660, 460));
        REQUIRE_SAMPLE_PHOTO(!scene.isNull());
    }

    void fitEndsOnlyWhenTheUserZooms_data()
    {
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("staysFitted");
        QTest::newRow("add a view") << Action::AddView << true;
        QTest::newRow("clear a view") << Action::RemoveView << true;
        QTest::newRow("select a view") << Action::SelectView << true;
        QTest::newRow("remove all") << Action::RemoveAll << true;
        QTest::newRow("undo") << Action::Undo << true;
        QTest::newRow("redo") << Action::Redo << true;
        QTest::newRow("zoom in") << Action::ZoomIn << false;
        QTest::newRow("zoom out") << Action::ZoomOut << false;
        QTest::newRow("normal size") << Action::NormalSize << false;
        QTest::newRow("wheel") << Action::Wheel << false;
    }

    void fitEndsOnlyWhenTheUserZooms()
    {
        QFETCH(Action, action);
        QFETCH(bool, staysFitted);
        auto window = std::make_unique<MainWindow>();
        // The unique_ptr owns the window, so closing it must not delete it as well.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->resize(1100, 720);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        prepare(window.get(), action);
        if (QTest::currentTestFailed())
            return;
        window->zoomToFitAct->trigger();
        // Confirms the fit before the action, so a later mismatch comes from the action or the
        // resize.
        QCOMPARE(window->scribbleArea->zoomFactor(), fitted(window.get()));

        perform(window.get(), action);
        if (QTest::currentTestFailed())
            return;
        const float afterAction = window->scribbleArea->zoomFactor();
        const QSize viewport = window->scrollArea->size();
        window->resize(window->width() - 220, window->height() - 130);
        // The scroll area handles its resize before it reports the new size.
        QTRY_VERIFY(window->scrollArea->size() != viewport);
        if (staysFitted) {
            QCOMPARE(window->scribbleArea->zoomFactor(), fitted(window.get()));
            // The zoom must also have changed, or a resize that had no effect on the fit would
            // pass.
            QVERIFY(window->scribbleArea->zoomFactor() != afterAction);
        } else {
            // The new fit must differ from the held zoom, otherwise the next check couldn't tell
            // holding from fitting again.
            QVERIFY(afterAction != fitted(window.get()));
            QCOMPARE(window->scribbleArea->zoomFactor(), afterAction);
        }
    }
};

TANDREL_TEST(FitHoldsTest)
#include "FitHoldsTest.moc"
