/*
 * Presses the main window's remove-all button on photographs with known backgrounds and compares
 * the outcome with a BatchCleaner run on the same files. shot() cuts a shifted crop from one
 * sample scene, paints figures on it and saves it, so the unpainted scene gives the expected
 * background. The tests open such files through openCommandLine() and let waitUntilIdle() return
 * before they read the working image, since alignment continues after the call. A new window is
 * made for each data row, while the folder and the scene are shared, so shots of the same name
 * overwrite earlier ones.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "alignment/ViewListItem.h"
#include "app/MainWindow.h"
#include "app/RemoveAllJob.h"
#include "canvas/AutoTool.h"
#include "canvas/ScribbleArea.h"
#include "tools/BatchCleaner.h"
#include "tools/CleanArguments.h"

#include <QCursor>
#include <QGuiApplication>
#include <QListWidget>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

struct Passerby {
    QPoint centre; // in scene coordinates
    QColor colour;
};

// Mean absolute channel difference between a and b over a disc.
double discDifference(const QImage& a, const QImage& b, QPoint centre, int radius)
{
    double sum = 0;
    int count = 0;
    for (int y = centre.y() - radius; y <= centre.y() + radius; ++y) {
        for (int x = centre.x() - radius; x <= centre.x() + radius; ++x) {
            // Squared distances keep this in integers; a pixel exactly on the radius still counts.
            if ((x - centre.x()) * (x - centre.x()) + (y - centre.y()) * (y - centre.y()) > radius * radius)
                continue;
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            // Three channels per pixel, so the result is in levels per channel: a pixel off by 30
            // in red alone adds 30 over 3 and contributes 10.
            count += 3;
        }
    }
    // A negative radius visits no pixel and gives 0 instead of dividing by zero.
    return count ? sum / count : 0;
}

} // namespace

// "Remove all" in the auto panel: the batch cleaner's rule on the open
// document, pixel for pixel as tandrel-clean on the same files, in one undo step.
class RemoveAllTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void matchesTheBatchCleanerAndUndoes_data();
    void matchesTheBatchCleanerAndUndoes();
    void withoutAlignedViewsNothingChanges();
    void cancelAtAnyProgressChangesNothing_data();
    void cancelAtAnyProgressChangesNothing();

private:
    // A shot of the scene from a slightly shifted camera with its own passers-by.
    QString shot(const QString& name, QPoint offset, const QList<Passerby>& passersby);
    bool waitUntilIdle();

    static constexpr int radius = 22;
    QTemporaryDir folder;
    QImage scene;
    std::unique_ptr<MainWindow> window;
};

QString RemoveAllTest::shot(const QString& name, QPoint offset, const QList<Passerby>& passersby)
{
    // The scene is 40 pixels larger than a shot both ways, so offsets from 0 to 40 stay inside it.
    // Beyond that, copy() would fill the missing strip with blank pixels.
    QImage image = scene.copy(QRect(offset, QSize(620, 420)));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    for (const Passerby& passerby : passersby) {
        painter.setBrush(passerby.colour);
        // Scene coordinates become shot coordinates by subtracting the offset: (150, 160) in a
        // shot taken at (20, 20) is painted at (130, 140).
        painter.drawEllipse(passerby.centre - offset, radius, radius);
        painter.setBrush(passerby.colour.darker(160));
        painter.drawRect(QRect(passerby.centre - offset - QPoint(6, 6), QSize(12, 12)));
    }
    painter.end();
    const QString path = folder.filePath(name);
    // A failed write only warns and the path is returned all the same, so a test notices it
    // through its own later checks.
    if (!image.save(path))
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

bool RemoveAllTest::waitUntilIdle()
{
    // Both conditions are needed, as views can still be queued when no alignment is running. The
    // wait keeps the event loop turning and gives up with false after two minutes. A running
    // removal counts as busy too.
    return QTest::qWaitFor([this] { return !window->alignmentBusy() && window->queuedViews.isEmpty(); }, 120000);
}

void RemoveAllTest::initTestCase()
{
    QVERIFY(folder.isValid());
    TestSupport::keepSettingsIn(folder.filePath("settings"));
    scene = TestSupport::sampleScene(QStringLiteral("building.jpg"), QSize(660, 460));
    REQUIRE_SAMPLE_PHOTO(!scene.isNull());
}

void RemoveAllTest::init()
{
    window = std::make_unique<MainWindow>();
    // The unique_ptr owns the window; if closing deleted it as well, the reset in cleanup() would
    // delete it twice.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
}

void RemoveAllTest::cleanup()
{
    if (window)
        QVERIFY(waitUntilIdle());
    window.reset();
}

void RemoveAllTest::matchesTheBatchCleanerAndUndoes_data()
{
    QTest::addColumn<int>("views");
    QTest::newRow("three shots: the consensus") << 2;
    QTest::newRow("two shots: the view's candidates") << 1;
}

void RemoveAllTest::matchesTheBatchCleanerAndUndoes()
{
    QFETCH(int, views);
    const QList<Passerby> inMain = { { QPoint(150, 160), Qt::red }, { QPoint(420, 300), Qt::yellow } };
    const QString main = shot("main.png", QPoint(20, 20), inMain);
    const QStringList viewFiles = {
        shot("view1.png", QPoint(24, 16), { { QPoint(300, 120), Qt::magenta }, { QPoint(520, 360), Qt::cyan } }),
        shot("view2.png", QPoint(16, 23), { { QPoint(230, 330), Qt::blue }, { QPoint(480, 140), Qt::green } }),
    };
    // With one view, view2.png is written but never opened.
    const QStringList used = viewFiles.mid(0, views);

    window->openCommandLine(QStringList(main) + used);
    QVERIFY(waitUntilIdle());
    QCOMPARE(window->viewList->count(), views);
    QCOMPARE(int(window->sceneViews().size()), views);
    const QImage opened = *window->scribbleArea->workingImage();

    // In auto mode the first view's own passers-by are kept apart, by the
    // consensus of two views or by the border evidence of one; the main
    // image's are offered.
    window->autoModeButton->click();
    // Two areas for the main image's red and yellow figures, and two for the magenta and cyan ones
    // of view1.png, the view shown first.
    QCOMPARE(window->autoTool->candidateAreas().size(), 2);
    QCOMPARE(window->autoTool->viewsOwnAreas().size(), 2);

    int busyPushes = 0;
    connect(window->scribbleArea->undo(), &QUndoStack::indexChanged, this, [&busyPushes] {
        // overrideCursor() is null when no override is set, so it is tested before its shape is
        // read. The count shows that the undo stack changed while the wait cursor was up.
        if (QGuiApplication::overrideCursor() && QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor)
            ++busyPushes;
    });
    window->removeAllButton->click();
    // The click returns with the job still running; its result can only be read after the wait
    // below.
    QVERIFY(window->alignmentBusy());
    QVERIFY(waitUntilIdle());
    QVERIFY(!window->removeAllDialog->isVisible());
    // One step however many regions were replaced, so a single undo brings back the whole photo.
    QCOMPARE(window->scribbleArea->undo()->count(), 1);
    QVERIFY(busyPushes > 0);
    QVERIFY(!QGuiApplication::overrideCursor());
    QVERIFY(window->isWindowModified());
    const QImage cleaned = *window->scribbleArea->workingImage();

    CleanArguments arguments;
    arguments.mainPath = main;
    arguments.viewPaths = used;
    arguments.outPath = folder.filePath("cleaned.png");
    BatchCleaner cleaner;
    QVERIFY2(cleaner.run(arguments), qPrintable(cleaner.errorString()));
    // QImage's comparison also fails on differing formats, and a PNG may load in another one than
    // the canvas uses.
    const QImage batch = QImage(arguments.outPath).convertToFormat(cleaned.format());
    QCOMPARE(window->removeAllJob->result().patches.size(), cleaner.summary().regionsReplaced);
    QVERIFY(cleaner.summary().regionsReplaced >= 2);
    QVERIFY(cleaned == batch);

    // The main image's own passers-by are gone.
    const QImage truth = scene.copy(QRect(QPoint(20, 20), QSize(620, 420)));
    for (const Passerby& passerby : inMain) {
        const QPoint centre = passerby.centre - QPoint(20, 20);
        // Measured at radius 19, three pixels inside the painted edge. This first check proves
        // that the figure stood out before; without it the next one could pass on a figure that
        // was never there.
        QVERIFY(discDifference(opened, truth, centre, radius - 3) > 40);
        QVERIFY2(discDifference(cleaned, truth, centre, radius - 3) < 8,
                 qPrintable(QString::number(discDifference(cleaned, truth, centre, radius - 3))));
    }

    window->scribbleArea->undo()->undo();
    QVERIFY(*window->scribbleArea->workingImage() == opened);
    window->scribbleArea->undo()->redo();
    QVERIFY(*window->scribbleArea->workingImage() == cleaned);
}

void RemoveAllTest::withoutAlignedViewsNothingChanges()
{
    const QString main = shot("main.png", QPoint(20, 20), {});
    const QString flat = folder.filePath("flat.png");
    // A flat grey picture has no features to align by, so it stays in the list without becoming a
    // usable view.
    QVERIFY(TestSupport::filledImage(620, 420, Qt::gray).save(flat));
    window->openCommandLine({ main, flat });
    QVERIFY(waitUntilIdle());
    QCOMPARE(window->viewList->count(), 1);
    const QImage opened = *window->scribbleArea->workingImage();

    // Called directly, so the method's own refusal is tested whatever state the button is in.
    window->removeAll();
    // Checked without waiting: no job may have been started at all.
    QVERIFY(!window->alignmentBusy());
    QVERIFY(!window->removeAllDialog->isVisible());
    QCOMPARE(window->scribbleArea->undo()->count(), 0);
    QVERIFY(*window->scribbleArea->workingImage() == opened);
    QVERIFY(!window->statusBar()->currentMessage().isEmpty());
}

void RemoveAllTest::cancelAtAnyProgressChangesNothing_data()
{
    QTest::addColumn<int>("stage");
    QTest::newRow("at the start") << 0;
    QTest::newRow("halfway") << 50;
    QTest::newRow("after the last progress value") << 100;
}

// A cancel at any point before the change is applied leaves the photo as it
// was, with no undo step, says so, and never shows the dialog again.
void RemoveAllTest::cancelAtAnyProgressChangesNothing()
{
    QFETCH(int, stage);
    const QString main = shot("main.png", QPoint(20, 20), { { QPoint(150, 160), Qt::red } });
    const QString view = shot("view1.png", QPoint(24, 16), {});
    const QString other = shot("view2.png", QPoint(16, 23), {});
    window->openCommandLine({ main, view, other });
    QVERIFY(waitUntilIdle());
    const QImage opened = *window->scribbleArea->workingImage();

    // Progress arrives queued: the cancel lands where the user would press it.
    bool cancelled = false;
    bool shownAfterCancel = false;
    // Connected before the click, so that the row with stage 0 sees the first progress value.
    connect(window->removeAllJob.get(), &RemoveAllJob::progress, this, [&](int percent) {
        // Values already queued still arrive after the cancel. They must not bring the dialog
        // back, so its visibility is sampled at each of them.
        if (cancelled) {
            shownAfterCancel = shownAfterCancel || window->removeAllDialog->isVisible();
            return;
        }
        // Progress may skip numbers, hence no test for equality: with stage 50, a step from 48 to
        // 53 cancels at 53.
        if (percent >= stage) {
            emit window->removeAllDialog->canceled(); // as its cancel button does
            cancelled = true;
        }
    });
    window->removeAllButton->click();
    QVERIFY(waitUntilIdle());
    // Without this the test would pass unnoticed if progress never reached the stage, for example
    // if 100 were never reported.
    QVERIFY(cancelled);
    QVERIFY(!shownAfterCancel);
    QVERIFY(!window->removeAllDialog->isVisible());
    QCOMPARE(window->scribbleArea->undo()->count(), 0);
    QVERIFY(*window->scribbleArea->workingImage() == opened);
    QVERIFY(!window->isWindowModified());
    QVERIFY(!window->statusBar()->currentMessage().isEmpty());
}

TANDREL_TEST(RemoveAllTest)
#include "RemoveAllTest.moc"
