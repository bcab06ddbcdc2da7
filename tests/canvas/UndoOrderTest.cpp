#include "EnvironmentVariableGuard.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "EditTool.h"

#include "canvas/UndoStore.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <memory>
#include <vector>

namespace {

constexpr int Width = 48;
constexpr int Height = 32;
constexpr int MostSteps = 8;
const QColor Ground(90, 90, 90);

enum class Storage { Files, Memory };

// Each step paints its own colour over a rectangle that overlaps the one
// before, so that a block put back in the wrong place or from the wrong
// step shows.
QColor stepColour(int step)
{
    return QColor::fromHsv((step * 47) % 360, 220, 230);
}

QRect stepRect(int step)
{
    return QRect(3 * step, 2 * step, 22, 15);
}

} // namespace

Q_DECLARE_METATYPE(Storage)

// Undo and redo while the writer has not yet started a step's job, while it
// is in the middle of it, and after it has ended. The writer is held by the
// store's gate: it stops inside a job after taking the pixels and goes on
// only when the job is waited for, so an undo that reads a block without
// waiting for its write finds nothing to put back. The canvas keeps the
// blocks next to the current step in memory within a budget: with none, every
// stored block is read back from its file (or from its encoding in memory),
// and with room for a step or two, blocks are read back ahead of the moves,
// behind the writes that the gate holds.
class UndoOrderTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        savedTmpDir = std::make_unique<EnvironmentVariableGuard>("TMPDIR");
        tempDir = std::make_unique<QTemporaryDir>();
        QVERIFY(tempDir->isValid());
    }

    void cleanup()
    {
        // Ends a row that failed half-way, with the writer possibly held.
        tool.reset();
        canvas.reset();
        tempDir.reset();
        savedTmpDir.reset();
    }

    void undoAndRedoAroundTheWrites_data()
    {
        // heldStep: the step whose job the writer is stopped in (0: none);
        // the steps before it are stored, the ones after it wait behind it.
        // script: U undo, R redo, E a new edit; the image is checked after each.
        QTest::addColumn<Storage>("storage");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("heldStep");
        QTest::addColumn<QString>("script");
        // keptSteps: how many steps' blocks the budget holds; -1 for the canvas's own budget.
        QTest::addColumn<int>("keptSteps");
        const Storage files = Storage::Files;
        const Storage memory = Storage::Memory;
        QTest::newRow("undo during the last write, then after the others") << files << 3 << 3 << "UUURRR" << -1;
        QTest::newRow("undo before three writes started, then during the first") << files << 4 << 1 << "UUUURRRR" << -1;
        QTest::newRow("redo after an undo whose write had not started") << files << 3 << 1 << "URURUU" << -1;
        QTest::newRow("back and forth across a middle step's write") << files << 4 << 2 << "UURUUURRRR" << -1;
        QTest::newRow("new edit over steps undone before their writes") << files << 4 << 2 << "UUEUUURRR" << -1;
        QTest::newRow("new edit queued behind the held write") << files << 2 << 2 << "EUUURRR" << -1;
        QTest::newRow("in memory: undo during the last write") << memory << 3 << 3 << "UUURRR" << -1;
        QTest::newRow("in memory: undo before the writes started, then during") << memory << 3 << 1 << "UUURRRU" << -1;
        QTest::newRow("from files: undo during the last write, then after the others") << files << 3 << 3 << "UUURRR" << 0;
        QTest::newRow("from files: back and forth across a middle step's write") << files << 4 << 2 << "UURUUURRRR" << 0;
        QTest::newRow("from files: new edit over steps undone before their writes") << files << 4 << 2 << "UUEUUURRR" << 0;
        QTest::newRow("from files: nothing held") << files << 4 << 0 << "UUUURRRRUURU" << 0;
        QTest::newRow("read ahead behind the held write, one step kept") << files << 4 << 3 << "UUUURRRR" << 1;
        QTest::newRow("read ahead behind the held write, two steps kept") << files << 5 << 2 << "UUUUURRRRRUU" << 2;
        QTest::newRow("read ahead, nothing held, back and forth") << files << 5 << 0 << "UUURUUURRRRUR" << 1;
        QTest::newRow("in memory, from the encoding: undo during the last write") << memory << 3 << 3 << "UUURRR" << 0;
        QTest::newRow("in memory, read ahead: undo before the writes started") << memory << 4 << 1 << "UUUURRRRU" << 1;
    }

    void undoAndRedoAroundTheWrites()
    {
        QFETCH(Storage, storage);
        QFETCH(int, steps);
        QFETCH(int, heldStep);
        QFETCH(QString, script);
        QFETCH(int, keptSteps);

        // With no usable folder the writer keeps PNG in memory instead.
        const QString folder = storage == Storage::Files ? tempDir->path() : tempDir->filePath("missing");
        qputenv("TMPDIR", QFile::encodeName(folder));
        canvas = std::make_unique<ScribbleArea>();
        if (keptSteps >= 0)
            canvas->undoStore()->setMemoryBudget(qint64(keptSteps) * stepRect(0).width() * stepRect(0).height() * 4);
        tool = std::make_unique<EditTool>(canvas.get());
        canvas->setTool(tool.get());
        canvas->setImage(new QImage(TestSupport::filledImage(Width, Height, Ground)));
        views.assign(MostSteps + 1, QImage());

        states = {*canvas->workingImage()};
        for (int step = 1; step <= steps; ++step) {
            if (step == heldStep) {
                canvas->waitForBackgroundWork();
                canvas->undoStore()->holdWrites();
            }
            QVERIFY(editStep(step));
            if (step == heldStep)
                canvas->undoStore()->waitUntilWriterStopped();
        }

        int position = steps;
        int nextStep = steps + 1;
        for (int i = 0; i < script.size(); ++i) {
            const QChar action = script.at(i);
            if (action == 'U') {
                QVERIFY(canvas->undo()->canUndo());
                canvas->undo()->undo();
                --position;
            } else if (action == 'R') {
                QVERIFY(canvas->undo()->canRedo());
                canvas->undo()->redo();
                ++position;
            } else {
                QCOMPARE(action, QChar('E'));
                QVERIFY(nextStep <= MostSteps);
                states.resize(position + 1);
                QVERIFY(editStep(nextStep++));
                ++position;
            }
            const QByteArray where = "after " + script.left(i + 1).toLatin1();
            QVERIFY2(canvas->undo()->index() == position, where);
            QVERIFY2(*canvas->workingImage() == states[position], where);
        }

        // Dropping the history while jobs are held or queued must not hang.
        tool.reset();
        canvas.reset();
    }

private:
    // False when the edit changed nothing, which would hide a wrong undo.
    bool editStep(int step)
    {
        views[step] = TestSupport::filledImage(Width, Height, stepColour(step));
        canvas->setView(&views[step], QPolygon(QRect(0, 0, Width + 1, Height + 1)));
        tool->edit(stepRect(step));
        if (*canvas->workingImage() == states.last())
            return false;
        states.append(*canvas->workingImage());
        return true;
    }

    std::unique_ptr<EnvironmentVariableGuard> savedTmpDir;
    std::unique_ptr<QTemporaryDir> tempDir;
    std::unique_ptr<ScribbleArea> canvas;
    std::unique_ptr<EditTool> tool;
    std::vector<QImage> views;
    QVector<QImage> states;
};

TANDREL_TEST(UndoOrderTest)
#include "UndoOrderTest.moc"
