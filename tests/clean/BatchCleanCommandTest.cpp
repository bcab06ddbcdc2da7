#include "TestRegistry.h"

#include "BatchCleanFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The tandrel-clean program itself: exit status, standard error and the
// file left behind. Skipped when the program has not been built beside the
// tests.
class BatchCleanCommandTest : public QObject {
    Q_OBJECT

    QString program;
    QTemporaryDir dir;

    struct Outcome {
        int status = -1;
        QString out;
        QString err;
    };

    Outcome runProgram(const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        Outcome outcome;
        if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
            return outcome;
        outcome.status = process.exitCode();
        outcome.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        outcome.err = QString::fromLocal8Bit(process.readAllStandardError());
        return outcome;
    }

private slots:
    void initTestCase()
    {
        program = QDir(QCoreApplication::applicationDirPath()).filePath("../tandrel-clean");
        if (!QFileInfo(program).isExecutable())
            QSKIP("tandrel-clean is not built");
        QVERIFY(dir.isValid());
    }

    void exitStatus_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        QTest::newRow("no arguments") << QStringList {} << 2 << "--help";
        QTest::newRow("threshold out of range")
            << QStringList { "a.png", "b.png", "-o", "c.png", "--threshold", "0" } << 2 << "1 to 200";
        QTest::newRow("unreadable main image") << QStringList { "missing.png", "b.png", "-o", "c.png" } << 1
                                               << "error: cannot read the main image";
    }

    void exitStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        for (QString& argument : arguments) {
            if (argument.endsWith(".png"))
                argument = dir.filePath(argument);
        }
        const Outcome outcome = runProgram(arguments);
        QCOMPARE(outcome.status, status);
        QVERIFY2(outcome.err.contains(message), qPrintable(outcome.err));
        QVERIFY(outcome.err.startsWith("tandrel-clean: "));
        QVERIFY(!QFileInfo::exists(dir.filePath("c.png")));
    }

    void helpGoesToStandardOutput()
    {
        const Outcome outcome = runProgram({ "--help" });
        QCOMPARE(outcome.status, 0);
        QVERIFY(outcome.out.startsWith("Usage: tandrel-clean MAIN VIEW... -o OUT"));
        QVERIFY(outcome.err.isEmpty());
    }

    // A progress line per view and one summary line, nothing else.
    void reportsOnStandardError()
    {
        const BatchCleanFixture::Scene scene = BatchCleanFixture::makeScene(1, false, 400);
        if (scene.main.isNull())
            QSKIP("the sample photographs of opencv-doc are not installed");
        const QString main = dir.filePath("main.png"), view = dir.filePath("view.png"), out = dir.filePath("out.jpg");
        QVERIFY(scene.main.save(main));
        QVERIFY(scene.views[0].save(view));

        const Outcome outcome = runProgram({ main, view, "-o", out, "--quality", "90" });
        QCOMPARE(outcome.status, 0);
        const QStringList lines = outcome.err.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains("view 1/1") && lines[0].contains("aligned"), qPrintable(lines[0]));
        QVERIFY2(lines[1].contains("views used: 1, skipped: 0; regions replaced: "), qPrintable(lines[1]));
        QCOMPARE(QImage(out).size(), scene.main.size());
    }
};

TANDREL_TEST(BatchCleanCommandTest)
#include "BatchCleanCommandTest.moc"
