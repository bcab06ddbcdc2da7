/*
 * Drives the aligner as a user would, from the command line, and checks its exit status, both
 * output streams and the files it leaves. Successful runs must print JSON and write a picture of
 * the main image's size; refused ones must give a reason and write no output. The first function
 * finds the program and prepares a temporary folder and input pictures, which the later functions
 * and their data tables share. Statuses separate the cases: 0 for a finished run, 1 for a file
 * that can't be read or written, 2 for wrong usage.
 */
#include "ImageBombs.h"
#include "TestRegistry.h"
#include "TestSupport.h"
#include "ToolRun.h"

#include "tools/ToolStart.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs the tandrel-align program built beside the tests.
class CommandLineAlignerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void identicalImagesGiveIdentity();
    void viewsOfAnotherFormatAreConverted_data();
    void viewsOfAnotherFormatAreConverted();
    void refusalsWriteNothing_data();
    void refusalsWriteNothing();
    void commandLine_data();
    void commandLine();
    void bombsAreRefusedNamingTheSize_data();
    void bombsAreRefusedNamingTheSize();
    void failuresGiveTheReason_data();
    void failuresGiveTheReason();
    void overwritesOutputsWithLongNames();
    void outputsAreCheckedBeforeAnyWork_data();
    void outputsAreCheckedBeforeAnyWork();
    void namesThatAreNotUtf8Open();
    void libraryWarningsOnlyWhenVerbose_data();
    void libraryWarningsOnlyWhenVerbose();

private:
    // Each call uses a fresh ToolRun, so no settings or results pass between runs. The reference
    // that run() returns is copied into the return value before the temporary object goes away.
    ToolRun run(const QStringList& arguments) const { return ToolRun(program).run(arguments); }

    QString program;
    // One folder serves the whole class and goes away with the object. Files from earlier
    // functions are still there later, so a test that expects an output to be absent needs a name
    // that no other test writes.
    QTemporaryDir folder;
    // A photograph, for the runs that align.
    QString mainPath;
    // A generated picture, for the runs refused before anything is aligned.
    QString picturePath;
};

void CommandLineAlignerTest::initTestCase()
{
    program = ToolRun::builtTool("tandrel-align");
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
    QVERIFY(folder.isValid());
    picturePath = folder.filePath("picture.png");
    QVERIFY(TestSupport::noiseImage(400, 300, 1).save(picturePath));
    // This may be empty. It isn't checked here, so that the tests which need only the generated
    // picture still run without the photograph; those that align check it themselves.
    mainPath = TestSupport::samplePhoto("leuvenA.jpg");
}

void CommandLineAlignerTest::identicalImagesGiveIdentity()
{
    REQUIRE_SAMPLE_PHOTO(!mainPath.isEmpty());
    const QString output = folder.filePath("aligned.png");
    const ToolRun result = run({mainPath, mainPath, "-o", output});
    TOOL_COMPARE_EXIT(result, 0);
    QVERIFY(result.err().isEmpty());
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(result.out(), &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    for (const char* key : {"view_scale", "main_scale", "view_keypoints", "main_keypoints", "matches",
                            "good_matches", "aligned", "homography", "outline", "ms"})
        QVERIFY2(json.contains(key), key);
    QVERIFY(json["aligned"].toBool());
    const QJsonArray homography = json["homography"].toArray();
    QCOMPARE(homography.size(), 9);
    // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix, so 1 is expected there and 0
    // elsewhere.
    for (int i = 0; i < 9; ++i)
        QVERIFY(std::abs(homography[i].toDouble() - (i % 4 == 0 ? 1.0 : 0.0)) < 1e-2);
    const QImage main(mainPath);
    const QJsonArray outline = json["outline"].toArray();
    QCOMPARE(outline.size(), 4);
    // Corner 2 of the outline is the one opposite the origin. Under the identity it lands on
    // (width, height), the outer edge of the last pixel; an outline drawn to width - 1 would be
    // off by 1.0 and fail.
    QVERIFY(std::abs(outline[2].toArray()[0].toDouble() - main.width()) < 1.0);
    QVERIFY(std::abs(outline[2].toArray()[1].toDouble() - main.height()) < 1.0);
    QVERIFY(json["ms"].toObject().contains("view_features"));

    const QImage aligned(output);
    QCOMPARE(aligned.size(), main.size());
}

// A view of another pixel format than the main image's is taken in the
// main image's format, where the window would refuse it.
void CommandLineAlignerTest::viewsOfAnotherFormatAreConverted_data()
{
    // The format travels as an int, which a test table takes without further declarations and
    // which also keeps the file names of the rows apart.
    QTest::addColumn<int>("format");
    QTest::newRow("view with alpha") << int(QImage::Format_ARGB32);
    QTest::newRow("grey view") << int(QImage::Format_Grayscale8);
}

void CommandLineAlignerTest::viewsOfAnotherFormatAreConverted()
{
    REQUIRE_SAMPLE_PHOTO(!mainPath.isEmpty());
    QFETCH(int, format);
    const QString viewPath = folder.filePath(QString("converted-%1.png").arg(format));
    // PNG can hold both an alpha channel and 8-bit grey, so the converted format survives the
    // save. The scene is unchanged, so the pair must still align.
    QVERIFY(QImage(mainPath).convertToFormat(QImage::Format(format)).save(viewPath));
    const QString output = folder.filePath(QString("converted-%1-aligned.png").arg(format));
    const ToolRun result = run({ mainPath, viewPath, "-o", output });
    TOOL_COMPARE_EXIT(result, 0);
    const QJsonObject json = QJsonDocument::fromJson(result.out()).object();
    QVERIFY2(json["aligned"].toBool(), result.out().constData());
    QCOMPARE(QImage(output).size(), QImage(mainPath).size());
}

void CommandLineAlignerTest::refusalsWriteNothing_data()
{
    QTest::addColumn<QStringList>("inputs");
    // QtTest calls the data functions after initTestCase(), so the folder and the generated
    // picture can be used in the tables.
    QTest::newRow("unreadable view") << QStringList{picturePath, folder.filePath("missing.jpg")};
    const QString empty = folder.filePath("empty.png");
    // Opening for writing creates the file, and the temporary QFile closes it at once, which
    // leaves zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    QTest::newRow("zero-byte main") << QStringList{empty, picturePath};
}

void CommandLineAlignerTest::refusalsWriteNothing()
{
    QFETCH(QStringList, inputs);
    const QString output = folder.filePath("refused.png");
    const ToolRun result = run(inputs + QStringList{"-o", output});
    TOOL_VERIFY_EXITED(result);
    // Any failure status will do here. The check above has already ruled out a crash or a hang,
    // for which exitCode() gives -1.
    QVERIFY2(result.exitCode() > 0, qPrintable(result.report()));
    QVERIFY(result.out().isEmpty());
    // One line break means one line of message, so a second complaint about the same fault would
    // fail the test.
    QCOMPARE(result.err().count('\n'), 1);
    QVERIFY(!QFile::exists(output));
}

// The same rules as tandrel-clean: help and version on standard output with
// status 0, usage errors with status 2 and a message naming the fault.
void CommandLineAlignerTest::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // A dot doesn't match a line break by default, hence (.|\n)* between the parts. The parts must
    // therefore appear in this order, though any text may stand between them.
    const QString usage = "^Usage: tandrel-align MAIN VIEW \\[-o ALIGNED\\] \\[--raw\\]\n(.|\n)*-o, --output(.|\n)*--raw(.|\n)*--help(.|\n)*"
                          "--version(.|\n)*Exit status(.|\n)*Example:\n  tandrel-align ";
    const QString hint = "\nRun tandrel-align --help for the options.\n$";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << "^$";
    // The option must be followed by spaces and some text, so a bare mention without a description
    // isn't enough.
    QTest::newRow("--verbose in the usage") << QStringList{"--help"} << 0 << "\n  --verbose +\\S" << "^$";
    // Help wins over the other arguments: neither a.jpg nor b.jpg has to exist for status 0.
    QTest::newRow("-h among paths") << QStringList{"a.jpg", "-h", "b.jpg"} << 0 << usage << "^$";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << "^tandrel-align \\d+(\\.\\d+)+\n$" << "^$";
    // The pictures named in the usage rows needn't exist. Status 2, rather than the 1 of an
    // unreadable picture, shows that the arguments are judged before any file is opened.
    QTest::newRow("unknown option") << QStringList{"a.jpg", "b.jpg", "--fast"} << 2 << "^$"
                                    << "^tandrel-align: unknown option --fast" + hint;
    QTest::newRow("-o without its value") << QStringList{"a.jpg", "b.jpg", "-o"} << 2 << "^$"
                                          << "^tandrel-align: -o needs a file name" + hint;
    QTest::newRow("empty output name") << QStringList{"a.jpg", "b.jpg", "-o", ""} << 2 << "^$"
                                       << "^tandrel-align: -o needs a file name, not an empty one" + hint;
    QTest::newRow("empty --output=") << QStringList{"a.jpg", "b.jpg", "--output="} << 2 << "^$"
                                     << "--output needs a file name, not an empty one";
    // The short and the long spelling are one option, so using each once counts as giving it
    // twice.
    QTest::newRow("output twice") << QStringList{"a.jpg", "b.jpg", "-o", "c.png", "--output=d.png"} << 2 << "^$"
                                  << "given twice";
    QTest::newRow("no paths") << QStringList{} << 2 << "^$" << "one view are needed, 0 file names given";
    QTest::newRow("one path") << QStringList{"a.jpg"} << 2 << "^$" << "1 file names given";
    QTest::newRow("three paths") << QStringList{"a.jpg", "b.jpg", "c.jpg"} << 2 << "^$" << "3 file names given";
    QTest::newRow("empty path") << QStringList{"a.jpg", ""} << 2 << "^$" << "an input file name is empty";
    // After -- a leading dash no longer marks an option. The names get past the usage checks, and
    // the run fails only on reading the first one, with status 1.
    QTest::newRow("dash names after --") << QStringList{"--", "-a.jpg", "-b.jpg"} << 1 << "^$"
                                         << "cannot read the image -a.jpg";
}

void CommandLineAlignerTest::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const ToolRun result = run(arguments);
    TOOL_COMPARE_EXIT(result, status);
    // contains() looks for the pattern anywhere in the stream, so rows without ^ and $ check just
    // a part of the message.
    QVERIFY2(QString::fromUtf8(result.out()).contains(QRegularExpression(out)), result.out().constData());
    QVERIFY2(QString::fromUtf8(result.err()).contains(QRegularExpression(err)), result.err().constData());
}

void CommandLineAlignerTest::bombsAreRefusedNamingTheSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    // The sizes strain different limits. 100000 x 100000 is 10,000,000,000 pixels, more than 32
    // bits can count, while 15000 x 15000 is 225,000,000, which fits easily but would take 900 MB
    // at four bytes a pixel.
    QTest::newRow("jpeg of 65000 x 65000") << ImageBombs::jpeg(QSize(65000, 65000)) << "65000 x 65000 pixels";
    QTest::newRow("png of 20000 x 20000") << ImageBombs::png(QSize(20000, 20000)) << "20000 x 20000 pixels";
    QTest::newRow("tiff of 100000 x 100000") << ImageBombs::tiff(QSize(100000, 100000)) << "100000 x 100000 pixels";
    QTest::newRow("tiff of 15000 x 15000") << ImageBombs::tiff(QSize(15000, 15000)) << "15000 x 15000 pixels";
}

void CommandLineAlignerTest::bombsAreRefusedNamingTheSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // The name has no suffix, so the format can only be told from the content. Each row writes the
    // file anew.
    const QString bomb = folder.filePath("bomb");
    QFile file(bomb);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QString output = folder.filePath("bomb-out.png");
    // Both orders are run, so the main image and the view must each be refused in the same way.
    for (const QStringList& inputs : {QStringList{bomb, picturePath}, QStringList{picturePath, bomb}}) {
        const ToolRun result = run(inputs + QStringList{"-o", output});
        TOOL_COMPARE_EXIT(result, 1);
        QVERIFY(result.out().isEmpty());
        // The TIFF library may warn first; the tool's own message is the last line.
        const QByteArray last = result.err().trimmed().split('\n').last();
        QVERIFY2(last.startsWith("tandrel-align: cannot read the image " + bomb.toUtf8() + ": "), last.constData());
        QVERIFY2(last.contains(message.toUtf8()), last.constData());
        QVERIFY(!QFile::exists(output));
    }
}

// Each message says why: the system's text for files, the reader's for
// pictures, the format's limit for outputs; the last is found before the
// views are read, so a missing view is not what is reported.
void CommandLineAlignerTest::failuresGiveTheReason_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("message");
    const QString text = folder.filePath("notes.txt");
    QFile file(text);
    file.open(QIODevice::WriteOnly);
    file.write("plain text, not a picture\n");
    file.close();
    // A folder with a picture's name: its suffix is a known format, so only the fact that it is a
    // folder can be the reason.
    QDir(folder.path()).mkdir("taken.png");
    const QString missing = folder.filePath("missing.jpg");
    QTest::newRow("missing view") << missing << QString()
                                  << "cannot read the image " + missing + ": " + QStringLiteral("there is no such file or folder");
    QTest::newRow("not a picture") << text << QString()
                                   << "cannot read the image " + text + ": it is not a picture, or of a format the program does not know";
    // The main picture is 400 x 300, more than an icon's 256 x 256. The view is missing as well,
    // so the expected message also proves which of the two faults is found first.
    QTest::newRow("icon output") << missing << folder.filePath("a.ico")
                                 << "cannot write " + folder.filePath("a.ico") + ": ico files hold at most 256 x 256";
    QTest::newRow("unknown output format") << missing << folder.filePath("a.xyz")
                                           << "cannot write " + folder.filePath("a.xyz") + ": no image format";
    // This view can be read, which leaves the output as the only fault. An empty reason can't hide
    // behind the view here.
    QTest::newRow("output in a missing folder")
        << picturePath << folder.filePath("none/a.png")
        << "cannot write " + folder.filePath("none/a.png") + ": " + QStringLiteral("there is no such file or folder");
    QTest::newRow("output is a folder") << picturePath << folder.filePath("taken.png")
                                        << "cannot write " + folder.filePath("taken.png") + ": " + QStringLiteral("it is a folder");
}

void CommandLineAlignerTest::failuresGiveTheReason()
{
    QFETCH(QString, view);
    QFETCH(QString, output);
    QFETCH(QString, message);
    QStringList arguments{picturePath, view};
    // An empty output in the table means a run without -o.
    if (!output.isEmpty())
        arguments << "-o" << output;
    const ToolRun result = run(arguments);
    TOOL_COMPARE_EXIT(result, 1);
    QVERIFY(result.out().isEmpty());
    // Only the beginning is compared, so a message may go on after the expected reason.
    QVERIFY2(result.err().startsWith(("tandrel-align: " + message).toUtf8()), result.err().constData());
}

void CommandLineAlignerTest::overwritesOutputsWithLongNames()
{
    REQUIRE_SAMPLE_PHOTO(!mainPath.isEmpty());
    // 251 letters and the 4 of .png make 255 bytes, the longest name common Linux file systems
    // allow. Writing through a temporary file whose name is this one plus an ending would fail.
    const QString output = folder.filePath(QString(251, QLatin1Char('x')) + ".png");
    QFile old(output);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();
    const ToolRun result = run({mainPath, mainPath, "-o", output});
    TOOL_COMPARE_EXIT(result, 0);
    QCOMPARE(QImage(output).size(), QImage(mainPath).size());
    // Hidden files are counted too, so the single match must be the output itself, with no
    // temporary file left beside it.
    QCOMPARE(QDir(folder.path()).entryList(QStringList{"*xxxx*"}, QDir::Files | QDir::Hidden).size(), 1);
}

// The output is looked at before either picture is decoded: here the main
// image is no picture, so an output refused names its own reason and one
// accepted lets the run go on to find that. Nothing is written.
void CommandLineAlignerTest::outputsAreCheckedBeforeAnyWork_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("reason");
    const QString outputs = folder.filePath("outputs");
    QVERIFY(QDir().mkpath(outputs));
    // Opening a pipe for writing waits for a reader, and there is none here. A tool that opened it
    // before looking at its type would hang until the run's time limit.
    QCOMPARE(::mkfifo(QFile::encodeName(outputs + "/pipe.png").constData(), 0600), 0);
    QVERIFY(QFile::link("/dev/null", outputs + "/null.jpg"));
    QVERIFY(QDir(outputs).mkdir("x.jpg"));
    QFile existing(outputs + "/existing.png");
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("old bytes");
    existing.close();
    QTest::newRow("FIFO") << outputs + "/pipe.png" << "it is a named pipe (FIFO), not a regular file";
    QTest::newRow("link to /dev/null") << outputs + "/null.jpg" << "it is a link to a device, not to a regular file";
    QTest::newRow("folder named x.jpg") << outputs + "/x.jpg" << QStringLiteral("it is a folder");
    QTest::newRow("missing folder") << outputs + "/none/x.png" << QStringLiteral("there is no such file or folder");
    // An empty reason marks an output that is accepted; the run then has to fail on the main image
    // instead.
    QTest::newRow("fine new name") << outputs + "/new.png" << QString();
    QTest::newRow("existing regular file") << outputs + "/existing.png" << QString();
}

void CommandLineAlignerTest::outputsAreCheckedBeforeAnyWork()
{
    QFETCH(QString, output);
    QFETCH(QString, reason);
    const QString notAPicture = folder.filePath("plain.png");
    QFile text(notAPicture);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("plain text, not a picture\n");
    text.close();
    // The System filter makes the listing include the pipe, and Hidden any temporary file.
    // Comparing it before and after shows that no entry was added, removed or renamed.
    const QStringList before = QDir(folder.filePath("outputs")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
    const ToolRun result = run({notAPicture, picturePath, "-o", output});
    TOOL_COMPARE_EXIT(result, 1);
    QVERIFY(result.out().isEmpty());
    // A refused output must be explained in full up to the line's end, while for an accepted one
    // the reason after the main image's name is left open.
    const QString expected = reason.isEmpty() ? "tandrel-align: cannot read the image " + notAPicture + ": "
                                              : "tandrel-align: cannot write " + output + ": " + reason + "\n";
    QVERIFY2(QString::fromLocal8Bit(result.err()).startsWith(expected), result.err().constData());
    QCOMPARE(QDir(folder.filePath("outputs")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    // Had the tool replaced the link's target instead of refusing it, which needs the rights to do
    // so, /dev/null would no longer be a character device.
    struct stat status {};
    QCOMPARE(::stat("/dev/null", &status), 0);
    QVERIFY(S_ISCHR(status.st_mode));
}

// A Latin-1 name on a UTF-8 system reaches the system byte for byte, read
// and written.
void CommandLineAlignerTest::namesThatAreNotUtf8Open()
{
    REQUIRE_SAMPLE_PHOTO(!mainPath.isEmpty());
    const QByteArray base = QFile::encodeName(folder.path());
    // In UTF-8 the byte 0xE9 opens a three-byte sequence, but a t or a dot follows, so neither
    // name is valid there.
    const QByteArray viewBytes = base + "/vue-\xe9t\xe9.png";
    const QByteArray outBytes = base + "/align\xe9.png";
    QByteArray picture;
    {
        // The inner block closes the buffer before the bytes are used.
        QBuffer buffer(&picture);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(QImage(mainPath).save(&buffer, "PNG"));
    }
    // The file is created with the system call, because QFile would take the name as a QString and
    // encode it by the locale, which may change its bytes.
    const int descriptor = ::open(viewBytes.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(descriptor >= 0);
    QCOMPARE(::write(descriptor, picture.constData(), size_t(picture.size())), ssize_t(picture.size()));
    ::close(descriptor);

    // The tool's decoding of names gives their bytes back.
    QTextCodec* old = QTextCodec::codecForLocale();
    ToolStart::keepFileNameBytes();
    // The result is only stored at this point. A failing QVERIFY returns from the function at
    // once, and the changed codec would then stay in force for the tests that follow.
    const bool roundTrip = QFile::encodeName(QFile::decodeName(viewBytes)) == viewBytes
                           && QFile::encodeName(QFile::decodeName(outBytes)) == outBytes;
    QTextCodec::setCodecForLocale(old);
    QVERIFY(roundTrip);

    // The names go in as bytes, since run() would have to take them as text first.
    const ToolRun result = ToolRun(program).runWithBytes({QFile::encodeName(mainPath), viewBytes, "-o", outBytes});
    TOOL_COMPARE_EXIT(result, 0);
    QVERIFY2(result.err().isEmpty(), result.err().constData());
    QVERIFY(QJsonDocument::fromJson(result.out()).object()["aligned"].toBool());
    // The output is looked up by its bytes, and both files are then removed the same way, without
    // relying on the folder's clean-up to decode their names.
    QVERIFY(::access(outBytes.constData(), F_OK) == 0);
    ::unlink(outBytes.constData());
    ::unlink(viewBytes.constData());
}

void CommandLineAlignerTest::libraryWarningsOnlyWhenVerbose_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::newRow("quiet") << false;
    QTest::newRow("--verbose") << true;
}

// A PNG whose text chunk has a wrong checksum: libpng drops the chunk with
// a warning and reads the picture. The warning shows only when asked for.
void CommandLineAlignerTest::libraryWarningsOnlyWhenVerbose()
{
    REQUIRE_SAMPLE_PHOTO(!mainPath.isEmpty());
    QFETCH(bool, verbose);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(QImage(mainPath).save(&buffer, "PNG"));
    }
    // The PNG signature takes 8 bytes. The header chunk follows with 4 for its length, 4 for its
    // type, 13 of data and 4 for its checksum, 33 in all, so the new chunk goes in right behind
    // it.
    const int signatureAndHeader = 8 + 4 + 4 + 13 + 4;
    // The length is given because the text contains a zero byte, where the constructor would
    // otherwise stop: 7 letters, the separator and 7 more letters make 15.
    const QByteArray text("Comment\0damaged", 15);
    // A chunk starts with its length in four bytes, highest first: three zeros and then 15. One
    // byte is enough for the last part only while the text stays below 256 bytes.
    QByteArray chunk("\0\0\0", 3);
    chunk += char(text.size());
    // The length counts the text alone, not the type before it or the four checksum bytes after
    // it.
    chunk += "tEXt" + text + QByteArray("\xde\xad\xbe\xef", 4);
    png.insert(signatureAndHeader, chunk);
    const QString damaged = folder.filePath("damaged.png");
    QFile file(damaged);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();

    // The damaged file serves as both images, so the pair aligns easily and the warning is the
    // only thing that differs between the rows.
    QStringList arguments{damaged, damaged};
    if (verbose)
        arguments << "--verbose";
    const ToolRun result = run(arguments);
    TOOL_COMPARE_EXIT(result, 0);
    QVERIFY(QJsonDocument::fromJson(result.out()).object()["aligned"].toBool());
    // Only the library's name is looked for, so the test doesn't depend on the wording of its
    // warning.
    if (verbose)
        QVERIFY2(result.err().contains("libpng"), result.err().constData());
    else
        QVERIFY2(result.err().isEmpty(), result.err().constData());
}

TANDREL_TEST(CommandLineAlignerTest)
#include "CommandLineAlignerTest.moc"
