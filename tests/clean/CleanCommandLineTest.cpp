#include "ImageBombs.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
    QTemporaryDir dir;
    QString picture;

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
        outcome.out = QString::fromUtf8(process.readAllStandardOutput());
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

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
        program = QDir(QCoreApplication::applicationDirPath()).filePath("../tandrel-clean");
        if (!QFileInfo(program).isExecutable())
            QSKIP("tandrel-clean is not built");
        QVERIFY(dir.isValid());
        // A photograph aligns with itself; noise might not.
        const QImage photo(TestSupport::samplePhoto("leuvenA.jpg"));
        if (photo.isNull())
            QSKIP("the sample photographs of opencv-doc are not installed");
        picture = dir.filePath("picture.png");
        QVERIFY(photo.scaledToWidth(400).save(picture));
    }

    void helpAndVersion_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("out");
        QTest::newRow("--help") << "--help"
                                << "^Usage: tandrel-clean MAIN VIEW\\.\\.\\. -o OUT(.|\\n)*Exit status(.|\\n)*Example:";
        QTest::newRow("--version") << "--version" << "^tandrel-clean \\d+(\\.\\d+)+\\n$";
    }

    void helpAndVersion()
    {
        QFETCH(QString, option);
        QFETCH(QString, out);
        const Outcome outcome = runProgram({ option });
        QCOMPARE(outcome.status, 0);
        QVERIFY2(outcome.out.contains(QRegularExpression(out)), qPrintable(outcome.out));
        QVERIFY(outcome.err.isEmpty());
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
        const QString bomb = write("bomb", bytes);
        const QString out = dir.filePath("out.png");
        const QStringList jobs[] = { { bomb, picture, "-o", out }, { picture, picture, bomb, "-o", out } };
        for (const QStringList& job : jobs) {
            const Outcome outcome = runProgram(job);
            QCOMPARE(outcome.status, 1);
            // The TIFF library may warn first; the program's message is the last line.
            const QString last = outcome.err.trimmed().split('\n').last();
            QVERIFY2(last.contains(QRegularExpression("^tandrel-clean: error: cannot read the (main image|view) "))
                         && last.contains(message),
                     qPrintable(last));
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
                                          + qt_error_string(ENOENT);
        QTest::newRow("not a picture") << text << "out.png" << "cannot read the view notes.txt: Unsupported image format";
        QTest::newRow("icon output") << missing << "out.ico" << "cannot write out.ico: ico files hold at most 256 x 256 pixels, not 400 x 300";
        QTest::newRow("output in a missing folder") << picture << "none/out.png"
                                                    << "cannot write none/out.png: " + qt_error_string(ENOENT);
    }

    void failuresGiveTheReason()
    {
        QFETCH(QString, view);
        QFETCH(QString, out);
        QFETCH(QString, message);
        // Relative names, so that the message can be compared whole.
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start(program, { "picture.png", QDir(dir.path()).relativeFilePath(view), "-o", out, "--force" });
        QVERIFY(process.waitForFinished(300000));
        QCOMPARE(process.exitCode(), 1);
        const QString err = QString::fromUtf8(process.readAllStandardError());
        const QString last = err.trimmed().split('\n').last();
        QCOMPARE(last, "tandrel-clean: error: " + message);
        QVERIFY(!QFileInfo::exists(dir.filePath(out)));
    }
};

TANDREL_TEST(CleanCommandLineTest)
#include "CleanCommandLineTest.moc"
