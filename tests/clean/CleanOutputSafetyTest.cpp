/*
 * Runs the built tandrel-clean on awkward outputs, temporary folders, file names and a damaged
 * PNG, and checks exit codes, messages and what is left on disk. The refusal tests give a text
 * file as the main image, so the message tells which check spoke first: a complaint about the
 * output or the temporary folder means that the pictures were not yet the issue. The tests that
 * need a real job take a sample photograph, scaled once by photo() and then reused.
 */
#include "TestRegistry.h"
#include "TestSupport.h"
#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A PNG with a text chunk whose checksum is wrong: libpng drops the chunk
// with a warning and reads the picture.
QByteArray withBadTextChunk(const QByteArray& png)
{
    // The PNG signature takes 8 bytes, the IHDR chunk a 4-byte length, a 4-byte type, 13 bytes of
    // data and a 4-byte checksum: 33 in all. IHDR must stay the first chunk, so the text goes
    // right behind it.
    const int signatureAndHeader = 8 + 4 + 4 + 13 + 4;
    QByteArray chunk;
    // The length is given because the text holds a zero byte between keyword and value, where a
    // plain C string would end: 7 + 1 + 7 = 15.
    const QByteArray text("Comment\0damaged", 15);
    // Chunk lengths are four bytes, highest first; 15 fits in the last.
    chunk += char(0);
    chunk += char(0);
    chunk += char(0);
    chunk += char(text.size());
    chunk += "tEXt";
    chunk += text;
    chunk += QByteArray("\xde\xad\xbe\xef", 4);
    QByteArray damaged = png;
    damaged.insert(signatureAndHeader, chunk);
    return damaged;
}

} // namespace

// tandrel-clean's writing made safe: outputs that are no regular file are
// refused before any work, a missing temporary folder is an error, names
// of any bytes open, and the image libraries keep quiet unless asked.
class CleanOutputSafetyTest : public QObject {
    Q_OBJECT

    QString program;
    QTemporaryDir dir;
    QString notAPicture;

    // TMPDIR is set only for a folder that is not null, so the default leaves ToolRun's
    // environment alone.
    ToolRun runProgram(const QStringList& arguments, const QString& temporaryFolder = QString()) const
    {
        ToolRun tool(program);
        if (!temporaryFolder.isNull())
            tool.setEnvironmentVariable("TMPDIR", temporaryFolder);
        return tool.run(arguments);
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qWarning("fixture not written");
        return file.fileName();
    }

    // Gives the path of a 400-pixel-wide PNG, or an empty string without the sample. The file is
    // written on the first call and reused after that, so tests must not change it.
    QString photo()
    {
        const QImage sample(TestSupport::samplePhoto("leuvenA.jpg"));
        if (sample.isNull())
            return {};
        const QString path = dir.filePath("photo.png");
        if (!QFileInfo::exists(path))
            sample.scaledToWidth(400).save(path);
        return path;
    }

private slots:
    void initTestCase()
    {
        program = ToolRun::builtTool("tandrel-clean");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
        QVERIFY(dir.isValid());
        // Were the output not looked at first, this would be the complaint.
        notAPicture = write("notes.png", "plain text, not a picture\n");
    }

    // The main image is no picture: an output refused names its own reason,
    // one accepted lets the job go on to find that. The views' temporary
    // folder stays empty and nothing is written.
    void outputsAreCheckedBeforeAnyWork_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("reason");
        // The rows' files are made here and stay for all rows; the test compares the folder's
        // listing before and after each run, so a stray file is noticed.
        const QString outputs = dir.filePath("outputs");
        QVERIFY(QDir().mkpath(outputs));
        // The suffix is that of a picture, so only the kind of file can be the reason to refuse
        // it.
        QCOMPARE(::mkfifo(QFile::encodeName(outputs + "/pipe.jpg").constData(), 0600), 0);
        QVERIFY(QFile::link("/dev/null", outputs + "/null.jpg"));
        QVERIFY(QDir(outputs).mkdir("x.jpg"));
        QFile existing(outputs + "/existing.jpg");
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("old bytes");
        existing.close();
        QTest::newRow("FIFO") << outputs + "/pipe.jpg" << "it is a named pipe (FIFO), not a regular file";
        QTest::newRow("link to /dev/null") << outputs + "/null.jpg" << "it is a link to a device, not to a regular file";
        QTest::newRow("folder named x.jpg") << outputs + "/x.jpg" << QStringLiteral("it is a folder");
        QTest::newRow("missing folder") << outputs + "/none/x.jpg" << QStringLiteral("there is no such file or folder");
        QTest::newRow("fine new name") << outputs + "/new.jpg" << QString();
        QTest::newRow("existing regular file") << outputs + "/existing.jpg" << QString();
    }

    void outputsAreCheckedBeforeAnyWork()
    {
        QFETCH(QString, output);
        QFETCH(QString, reason);
        QTemporaryDir temporary;
        QVERIFY(temporary.isValid());
        // System takes in the FIFO and the link to a device, which the listing would otherwise
        // leave out.
        const QStringList before = QDir(dir.filePath("outputs")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        const ToolRun outcome = runProgram({ notAPicture, notAPicture, "-o", output, "--force" }, temporary.path());
        TOOL_COMPARE_EXIT(outcome, 1);
        // A refusal is compared up to its line end; for an accepted output only the start is, as
        // the reason that follows is not this test's concern.
        const QString expected = reason.isEmpty()
                                     ? "tandrel-clean: error: cannot read the main image " + notAPicture + ": "
                                     : "tandrel-clean: error: cannot write " + output + ": " + reason + "\n";
        QVERIFY2(outcome.errText().startsWith(expected), qPrintable(outcome.errText()));
        QCOMPARE(QDir(temporary.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(QDir(dir.filePath("outputs")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
        struct stat status {};
        // Writing to a temporary file and renaming it could put a regular file in the place of
        // /dev/null when run with the rights to do so; it must still be a character device.
        QCOMPARE(::stat("/dev/null", &status), 0);
        QVERIFY(S_ISCHR(status.st_mode));
    }

    // Qt would put the views' files in the current or the root folder.
    void aMissingTemporaryFolderIsAnError_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << dir.filePath("no-such-folder") << "does not exist";
        QTest::newRow("a file") << notAPicture << "is not a folder";
    }

    void aMissingTemporaryFolderIsAnError()
    {
        QFETCH(QString, folder);
        QFETCH(QString, reason);
        const QString output = dir.filePath("tmpdir-out.png");
        const ToolRun outcome = runProgram({ notAPicture, notAPicture, "-o", output }, folder);
        TOOL_COMPARE_EXIT(outcome, 1);
        QCOMPARE(outcome.errText(), "tandrel-clean: error: the temporary folder " + folder + " " + reason + "\n");
        QVERIFY(!QFileInfo::exists(output));
    }

    // Latin-1 names on a UTF-8 system: bytes that are not UTF-8 reach the
    // system unchanged, for the pictures read and the one written.
    void namesThatAreNotUtf8Open()
    {
        const QString source = photo();
        REQUIRE_SAMPLE_PHOTO(!source.isEmpty());
        const QByteArray folder = QFile::encodeName(dir.path());
        // 0xE9 is an accented e in Latin-1; followed by a dot or an s it starts no valid UTF-8
        // sequence, so a QString could not carry the name unchanged.
        const QByteArray mainBytes = folder + "/caf\xe9.png";
        const QByteArray outBytes = folder + "/r\xe9sultat.png";
        QFile original(source);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray picture = original.readAll();
        // The POSIX call takes the bytes as they are, where QFile would encode a QString.
        const int descriptor = ::open(mainBytes.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(descriptor >= 0);
        QCOMPARE(::write(descriptor, picture.constData(), size_t(picture.size())), ssize_t(picture.size()));
        ::close(descriptor);

        const ToolRun outcome = ToolRun(program).runWithBytes({ mainBytes, mainBytes, "-o", outBytes, "--force" });
        TOOL_COMPARE_EXIT(outcome, 0);
        QVERIFY(::access(outBytes.constData(), F_OK) == 0);
        ::unlink(outBytes.constData());
        ::unlink(mainBytes.constData());
    }

    void verboseIsInTheUsage()
    {
        const ToolRun outcome = runProgram({ "--help" });
        TOOL_COMPARE_EXIT(outcome, 0);
        QVERIFY(outcome.outText().contains(QRegularExpression("\\n  --verbose +\\S")));
        // The exact text, line wrap included: a new option has to be added here.
        QVERIFY(outcome.outText().startsWith("Usage: tandrel-clean MAIN [VIEW...] -o OUT [--remove MASK] [--threshold N] "
                                             "[--quality Q] [--force]\n                     [--verbose]\n"));
    }

    // libpng warns about the damaged chunk only when asked to.
    void libraryWarningsOnlyWhenVerbose_data()
    {
        QTest::addColumn<bool>("verbose");
        QTest::newRow("quiet") << false;
        QTest::newRow("--verbose") << true;
    }

    void libraryWarningsOnlyWhenVerbose()
    {
        QFETCH(bool, verbose);
        const QString source = photo();
        REQUIRE_SAMPLE_PHOTO(!source.isEmpty());
        QFile original(source);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QString damaged = write("damaged.png", withBadTextChunk(original.readAll()));
        // The picture must still load in spite of the chunk, or the run would fail for another
        // reason than the warning.
        QVERIFY(!QImage(damaged).isNull());
        const QString output = dir.filePath(verbose ? "verbose-out.png" : "quiet-out.png");
        QStringList arguments{ damaged, damaged, "-o", output, "--force" };
        if (verbose)
            arguments << "--verbose";
        const ToolRun outcome = runProgram(arguments);
        TOOL_COMPARE_EXIT(outcome, 0);
        const QStringList lines = outcome.errText().trimmed().split('\n');
        // The lookahead keeps the lines that do not begin with the program's own prefix, that is,
        // what the libraries printed.
        const QStringList foreign = lines.filter(QRegularExpression("^(?!tandrel-clean: )"));
        if (verbose)
            QVERIFY2(!foreign.filter("libpng").isEmpty(), qPrintable(outcome.errText()));
        else
            QVERIFY2(foreign.isEmpty(), qPrintable(outcome.errText()));
    }
};

TANDREL_TEST(CleanOutputSafetyTest)
#include "CleanOutputSafetyTest.moc"
