/*
 * Drives a visible MainWindow through its document commands and checks the results in the window,
 * on disk, in the settings and on the clipboard. A modal dialog blocks the command that opened it,
 * so a test first queues its answers on a ModalScript, then runs the command, and afterwards
 * checks that the script was used up and met nothing unexpected. Each test row gets a new window
 * and new folders for files and settings. Saved files are read back with QImage or Exiv2, and one
 * test reads the JPEG bytes themselves, so the checks do not lean on the window's own report.
 */
#include "ImageBombs.h"
#include "PhotoFiles.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "ModalScript.h"
#include "app/InterfaceLanguage.h"
#include "app/MainWindow.h"
#include "canvas/ScribbleArea.h"
#include "dialogs/QualityDlg.h"
#include "engine/files/ImageFile.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>
#include <QUrl>
#include <QWindow>

#include <exiv2/exiv2.hpp>

#include <memory>
#include <optional>

namespace {

const QString jpegFilter = QStringLiteral("JPEG (*.jpg *.jpeg)");
const QString pngFilter = QStringLiteral("PNG (*.png)");
const QString tiffFilter = QStringLiteral("TIFF(*.tif *.tiff)");

// An unreadable file and an empty one both give an empty array, so a caller that needs real
// content has to check for it.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Succeeds only when every byte was taken. An empty array writes 0 bytes and counts as success,
// which the zero-byte fixtures rely on.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Encodes in memory with quality 90, so that the bytes can be cut or damaged before they reach a
// file.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// Read straight with the metadata library, independent of the program's code.
QString exifTag(const QString& path, const char* key)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto found = exif.findKey(Exiv2::ExifKey(key));
        // A missing tag gives a null string, which differs from the marker returned when the file
        // cannot be parsed at all. A failed comparison thus shows which of the two happened.
        return found == exif.end() ? QString() : QString::fromStdString(found->toString());
    } catch (const std::exception&) {
        return QStringLiteral("<unreadable>");
    }
}

// False also covers a file that Exiv2 cannot open. A test that wants to prove the absence of Exif
// in a good file has to check by other means that the file was written.
bool hasExif(const QString& path)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        return !image->exifData().empty();
    } catch (const std::exception&) {
        return false;
    }
}

// A JPEG carrying an artist and a capture date in its Exif block.
void writeJpegWithExif(const QString& path)
{
    QVERIFY(TestSupport::noiseImage(64, 48, 5).save(path, "JPG", 90));
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    image->exifData()["Exif.Image.Artist"] = "Halvik tester";
    image->exifData()["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:20:30";
    image->writeMetadata();
    // The tag is read back at once, so a later test that misses it can blame the program and not
    // the fixture.
    QCOMPARE(exifTag(path, "Exif.Image.Artist"), QString("Halvik tester"));
}

// The window shows this folder as its file path while no file is current. The result is an empty
// string where the system names no pictures folder.
QString picturesFolder()
{
    return QStandardPaths::standardLocations(QStandardPaths::PicturesLocation).value(0);
}

} // namespace

// Opening, saving, closing, the clipboard and drops, driven through the
// window's commands with the modal dialogs answered by a script.
class DocumentTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    // Kept apart from the document folder, so that a test can list that folder and find nothing
    // but its own files.
    std::unique_ptr<QTemporaryDir> settingsDir;
    // Declared last and therefore destroyed first, while the folders it works with still exist.
    std::unique_ptr<MainWindow> window;

    QString path(const QString& name) const { return dir->filePath(name); }

    // The first entry (DC) of a JPEG file's first quantization table; -1 without one.
    static int firstLuminanceQuantizer(const QString& file)
    {
        QFile jpeg(file);
        if (!jpeg.open(QIODevice::ReadOnly))
            return -1;
        const QByteArray bytes = jpeg.readAll();
        // The scan starts behind the two-byte start marker. For a segment found at i, the upper
        // half of byte i + 4 is the precision, where 0 means 8-bit entries, and byte i + 5 is the
        // first entry. The loop bound keeps i + 5 inside the file.
        for (int i = 2; i + 5 < bytes.size(); ++i) {
            // DQT segment: FF DB, length (2 bytes), precision and table id, 64 entries.
            if (uchar(bytes[i]) == 0xff && uchar(bytes[i + 1]) == 0xdb)
                return (uchar(bytes[i + 4]) >> 4) == 0 ? uchar(bytes[i + 5]) : -1;
        }
        return -1;
    }

    // libjpeg's scaling of the standard luminance table's DC entry (16) for a quality.
    static int libjpegLuminanceDc(int quality)
    {
        // Quality 65 gives a scale of 200 - 130 = 70 and (16 * 70 + 50) / 100 = 11; quality 80
        // gives a scale of 40 and the entry 6. Below 50 the scale is a quotient, 200 for quality
        // 25, so the quality must not be 0.
        const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
        return qBound(1, (16 * scale + 50) / 100, 255);
    }
    ScribbleArea* canvas() const { return window->findChild<ScribbleArea*>(); }
    // Null while no document is open. The tests use this to tell an open document from a closed
    // one.
    QImage* working() const { return canvas()->workingImage(); }
    QualityDlg* qualityDlg() const { return window->findChild<QualityDlg*>(); }

    // Finds a menu entry by its exact visible text, which ties the callers to the built-in Chinese
    // texts. Gives null when no action matches.
    QAction* action(const QString& text) const
    {
        for (QAction* candidate : window->findChildren<QAction*>()) {
            if (candidate->text() == text)
                return candidate;
        }
        return nullptr;
    }

    // Calls a slot by its name through the meta-object, which works for slots that are not public
    // too. The direct connection means that the command, with any dialogs it shows, has ended when
    // this returns.
    void invoke(const char* slot)
    {
        QVERIFY(QMetaObject::invokeMethod(window.get(), slot, Qt::DirectConnection));
    }

    // The result is false both when the user cancels and when the call itself fails; the second
    // case leaves a warning in the log.
    bool saveAs()
    {
        bool saved = false;
        if (!QMetaObject::invokeMethod(window.get(), "saveAs", Qt::DirectConnection, Q_RETURN_ARG(bool, saved)))
            qWarning("saveAs could not be invoked");
        return saved;
    }

    // The size can be chosen so that a test with several files can tell from the width alone which
    // one is open.
    QString samplePng(const QString& name = QStringLiteral("sample.png"), int width = 64, int height = 48)
    {
        const QString file = path(name);
        if (!TestSupport::noiseImage(width, height, 11).save(file))
            qWarning("fixture not written");
        return file;
    }

    // The unexpected dialogs are checked first because their text explains most about a failure.
    // After that, every queued answer must have been used.
    static void verifyScriptDone(const ModalScript& script)
    {
        QVERIFY2(script.unexpected.isEmpty(), qPrintable(script.unexpected.join("; ")));
        QVERIFY(script.finished());
    }

    // A file refused says why below the message.
    static void verifyOnlyMessage(const ModalScript& script, QMessageBox::Icon icon, const QString& text,
                                  bool withReason = true)
    {
        // Exactly one box is allowed, so a command that reports the same problem twice fails here.
        QCOMPARE(int(script.messages.size()), 1);
        const ModalScript::Message& message = script.messages.front();
        QCOMPARE(message.icon, icon);
        QCOMPARE(message.title, QString());
        QCOMPARE(message.text, text);
        QCOMPARE(message.buttons.size(), 1);
        if (withReason)
            QVERIFY2(!message.informative.isEmpty(), "the box gives no reason");
    }

    // The four signs of an empty window: no working image, the pictures folder as file path, no
    // unsaved changes, and a disabled save command. They have to change together.
    void verifyNoDocument()
    {
        QVERIFY(!working());
        QCOMPARE(window->windowFilePath(), picturesFolder());
        QVERIFY(!window->isWindowModified());
        QVERIFY(!action(QStringLiteral("另存为..."))->isEnabled());
    }

private slots:
    // With native dialogs the file dialog would belong to the desktop, where a script working on
    // Qt widgets could not answer it.
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        settingsDir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid() && settingsDir->isValid());
        // Both formats and both scopes are redirected, so no fallback leads QSettings back to the
        // settings of the user or the system.
        for (auto scope : {QSettings::UserScope, QSettings::SystemScope}) {
            QSettings::setPath(QSettings::NativeFormat, scope, settingsDir->path());
            QSettings::setPath(QSettings::IniFormat, scope, settingsDir->path());
        }
        // Stops the test before a window exists if the redirection did not take effect, as the
        // window writes settings of its own.
        QVERIFY(QSettings().fileName().startsWith(settingsDir->path()));
        window = std::make_unique<MainWindow>();
        // The unique_ptr owns the window. If closing also deleted it, cleanup() would delete it a
        // second time.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        // The native window comes into being here; before that windowHandle() is null, and the
        // title checks need it.
        window->show();
    }

    void cleanup() { window.reset(); }

    void openMakesTheCanonicalPathCurrent()
    {
        const QString file = samplePng();
        // Opening through a symbolic link shows the difference between the path given and the
        // canonical one: the window must name sample.png, not link.png.
        QVERIFY(QFile::link(file, path("link.png")));
        window->openFile(path("link.png"));
        QVERIFY(working());
        QCOMPARE(working()->size(), QSize(64, 48));
        QCOMPARE(window->windowFilePath(), QFileInfo(file).canonicalFilePath());
        QVERIFY(!window->isWindowModified());
        QCOMPARE(window->statusBar()->currentMessage(), QString("文件加载"));
        QVERIFY(action(QStringLiteral("另存为..."))->isEnabled());

        // The title follows the file and shows unsaved changes.
        QCOMPARE(window->windowHandle()->title(), QString("sample.png"));
        window->setWindowModified(true);
        QCOMPARE(window->windowHandle()->title(), QString("sample.png*"));
        // A successful save under another name makes that file the current one and clears the
        // unsaved changes, and the title shows both.
        QVERIFY(window->saveFile(path("saved.png"), 80));
        QCOMPARE(window->windowHandle()->title(), QString("saved.png"));
        QCOMPARE(window->statusBar()->currentMessage(), QString("文件己保存"));
    }

    void openCommandStartsInTheCurrentFolder()
    {
        window->openFile(samplePng("first.png", 20, 10));
        const QString second = samplePng("second.png", 30, 10);
        {
            ModalScript script;
            script.answerFileDialog(second);
            invoke("open");
            verifyScriptDone(script);
            QCOMPARE(script.caption, QString("打开图像"));
            QCOMPARE(script.offeredFilters, QStringList{ImageFile::readablePatterns()});
            // The temporary folder may itself be reached through a link, so its canonical path is
            // the one to compare.
            QCOMPARE(script.startFolder, QFileInfo(dir->path()).canonicalFilePath());
        }
        QCOMPARE(working()->width(), 30);

        // Cancelling the dialog keeps the document.
        ModalScript script;
        // A null string stands for a cancelled file dialog throughout these tests.
        script.answerFileDialog(QString());
        invoke("open");
        verifyScriptDone(script);
        QCOMPARE(working()->width(), 30);
    }

    void unreadableFileShowsCriticalBoxAndLeavesNoDocument()
    {
        // A document is opened first, so the final check proves that a failed open closes the old
        // one and does not merely find an empty window.
        window->openFile(samplePng());
        QVERIFY(writeAll(path("text.jpg"), "plain text, not a picture"));
        ModalScript script;
        script.answerMessage();
        window->openFile(path("text.jpg"));
        verifyScriptDone(script);
        verifyOnlyMessage(script, QMessageBox::Critical, QString("无法读取文件 %1。").arg(path("text.jpg")));
        QCOMPARE(script.messages.front().informative, ImageFile::readProblem(path("text.jpg")) + "。");
        verifyNoDocument();
    }

    void badInputNeverCrashes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("expectation");
        // The values travel through an int column and are compared as plain numbers in the test: 0
        // must fail, 1 must open, 2 may do either. Reordering the names would change what the test
        // demands.
        enum { MustFail, MustOpen, Either };
        const QImage picture = TestSupport::noiseImage(96, 64, 21);
        const QByteArray jpeg = encoded(picture, "JPG");
        const QByteArray png = encoded(picture, "PNG");
        const QByteArray tiff = encoded(picture, "TIFF");
        // Flips bits in every seventh byte of the middle third and leaves the header and the end
        // alone. With 300 bytes that touches 100, 107 and so on up to 198, 15 bytes in all.
        auto corrupt = [](QByteArray bytes) {
            for (int i = bytes.size() / 3; i < 2 * bytes.size() / 3; i += 7)
                bytes[i] = char(bytes[i] ^ 0x5a);
            return bytes;
        };
        QTest::newRow("zero-byte jpeg") << "empty.jpg" << QByteArray() << int(MustFail);
        QTest::newRow("zero-byte tiff") << "empty.tif" << QByteArray() << int(MustFail);
        QTest::newRow("text as png") << "text.png" << QByteArray("hello, world\n") << int(MustFail);
        // The explicit length of 15 keeps the text behind the zero byte; without it the array
        // would end after three characters.
        QTest::newRow("text as tiff") << "text.tiff" << QByteArray("II*\0 not really", 15) << int(MustFail);
        QTest::newRow("png signature only") << "sig.png" << png.left(8) << int(MustFail);
        QTest::newRow("tiff header only") << "head.tif" << tiff.left(8) << int(MustFail);
        // How much of a damaged file still counts as a picture is up to the decoder, so from here
        // on some rows accept both a picture and a refusal.
        QTest::newRow("jpeg header only") << "head.jpg" << jpeg.left(120) << int(Either);
        QTest::newRow("truncated jpeg") << "half.jpg" << jpeg.left(jpeg.size() / 2) << int(Either);
        QTest::newRow("corrupt jpeg") << "bad.jpg" << corrupt(jpeg) << int(Either);
        QTest::newRow("truncated png") << "half.png" << png.left(png.size() / 2) << int(Either);
        QTest::newRow("corrupt png") << "bad.png" << corrupt(png) << int(Either);
        QTest::newRow("truncated tiff") << "half.tif" << tiff.left(tiff.size() / 2) << int(Either);
        QTest::newRow("corrupt tiff") << "bad.tif" << corrupt(tiff) << int(Either);
        // Refused from the size they claim, before any pixel memory is taken.
        QTest::newRow("jpeg claiming 65000 x 65000") << "bomb.jpg" << ImageBombs::jpeg(QSize(65000, 65000))
                                                     << int(MustFail);
        QTest::newRow("png claiming 20000 x 20000") << "bomb.png" << ImageBombs::png(QSize(20000, 20000))
                                                    << int(MustFail);
        QTest::newRow("tiff claiming 100000 x 100000") << "bomb.tif" << ImageBombs::tiff(QSize(100000, 100000))
                                                       << int(MustFail);
        QTest::newRow("png too short for 15000 x 15000") << "short.png" << ImageBombs::png(QSize(15000, 15000))
                                                         << int(MustFail);
    }

    void badInputNeverCrashes()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, expectation);
        QVERIFY(writeAll(path(name), bytes));
        ModalScript script;
        // The answer is optional because some rows open without any box. For the same reason only
        // the unexpected dialogs are checked below, not whether the script was used up.
        script.answerMessage().mayStayUnanswered();
        window->openFile(path(name));
        QVERIFY2(script.unexpected.isEmpty(), qPrintable(script.unexpected.join("; ")));
        // No message means that the file opened. Even a picture decoded in part must then have its
        // full 96 x 64 pixels in one of the two 32-bit formats.
        if (script.messages.empty()) {
            QVERIFY2(expectation != 0, "an unreadable file opened");
            QVERIFY(working());
            QCOMPARE(working()->size(), QSize(96, 64));
            QVERIFY(working()->format() == QImage::Format_RGB32 || working()->format() == QImage::Format_ARGB32);
        } else {
            QVERIFY2(expectation != 1, "a readable file was refused");
            verifyOnlyMessage(script, QMessageBox::Critical, QString("无法读取文件 %1。").arg(path(name)));
            verifyNoDocument();
        }
    }

    void damagedExifStillOpensAndSaves()
    {
        writeJpegWithExif(path("exif.jpg"));
        QByteArray bytes = readAll(path("exif.jpg"));
        // The Exif data starts with six identifying bytes, and the TIFF header follows them. If
        // they are not found, indexOf gives -1 and the sum is 5, which the next check rejects.
        const int tiffHeader = bytes.indexOf(QByteArray("Exif\0\0", 6)) + 6;
        QVERIFY(tiffHeader > 6);
        // Wreck the first directory: absurd entry count and garbage entries.
        for (int i = tiffHeader + 8; i < tiffHeader + 48; ++i)
            bytes[i] = char(0xff);
        QVERIFY(writeAll(path("damaged.jpg"), bytes));

        // No answer is queued, so any box about the broken metadata, on opening or on either save,
        // would fail the test.
        ModalScript script;
        window->openFile(path("damaged.jpg"));
        QVERIFY(working());
        QVERIFY(window->saveFile(path("out.jpg"), 80));
        QVERIFY(window->saveFile(path("out.tif"), 80));
        verifyScriptDone(script);
        QVERIFY(script.messages.empty());
        QVERIFY(!QImage(path("out.jpg")).isNull());
        QVERIFY(!QImage(path("out.tif")).isNull());
    }

    void maybeSaveAnswers_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("saveAsName");
        QTest::addColumn<bool>("closed");
        // Agreeing to save and then cancelling the file dialog must count as cancelling the close,
        // or the changes would be lost.
        QTest::newRow("yes, save as cancelled") << "是" << "" << false;
        QTest::newRow("yes, saved as png") << "是" << "kept.png" << true;
        QTest::newRow("no discards") << "否" << "" << true;
        QTest::newRow("cancel") << "取消" << "" << false;
        QTest::newRow("escape") << "Escape" << "" << false;
    }

    void maybeSaveAnswers()
    {
        QFETCH(QString, answer);
        QFETCH(QString, saveAsName);
        QFETCH(bool, closed);
        const QString file = samplePng();
        window->openFile(file);
        window->setWindowModified(true);

        ModalScript script;
        if (answer == "Escape")
            script.escapeMessage();
        else
            script.answerMessage(answer);
        // Only a yes leads on to the file dialog. An empty name has to become a null string here,
        // because path() would turn it into the folder itself.
        if (answer == "是")
            script.answerFileDialog(saveAsName.isEmpty() ? QString() : path(saveAsName), pngFilter);
        invoke("closeImage");
        verifyScriptDone(script);

        if (answer != "Escape") {
            const ModalScript::Message& prompt = script.messages.front();
            QCOMPARE(prompt.icon, QMessageBox::Question);
            QCOMPARE(prompt.title, QString());
            QCOMPARE(prompt.text, QString("该图像已被修改。\n你要保存更改吗?"));
            QCOMPARE(prompt.buttons, QStringList({"是", "否", "取消"}));
            QCOMPARE(prompt.defaultButton, QString("是"));
        }
        if (closed) {
            verifyNoDocument();
        } else {
            QVERIFY(working());
            QVERIFY(window->isWindowModified());
            QCOMPARE(window->windowFilePath(), QFileInfo(file).canonicalFilePath());
        }
        // The file may exist only in the row that names it; every other answer must leave nothing
        // on disk.
        QCOMPARE(QFile::exists(path("kept.png")), saveAsName == "kept.png");
    }

    void jpegQualityFlow()
    {
        window->openFile(samplePng());
        window->setWindowModified(true);

        // First run: 80 is offered; Cancel writes nothing and keeps the changes.
        int offered = 0;
        {
            ModalScript script;
            script.answerFileDialog(path("out.jpg"), jpegFilter)
                .answerDialog("QualityDlg", false,
                              [&offered](QDialog* dialog) { offered = dialog->findChild<QSlider*>()->value(); });
            QVERIFY(!saveAs());
            verifyScriptDone(script);
        }
        QCOMPARE(offered, 80);
        QVERIFY(!QFile::exists(path("out.jpg")));
        QVERIFY(window->isWindowModified());

        // OK writes the file with the chosen quality and remembers it.
        {
            ModalScript script;
            // The callback moves the slider before the dialog is accepted, so the chosen value is
            // 65 and not the one offered.
            script.answerFileDialog(path("out.jpg"), jpegFilter)
                .answerDialog("QualityDlg", true, [](QDialog* dialog) { dialog->findChild<QSlider*>()->setValue(65); });
            QVERIFY(saveAs());
            verifyScriptDone(script);
        }
        QVERIFY2(!QImage(path("out.jpg")).isNull(), qPrintable(window->windowFilePath()));
        // The accepted quality reached the encoder: the file's quantizer is
        // the one libjpeg derives from 65, not from the 80 offered first.
        QCOMPARE(firstLuminanceQuantizer(path("out.jpg")), libjpegLuminanceDc(65));
        // Guards the check above: if both qualities led to the same entry, 11 and 6 here, it could
        // not tell them apart.
        QVERIFY(libjpegLuminanceDc(65) != libjpegLuminanceDc(80));
        QVERIFY(!window->isWindowModified());
        QCOMPARE(window->windowFilePath(), QFileInfo(path("out.jpg")).canonicalFilePath());
        // The accepted quality is held by the window until the settings are written, so the test
        // asks for that before it reads them.
        window->writeSettings();
        QCOMPARE(QSettings().value("Settings/DefaultQuality").toInt(), 65);

        // The next JPEG save offers the accepted value again; a PNG asks nothing.
        {
            ModalScript script;
            script.answerFileDialog(path("again.jpg"), jpegFilter)
                .answerDialog("QualityDlg", false,
                              [&offered](QDialog* dialog) { offered = dialog->findChild<QSlider*>()->value(); });
            QVERIFY(!saveAs());
            verifyScriptDone(script);
            QCOMPARE(offered, 65);
        }
        {
            ModalScript script;
            // Only the file dialog is answered. A quality dialog for a PNG would count as
            // unexpected.
            script.answerFileDialog(path("out.png"), pngFilter);
            QVERIFY(saveAs());
            verifyScriptDone(script);
            QCOMPARE(QImageReader(path("out.png")).format(), QByteArray("png"));
        }
        // The format follows the name, not the filter.
        {
            ModalScript script;
            // The JPEG filter still brings up the quality dialog, which the script must therefore
            // answer, although the .png name makes the result a PNG.
            script.answerFileDialog(path("named.png"), jpegFilter).answerDialog("QualityDlg", true);
            QVERIFY(saveAs());
            verifyScriptDone(script);
            QCOMPARE(QImageReader(path("named.png")).format(), QByteArray("png"));
        }
    }

    void exifSurvivesOpenAndSaveAsJpeg()
    {
        writeJpegWithExif(path("exif.jpg"));
        window->openFile(path("exif.jpg"));
        QVERIFY(working());
        {
            ModalScript script;
            script.answerFileDialog(path("copy.jpg"), jpegFilter).answerDialog("QualityDlg", true);
            QVERIFY(saveAs());
            verifyScriptDone(script);
            QCOMPARE(script.caption, QString("另存为"));
            // The preselected filter comes from the suffix of the open file; a pasted picture,
            // which has none, gets another one.
            QCOMPARE(script.preselectedFilter, jpegFilter);
        }
        QCOMPARE(exifTag(path("copy.jpg"), "Exif.Image.Artist"), QString("Halvik tester"));
        QCOMPARE(exifTag(path("copy.jpg"), "Exif.Photo.DateTimeOriginal"), QString("2024:05:01 10:20:30"));

        // BMP takes no Exif: written without it, and nothing is shown.
        ModalScript script;
        QVERIFY(window->saveFile(path("copy.bmp"), 80));
        verifyScriptDone(script);
        QVERIFY(script.messages.empty());
        // The picture is loaded as well, because hasExif() alone would also be false for a file
        // that was not written properly.
        QVERIFY(!QImage(path("copy.bmp")).isNull());
        QVERIFY(!hasExif(path("copy.bmp")));

        // The Exif block belongs to the document: closing drops it.
        window->setWindowModified(false);
        // The document was marked as unmodified just before, so that closing asks nothing; no
        // answer is queued for a question.
        invoke("closeImage");
        QApplication::clipboard()->setImage(TestSupport::noiseImage(20, 10, 3));
        invoke("openFromClipboard");
        // Saving as JPEG matters here: the format can carry Exif, so its absence shows that the
        // block of the closed file was forgotten.
        QVERIFY(window->saveFile(path("pasted.jpg"), 80));
        QVERIFY(!hasExif(path("pasted.jpg")));
    }

    // A phone's HEIC or AVIF photo opens, and its Exif block goes into the
    // saved JPEG.
    void phonePhotoOpensAndKeepsItsExif_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("HEIC") << "heic";
        QTest::newRow("AVIF") << "avif";
    }

    void phonePhotoOpensAndKeepsItsExif()
    {
        QFETCH(QString, suffix);
        QString problem;
        // An empty result means that the fixture could not be made, and the problem string then
        // says why.
        const QByteArray bytes =
            PhotoFiles::phoneFile(TestSupport::noiseImage(96, 64, 4), suffix, PhotoFiles::phoneExif(), &problem);
        QVERIFY2(!bytes.isEmpty(), qPrintable(problem));
        QVERIFY(writeAll(path("phone." + suffix), bytes));
        ModalScript script;
        window->openFile(path("phone." + suffix));
        verifyScriptDone(script);
        QVERIFY(working());
        // avifenc turns the Exif orientation into the container's own turn.
        QCOMPARE(working()->size(), suffix == "avif" ? QSize(64, 96) : QSize(96, 64));
        // Saved as a JPEG, so the tags have to pass from one container format to another.
        QVERIFY(window->saveFile(path("saved.jpg"), 90));
        QCOMPARE(exifTag(path("saved.jpg"), "Exif.Image.Model"), QString("Tandrel Phone"));
        QCOMPARE(exifTag(path("saved.jpg"), "Exif.Photo.DateTimeOriginal"), QString("2024:05:01 10:20:30"));
    }

    // The reason under a refusal is a sentence in the interface's language:
    // the built-in Chinese, or English with no Chinese left.
    void refusalsSpeakTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("locale"); // empty: the built-in texts
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        const QString cannotRead = QString::fromUtf8("无法读取文件 %1。");
        QTest::newRow("folder named y.jpg") << QString() << "y.jpg" << cannotRead << QString::fromUtf8("它是一个文件夹。");
        QTest::newRow("missing file") << QString() << "missing.jpg" << cannotRead
                                      << QString::fromUtf8("没有这个文件或文件夹。");
        QTest::newRow("not a picture") << QString() << "text.jpg" << cannotRead
                                       << QString::fromUtf8("它不是图像文件，或者是本程序不认识的格式。");
        const QString cannotReadEnglish = QStringLiteral("Cannot read the file %1.");
        QTest::newRow("English: folder named y.jpg") << "en" << "y.jpg" << cannotReadEnglish << "It is a folder.";
        QTest::newRow("English: missing file") << "en" << "missing.jpg" << cannotReadEnglish
                                               << "There is no such file or folder.";
        QTest::newRow("English: not a picture")
            << "en" << "text.jpg" << cannotReadEnglish
            << "It is not a picture, or of a format the program does not know.";
    }

    void refusalsSpeakTheInterfaceLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        // Holds the language only in the rows that name one, and stays alive until the end of the
        // test because the messages are made in between.
        std::optional<InterfaceLanguage> language;
        if (!locale.isEmpty())
            language.emplace(locale);
        // Folder and text file are created for every row, and only missing.jpg never is, so each
        // row finds the obstacle its name tells of.
        QVERIFY(QDir(dir->path()).mkdir("y.jpg"));
        QVERIFY(writeAll(path("text.jpg"), "plain text, not a picture"));
        ModalScript script;
        script.answerMessage();
        window->openFile(path(name));
        verifyScriptDone(script);
        verifyOnlyMessage(script, QMessageBox::Critical, text.arg(path(name)));
        // The whole sentence is compared, so a reason left untranslated or put together from two
        // languages fails.
        QCOMPARE(script.messages.front().informative, reason);
    }

    void paletteDocumentSavesAsPalette()
    {
        QImage palette(12, 6, QImage::Format_Indexed8);
        palette.setColorTable({qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(10, 10, 200)});
        // For an indexed picture setPixel takes a table index. Pairs of columns share one and each
        // row shifts it: at x = 5, y = 1 it is (2 + 1) % 3 = 0.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x)
                palette.setPixel(x, y, uint((x / 2 + y) % 3));
        QVERIFY(palette.save(path("palette.png")));

        window->openFile(path("palette.png"));
        QVERIFY(working());
        // Editing happens in 32-bit colour, so the document has to remember apart from the working
        // image that it came from a palette file.
        QCOMPARE(working()->format(), QImage::Format_RGB32);
        QVERIFY(window->saveFile(path("saved.png"), 80));
        const QImage saved(path("saved.png"));
        QCOMPARE(saved.format(), QImage::Format_Indexed8);
        // Both sides are compared as 32-bit colour, so a saved table in another order is accepted
        // as long as every pixel keeps its colour.
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), palette.convertToFormat(QImage::Format_RGB32));

        // A picture opened afterwards is not turned into a palette image.
        window->openFile(samplePng());
        QVERIFY(window->saveFile(path("plain.png"), 80));
        QVERIFY(QImage(path("plain.png")).format() != QImage::Format_Indexed8);
    }

    void otherDepthsOpenAs32Bit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("storedFormat");
        QTest::newRow("greyscale jpeg") << "grey.jpg" << int(QImage::Format_Grayscale8);
        QTest::newRow("16-bit png") << "deep.png" << int(QImage::Format_RGBX64);
        QTest::newRow("16-bit grey png") << "deepgrey.png" << int(QImage::Format_Grayscale16);
    }

    void otherDepthsOpenAs32Bit()
    {
        QFETCH(QString, name);
        QFETCH(int, storedFormat);
        QVERIFY(TestSupport::noiseImage(30, 20, 4).convertToFormat(QImage::Format(storedFormat)).save(path(name)));
        // Makes sure that the file really holds the depth meant; a plugin that stored 8 bits would
        // leave nothing to test.
        QCOMPARE(int(QImage(path(name)).format()), storedFormat);
        window->openFile(path(name));
        QVERIFY(working());
        QCOMPARE(working()->format(), QImage::Format_RGB32);
        QCOMPARE(working()->size(), QSize(30, 20));

        // And it can be edited: a marker click takes the view's pixel, undo gives it back.
        const QImage opened = *working();
        QImage view = TestSupport::filledImage(30, 20, Qt::white);
        canvas()->setView(&view, QPolygon(QRect(0, 0, 30, 20)));
        // The click needs widget coordinates. The checks convert this spot back instead of using
        // (15, 10), so rounding between the two systems does no harm.
        const QPoint spot = canvas()->imageToWidget(QPoint(15, 10));
        QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, spot);
        QCOMPARE(working()->pixel(canvas()->widgetToImage(spot)), qRgb(255, 255, 255));
        // One click must make exactly one undo step, so that a single undo restores the whole
        // picture.
        QCOMPARE(canvas()->undo()->count(), 1);
        canvas()->undo()->undo();
        QCOMPARE(*working(), opened);
        // The edit is put back before saving, so that the file can show it.
        canvas()->undo()->redo();
        QVERIFY(window->saveFile(path("edited.png"), 80));
        QCOMPARE(QImage(path("edited.png")).pixel(canvas()->widgetToImage(spot)), qRgb(255, 255, 255));
        // The view is a local variable handed over by its address, so the canvas has to let go of
        // it before the function ends.
        canvas()->setView(nullptr, QPolygon());
    }

    void clipboardPasteOfAnyFormat()
    {
        // A 24-bit picture, unlike the 32-bit working format, shows that pasting converts it.
        QApplication::clipboard()->setImage(
            TestSupport::noiseImage(40, 30, 8).convertToFormat(QImage::Format_RGB888));
        invoke("openFromClipboard");
        QVERIFY(working());
        QCOMPARE(working()->format(), QImage::Format_RGB32);
        // A pasted picture belongs to no file, so the path is the same as in an empty window, and
        // it does not count as changed.
        QCOMPARE(window->windowFilePath(), picturesFolder());
        QVERIFY(!window->isWindowModified());

        // No suffix to go by: TIFF is preselected.
        ModalScript script;
        script.answerFileDialog(QString());
        QVERIFY(!saveAs());
        verifyScriptDone(script);
        QCOMPARE(script.preselectedFilter, tiffFilter);
        // The order is part of the check, as the user sees the filters in this sequence.
        QCOMPARE(script.offeredFilters, QStringList({jpegFilter, "BMP (*.bmp)", pngFilter, tiffFilter}));
    }

    void pastingTextShowsTheClipboardMessage()
    {
        // The open document is there to be lost: a failed paste leaves an empty window, just like
        // a failed open.
        window->openFile(samplePng());
        QApplication::clipboard()->setText(QStringLiteral("just words"));
        ModalScript script;
        script.answerMessage();
        invoke("openFromClipboard");
        verifyScriptDone(script);
        // This message comes without a reason below it, unlike the one for a refused file.
        verifyOnlyMessage(script, QMessageBox::Critical, QString("无法从剪贴板中读取图像。"), false);
        verifyNoDocument();
    }

    void copyPutsTheWorkingImageOnTheClipboard()
    {
        // Starts from an empty clipboard, so the next check shows that copying without a document
        // puts no picture there.
        QApplication::clipboard()->clear();
        invoke("copyToClipboard");
        QVERIFY(QApplication::clipboard()->image().isNull());
        window->openFile(samplePng());
        invoke("copyToClipboard");
        // The clipboard may give the picture back in another format, so it is converted before the
        // pixels are compared.
        QCOMPARE(QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32), *working());
    }

    void saveFailureKeepsTheDocument_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("missing folder") << "no/such/folder/out.png";
        QTest::newRow("parent is a file") << "plain-file/out.png";
        // The proc file system of Linux takes no new files, not even from root, so this row fails
        // whoever runs the test.
        QTest::newRow("read-only place") << "/proc/tandrel-out.png";
        QTest::newRow("no writer for suffix") << "out.xyz";
    }

    void saveFailureKeepsTheDocument()
    {
        QFETCH(QString, target);
        // Serves as the parent in the row where a path leads through a file as if it were a
        // folder.
        QVERIFY(writeAll(path("plain-file"), "x"));
        const QString file = samplePng();
        window->openFile(file);
        window->setWindowModified(true);
        // The /proc target is absolute and used as it is; the others are placed inside the test's
        // folder.
        const QString full = QDir::isAbsolutePath(target) ? target : path(target);

        ModalScript script;
        script.answerMessage();
        QVERIFY(!window->saveFile(full, 80));
        verifyScriptDone(script);
        verifyOnlyMessage(script, QMessageBox::Warning, QString("无法写入文件 %1。").arg(full));
        // After a failed save the changes must still count as unsaved and the old file must stay
        // current, or the user could close the window and lose work.
        QVERIFY(window->isWindowModified());
        QCOMPARE(window->windowFilePath(), QFileInfo(file).canonicalFilePath());
        QVERIFY(!QFile::exists(full));
    }

    void failedSaveOverAnExistingFileLeavesItIntact()
    {
        const QByteArray old = readAll(samplePng("old.jpg"));
        QVERIFY(!old.isEmpty());
        // Wider than the JPEG encoder takes: it fails once writing has begun.
        window->installImage(new QImage(TestSupport::filledImage(70000, 2, Qt::darkGray)));
        window->setWindowModified(true);

        ModalScript script;
        script.answerMessage();
        // JPEG stores the width in 16 bits, at most 65535, so a picture 70000 pixels wide cannot
        // be written.
        QVERIFY(!window->saveFile(path("old.jpg"), 80));
        verifyScriptDone(script);
        verifyOnlyMessage(script, QMessageBox::Warning, QString("无法写入文件 %1。").arg(path("old.jpg")));
        // The old file must be the same byte for byte, which rules out writing straight over it.
        QCOMPARE(readAll(path("old.jpg")), old);
        // Hidden files are listed as well, so a temporary file left behind by the failed save
        // would be found.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.jpg"});
        QVERIFY(window->isWindowModified());
    }

    void dropOpensOnlyTheFirstLocalFile()
    {
        const QString first = samplePng("first.png", 20, 10);
        const QString second = samplePng("second.png", 30, 10);
        const QString third = samplePng("third.png", 40, 10);

        QMimeData data;
        // The three pictures differ in width, 20, 30 and 40, so the width of the working image
        // tells which one was opened.
        data.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second), QUrl::fromLocalFile(third)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Events are sent directly and handled before the call returns, so no real drag and no
        // waiting is needed.
        QApplication::sendEvent(window.get(), &enter);
        QVERIFY(enter.isAccepted());

        // An empty script: dropping several files must not bring up a dialog about the ones left
        // out.
        ModalScript script;
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
        verifyScriptDone(script);
        QVERIFY(working());
        QCOMPARE(working()->width(), 20);
        QCOMPARE(window->windowFilePath(), QFileInfo(first).canonicalFilePath());

        // A URL that is not a local file opens nothing and leaves the document.
        QMimeData remote;
        // A local file stands second on purpose. Only the first URL counts, so it must not be
        // opened in place of the remote one.
        remote.setUrls({QUrl("https://example.org/picture.png"), QUrl::fromLocalFile(second)});
        QDropEvent remoteDrop(QPointF(10, 10), Qt::CopyAction, &remote, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &remoteDrop);
        verifyScriptDone(script);
        QCOMPARE(working()->width(), 20);
    }

    void closingTheWindowAsksAndWritesSettingsFirst()
    {
        window->setAttribute(Qt::WA_DeleteOnClose, true);
        // The window will delete itself on closing, so the unique_ptr gives it up. The QPointer
        // turns null once the window is gone, which the last check uses.
        QPointer<MainWindow> guard(window.release());
        guard->openFile(samplePng());
        guard->setWindowModified(true);
        // Makes sure that the settings found later were written by the closing attempt and not
        // earlier.
        QVERIFY(!QSettings().contains("Settings/MarkerSize"));

        {
            ModalScript script;
            script.answerMessage("取消");
            // A refused close must leave the window visible and the changes unsaved, as the checks
            // after this block show.
            QVERIFY(!guard->close());
            verifyScriptDone(script);
        }
        QVERIFY(guard->isVisible());
        QVERIFY(guard->isWindowModified());
        QSettings settings;
        // The settings are expected although the close was cancelled, which shows that they are
        // written before the question is asked.
        for (const char* key : {"DefaultQuality", "MarkerSize", "AutoAdjustMarkerSize", "Locale"})
            QVERIFY2(settings.contains(QString("Settings/") + key), key);

        {
            ModalScript script;
            script.answerMessage("否");
            QVERIFY(guard->close());
            verifyScriptDone(script);
        }
        // Deleting on close is deferred until an event loop takes it up. The test runs none here,
        // so it delivers the pending deletions by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard.isNull());
    }

    void unmodifiedDocumentClosesWithoutAsking()
    {
        window->openFile(samplePng());
        // No answer is queued, so a question from any of the three steps below would be recorded
        // as unexpected.
        ModalScript script;
        // With nothing to save the result is true, the same go-ahead that a user gives by saving
        // or discarding.
        QVERIFY(window->maybeSave());
        invoke("closeImage");
        window->openFile(samplePng("other.png"));
        verifyScriptDone(script);
        QVERIFY(script.messages.empty());
    }
};

TANDREL_TEST(DocumentTest)
#include "DocumentTest.moc"
