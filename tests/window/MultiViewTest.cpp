#include "TestRegistry.h"
#include "TestSupport.h"
#include "ScreenshotPalette.h"

#include "alignment/ViewListItem.h"
#include "app/MainWindow.h"
#include "canvas/AutoTool.h"
#include "canvas/ScribbleArea.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <memory>

// A three-shot scene with two passers-by per shot and an unrelated photo, in
// the real window: the unaligned view is listed and marked, the first view's
// own passers-by are kept apart in auto mode, and "全部移除" removes the main
// photo's in one step. With TANDREL_SCREENSHOT_DIR set it writes the README's
// screenshots of these states.
class MultiViewTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString previousSheet;

    QString path(const QString& name) const { return dir.filePath(name); }

    static void saveScreenshot(QWidget* window, const QString& name)
    {
        const QString folder = qEnvironmentVariable("TANDREL_SCREENSHOT_DIR");
        if (folder.isEmpty())
            return;
        QVERIFY(QDir().mkpath(folder));
        const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Small enough for the repository: 256 colours of the shot's own.
        const QImage reduced = shot.convertToFormat(QImage::Format_Indexed8, medianCutPalette(shot));
        QVERIFY(reduced.save(QDir(folder).filePath(name + ".png")));
    }

    // A shot from a slightly shifted camera, with round cut-outs of another
    // photograph as passers-by (centres in scene coordinates).
    QString shot(const QString& name, const QImage& scene, const QImage& object, QPoint offset,
                 const QList<QPoint>& passersby)
    {
        QImage image = scene.copy(QRect(offset, scene.size() - QSize(30, 30)));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        for (const QPoint& centre : passersby) {
            const QRect box(centre - offset - QPoint(36, 36), QSize(73, 73));
            QPainterPath round;
            round.addEllipse(QRectF(box));
            painter.setClipPath(round);
            painter.drawImage(QRectF(box), object);
        }
        painter.end();
        const QString file = path(name);
        if (!image.save(file))
            qWarning("cannot write %s", qPrintable(file));
        return file;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath("settings"));
        QFile style(QStringLiteral(":/style.css"));
        QVERIFY(style.open(QFile::ReadOnly));
        previousSheet = qApp->styleSheet();
        qApp->setStyleSheet(QString::fromUtf8(style.readAll()));
    }

    void cleanupTestCase() { qApp->setStyleSheet(previousSheet); }

    void threeShotsAndAStranger()
    {
        const QString scenePath = TestSupport::samplePhoto("building.jpg");
        const QString objectPath = TestSupport::samplePhoto("orange.jpg");
        const QString strangerPath = TestSupport::samplePhoto("baboon.jpg");
        REQUIRE_SAMPLE_PHOTO(!scenePath.isEmpty() && !objectPath.isEmpty() && !strangerPath.isEmpty());
        const QImage scene = QImage(scenePath).convertToFormat(QImage::Format_RGB32);
        const QImage object = QImage(objectPath).copy(60, 70, 390, 390);

        const QString main = shot("main.png", scene, object, QPoint(15, 15), {QPoint(250, 230), QPoint(640, 330)});
        const QString first = shot("first.png", scene, object, QPoint(20, 11), {QPoint(420, 160), QPoint(730, 420)});
        const QString second = shot("second.png", scene, object, QPoint(10, 19), {QPoint(330, 420), QPoint(560, 120)});
        const QString stranger = path("stranger.png");
        QVERIFY(QImage(strangerPath).convertToFormat(QImage::Format_RGB32).save(stranger));

        auto* window = new MainWindow;
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        std::unique_ptr<MainWindow> owner(window);
        window->resize(1100, 720);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        window->openCommandLine({main, first, second, stranger});
        QTRY_VERIFY_WITH_TIMEOUT(!window->alignmentBusy() && window->queuedViews.isEmpty(), 240000);
        QCOMPARE(window->viewList->count(), 3);
        auto* strangerItem = static_cast<ViewListItem*>(window->viewList->item(2));
        QVERIFY(!strangerItem->outcome().aligned);
        QVERIFY(window->statusBar()->currentMessage().contains(QString::fromUtf8("未能对齐：")));
        window->viewList->scrollToItem(strangerItem);
        QTRY_VERIFY(window->viewList->viewport()->rect().intersects(window->viewList->visualItemRect(strangerItem)));
        TestSupport::handlePostedEvents();
        saveScreenshot(window, "unaligned-view");

        // Auto mode with the first view: the main photo's passers-by are
        // offered, the view's own are outlined apart and refused.
        window->viewList->setCurrentRow(0);
        window->viewList->scrollToTop();
        window->autoModeButton->click();
        AutoTool* tool = window->autoTool.get();
        QCOMPARE(tool->candidateAreas().size(), 2);
        QCOMPARE(tool->viewsOwnAreas().size(), 2);
        ScribbleArea* canvas = window->scribbleArea;
        const QPoint own = canvas->imageToWidget(tool->viewsOwnAreas().first().boundingRect()).center();
        QTest::mouseMove(canvas, own);
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, own);
        QCOMPARE(canvas->undo()->count(), 0);
        QVERIFY(!window->statusBar()->currentMessage().isEmpty());
        TestSupport::handlePostedEvents();
        saveScreenshot(window, "views-own-objects");

        // Remove all: one step, undone and redone whole.
        const QImage opened = *canvas->workingImage();
        window->removeAllButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window->alignmentBusy(), 240000);
        QCOMPARE(canvas->undo()->count(), 1);
        QVERIFY(*canvas->workingImage() != opened);
        QVERIFY(tool->candidateAreas().isEmpty());
        TestSupport::handlePostedEvents();
        saveScreenshot(window, "removed-all");
        // The replaced places agree with the consensus: no view offers them again.
        window->viewList->setCurrentRow(1);
        QVERIFY(tool->candidateAreas().isEmpty());
        QCOMPARE(tool->viewsOwnAreas().size(), 2);
        canvas->undo()->undo();
        QVERIFY(*canvas->workingImage() == opened);
        canvas->undo()->redo();
        QVERIFY(*canvas->workingImage() != opened);
    }
};

TANDREL_TEST(MultiViewTest)
#include "MultiViewTest.moc"
