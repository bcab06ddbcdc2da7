/*
 * Makes one edit through EditTool on the canvas found inside a MainWindow and reads the window's
 * modified flag after the push, the undo and the redo. The flag is cleared by hand before the edit
 * and again before the undo, so each reading has a single cause.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "EditTool.h"

#include "app/MainWindow.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

// The canvas inside the real main window: every redo of an edit, the push
// included, marks the window modified; undo leaves the mark alone.
class CanvasInWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        // Both formats are redirected before the window exists, so settings it opens this way stay
        // out of the user's own.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    }

    void editsMarkTheWindowModified()
    {
        MainWindow window;
        auto* canvas = window.findChild<ScribbleArea*>();
        QVERIFY(canvas);
        QImage view = TestSupport::noiseImage(60, 40, 2);
        canvas->setImage(new QImage(TestSupport::noiseImage(60, 40, 1)));
        canvas->setView(&view, QPolygon(QRect(0, 0, 61, 41)));
        EditTool tool(canvas);
        canvas->setTool(&tool);
        window.setWindowModified(false);

        tool.edit({5, 5, 10, 10});
        QVERIFY(window.isWindowModified());
        window.setWindowModified(false); // as after a save
        canvas->undo()->undo();
        QVERIFY(!window.isWindowModified());
        canvas->undo()->redo();
        QVERIFY(window.isWindowModified());
        // The tool is destroyed before the window, so the canvas has to let go of it first.
        canvas->setTool(nullptr);
    }

private:
    QTemporaryDir settingsDir;
};

TANDREL_TEST(CanvasInWindowTest)
#include "CanvasInWindowTest.moc"
