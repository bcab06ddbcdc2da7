#include "TestRegistry.h"

#include "canvas/PolygonChangeCommand.h"

#include <QTest>
#include <QUndoStack>

namespace {

struct CandidateFinder {
    void findCandidates() { ++runs; }
    int runs = 0;
};

} // namespace

class PolygonChangeCommandTest : public QObject {
    Q_OBJECT

private slots:
    void undoAndRedoRecompute()
    {
        CandidateFinder finder;
        QUndoStack stack;
        auto* command = new PolygonChangeCommand(&finder);
        QVERIFY(command->text().isEmpty());
        QCOMPARE(command->id(), -1);
        stack.push(command);
        QCOMPARE(finder.runs, 1);
        stack.undo();
        QCOMPARE(finder.runs, 2);
        stack.redo();
        QCOMPARE(finder.runs, 3);
    }

    void withoutTargetDoesNothing()
    {
        PolygonChangeCommand command(static_cast<CandidateFinder*>(nullptr));
        command.redo();
        command.undo();
    }
};

TANDREL_TEST(PolygonChangeCommandTest)
#include "PolygonChangeCommandTest.moc"
