/*
 * Pushes commands onto a real QUndoStack and counts how often the finder's routine runs, once for
 * each push, undo and redo. Commands with a null finder or an empty function share a macro with a
 * working one, to show that they do not stop it.
 */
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
        // The stack takes ownership and calls redo at once, which accounts for the first run. The
        // id of -1 checked before means the command is never merged with another.
        stack.push(command);
        QCOMPARE(finder.runs, 1);
        stack.undo();
        QCOMPARE(finder.runs, 2);
        stack.redo();
        QCOMPARE(finder.runs, 3);
    }

    // A command without a tool (or without a routine) is still a step of
    // the history: undo and redo pass over it and reach the others.
    void withoutTargetDoesNothing()
    {
        CandidateFinder finder;
        QUndoStack stack;
        stack.beginMacro(QString());
        stack.push(new PolygonChangeCommand(static_cast<CandidateFinder*>(nullptr)));
        stack.push(new PolygonChangeCommand(std::function<void()>()));
        stack.push(new PolygonChangeCommand(&finder));
        stack.endMacro();
        // The three commands of the macro form one step, so a single undo takes the index to 0.
        QCOMPARE(stack.count(), 1);
        QCOMPARE(finder.runs, 1);
        stack.undo();
        QCOMPARE(stack.index(), 0);
        QCOMPARE(finder.runs, 2);
        stack.redo();
        QCOMPARE(stack.index(), 1);
        QCOMPARE(finder.runs, 3);
    }
};

TANDREL_TEST(PolygonChangeCommandTest)
#include "PolygonChangeCommandTest.moc"
