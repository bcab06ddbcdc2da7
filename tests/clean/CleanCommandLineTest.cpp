/*
 * Runs the built tandrel-clean as a separate process and checks its exit code, its two output
 * streams and that a refused job leaves no output file. initTestCase finds the program and saves
 * one good picture in a temporary folder; the data functions put broken inputs and outputs around
 * it. Refusals are read from the last line of standard error, since libraries may print before it.
 */
#include "ImageBombs.h"
#include "TestRegistry.h"
#include "TestSupport.h"
#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

// tandrel-clean's answers to what it cannot do: help and version on
// standard output, bombs refused naming their size, outputs refused before
// any work, and the reason of every failure.
class CleanCommandLineTest : public QObject {
    Q_OBJECT

    QString program;
    // Holds the files the tests write; it is removed with the test object, so nothing needs
    // clearing by hand.
    QTemporaryDir dir;
    QString picture;

    ToolRun runProgram(const QStringList& arguments) const { return ToolRun(program).run(arguments); }

    // Overwrites a file of the same name, so the bomb rows can reuse one path.
    QString write(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qWarning("fixture not written");
        return file.fileName();
    }

private slots:
    void initTestCase()
    {
        program = ToolRun::builtTool("tandrel-clean");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
        QVERIFY(dir.isValid());
        // Every run here is refused before anything is aligned.
        picture = dir.filePath("picture.png");
        // The size is quoted in the icon row's message, so the two must change together.
        QVERIFY(TestSupport::noiseImage(400, 300, 1).save(picture));
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("out");
        // By default the dot of QRegularExpression does not match a line break, hence the group
        // that takes either; the parts must come in this order.
        QTest::newRow("--help") << "--help"
                                << "^Usage: tandrel-clean MAIN \\[VIEW\\.\\.\\.\\] -o OUT(.|\\n)*Exit status(.|\\n)*Example:";
        QTest::newRow("--version") << "--version" << "^tandrel-clean \\d+(\\.\\d+)+\\n$";
    }

    void helpAndVersion()
    {
        QFETCH(QString, option);
        QFETCH(QString, out);
        const ToolRun outcome = runProgram({ option });
        TOOL_COMPARE_EXIT(outcome, 0);
        QVERIFY2(outcome.outText().contains(QRegularExpression(out)), qPrintable(outcome.outText()));
        QVERIFY(outcome.errText().isEmpty());
    }

    void bombsAreRefusedNamingTheSize_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("jpeg of 65000 x 65000") << ImageBombs::jpeg(QSize(65000, 65000)) << "65000 x 65000 pixels";
        QTest::newRow("png of 15000 x 15000") << ImageBombs::png(QSize(15000, 15000)) << "15000 x 15000 pixels";
        QTest::newRow("tiff of 100000 x 100000") << ImageBombs::tiff(QSize(100000, 100000))
                                                 << "100000 x 100000 pixels";
    }

    void bombsAreRefusedNamingTheSize()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        // No suffix in the name: the format has to be found from the bytes.
        const QString bomb = write("bomb", bytes);
        const QString out = dir.filePath("out.png");
        // The bomb is once the main image and once the second view after a good one, so both
        // readings are covered.
        const QStringList jobs[] = { { bomb, picture, "-o", out }, { picture, picture, bomb, "-o", out } };
        for (const QStringList& job : jobs) {
            const ToolRun outcome = runProgram(job);
            TOOL_COMPARE_EXIT(outcome, 1);
            // The TIFF library may warn first; the program's message is the last line.
            const QString last = outcome.errText().trimmed().split('\n').last();
            QVERIFY2(last.contains(QRegularExpression("^tandrel-clean: error: cannot read the (main image|view) "))
                         && last.contains(message),
                     qPrintable(last));
            // out.png is shared by the rows and jobs, so a file left by one would fail the later
            // ones too.
            QVERIFY(!QFileInfo::exists(out));
        }
    }

    // An output the format cannot hold is refused before the views are even
    // read, so a missing view is not what is reported.
    void failuresGiveTheReason_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("message");
        const QString missing = dir.filePath("missing.png");
        const QString text = write("notes.txt", "plain text, not a picture\n");
        QDir(dir.path()).mkdir("taken.png");
        QTest::newRow("missing view") << missing << "out.png" << "cannot read the view missing.png: "
                                          + QStringLiteral("there is no such file or folder");
        QTest::newRow("not a picture") << text << "out.png" << "cannot read the view notes.txt: it is not a picture, or of a format the program does not know";
        // The view is missing here too, yet the message must be about the 256-pixel limit: that
        // shows which check runs first.
        QTest::newRow("icon output") << missing << "out.ico" << "cannot write out.ico: ico files hold at most 256 x 256 pixels, not 400 x 300";
        QTest::newRow("output in a missing folder") << picture << "none/out.png"
                                                    << "cannot write none/out.png: " + QStringLiteral("there is no such file or folder");
    }

    void failuresGiveTheReason()
    {
        QFETCH(QString, view);
        QFETCH(QString, out);
        QFETCH(QString, message);
        // Relative names, so that the message can be compared whole.
        const ToolRun outcome = ToolRun(program).setWorkingFolder(dir.path()).run(
            { "picture.png", QDir(dir.path()).relativeFilePath(view), "-o", out, "--force" });
        TOOL_COMPARE_EXIT(outcome, 1);
        const QString last = outcome.errText().trimmed().split('\n').last();
        // Compared whole, so a change of wording in the program has to be made in the rows above
        // too.
        QCOMPARE(last, "tandrel-clean: error: " + message);
        QVERIFY(!QFileInfo::exists(dir.filePath(out)));
    }
};

TANDREL_TEST(CleanCommandLineTest)
#include "CleanCommandLineTest.moc"
