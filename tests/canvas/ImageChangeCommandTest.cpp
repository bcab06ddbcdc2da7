#include "EnvironmentVariableGuard.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "EditTool.h"

#include "canvas/PngStrips.h"

#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <memory>

#include <unistd.h>

// Undo steps on a small noisy image, with a private temporary folder so
// that the files each step keeps can be counted.
class ImageChangeCommandTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        savedTmpDir = std::make_unique<EnvironmentVariableGuard>("TMPDIR");
        tempDir = std::make_unique<QTemporaryDir>();
        QVERIFY(tempDir->isValid());
        qputenv("TMPDIR", QFile::encodeName(tempDir->path()));
        QCOMPARE(QDir::tempPath(), QDir(tempDir->path()).canonicalPath());

        canvas = std::make_unique<ScribbleArea>();
        tool = std::make_unique<EditTool>(canvas.get());
        opened = TestSupport::noiseImage(40, 30, 1);
        view = TestSupport::noiseImage(40, 30, 2);
        canvas->setTool(tool.get());
        canvas->setImage(new QImage(opened));
        canvas->setView(&view, QPolygon(QRect(0, 0, 41, 31)));
    }

    void cleanup()
    {
        tool.reset();
        canvas.reset();
        tempDir.reset();
        savedTmpDir.reset();
    }

    void blockRoundTrip_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::newRow("touching the left and top edges") << QRect(-5, -5, 12, 9);
        QTest::newRow("reaching past the right and bottom edges") << QRect(30, 20, 20, 20);
        QTest::newRow("inside") << QRect(10, 10, 5, 5);
        QTest::newRow("whole image") << QRect(0, 0, 40, 30);
    }

    void blockRoundTrip()
    {
        QFETCH(QRect, rect);
        tool->edit(rect);
        const QImage edited = *canvas->workingImage();
        QVERIFY(edited != opened);
        QCOMPARE(canvas->undo()->count(), 1);

        canvas->undo()->undo();
        QCOMPARE(*canvas->workingImage(), opened);
        canvas->undo()->redo();
        QCOMPARE(*canvas->workingImage(), edited);
        canvas->undo()->undo();
        QCOMPARE(*canvas->workingImage(), opened);
    }

    // Overlapping steps also check that a reused snapshot buffer holds the
    // image as it was before each step, not a stale earlier state.
    void undoingEveryStepGivesTheOpenedImage()
    {
        const QRect steps[] = {{0, 0, 10, 10}, {5, 5, 20, 10}, {-3, 8, 12, 40}, {35, 0, 10, 30}, {6, 6, 4, 4}};
        QVector<QImage> states {opened};
        QImage otherView = TestSupport::noiseImage(40, 30, 3);
        int i = 0;
        for (const QRect& r : steps) {
            // Alternate views so repeated steps over one place change it again.
            canvas->setView(i++ % 2 ? &otherView : &view, QPolygon(QRect(0, 0, 41, 31)));
            tool->edit(r);
            states.append(*canvas->workingImage());
        }
        for (int k = states.size() - 2; k >= 0; --k) {
            canvas->undo()->undo();
            QCOMPARE(*canvas->workingImage(), states[k]);
        }
        for (int k = 1; k < states.size(); ++k) {
            canvas->undo()->redo();
            QCOMPARE(*canvas->workingImage(), states[k]);
        }
    }

    void newEditDiscardsUndoneStepsAndTheirFiles()
    {
        QCOMPARE(tempFiles(), 1); // the unedited image
        tool->edit({0, 0, 8, 8});
        tool->edit({10, 10, 8, 8});
        tool->edit({20, 10, 8, 8});
        canvas->waitForBackgroundWork();
        QCOMPARE(tempFiles(), 1 + 3 * 2);

        canvas->undo()->undo();
        canvas->undo()->undo();
        tool->edit({2, 20, 8, 8});
        QCOMPARE(canvas->undo()->count(), 2);
        canvas->waitForBackgroundWork();
        QCOMPARE(tempFiles(), 1 + 2 * 2);

        canvas->undo()->undo();
        canvas->undo()->undo();
        QCOMPARE(*canvas->workingImage(), opened);
    }

    void setImageEmptiesTheHistory()
    {
        tool->edit({0, 0, 8, 8});
        tool->edit({4, 4, 8, 8});
        canvas->waitForBackgroundWork();
        QCOMPARE(tempFiles(), 1 + 2 * 2);
        canvas->setImage(new QImage(TestSupport::noiseImage(20, 20, 5)));
        QCOMPARE(canvas->undo()->count(), 0);
        QVERIFY(!canvas->undo()->canUndo());
        QCOMPARE(tempFiles(), 1);

        tool->edit({0, 0, 4, 4});
        canvas->setImage(nullptr);
        QCOMPARE(canvas->undo()->count(), 0);
        QCOMPARE(tempFiles(), 0);
    }

    void everyRedoMarksTheWindowModified()
    {
        QSignalSpy modified(canvas.get(), &ScribbleArea::setWindowModified);
        tool->edit({0, 0, 8, 8});
        QCOMPARE(modified.count(), 1);
        QCOMPARE(modified.at(0).at(0).toBool(), true);
        canvas->undo()->undo();
        QCOMPARE(modified.count(), 1);
        canvas->undo()->redo();
        QCOMPARE(modified.count(), 2);
        QCOMPARE(modified.at(1).at(0).toBool(), true);
    }

    void rectOutsideTheImageStoresNothing()
    {
        tool->edit({100, 100, 5, 5});
        QCOMPARE(canvas->undo()->count(), 1);
        canvas->waitForBackgroundWork();
        QCOMPARE(tempFiles(), 1);
        canvas->undo()->undo();
        canvas->undo()->redo();
        QCOMPARE(*canvas->workingImage(), opened);
    }

    void unfinishedCommandIsHarmless()
    {
        delete new ImageChangeCommand(canvas.get());
        tool->edit({0, 0, 8, 8});
        canvas->undo()->undo();
        QCOMPARE(*canvas->workingImage(), opened);
    }

    void unusableTemporaryFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("a file") << QStringLiteral("file");
        // No file can be made there, whoever runs the test.
        QTest::newRow("cannot create files") << QStringLiteral("/proc");
    }

    // Undo data goes to memory instead, the history tells the truth and the
    // canvas says once that the folder is unusable.
    void unusableTemporaryFolder()
    {
        QFETCH(QString, folder);
        QString path = folder.startsWith('/') ? folder : tempDir->filePath(folder);
        if (folder == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        qputenv("TMPDIR", QFile::encodeName(path));
        tool.reset();
        canvas = std::make_unique<ScribbleArea>();
        tool = std::make_unique<EditTool>(canvas.get());
        canvas->setTool(tool.get());
        QSignalSpy unusable(canvas.get(), &ScribbleArea::temporaryFolderUnusable);
        canvas->setImage(new QImage(opened));
        canvas->setView(&view, QPolygon(QRect(0, 0, 41, 31)));

        tool->edit({0, 0, 8, 8});
        const QImage first = *canvas->workingImage();
        tool->edit({5, 3, 20, 20});
        const QImage edited = *canvas->workingImage();
        QVERIFY(first != opened && edited != first);
        QCOMPARE(canvas->undo()->count(), 2);

        canvas->undo()->undo();
        QCOMPARE(*canvas->workingImage(), first);
        canvas->undo()->undo();
        QCOMPARE(*canvas->workingImage(), opened);
        QVERIFY(!canvas->undo()->canUndo());
        canvas->undo()->redo();
        QCOMPARE(*canvas->workingImage(), first);
        canvas->undo()->redo();
        QCOMPARE(*canvas->workingImage(), edited);

        canvas->showOriginal(true);
        QCOMPARE(*canvas->currentImage(), opened);
        canvas->showOriginal(false);
        QCOMPARE(*canvas->currentImage(), edited);
        QCOMPARE(canvas->workingImage(), canvas->currentImage());

        canvas->waitForBackgroundWork();
        QTRY_COMPARE(unusable.count(), 1);
        tool->edit({20, 20, 8, 8});
        canvas->setImage(new QImage(opened));
        canvas->waitForBackgroundWork();
        QCoreApplication::processEvents();
        QCOMPARE(unusable.count(), 1);
    }

    void goodTemporaryFolderSaysNothing()
    {
        QSignalSpy unusable(canvas.get(), &ScribbleArea::temporaryFolderUnusable);
        tool->edit({0, 0, 8, 8});
        canvas->undo()->undo();
        canvas->waitForBackgroundWork();
        QCoreApplication::processEvents();
        QCOMPARE(unusable.count(), 0);
    }

    // A step is undone and redone at once, while its blocks may still be
    // on their way to disk, and again after they have arrived.
    void undoWhileTheBlocksAreWritten()
    {
        const QImage big = TestSupport::noiseImage(900, 700, 4);
        QImage bigView = TestSupport::noiseImage(900, 700, 6);
        canvas->setImage(new QImage(big));
        canvas->setView(&bigView, QPolygon(QRect(0, 0, 901, 701)));
        QVector<QImage> states {big};
        for (int i = 0; i < 4; ++i) {
            tool->edit({i * 100, i * 50, 500, 500});
            states.append(*canvas->workingImage());
        }
        for (int k = states.size() - 2; k >= 0; --k) {
            canvas->undo()->undo();
            QCOMPARE(*canvas->workingImage(), states[k]);
        }
        canvas->waitForBackgroundWork();
        for (int k = 1; k < states.size(); ++k) {
            canvas->undo()->redo();
            QCOMPARE(*canvas->workingImage(), states[k]);
        }
        QCOMPARE(tempFiles(), 1 + 4 * 2);
        // None of them has a name a killed program would leave behind.
        QCOMPARE(QDir(tempDir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // The steps next to the current one keep the block their next move needs
    // in memory, as far as the budget goes, nearest first and the way the
    // user last went first; the others are read back from their files.
    void nearbyStepsKeepTheirNextBlockInMemory_data()
    {
        QTest::addColumn<QString>("script");
        // How many steps' blocks the budget holds.
        QTest::addColumn<int>("room");
        // Per step of the history, after the script: "m" keeps its next
        // block in memory, "d" leaves it on disk.
        QTest::addColumn<QString>("kept");
        QTest::newRow("after the edits: the last two") << "" << 2 << "ddmm";
        QTest::newRow("after an undo: its step and the one before") << "U" << 2 << "ddmm";
        QTest::newRow("after two undos: the steps on either side") << "UU" << 2 << "dmmd";
        QTest::newRow("undone to the start: the first two to redo") << "UUUU" << 2 << "mmdd";
        QTest::newRow("redone once from the start") << "UUUUR" << 2 << "mmdd";
        QTest::newRow("redone twice from the start") << "UUUURR" << 2 << "dmmd";
        QTest::newRow("back from the end and forth again") << "UUR" << 2 << "ddmm";
        QTest::newRow("going back, the step beyond comes next") << "UU" << 3 << "mmmd";
        QTest::newRow("going forward, the step beyond comes next") << "UUUURR" << 3 << "dmmm";
        QTest::newRow("no room") << "UUR" << 0 << "dddd";
    }

    void nearbyStepsKeepTheirNextBlockInMemory()
    {
        QFETCH(QString, script);
        QFETCH(int, room);
        QFETCH(QString, kept);
        const QRect area(4, 4, 20, 20);
        canvas->undoStore()->setMemoryBudget(room * qint64(area.width()) * area.height() * 4);
        QVector<QImage> states {opened};
        QImage otherView = TestSupport::noiseImage(40, 30, 3);
        for (int step = 0; step < kept.size(); ++step) {
            canvas->setView(step % 2 ? &otherView : &view, QPolygon(QRect(0, 0, 41, 31)));
            tool->edit(area.translated(step, 0));
            states.append(*canvas->workingImage());
        }
        int position = kept.size();
        for (const QChar move : script) {
            canvas->waitForBackgroundWork();
            QCoreApplication::processEvents();
            if (move == 'U')
                canvas->undo()->undo();
            else
                canvas->undo()->redo();
            position += move == 'U' ? -1 : 1;
            QCOMPARE(*canvas->workingImage(), states[position]);
        }
        // Written blocks leave memory once the writer says so.
        canvas->waitForBackgroundWork();
        QCoreApplication::processEvents();
        QString found;
        for (int step = 0; step < kept.size(); ++step) {
            const auto* change = dynamic_cast<const ImageChangeCommand*>(canvas->undo()->command(step));
            QVERIFY(change);
            found += change->keepsNextMoveInMemory(step < position) ? 'm' : 'd';
        }
        QCOMPARE(found, kept);
        // Whatever is where, every move still gives the right pixels.
        while (canvas->undo()->canUndo()) {
            canvas->undo()->undo();
            QCOMPARE(*canvas->workingImage(), states[--position]);
        }
        while (canvas->undo()->canRedo()) {
            canvas->undo()->redo();
            QCOMPARE(*canvas->workingImage(), states[++position]);
        }
    }

    // Blocks of several bands, encoded and decoded on several threads, come
    // back exactly: read back from their files, ahead of the move or not.
    void blocksOfSeveralBandsComeBack_data()
    {
        QTest::addColumn<int>("keptSteps");
        QTest::newRow("read back when needed") << 0;
        QTest::newRow("read back ahead") << 1;
    }

    void blocksOfSeveralBandsComeBack()
    {
        QFETCH(int, keptSteps);
        // Photographs: noise would take long to compress.
        const QImage big = TestSupport::sampleScene(QStringLiteral("building.jpg"), QSize(2000, 1100));
        QImage firstView = TestSupport::sampleScene(QStringLiteral("fruits.jpg"), big.size());
        QImage secondView = TestSupport::sampleScene(QStringLiteral("baboon.jpg"), big.size());
        REQUIRE_SAMPLE_PHOTO(!big.isNull() && !firstView.isNull() && !secondView.isNull());
        canvas->setImage(new QImage(big));
        const QRect area(0, 0, 2000, 1100);
        QVERIFY(PngStrips::stripCount(big) >= 3);
        canvas->undoStore()->setMemoryBudget(keptSteps * big.sizeInBytes());
        QVector<QImage> states {big};
        for (QImage* source : {&firstView, &secondView}) {
            canvas->setView(source, QPolygon(area.adjusted(0, 0, 1, 1)));
            tool->edit(area.adjusted(0, 0, -source->width() / 3, 0));
            states.append(*canvas->workingImage());
        }
        int position = 2;
        for (const QChar move : QStringLiteral("UURRU")) {
            canvas->waitForBackgroundWork();
            QCoreApplication::processEvents();
            if (move == 'U')
                canvas->undo()->undo();
            else
                canvas->undo()->redo();
            position += move == 'U' ? -1 : 1;
            QVERIFY(*canvas->workingImage() == states[position]);
        }
    }

    // An undo or redo that has to wait for its block, read back from its
    // file or still on its way from the read ahead, shows the busy cursor
    // all the while; one whose block is in memory does not wait.
    void waitingShowsTheBusyCursor_data()
    {
        QTest::addColumn<bool>("readAhead");
        QTest::newRow("read back from its file") << false;
        QTest::newRow("read ahead queued behind a write") << true;
    }

    void waitingShowsTheBusyCursor()
    {
        QFETCH(bool, readAhead);
        const QRect area(2, 2, 16, 12);
        const qint64 stepBytes = qint64(area.width()) * area.height() * 4;
        canvas->undoStore()->setMemoryBudget(readAhead ? stepBytes : 0);
        QVector<QImage> states {opened};
        QImage otherView = TestSupport::noiseImage(40, 30, 3);
        auto edit = [&](int step) {
            canvas->setView(step % 2 ? &otherView : &view, QPolygon(QRect(0, 0, 41, 31)));
            tool->edit(area.translated(step, step));
            states.append(*canvas->workingImage());
        };
        for (int step = 0; step < 3; ++step)
            edit(step);
        canvas->waitForBackgroundWork();
        QCoreApplication::processEvents();

        QVector<bool> waitsUnderBusyCursor;
        canvas->undoStore()->setWaitObserver([&waitsUnderBusyCursor] {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            waitsUnderBusyCursor.append(cursor && cursor->shape() == Qt::WaitCursor);
        });
        int position = states.size() - 1;
        if (readAhead) {
            // The writer stops inside the next step's job, so the read ahead
            // that the first undo starts waits behind it.
            canvas->undoStore()->holdWrites();
            edit(3);
            canvas->undoStore()->waitUntilWriterStopped();
            ++position;
            canvas->undo()->undo();
            QCOMPARE(*canvas->workingImage(), states[--position]);
            QVERIFY(waitsUnderBusyCursor.isEmpty());
        }
        canvas->undo()->undo();
        QCOMPARE(*canvas->workingImage(), states[--position]);
        QCOMPARE(waitsUnderBusyCursor, QVector<bool> {true});
        QVERIFY(!QGuiApplication::overrideCursor());
        canvas->undoStore()->releaseWrites();
    }

private:
    // Open files in the temporary folder; they may have no name there
    // (O_TMPFILE), so look at this process's descriptors.
    int tempFiles() const
    {
        const QByteArray folder = QFile::encodeName(QDir(tempDir->path()).canonicalPath()) + '/';
        int count = 0;
        for (const QString& fd : QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[4096];
            const ssize_t length = ::readlink(QFile::encodeName("/proc/self/fd/" + fd).constData(), target, sizeof target);
            if (length > 0 && QByteArray(target, int(length)).startsWith(folder))
                ++count;
        }
        return count;
    }

    std::unique_ptr<EnvironmentVariableGuard> savedTmpDir;
    std::unique_ptr<QTemporaryDir> tempDir;
    std::unique_ptr<ScribbleArea> canvas;
    std::unique_ptr<EditTool> tool;
    QImage opened;
    QImage view;
};

TANDREL_TEST(ImageChangeCommandTest)
#include "ImageChangeCommandTest.moc"
