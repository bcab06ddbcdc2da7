/*
 * Exercises the picture file layer without a window: conversion to 32-bit pixels, choice of
 * format, refusal of files that claim more than they hold, saves that leave the old file whole on
 * failure, Exif transfer and the wording of errors. Qt Test runs the private slots as tests, and a
 * slot ending in _data fills the table whose rows the slot of the same name fetches. init() puts a
 * fresh temporary folder in front of every row, so tests build their files from nothing and may
 * list the folder to find leftovers. The English translation is installed once for the whole run
 * because reasons are compared as text; tests that take it out for a moment must put it back
 * before any check can return. Helpers that change state of the whole process undo it in their
 * destructors, so their scope is kept to the save under test.
 */
#include "AsOrdinaryUser.h"
#include "ImageBombs.h"
#include "LeastBytesFiles.h"
#include "TestRegistry.h"
#include "PhotoFiles.h"
#include "TestSupport.h"

#include "engine/files/ExifBlock.h"
#include "engine/files/ImageFile.h"
#include "engine/files/ImageHeader.h"
#include "engine/files/SystemReason.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <exiv2/exiv2.hpp>

#include <cerrno>
#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <fcntl.h>

// Resources of a static library are registered by name, outside any namespace.
static void registerTranslations()
{
    // The linker drops parts of a static library that nothing refers to, and with them the code
    // that registers the resource. This reference keeps it, and must run before initTestCase()
    // loads the ":/translations" file.
    Q_INIT_RESOURCE(tandrel_translations);
}

namespace {

// The English reasons these tests expect: the translation is installed
// while they run (the built-in texts are Chinese).
const QString noSuchFile = QStringLiteral("there is no such file or folder");
// Used both for reading a folder and for saving onto one, so the two directions must keep the same
// wording.
const QString isFolder = QStringLiteral("it is a folder");
// Also the expected words for a read-only file system and for a new file in a folder that takes
// none.
const QString noPermission = QStringLiteral("permission denied");
// The same words cover a full disk, a used-up quota and EFBIG, which lets the tests use a file
// size limit in place of a really full disk.
const QString noSpace = QStringLiteral("not enough space on the disk");
// Expected when the content is not recognised at all; a file whose header is recognised but whose
// data breaks off gives damagedData instead.
const QString notAPicture = QStringLiteral("it is not a picture, or of a format the program does not know");
// Expected only after the header was accepted, when decoding itself fails.
const QString damagedData = QStringLiteral("the picture data is damaged or incomplete");

// Any Chinese character; an English phrase of two words or more.
const QRegularExpression han(QStringLiteral("\\p{Han}"));
// Both words need two letters, so a lone format name such as TIFF inside Chinese text passes, and
// so does "65000 x 65000" with its single letter, while "it is" is caught.
const QRegularExpression englishPhrase(QStringLiteral("[A-Za-z]{2,}[ ,;:]+[A-Za-z]{2,}"));

// Makes a folder refuse new files for as long as it lives: by its
// permissions, or simulated. active is false when the permissions do not
// keep this process out.
struct FolderRefusal {
    // Kept for the destructor, which has to find the same folder again to open it up.
    QString folder;
    // Decides in the destructor which of the two refusals is undone, so it must not change after
    // construction.
    bool simulated;
    // Stays true when the refusal is simulated; only the probe in the constructor clears it. A
    // test must look at it first, since with false its saves would succeed through a temporary
    // file and prove nothing.
    bool active = true;

    // Either switches the refusal on inside ImageFile, which affects the whole process, or takes
    // the write permission from the folder and then tests whether that had an effect.
    FolderRefusal(const QString& folderPath, bool simulate) : folder(folderPath), simulated(simulate)
    {
        if (simulated) {
            ImageFile::setTemporaryFilesRefusedForTesting(true);
            return;
        }
        // Creating a name needs write permission on the folder, while opening an existing file in
        // it needs only the execute bit. Leaving read and execute keeps the old picture reachable
        // and editable.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // The permissions alone prove nothing, as root passes them. NewOnly makes the open succeed
        // only if a file is really created, and the probe is removed at once so that it does not
        // show up in later folder listings.
        QFile probe(QDir(folder).filePath("probe"));
        if (probe.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            probe.remove();
            active = false;
        }
    }
    // Ends the refusal the constructor chose. Without the owner's write permission the temporary
    // folder could not be emptied afterwards.
    ~FolderRefusal()
    {
        if (simulated)
            ImageFile::setTemporaryFilesRefusedForTesting(false);
        else
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
};

// Files of this process cannot grow beyond the limit while it lives; the
// write that would pass it fails with EFBIG instead of ending the process.
struct FileSizeLimit {
    // The limits found at the start, hard limit included; the destructor sets exactly these again.
    rlimit old {};
    // The earlier disposition of SIGXFSZ, returned by signal() and put back at the end.
    void (*oldHandler)(int) = nullptr;

    // Lowers the limit for the whole process, not just for one file, so nothing else should be
    // written while the object lives.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        // By default this signal ends the process. Ignoring it makes the write return an error
        // instead, and it has to be ignored before the limit takes effect.
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old;
        // Only the soft limit is lowered. An ordinary process may raise it again up to the hard
        // limit, but could never raise a lowered hard limit.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes first and the handler second: the other way round there would be a moment in
    // which a long write could end the process.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
};

// What a path names without following a final link: 'l' link, 'p' FIFO,
// 'c' character device, 'd' folder, 'f' regular file, '-' nothing.
char kindOf(const QString& path, bool follow)
{
    // Zeroed, and read only after the call below has succeeded.
    struct stat status {};
    const QByteArray bytes = QFile::encodeName(path);
    // With follow, stat() looks through links and 'l' can never come back; a link that leads
    // nowhere then gives '-'. Without it, lstat() describes the link itself. Any failure counts as
    // nothing, a folder that may not be searched included.
    if ((follow ? ::stat(bytes.constData(), &status) : ::lstat(bytes.constData(), &status)) != 0)
        return '-';
    // Reached only without follow. It tells a kept link from a regular file that took its place.
    if (S_ISLNK(status.st_mode))
        return 'l';
    if (S_ISFIFO(status.st_mode))
        return 'p';
    if (S_ISCHR(status.st_mode))
        return 'c';
    if (S_ISDIR(status.st_mode))
        return 'd';
    // Sockets and block devices have no letter of their own and give '?'.
    return S_ISREG(status.st_mode) ? 'f' : '?';
}

// Sets the times of a file, or of a link itself, this many seconds into the past.
bool age(const QString& path, int seconds)
{
    // The age is counted from the present modification time, not from the clock, so two calls add
    // up. Both lstat() here and the flag below stay with the link itself; otherwise ageing a link
    // would change its target.
    struct stat status {};
    const QByteArray bytes = QFile::encodeName(path);
    if (::lstat(bytes.constData(), &status) != 0)
        return false;
    // The first entry is the access time, the second the modification time. Both are set from the
    // modification time, and the nanoseconds stay zero.
    timespec times[2] {};
    times[0].tv_sec = status.st_mtime - seconds;
    times[1].tv_sec = status.st_mtime - seconds;
    return ::utimensat(AT_FDCWD, bytes.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// An unreadable or missing file gives the same empty array as an empty one, so comparisons should
// expect content that is not empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly cuts an existing file to nothing first. A write of fewer bytes than given counts as
// failure, so a fixture is not silently short.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One tag comes from the main image directory and one from the photo directory, so a save that
// loses either group is noticed. There is no orientation and no preview; tests that need more tags
// add them to a copy.
Exiv2::ExifData sampleExif()
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Artist"] = "Halvik tester";
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:20:30";
    return exif;
}

// Reads through ExifBlock, so it also depends on that class's reading. A missing tag and a file
// without any Exif both give an empty string, which is how tests check that a tag is absent.
QString exifValue(const QString& path, const char* key)
{
    const Exiv2::ExifData exif = ExifBlock::read(path);
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    return found == exif.end() ? QString() : QString::fromStdString(found->toString());
}

} // namespace

// The document's file layer without a window: pixel formats, Exif, atomic save.
class ImageFileTest : public QObject {
    Q_OBJECT

private:
    // Owns the folder of the present row. Assigning a new one deletes the earlier folder with
    // everything in it.
    std::unique_ptr<QTemporaryDir> dir;

    // Takes relative names only: QTemporaryDir refuses absolute ones. Tests with rows such as
    // /dev/null check for an absolute path before they call this.
    QString path(const QString& name) const { return dir->filePath(name); }

    // Everything in the folder, hidden temporary files included.
    QStringList folderEntries() const
    {
        // Subfolders are left out, and so are FIFOs and links that lead nowhere, which Qt lists
        // only when system files are asked for. A test that creates such things must not expect
        // them here.
        return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // The application keeps only a pointer to an installed translator, so this object has to live
    // as long as it is installed.
    std::unique_ptr<QTranslator> englishTexts;

private slots:
    // The order matters: the resource must be registered before the load can find it, and the
    // texts loaded before they are installed. A failed load stops here, since nearly every
    // comparison of a reason would fail after it.
    void initTestCase()
    {
        registerTranslations();
        englishTexts = std::make_unique<QTranslator>();
        QVERIFY(englishTexts->load(QStringLiteral(":/translations/tandrel_en.qm")));
        QCoreApplication::installTranslator(englishTexts.get());
    }

    // Deletes the translator while the application object still exists; its destructor takes it
    // out of the application's list.
    void cleanupTestCase() { englishTexts.reset(); }

    void init()
    {
        // Runs before every row, not only before every test function, so a file left by one row
        // cannot satisfy the next.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    // The rule in the table: a format with an alpha channel becomes ARGB32, any other becomes
    // RGB32, and only the 8-bit palette format sets the flag. Formats travel as int and are cast
    // back in the test.
    void convertsEveryFormatTo32Bit_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("wasIndexed8");
        // The default leaves the palette flag false, so only the palette row has to name it.
        auto row = [](const char* name, QImage::Format from, QImage::Format to, bool indexed = false) {
            QTest::newRow(name) << int(from) << int(to) << indexed;
        };
        row("palette", QImage::Format_Indexed8, QImage::Format_RGB32, true);
        row("grey 8", QImage::Format_Grayscale8, QImage::Format_RGB32);
        row("grey 16", QImage::Format_Grayscale16, QImage::Format_RGB32);
        row("rgb 24", QImage::Format_RGB888, QImage::Format_RGB32);
        row("bgr 24", QImage::Format_BGR888, QImage::Format_RGB32);
        row("mono", QImage::Format_Mono, QImage::Format_RGB32);
        row("rgb 16", QImage::Format_RGB16, QImage::Format_RGB32);
        row("rgbx 64", QImage::Format_RGBX64, QImage::Format_RGB32);
        row("rgba 64", QImage::Format_RGBA64, QImage::Format_ARGB32);
        row("rgba 8888 bytes", QImage::Format_RGBA8888, QImage::Format_ARGB32);
        row("premultiplied", QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32);
        row("rgb32 unchanged", QImage::Format_RGB32, QImage::Format_RGB32);
        row("argb32 unchanged", QImage::Format_ARGB32, QImage::Format_ARGB32);
    }

    void convertsEveryFormatTo32Bit()
    {
        QFETCH(int, format);
        QFETCH(int, expected);
        QFETCH(bool, wasIndexed8);
        // Black and white survive every format, also 1-bit.
        QImage source(3, 2, QImage::Format_RGB32);
        source.fill(Qt::white);
        source.setPixel(1, 0, qRgb(0, 0, 0));
        source.setPixel(2, 1, qRgb(0, 0, 0));
        // Made from the RGB32 picture, so source still holds the expected colours whatever this
        // conversion does to the storage.
        const QImage original = source.convertToFormat(QImage::Format(format));

        // Starts at the opposite of the expected answer, so a call that never writes the flag
        // fails. In the palette row it starts false and has to become true.
        bool indexed = !wasIndexed8;
        const QImage editable = ImageFile::toEditable(original, &indexed);
        QCOMPARE(int(editable.format()), expected);
        QCOMPARE(indexed, wasIndexed8);
        QCOMPARE(editable.size(), source.size());
        // Alpha is forced to opaque on the converted side, so only colours are compared here;
        // keepsAlphaOfConvertedImages() looks at alpha itself.
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                QCOMPARE(editable.pixel(x, y) | 0xff000000u, source.pixel(x, y));

        // Views keep a palette: their rule refuses it by its format.
        const QImage view = ImageFile::toPixelFormat(original);
        // The one difference between the two conversions: toEditable() turns an 8-bit palette into
        // RGB32, toPixelFormat() leaves it. For other formats both must agree.
        QCOMPARE(int(view.format()),
                 format == QImage::Format_Indexed8 ? int(QImage::Format_Indexed8) : expected);
    }

    void keepsAlphaOfConvertedImages()
    {
        // In 16 bits per channel an alpha of 128 is stored as 128 * 257 = 32896, and must come
        // back as 128 rather than be rounded or dropped.
        QImage source(2, 1, QImage::Format_RGBA64);
        source.setPixelColor(0, 0, QColor(255, 0, 0, 128));
        source.setPixelColor(1, 0, QColor(0, 0, 255, 255));
        // The null pointer shows that a caller who does not care about the palette may leave the
        // flag out.
        const QImage editable = ImageFile::toEditable(source, nullptr);
        QCOMPARE(editable.format(), QImage::Format_ARGB32);
        QCOMPARE(qAlpha(editable.pixel(0, 0)), 128);
        QCOMPARE(qRed(editable.pixel(0, 0)), 255);
    }

    // Pairs a depth that a format can really store with the 32-bit format it must be opened as.
    // Only the row with alpha expects ARGB32.
    void loadsPicturesOfOtherDepthsAs32Bit_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("storedFormat");
        QTest::addColumn<int>("expected");
        QTest::newRow("greyscale jpeg") << "grey.jpg" << int(QImage::Format_Grayscale8) << int(QImage::Format_RGB32);
        QTest::newRow("16-bit grey png") << "grey16.png" << int(QImage::Format_Grayscale16) << int(QImage::Format_RGB32);
        QTest::newRow("16-bit colour png") << "rgb64.png" << int(QImage::Format_RGBX64) << int(QImage::Format_RGB32);
        QTest::newRow("16-bit alpha png") << "rgba64.png" << int(QImage::Format_RGBA64) << int(QImage::Format_ARGB32);
        QTest::newRow("1-bit png") << "mono.png" << int(QImage::Format_Mono) << int(QImage::Format_RGB32);
        QTest::newRow("16-bit tiff") << "rgb64.tif" << int(QImage::Format_RGBX64) << int(QImage::Format_RGB32);
    }

    void loadsPicturesOfOtherDepthsAs32Bit()
    {
        QFETCH(QString, name);
        QFETCH(int, storedFormat);
        QFETCH(int, expected);
        // The picture is stored in the depth under test, not in 32 bits, so that loading has
        // something to convert.
        const QImage stored =
            TestSupport::noiseImage(40, 30, 7).convertToFormat(QImage::Format(storedFormat));
        QVERIFY(stored.save(path(name)));
        // Make sure the file really holds the depth under test.
        QImage reread(path(name));
        // A guard for the test itself. If Qt had written or read the file as 32 bits,
        // loadEditable() would have nothing to convert and the row would pass without testing
        // anything.
        QVERIFY(!reread.isNull());
        QVERIFY2(reread.format() != QImage::Format_RGB32 && reread.format() != QImage::Format_ARGB32,
                 "the fixture did not keep its depth");

        // Starts true so that the load has to clear it, since none of these depths is an 8-bit
        // palette.
        bool wasIndexed8 = true;
        const QImage loaded = ImageFile::loadEditable(path(name), &wasIndexed8);
        QCOMPARE(int(loaded.format()), expected);
        QVERIFY(!wasIndexed8);
        QCOMPARE(loaded.size(), QSize(40, 30));
    }

    void paletteRoundTrip()
    {
        // Follows a palette picture through opening and saving: the working copy is RGB32, and
        // only the remembered flag lets forSaving() turn it back into a palette picture.
        QImage palette(16, 8, QImage::Format_Indexed8);
        palette.setColorTable({qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(10, 20, 30)});
        // The index is always 0, 1 or 2, within the table of three colours. At x = 5, y = 3 it is
        // 8 % 3 = 2, the colour (10, 20, 30).
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                palette.setPixel(x, y, uint((x + y) % 3));
        QVERIFY(palette.save(path("palette.png")));

        bool wasIndexed8 = false;
        const QImage working = ImageFile::loadEditable(path("palette.png"), &wasIndexed8);
        QVERIFY(wasIndexed8);
        QCOMPARE(working.format(), QImage::Format_RGB32);

        // The flag from loading is handed on here. It is the only trace of the palette, as the
        // working picture itself no longer shows it.
        QVERIFY(ImageFile::save(ImageFile::forSaving(working, wasIndexed8), path("again.png"), 80, {}));
        const QImage saved(path("again.png"));
        QCOMPARE(saved.format(), QImage::Format_Indexed8);
        // Colours are compared, not indices, since the rebuilt table may list the colours in
        // another order.
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), working);
    }

    // An empty file and one with content that is no picture fail at different points, but must
    // give the same null image.
    void unreadableFilesGiveNull_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("zero bytes") << QByteArray();
        QTest::newRow("text") << QByteArray("this is not a picture\n");
    }

    void unreadableFilesGiveNull()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(writeAll(path("bad.png"), bytes));
        // Even a failed load must write the flag. It starts true here, so one left untouched would
        // fail the check two lines below.
        bool wasIndexed8 = true;
        QVERIFY(ImageFile::loadEditable(path("bad.png"), &wasIndexed8).isNull());
        QVERIFY(!wasIndexed8);
        QVERIFY(ImageFile::loadEditable(path("missing.png"), &wasIndexed8).isNull());
    }

    // The result is the suffix itself in lower case, not one common name per format: JPEG gives
    // "jpeg" while jpg gives "jpg". Dots in a folder's name do not count, and a missing or unknown
    // suffix gives an empty result, on which save() refuses.
    void formatFollowsTheSuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("jpg") << "a.jpg" << QByteArray("jpg");
        QTest::newRow("JPEG capitals") << "a.JPEG" << QByteArray("jpeg");
        QTest::newRow("tif") << "a.Tif" << QByteArray("tif");
        QTest::newRow("png") << "dir.with.dots/a.png" << QByteArray("png");
        QTest::newRow("no suffix") << "picture" << QByteArray();
        QTest::newRow("unknown") << "a.xyz" << QByteArray();
    }

    void formatFollowsTheSuffix()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QCOMPARE(ImageFile::formatForSuffix(name), format);
    }

    // The format column is the name Qt's reader reports for the content, so "out.jpg" expects
    // "jpeg" and "out.TIF" expects "tiff". BMP has no place for Exif: the save must still succeed,
    // only without it.
    void savesInTheSuffixFormatWithExif_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<bool>("takesExif");
        QTest::newRow("jpeg") << "out.jpg" << QByteArray("jpeg") << false << true;
        QTest::newRow("png") << "out.png" << QByteArray("png") << true << true;
        QTest::newRow("tiff") << "out.TIF" << QByteArray("tiff") << true << true;
        QTest::newRow("bmp") << "out.bmp" << QByteArray("bmp") << true << false;
    }

    void savesInTheSuffixFormatWithExif()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QFETCH(bool, lossless);
        QFETCH(bool, takesExif);
        const QImage image = TestSupport::noiseImage(48, 32, 3);
        // The same Exif data is handed over for all four formats, so the BMP row also shows that
        // data which cannot be stored is no error.
        QVERIFY(ImageFile::save(image, path(name), 90, sampleExif()));

        // Read back with Qt's own reader rather than through ImageFile, so a mistake shared by its
        // reading and writing cannot hide.
        QImageReader reader(path(name));
        QCOMPARE(reader.format(), format);
        const QImage back = reader.read();
        QCOMPARE(back.size(), image.size());
        // JPEG changes pixel values even at high quality, so for it only the size is compared.
        if (lossless)
            QCOMPARE(back.convertToFormat(QImage::Format_RGB32), image);
        QCOMPARE(exifValue(path(name), "Exif.Image.Artist"), takesExif ? QString("Halvik tester") : QString());
        if (takesExif)
            QCOMPARE(exifValue(path(name), "Exif.Photo.DateTimeOriginal"), QString("2024:05:01 10:20:30"));
        // Exactly one entry, hidden ones included: a temporary file left beside the picture would
        // fail here.
        QCOMPARE(folderEntries(), QStringList{name});
    }

    // The rows fail for different causes: a size the format cannot hold, a suffix without a
    // writer, and no picture at all. A width of 70000 is beyond the 65500 pixels a JPEG side may
    // have here.
    void failedSaveLeavesTheOldFileIntact_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QImage>("image");
        QTest::newRow("too wide for JPEG") << "old.jpg" << TestSupport::filledImage(70000, 1, Qt::gray);
        // The icon writer would shrink it to 256 pixels without a word.
        QTest::newRow("too large for an icon") << "old.ico" << TestSupport::noiseImage(300, 200, 1);
        QTest::newRow("no writer for suffix") << "old.xyz" << TestSupport::noiseImage(8, 8, 1);
        QTest::newRow("null image") << "old.png" << QImage();
    }

    void failedSaveLeavesTheOldFileIntact()
    {
        QFETCH(QString, name);
        QFETCH(QImage, image);
        const QByteArray old = "precious old picture bytes";
        // The old content is deliberately no picture: a save has no need to understand what it
        // replaces, and any changed byte shows up below.
        QVERIFY(writeAll(path(name), old));
        QVERIFY(!ImageFile::save(image, path(name), 80, sampleExif()));
        QCOMPARE(readAll(path(name)), old);
        QCOMPARE(folderEntries(), QStringList{name});
    }

    void saveReplacesAnExistingFile()
    {
        // The ordinary case of overwriting, against which the failing saves are to be seen: the
        // new picture is there and nothing else is beside it.
        QVERIFY(writeAll(path("old.png"), "old"));
        const QImage image = TestSupport::noiseImage(8, 8, 2);
        QVERIFY(ImageFile::save(image, path("old.png"), 80, {}));
        QCOMPARE(QImage(path("old.png")).convertToFormat(QImage::Format_RGB32), image);
        QCOMPARE(folderEntries(), QStringList{"old.png"});
    }

    // An empty reason means that some reason must be given but its words are not fixed, as for
    // /proc, where the answer depends on the system. Relative targets are placed in the temporary
    // folder.
    void saveIntoUnwritablePlaceFails_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing folder") << "no/such/folder/a.png" << noSuchFile;
        QTest::newRow("parent is a file") << "plain-file/a.png" << noSuchFile;
        QTest::newRow("proc") << "/proc/tandrel-test.png" << QString();
        QTest::newRow("target is a folder") << "folder.png" << isFolder;
    }

    void saveIntoUnwritablePlaceFails()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        // Both obstacles are built for every row, so the listing at the end is the same whichever
        // target is tried.
        QVERIFY(writeAll(path("plain-file"), "x"));
        QVERIFY(QDir(dir->path()).mkdir("folder.png"));
        // An absolute target such as the one under /proc is used as it stands; path() would not
        // take it.
        const QString full = QDir::isAbsolutePath(target) ? target : path(target);
        QString error;
        QVERIFY(!ImageFile::save(TestSupport::noiseImage(4, 4, 1), full, 80, sampleExif(), &error));
        QVERIFY(!error.isEmpty());
        if (!reason.isEmpty())
            QCOMPARE(error, reason);
        // folder.png is missing from the list because only files are listed. What counts is that
        // no temporary file and no picture was added.
        QCOMPARE(folderEntries(), QStringList{"plain-file"});
    }

    // Root may write read-only files: the save runs as an ordinary user.
    void readOnlyFileIsNotReplaced()
    {
        // Renaming a temporary file over another needs write access to the folder only, so the
        // system would let a read-only file be replaced. The save has to notice the permission
        // itself.
        const QByteArray old = "read-only picture";
        const QString locked = path("locked.png");
        QVERIFY(writeAll(locked, old));
        QVERIFY(QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        QString reason;
        // Has to come before the run, and after the files are made and their permissions set, so
        // that the file's own bits are what the save meets.
        QVERIFY2(AsOrdinaryUser::handOver(dir->path(), &reason), qPrintable(reason));

        // The lambda returns its findings as strings and the comparison happens out here. ran() is
        // checked first, since otherwise a helper that could not start would look like a wrong
        // answer of the save.
        const AsOrdinaryUser::Outcome saving = AsOrdinaryUser::run([&locked] {
            QString error;
            const bool saved = ImageFile::save(TestSupport::noiseImage(4, 4, 1), locked, 80, {}, &error);
            return QStringList{saved ? "saved" : "refused", error};
        });
        QVERIFY2(saving.ran(), qPrintable(saving.failure));
        QCOMPARE(saving.values, (QStringList{"refused", noPermission}));
        QCOMPARE(readAll(locked), old);
        QCOMPARE(folderEntries(), QStringList{"locked.png"});
    }

    // Names close to the file system's limit of 255 bytes: the temporary
    // file beside them must not need a longer one.
    void overwritesFilesWithLongNames_data()
    {
        // Lengths are counted in bytes: 245 + 4 = 249 and 251 + 4 = 255. The Chinese sign takes
        // three bytes in UTF-8, so 82 of them give 246, and with "ccccc.png" 255, although the
        // name has only 91 characters.
        QTest::addColumn<QString>("name");
        QTest::newRow("249 bytes") << QString(245, QLatin1Char('a')) + ".png";
        QTest::newRow("255 bytes") << QString(251, QLatin1Char('b')) + ".png";
        QTest::newRow("255 bytes of Chinese") << QString(82, QChar(0x7167)) + "ccccc.png";
    }

    void overwritesFilesWithLongNames()
    {
        QFETCH(QString, name);
        // A check of the fixture: 249 to 255 pass, while a name of 256 bytes, which the file
        // system would refuse, gives 0 and fails.
        QCOMPARE(name.toUtf8().size() % 256 >= 249, true);
        // A temporary name made from the whole target name, a leading dot and an ending such as
        // ".tandrel-ab12cd34.tmp" would be 22 bytes longer, 271 for the shortest row, and could
        // not be created.
        QVERIFY(writeAll(path(name), "old"));
        const QImage image = TestSupport::noiseImage(8, 8, 6);
        QString error;
        QVERIFY2(ImageFile::save(image, path(name), 80, {}, &error), qPrintable(error));
        QCOMPARE(QImage(path(name)).convertToFormat(QImage::Format_RGB32), image);
        QCOMPARE(folderEntries(), QStringList{name});
    }

    // A folder that lets its files be edited but takes no new one, by its
    // permissions or simulated. Root ignores folder permissions: the saves
    // run as an ordinary user.
    void writesInPlaceWhenTheFolderTakesNoNewFile_data()
    {
        // Both rows expect the same outcome. The simulated one works whatever the system makes of
        // folder permissions; the other shows that a real read-only folder is recognised too.
        QTest::addColumn<bool>("simulated");
        QTest::newRow("temporary file refused") << true;
        QTest::newRow("read-only folder") << false;
    }

    void writesInPlaceWhenTheFolderTakesNoNewFile()
    {
        QFETCH(bool, simulated);
        QVERIFY(writeAll(path("old.png"), QByteArray(5000, 'o')));
        // Writing in place keeps the file itself and therefore its permissions, which the
        // comparison near the end relies on. The group's read bit is set so that more than the
        // owner's bits are compared.
        const QFileDevice::Permissions permissions =
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        QVERIFY(QFile::setPermissions(path("old.png"), permissions));
        QString reason;
        QVERIFY2(AsOrdinaryUser::handOver(dir->path(), &reason), qPrintable(reason));

        const QImage image = TestSupport::noiseImage(8, 8, 7);
        const QString folder = dir->path();
        // The refusal object lives inside the lambda, so the folder is opened again before the
        // checks outside look into it.
        const AsOrdinaryUser::Outcome saving = AsOrdinaryUser::run([&] {
            FolderRefusal refusal(folder, simulated);
            // Returns a list that cannot equal the expected one, so the test fails with a readable
            // cause instead of passing through the ordinary way of saving.
            if (!refusal.active)
                return QStringList{"the folder takes new files"};
            QStringList outcomes;
            // One name exists and one does not. Only the existing one can be written without a new
            // entry in the folder, so the second must fail even though the first succeeds.
            for (const QString name : {"old.png", "new.png"}) {
                QString error;
                const bool saved = ImageFile::save(image, QDir(folder).filePath(name), 80, {}, &error);
                // Gives "old.png written" for success or, for example, "new.png: permission
                // denied", so one comparison covers both the result and the reason.
                outcomes << name + (saved ? QString(" written") : ": " + error);
            }
            return outcomes;
        });
        QVERIFY2(saving.ran(), qPrintable(saving.failure));
        // A new file still cannot be made there.
        QCOMPARE(saving.values, (QStringList{"old.png written", "new.png: " + noPermission}));
        QCOMPARE(QImage(path("old.png")).convertToFormat(QImage::Format_RGB32), image);
        // Owner, group and others; the "user" bits only repeat one of them.
        QCOMPARE(QFile::permissions(path("old.png")) & 0x7077, permissions & 0x7077);
        QCOMPARE(folderEntries(), QStringList{"old.png"});
    }

    // A write that stops halfway (the file size limit stands in for a full
    // disk) keeps the old file byte for byte, in place or not.
    void writeFailingHalfwayKeepsTheOldFile_data()
    {
        // The two ways fail differently: with a temporary file the old one is simply not replaced,
        // while in place the old bytes are already being overwritten and have to be put back.
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("through a temporary file") << false;
        QTest::newRow("in place") << true;
    }

    void writeFailingHalfwayKeepsTheOldFile()
    {
        QFETCH(bool, inPlace);
        // 3000 bytes fit under the limit of 16384 set below, so the old content can be written
        // again while the limit is in force. The new picture, at about 120 KB, cannot.
        const QByteArray old(3000, 'o');
        QVERIFY(writeAll(path("old.bmp"), old));
        const QImage image = TestSupport::noiseImage(200, 200, 8); // 120 KB as BMP
        QString error;
        // Starts true, so the check after the block depends on a real answer from save().
        bool saved = true;
        {
            // A pointer, because the refusal is wanted in one row only and its effect begins with
            // construction. Both helpers end with this block, before the results are checked.
            std::unique_ptr<FolderRefusal> refusal;
            if (inPlace)
                refusal = std::make_unique<FolderRefusal>(dir->path(), true);
            // Declared last and so undone first. It comes after the old file was written and just
            // before the save, so only the save meets it.
            FileSizeLimit limit(16384);
            saved = ImageFile::save(image, path("old.bmp"), 80, {}, &error);
        }
        QVERIFY(!saved);
        // The system reports EFBIG here, which the program words like a full disk.
        QCOMPARE(error, noSpace);
        QCOMPARE(readAll(path("old.bmp")), old);
        QCOMPARE(folderEntries(), QStringList{"old.bmp"});
    }

    // Rows sit at the edges: 256 and 257 for icons, 65500 and 65501 for JPEG, 16383 and 16384 for
    // WebP. Icon sets accept only certain squares, so 384 x 384 fails though it is smaller than
    // the accepted 512 x 512. PNG and TIFF take 70000.
    void formatsRefuseSizesTheyCannotHold_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("fits");
        QTest::newRow("icon 256") << "a.ico" << QSize(256, 256) << true;
        QTest::newRow("icon 257 wide") << "a.ico" << QSize(257, 100) << false;
        QTest::newRow("cursor 300 high") << "a.CUR" << QSize(100, 300) << false;
        QTest::newRow("jpeg 65500") << "a.jpg" << QSize(65500, 1) << true;
        QTest::newRow("jpeg 65501") << "a.jpeg" << QSize(1, 65501) << false;
        QTest::newRow("webp 16383") << "a.webp" << QSize(16383, 16383) << true;
        QTest::newRow("webp 16384") << "a.webp" << QSize(16384, 10) << false;
        QTest::newRow("icon set 512") << "a.icns" << QSize(512, 512) << true;
        QTest::newRow("icon set not square") << "a.icns" << QSize(1000, 700) << false;
        QTest::newRow("icon set 384") << "a.icns" << QSize(384, 384) << false;
        QTest::newRow("png 70000") << "a.png" << QSize(70000, 3) << true;
        QTest::newRow("tiff 70000") << "a.tif" << QSize(3, 70000) << true;
    }

    void formatsRefuseSizesTheyCannotHold()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(bool, fits);
        // Needs only a name and a size, no picture. It is separate from the pixel limit: 16383 x
        // 16383 is more than 268 million pixels, beyond that limit, and still fits WebP.
        const QString problem = ImageFile::formatSizeProblem(name, size);
        QCOMPARE(problem.isEmpty(), fits);
        // The message must name the size that was refused, so the user sees what is too large.
        if (!fits)
            QVERIFY2(problem.contains(QString::number(size.width())), qPrintable(problem));
    }

    // The limit is 250,000,000 pixels and itself allowed: 25000 x 10000 passes, and 15811 squared
    // is 249,987,721. 65536 x 65536 is 2^32, which would be 0 in 32 bits and look small. An
    // invalid QSize is -1 x -1, whose product is 1, so the sides have to be checked and not just
    // the product.
    void pixelLimit_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("exactly the limit") << QSize(25000, 10000) << true;
        QTest::newRow("one row more") << QSize(25000, 10001) << false;
        QTest::newRow("one column of the limit") << QSize(1, 250000000) << true;
        QTest::newRow("one pixel more") << QSize(1, 250000001) << false;
        QTest::newRow("15811 square") << QSize(15811, 15811) << true;
        QTest::newRow("16384 square") << QSize(16384, 16384) << false;
        QTest::newRow("product beyond 32 bits") << QSize(65536, 65536) << false;
        QTest::newRow("no width") << QSize(0, 10) << false;
        QTest::newRow("invalid") << QSize() << false;
    }

    void pixelLimit()
    {
        QFETCH(QSize, size);
        QFETCH(bool, allowed);
        QCOMPARE(ImageFile::pixelCountAllowed(size), allowed);
    }

    // Two kinds of claim are tested. 65000 x 65000 is over the pixel limit and is refused for that
    // alone; 15000 x 15000 is 225 million pixels, under the limit, so only the comparison with the
    // length of the file can refuse it.
    void refusesBombs_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QString tooMany = "65000 x 65000 pixels, more than the 250 megapixels";
        const QString tooShort = "too short for the 15000 x 15000 pixels";
        const QSize huge(65000, 65000);
        const QSize large(15000, 15000);
        QTest::newRow("jpeg over the limit") << ImageBombs::jpeg(huge) << tooMany;
        QTest::newRow("jpeg under the limit") << ImageBombs::jpeg(large) << tooShort;
        QTest::newRow("png over the limit") << ImageBombs::png(huge) << tooMany;
        QTest::newRow("png under the limit") << ImageBombs::png(large) << tooShort;
        QTest::newRow("tiff over the limit") << ImageBombs::tiff(huge) << tooMany;
        QTest::newRow("tiff 100000 square") << ImageBombs::tiff(QSize(100000, 100000))
                                            << "100000 x 100000 pixels, more than";
        QTest::newRow("tiff uncompressed") << ImageBombs::tiff(large) << tooShort;
        QTest::newRow("tiff deflate") << ImageBombs::tiff(large, 8) << tooShort;
        QTest::newRow("tiff lzw") << ImageBombs::tiff(large, 5) << tooShort;
        QTest::newRow("tiff packbits") << ImageBombs::tiff(large, 32773) << tooShort;
        QTest::newRow("bmp under the limit") << ImageBombs::bmp(large) << tooShort;
        // The format marks rows stored from the top by a negative height, so the size has to be
        // taken without its sign or the claim would seem to be nothing.
        ImageBombs::BmpLayout topDown;
        topDown.topDown = true;
        QTest::newRow("top-down bmp under the limit") << ImageBombs::bmp(large, topDown) << tooShort;
        QTest::newRow("ppm under the limit") << ImageBombs::ppm(large) << tooShort;
        // The frame is a single pixel but the logical screen is huge. The screen is what counts,
        // as the decoded picture has its size.
        QTest::newRow("gif logical screen under the limit") << ImageBombs::gif(large, QSize(1, 1)) << tooShort;
        QTest::newRow("gif logical screen over the limit") << ImageBombs::gif(QSize(65000, 65000), QSize(1, 1))
                                                           << tooMany;
        QTest::newRow("lossy webp under the limit") << ImageBombs::webpLossy(large) << tooShort;
        QTest::newRow("lossless webp under the limit") << ImageBombs::webpLossless(large) << tooShort;
        QTest::newRow("webp canvas over the limit") << ImageBombs::webpAnimation(huge) << tooMany;
        // Refused for the compression itself, not for its size: the expected words name the method
        // although the claim is the same 15000 x 15000 as in the rows above.
        QTest::newRow("tiff lzma") << ImageBombs::tiff(large, 34925)
                                   << "TIFF files compressed with LZMA are not supported";
        QTest::newRow("jpeg arithmetic coding") << ImageBombs::jpeg(large, 0xC9)
                                                << "JPEG files compressed with arithmetic coding are not supported";
    }

    void refusesBombs()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        // The name has no suffix, so the format has to be found from the content.
        QVERIFY(writeAll(path("bomb"), bytes));
        QString error;
        QVERIFY(ImageFile::read(path("bomb"), &error).isNull());
        QVERIFY2(error.contains(reason), qPrintable(error));
        // The same answer without decoding, as the cleaner asks before its work.
        QCOMPARE(ImageFile::readProblem(path("bomb")), error);
        // The third way in, loading for editing, must refuse as well and still clear the flag.
        bool wasIndexed8 = true;
        QVERIFY(ImageFile::loadEditable(path("bomb"), &wasIndexed8).isNull());
        QVERIFY(!wasIndexed8);
    }

    // Every format's bounds, at their edges: a file exactly as long as its
    // codec's best ratio allows for the pixels it claims passes, a byte less
    // is refused; a claim at the pixel cap is refused for its bytes only.
    void holdsEachFormatToItsBounds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // The rows come from a shared list, named by format and case. An empty reason marks a file
        // that must pass; any other text must occur in the answer.
        for (const LeastBytesFiles::File& file : LeastBytesFiles::files())
            QTest::newRow(qPrintable(file.format + ", " + file.what)) << file.bytes << file.reason;
    }

    void holdsEachFormatToItsBounds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QVERIFY(writeAll(path("bound"), bytes));
        // Only the check before decoding is asked. A file that just meets its bound need not hold
        // a picture that can be decoded, so read() is not called here.
        const QString problem = ImageFile::readProblem(path("bound"));
        if (reason.isEmpty())
            QCOMPARE(problem, QString());
        else
            QVERIFY2(problem.contains(reason), qPrintable(problem));
    }

    // The least sizes must hold for the most compressible pictures a writer
    // makes; each row checks the bound is in force at all.
    void legalPicturesPassTheLeastFileSize_data()
    {
        // The compression number is handed to Qt's writer as it is; the LZW rows differ from the
        // plain TIFF ones by it alone.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("compression");
        // One colour throughout compresses about as far as a format allows, which makes it the
        // hardest case for a bound that must never refuse a legal file.
        const QImage flat = TestSupport::filledImage(3000, 2000, Qt::black);
        // One bit per pixel is the other extreme. A BMP row of 3000 such pixels takes 375 bytes,
        // padded to 376, so the picture needs 752,000 bytes; a bound of one byte per pixel would
        // demand 6,000,000 and refuse it.
        QImage mono(3000, 2000, QImage::Format_Mono);
        mono.fill(0);
        QTest::newRow("flat png") << "flat.png" << flat << 0;
        QTest::newRow("one-bit png") << "mono.png" << mono << 0;
        QTest::newRow("flat jpeg, quality 1") << "flat.jpg" << flat << 0;
        QTest::newRow("noise jpeg") << "noise.jpg" << TestSupport::noiseImage(300, 200, 3) << 0;
        QTest::newRow("flat bmp") << "flat.bmp" << flat << 0;
        QTest::newRow("one-bit bmp") << "mono.bmp" << mono << 0;
        QTest::newRow("flat tiff") << "flat.tif" << flat << 0;
        QTest::newRow("flat lzw tiff") << "lzw.tif" << flat << 1;
        QTest::newRow("one-bit lzw tiff") << "monolzw.tif" << mono << 1;
        QTest::newRow("flat ppm") << "flat.ppm" << flat << 0;
        QTest::newRow("one-bit pbm") << "mono.pbm" << mono << 0;
        QTest::newRow("flat webp, quality 1") << "flat.webp" << flat << 0;
    }

    void legalPicturesPassTheLeastFileSize()
    {
        QFETCH(QString, name);
        QFETCH(QImage, image);
        QFETCH(int, compression);
        QImageWriter writer(path(name));
        writer.setCompression(compression);
        // Names beginning with "flat" are written at quality 1 to get the smallest file. The
        // one-bit rows also get 90.
        writer.setQuality(name.startsWith("flat") ? 1 : 90);
        QVERIFY2(writer.write(image), qPrintable(writer.errorString()));

        QFile file(path(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The device is already open and is handed on afterwards, so the call must leave it at its
        // start; the next line checks that.
        const qint64 least = ImageFile::leastFileSize(&file);
        QCOMPARE(file.pos(), qint64(0));
        // Zero would mean that no bound applies and the row tests nothing. More than the file's
        // size would mean that a legal picture is refused.
        QVERIFY2(least > 0 && least <= file.size(),
                 qPrintable(QString("least %1, file %2").arg(least).arg(file.size())));
        QString error;
        QCOMPARE(ImageFile::read(path(name), &error).size(), image.size());
        QCOMPARE(ImageFile::readProblem(path(name)), QString());
    }

    // The content decides which reader decodes a file, whatever its name says.
    void contentDecidesTheFormat_data()
    {
        // Names and contents contradict each other on purpose, except in the last row, which has
        // no suffix at all. The GIF expects 3 x 2, the size of its screen, not the 1 x 1 of its
        // frame.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::newRow("png named .jpg") << "picture.jpg" << ImageBombs::encoded("PNG") << QSize(16, 16);
        QTest::newRow("webp named .png") << "picture.png" << ImageBombs::encoded("WEBP") << QSize(16, 16);
        QTest::newRow("bmp named .tif") << "picture.tif" << ImageBombs::encoded("BMP") << QSize(16, 16);
        QTest::newRow("gif named .bmp") << "picture.bmp" << ImageBombs::gif(QSize(3, 2), QSize(1, 1)) << QSize(3, 2);
        QTest::newRow("pgm without a suffix") << "picture" << ImageBombs::encoded("PGM") << QSize(16, 16);
    }

    void contentDecidesTheFormat()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QVERIFY(writeAll(path(name), bytes));
        QString error;
        QCOMPARE(ImageFile::read(path(name), &error).size(), size);
        QCOMPARE(ImageFile::readProblem(path(name)), QString());
    }

    // Three stages of failure: the file cannot be opened, its content is unknown, its data breaks
    // off. Empty bytes stand for a file that is not created. The PNG's signature and header take
    // 33 bytes, so the first 60 still show what it is but not the whole picture.
    void readsGiveTheReason_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << QByteArray() << noSuchFile;
        QTest::newRow("not a picture") << QByteArray("plain text\n") << notAPicture;
        QTest::newRow("truncated png") << ImageBombs::encoded("PNG").left(60) << damagedData;
    }

    void readsGiveTheReason()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        if (!bytes.isEmpty())
            QVERIFY(writeAll(path("file.png"), bytes));
        QString error;
        QVERIFY(ImageFile::read(path("file.png"), &error).isNull());
        QCOMPARE(error, reason);
    }

    // A photo without the block, a file that is no picture, a missing one and an empty one all
    // give empty data. An exception from the Exif library must not reach the caller, who reads
    // Exif before knowing whether there is any.
    void exifOfFilesWithoutOneIsEmpty()
    {
        QVERIFY(TestSupport::noiseImage(8, 8, 1).save(path("plain.jpg")));
        QVERIFY(ExifBlock::read(path("plain.jpg")).empty());
        QVERIFY(writeAll(path("text.jpg"), "not a picture"));
        QVERIFY(ExifBlock::read(path("text.jpg")).empty());
        QVERIFY(ExifBlock::read(path("missing.jpg")).empty());
        QVERIFY(writeAll(path("empty.tif"), QByteArray()));
        QVERIFY(ExifBlock::read(path("empty.tif")).empty());
    }

    // A camera's block describes its own JPEG; written into a TIFF it must not
    // redefine the TIFF's pixel layout.
    void cameraImageTagsDoNotBreakThePicture()
    {
        // These values contradict the 40 x 30 picture saved below. The casts matter: Exiv2 takes
        // the stored type of a tag from the C++ type, 32 bits for sizes and 16 bits for the
        // others.
        Exiv2::ExifData exif = sampleExif();
        exif["Exif.Image.Make"] = "Halvik";
        exif["Exif.Image.ImageWidth"] = uint32_t(4000);
        exif["Exif.Image.ImageLength"] = uint32_t(3000);
        exif["Exif.Image.Compression"] = uint16_t(6);
        exif["Exif.Image.BitsPerSample"] = uint16_t(8);
        exif["Exif.Image.Orientation"] = uint16_t(1);
        exif["Exif.Photo.PixelXDimension"] = uint32_t(4000);
        const QImage image = TestSupport::noiseImage(40, 30, 12);
        // TIFF is the critical one, as its Exif tags and its pixel layout share a directory. The
        // other two show that the same data does no harm where it is kept apart.
        for (const QString name : {"camera.tif", "camera.png", "camera.jpg"}) {
            QVERIFY(ImageFile::save(image, path(name), 95, exif));
            const QImage back(path(name));
            QCOMPARE(back.size(), image.size());
            // Comparing pixels and not just the size also catches a layout that still opens but is
            // read wrongly.
            if (!name.endsWith(".jpg"))
                QCOMPARE(back.convertToFormat(QImage::Format_RGB32), image);
            QCOMPARE(exifValue(path(name), "Exif.Image.Make"), QString("Halvik"));
        }
    }

    void savedExifDropsTheStalePreview()
    {
        QVERIFY(TestSupport::noiseImage(64, 48, 9).save(path("source.jpg")));
        // Encoded in memory, since the Exif block holds a preview as a complete small JPEG.
        QByteArray preview;
        {
            QBuffer buffer(&preview);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(TestSupport::noiseImage(16, 12, 10).save(&buffer, "JPG"));
        }
        Exiv2::ExifData exif = sampleExif();
        // The helper object works on exif itself, so the preview stays in it after the temporary
        // is gone.
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(preview.constData()),
                                                long(preview.size()));
        // Makes sure there is a preview to drop; without it the check after the save would pass
        // for nothing.
        QVERIFY(Exiv2::ExifThumbC(exif).copy().size_ > 0);

        QVERIFY(ImageFile::save(TestSupport::noiseImage(64, 48, 9), path("edited.jpg"), 90, exif));
        const Exiv2::ExifData saved = ExifBlock::read(path("edited.jpg"));
        // After an edit the old preview would show the picture as it was. The next line makes sure
        // that only the preview went and not the whole block.
        QCOMPARE(Exiv2::ExifThumbC(saved).copy().size_, 0L);
        QCOMPARE(exifValue(path("edited.jpg"), "Exif.Image.Artist"), QString("Halvik tester"));
    }

    // What a save may write over: regular files and new names in existing
    // folders, a link followed to see which. Anything else is refused with
    // its reason and left as it is.
    void outputsThatAreNoRegularFileAreRefused_data()
    {
        // An empty reason means the target is accepted. For links the end of the chain decides: a
        // link to a name that does not exist yet is fine if its folder exists, and refused if the
        // folder is missing.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("FIFO") << "pipe.png" << "it is a named pipe (FIFO), not a regular file";
        QTest::newRow("link to a FIFO") << "to-pipe.png" << "it is a link to a named pipe (FIFO), not to a regular file";
        QTest::newRow("link to /dev/null") << "to-null.jpg" << "it is a link to a device, not to a regular file";
        QTest::newRow("device") << "/dev/null" << "it is a device, not a regular file";
        QTest::newRow("folder named x.jpg") << "x.jpg" << isFolder;
        QTest::newRow("link to a folder") << "to-folder.jpg" << isFolder;
        QTest::newRow("missing folder") << "none/x.jpg" << noSuchFile;
        QTest::newRow("folder is a file") << "plain-file/x.jpg" << noSuchFile;
        QTest::newRow("link into a missing folder") << "to-nowhere.png" << noSuchFile;
        QTest::newRow("fine new name") << "new.png" << QString();
        QTest::newRow("existing regular file") << "plain-file" << QString();
        QTest::newRow("link to a regular file") << "to-plain.png" << QString();
        QTest::newRow("link to a new name") << "to-new.png" << QString();
    }

    void outputsThatAreNoRegularFileAreRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QVERIFY(writeAll(path("plain-file"), "x"));
        QVERIFY(QDir(dir->path()).mkdir("x.jpg"));
        // The FIFO has no reader, and opening one for writing would wait for it. The kind must
        // therefore be found out without opening, or this test would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.png")).constData(), 0600), 0);
        QVERIFY(QFile::link(path("pipe.png"), path("to-pipe.png")));
        QVERIFY(QFile::link("/dev/null", path("to-null.jpg")));
        QVERIFY(QFile::link(path("x.jpg"), path("to-folder.jpg")));
        // Both this link and to-new.png lead nowhere yet. They differ only in that the folder
        // "none" does not exist, which is what turns one into a refusal.
        QVERIFY(QFile::link(path("none/x.png"), path("to-nowhere.png")));
        QVERIFY(QFile::link(path("plain-file"), path("to-plain.png")));
        QVERIFY(QFile::link(path("made-through-link.png"), path("to-new.png")));
        const QString full = QDir::isAbsolutePath(name) ? name : path(name);
        // Asked before any save, so the answer describes the target as it was built above.
        QCOMPARE(ImageFile::outputProblem(full), reason);
        if (!reason.isEmpty()) {
            // save() and writeReplacing() give the same answer and touch nothing.
            const QStringList before = folderEntries();
            QString error;
            // A name without a known suffix, such as /dev/null, would make save() complain about
            // the suffix first. writeReplacing() below takes any name and so covers those rows.
            if (!ImageFile::formatForSuffix(full).isEmpty()) {
                QVERIFY(!ImageFile::save(TestSupport::noiseImage(4, 4, 1), full, 80, {}, &error));
                QCOMPARE(error, reason);
            }
            QVERIFY(!ImageFile::writeReplacing(full, "bytes", &error));
            QCOMPARE(error, reason);
            // The listing leaves FIFOs out, so the kinds are checked one by one afterwards. A pipe
            // or link replaced by a regular file would show there.
            QCOMPARE(folderEntries(), before);
            QCOMPARE(kindOf(path("pipe.png"), false), 'p');
            QCOMPARE(kindOf("/dev/null", false), 'c');
            QCOMPARE(kindOf(path("to-null.jpg"), false), 'l');
        }
    }

    // A save killed while its temporary file existed leaves it behind; the
    // next save of the same target removes it, when it is old and has
    // exactly our naming for that target. Nothing else is touched.
    void staleTemporaryFilesOfTheTargetAreRemoved_data()
    {
        // The name must be a dot, the target's full name, ".tandrel-", eight lower-case letters or
        // digits and ".tmp", with nothing added. The ours column says whether it fits; removal
        // also needs the age, because a fresh file may belong to a save that is still running.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("old");
        QTest::addColumn<bool>("ours");
        QTest::newRow("ours, old") << ".photo.png.tandrel-ab12cd34.tmp" << true << true;
        QTest::newRow("ours, fresh: a save under way") << ".photo.png.tandrel-ab12cd34.tmp" << false << true;
        QTest::newRow("another target's") << ".other.png.tandrel-ab12cd34.tmp" << true << false;
        QTest::newRow("a target whose name extends ours") << ".photo.png.x.tandrel-ab12cd34.tmp" << true << false;
        QTest::newRow("seven letters") << ".photo.png.tandrel-ab12cd3.tmp" << true << false;
        QTest::newRow("capitals") << ".photo.png.tandrel-AB12CD34.tmp" << true << false;
        QTest::newRow("not hidden") << "photo.png.tandrel-ab12cd34.tmp" << true << false;
        QTest::newRow("other suffix") << ".photo.png.tandrel-ab12cd34.tmpx" << true << false;
        QTest::newRow("without our mark") << ".photo.png.ab12cd34.tmp" << true << false;
    }

    void staleTemporaryFilesOfTheTargetAreRemoved()
    {
        QFETCH(QString, name);
        QFETCH(bool, old);
        QFETCH(bool, ours);
        // Both conditions have to hold, so only the first row expects the file to go.
        const bool removed = ours && old;
        QVERIFY(writeAll(path("photo.png"), "old"));
        QVERIFY(writeAll(path(name), "left by a killed save"));
        // An hour more than the limit, so the outcome does not hang on the seconds the test itself
        // takes.
        if (old)
            QVERIFY(age(path(name), int(ImageFile::staleTemporaryAgeSeconds) + 3600));
        // The pattern is made from the full path of the target but matched against the bare file
        // name. Testing it apart from the removal shows which of the two is wrong when a row
        // fails.
        QCOMPARE(QRegularExpression(ImageFile::temporaryNamePattern(path("photo.png"))).match(name).hasMatch(), ours);
        const QImage image = TestSupport::noiseImage(8, 8, 9);
        QString error;
        QVERIFY2(ImageFile::save(image, path("photo.png"), 80, {}, &error), qPrintable(error));
        QCOMPARE(QFileInfo::exists(path(name)), !removed);
        QCOMPARE(QImage(path("photo.png")).convertToFormat(QImage::Format_RGB32), image);
        QStringList expected{"photo.png"};
        if (!removed)
            expected << name;
        // Both lists are sorted alike, as Qt's own order for the folder may differ from plain
        // string order.
        expected.sort();
        QStringList entries = folderEntries();
        entries.sort();
        QCOMPARE(entries, expected);
    }

    // A link of our naming is never followed nor removed, old or not.
    void staleLinksOfOurNamingAreKept()
    {
        // The link has exactly the name and the age that would get a regular file removed, so only
        // its being a link can save it.
        QVERIFY(writeAll(path("photo.png"), "old"));
        QVERIFY(writeAll(path("elsewhere"), "someone's file"));
        const QString link = path(".photo.png.tandrel-ab12cd34.tmp");
        QVERIFY(QFile::link(path("elsewhere"), link));
        // The link's target is aged too. Otherwise the link might be kept merely because the file
        // behind it looks fresh.
        QVERIFY(age(path("elsewhere"), int(ImageFile::staleTemporaryAgeSeconds) + 3600));
        QVERIFY(age(link, int(ImageFile::staleTemporaryAgeSeconds) + 3600));
        QVERIFY(ImageFile::save(TestSupport::noiseImage(8, 8, 9), path("photo.png"), 80, {}));
        // Asked without following: with following, the answer would be that of the file behind the
        // link.
        QCOMPARE(kindOf(link, false), 'l');
        QCOMPARE(readAll(path("elsewhere")), QByteArray("someone's file"));
    }

    void saveThroughASymlinkKeepsTheLink()
    {
        // Renaming a temporary file onto the link's name would turn the link into a regular file
        // and leave real.png old. The save therefore has to find the target first and replace
        // that.
        QVERIFY(writeAll(path("real.png"), "old"));
        QVERIFY(QFile::link(path("real.png"), path("link.png")));
        const QImage image = TestSupport::noiseImage(8, 8, 4);
        QVERIFY(ImageFile::save(image, path("link.png"), 80, {}));
        QVERIFY(QFileInfo(path("link.png")).isSymLink());
        QCOMPARE(QImage(path("real.png")).convertToFormat(QImage::Format_RGB32), image);
    }

    void nonAsciiPathsWork()
    {
        // Folder and file name both hold Chinese signs, and the file name a space as well. The
        // path passes through Qt and through the Exif library, so both ways are tried.
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("照片")));
        const QString file = path(QStringLiteral("照片/图像 1.jpg"));
        QVERIFY(ImageFile::save(TestSupport::noiseImage(16, 16, 5), file, 90, sampleExif()));
        QCOMPARE(exifValue(file, "Exif.Image.Artist"), QString("Halvik tester"));
        bool wasIndexed8 = true;
        QCOMPARE(ImageFile::loadEditable(file, &wasIndexed8).size(), QSize(16, 16));
    }

    void embedKeepsBytesWhenExifCannotGoIn()
    {
        // embed() hands back the very bytes it was given when it cannot add the block, so a save
        // loses the Exif data but not the picture.
        const QByteArray garbage("no picture at all");
        QCOMPARE(ExifBlock::embed(garbage, sampleExif()), garbage);
        QCOMPARE(ExifBlock::embed(QByteArray(), sampleExif()), QByteArray());
    }

    // Every reason the reader and the writer give speaks the interface's
    // language: the built-in texts are Chinese with no English phrase in
    // them, and the English translation has no Chinese left.
    void reasonsSpeakTheInterfaceLanguage_data()
    {
        // Only some columns matter to a row: bytes are written when not empty, and saveSize is
        // used by "save" alone, so other rows carry a small dummy size.
        QTest::addColumn<QString>("operation"); // "read", "save" or "output"
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("saveSize");
        QTest::addColumn<QString>("english");
        const QSize tiny(4, 4);
        QTest::newRow("missing file") << "read" << "missing.jpg" << QByteArray() << tiny << noSuchFile;
        QTest::newRow("folder named y.jpg") << "read" << "y.jpg" << QByteArray() << tiny << isFolder;
        QTest::newRow("FIFO") << "read" << "pipe.jpg" << QByteArray() << tiny << "it is not a regular file";
        QTest::newRow("not a picture") << "read" << "text.jpg" << QByteArray("plain text\n") << tiny << notAPicture;
        QTest::newRow("format outside the list")
            << "read" << "icon.ico" << ImageBombs::encoded("ICO") << tiny << "the ICO format is not supported";
        QTest::newRow("refused compression") << "read" << "lzma.tif" << ImageBombs::tiff(QSize(99, 99), 34925)
                                             << tiny << "TIFF files compressed with LZMA are not supported";
        QTest::newRow("refused JPEG coding")
            << "read" << "arithmetic.jpg" << ImageBombs::jpeg(QSize(99, 99), 0xC9) << tiny
            << "JPEG files compressed with arithmetic coding are not supported";
        // A number no BMP reader here knows; the message has to quote it, which shows that an
        // unknown scheme is named and not just called damaged.
        ImageBombs::BmpLayout unknownScheme;
        unknownScheme.compression = 77;
        QTest::newRow("unknown compression") << "read" << "scheme.bmp" << ImageBombs::bmp(QSize(9, 9), unknownScheme)
                                             << tiny << "BMP files compressed with scheme 77 are not supported";
        // The length of 8 is given because the text holds a zero byte, at which the array would
        // otherwise end.
        QTest::newRow("damaged header") << "read" << "damaged.tif" << QByteArray("II*\0\xFF\xFF\xFF\x0F", 8) << tiny
                                        << "the TIFF header is damaged";
        ImageBombs::BmpLayout farOffset;
        // Far beyond the few bytes of a 2 x 2 picture, so the claim fails on where the data lies
        // and not on how large the picture is.
        farOffset.pixelOffset = 1000000;
        QTest::newRow("data past the end") << "read" << "offset.bmp" << ImageBombs::bmp(QSize(2, 2), farOffset)
                                           << tiny << "the pixel data runs past the end of the file";
        QTest::newRow("too short") << "read" << "short.png" << ImageBombs::png(QSize(15000, 15000)) << tiny
                                   << "the file is too short for the 15000 x 15000 pixels it claims";
        QTest::newRow("too many pixels") << "read" << "huge.jpg" << ImageBombs::jpeg(QSize(65000, 65000)) << tiny
                                         << "it claims 65000 x 65000 pixels, more than the 250 megapixels allowed";
        QTest::newRow("damaged data") << "read" << "cut.png" << ImageBombs::encoded("PNG").left(60) << tiny
                                      << damagedData;
        QTest::newRow("no format for the suffix")
            << "save" << "a.xyz" << QByteArray() << tiny << "no image format for the suffix of its name";
        // The invalid size makes the test pass a null image, the only way to reach this reason.
        QTest::newRow("nothing to write") << "save" << "a.png" << QByteArray() << QSize() << "there is no picture to write";
        QTest::newRow("too large for an icon") << "save" << "a.ico" << QByteArray() << QSize(300, 200)
                                               << "ico files hold at most 256 x 256 pixels, not 300 x 200";
        QTest::newRow("icon set not square")
            << "save" << "a.icns" << QByteArray() << QSize(100, 70)
            << "icns files hold only square pictures of 16, 32, ... 1024 pixels, not 100 x 70";
        QTest::newRow("output into a missing folder") << "output" << "none/x.png" << QByteArray() << tiny << noSuchFile;
        QTest::newRow("output is a folder") << "output" << "y.jpg" << QByteArray() << tiny << isFolder;
        QTest::newRow("output is a FIFO") << "output" << "pipe.jpg" << QByteArray() << tiny
                                          << "it is a named pipe (FIFO), not a regular file";
        QTest::newRow("output links to a FIFO") << "output" << "to-pipe.png" << QByteArray() << tiny
                                                << "it is a link to a named pipe (FIFO), not to a regular file";
        QTest::newRow("output is a device") << "output" << "/dev/null" << QByteArray() << tiny
                                            << "it is a device, not a regular file";
        QTest::newRow("output links to a device") << "output" << "to-null.png" << QByteArray() << tiny
                                                  << "it is a link to a device, not to a regular file";
    }

    void reasonsSpeakTheInterfaceLanguage()
    {
        QFETCH(QString, operation);
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, saveSize);
        QFETCH(QString, english);
        QVERIFY(QDir(dir->path()).mkdir("y.jpg"));
        // One set of files serves all rows. Names that appear in no list here, such as missing.jpg
        // and the folder "none", are left out on purpose.
        QCOMPARE(::mkfifo(QFile::encodeName(path("pipe.jpg")).constData(), 0600), 0);
        QVERIFY(QFile::link(path("pipe.jpg"), path("to-pipe.png")));
        QVERIFY(QFile::link("/dev/null", path("to-null.png")));
        if (!bytes.isEmpty())
            QVERIFY(writeAll(path(name), bytes));
        const QString full = QDir::isAbsolutePath(name) ? name : path(name);
        // Runs the row's operation afresh, since a reason is translated when it is made. It is
        // called twice and must meet the same files both times, which holds because reading and
        // refused saves change nothing.
        auto reason = [&] {
            QString error;
            if (operation == "read")
                ImageFile::read(full, &error);
            else if (operation == "save")
                ImageFile::save(saveSize.isValid() ? TestSupport::noiseImage(saveSize.width(), saveSize.height(), 1)
                                                   : QImage(),
                                full, 80, {}, &error);
            else
                error = ImageFile::outputProblem(full);
            return error;
        };

        QCOMPARE(reason(), english);
        QVERIFY2(!english.contains(han), qPrintable(english));
        // Between removal and reinstallation there is no check. A failing QVERIFY returns from the
        // function, and the tests after it would then get Chinese texts.
        QCoreApplication::removeTranslator(englishTexts.get());
        const QString builtIn = reason();
        QCoreApplication::installTranslator(englishTexts.get());
        QVERIFY2(builtIn.contains(han), qPrintable(builtIn));
        // Single names such as TIFF or LZMA may stay in Chinese text; two English words in a row
        // mean that a piece was never translated.
        QVERIFY2(!builtIn.contains(englishPhrase), qPrintable(builtIn));
    }

    // The system's errors in our words, in both languages, whether the
    // number is known or only the system's text for it.
    void systemErrorsInOurWords_data()
    {
        // Several codes share one text, as the user can do the same about them: ENOTDIR reads like
        // a missing file, and a quota or a too large file like a full disk.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("english");
        QTest::newRow("no such file") << ENOENT << noSuchFile;
        QTest::newRow("a part is no folder") << ENOTDIR << noSuchFile;
        QTest::newRow("a folder") << EISDIR << isFolder;
        QTest::newRow("no access") << EACCES << noPermission;
        QTest::newRow("not permitted") << EPERM << noPermission;
        QTest::newRow("read-only file system") << EROFS << noPermission;
        QTest::newRow("disk full") << ENOSPC << noSpace;
        QTest::newRow("quota") << EDQUOT << noSpace;
        QTest::newRow("file too large") << EFBIG << noSpace;
        QTest::newRow("device without a reader") << ENXIO << "it is not a regular file";
        QTest::newRow("input/output error") << EIO << "the disk could not be read or written";
        QTest::newRow("name too long") << ENAMETOOLONG << "the name is too long";
        QTest::newRow("out of memory") << ENOMEM << "not enough memory";
        // A code without words of its own still gives its number, so the reason is never empty.
        // EXDEV stands for any such code.
        QTest::newRow("anything else") << EXDEV << QString("system error %1").arg(EXDEV);
    }

    void systemErrorsInOurWords()
    {
        QFETCH(int, code);
        QFETCH(QString, english);
        QCOMPARE(SystemReason::forError(code), english);
        // Some Qt calls pass on only the system's message. Translating the code into that message
        // and back must lead to the same words as the code itself.
        QCOMPARE(SystemReason::forSystemText(qt_error_string(code)), english);
        QCoreApplication::removeTranslator(englishTexts.get());
        // Kept in a variable so that the translator is back before anything is checked.
        const QString builtIn = SystemReason::forError(code);
        QCoreApplication::installTranslator(englishTexts.get());
        QVERIFY2(builtIn.contains(han), qPrintable(builtIn));
        // Unknown text gives an empty answer rather than a guess, so a caller can tell that
        // nothing matched.
        QVERIFY(SystemReason::forSystemText(QStringLiteral("words no system uses")).isEmpty());
    }

    // Legitimate files that only the pixel limit bounds, or that the
    // decoder reads in part: a scanner's JPEG-compressed TIFF, a fax page
    // (a white page compresses to almost nothing) and a photo cut off by a
    // damaged card, its missing rows grey.
    void scannedFaxedAndCutOffPicturesOpen_data()
    {
        // These files are far smaller than their pixel counts suggest. The white page has 2480 x
        // 3508, about 8.7 million pixels, in 441 bytes, so a least size strict enough for other
        // formats would refuse it.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRgb>("lastRow"); // the colour of the bottom row; 0 when it varies
        const QImage picture = TestSupport::noiseImage(96, 64, 5);
        QByteArray jpeg;
        // Writes straight into jpeg, which is then used both whole, as a source of bytes, and cut
        // to two thirds in the last row.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPG", 90);
        QTest::newRow("JPEG-compressed TIFF") << PhotoFiles::jpegTiff(picture) << picture.size() << QRgb(0);
        // A4 at 300 dpi, 441 bytes.
        QTest::newRow("fax TIFF, white A4 page") << PhotoFiles::faxTiff(QSize(2480, 3508)) << QSize(2480, 3508)
                                                 << qRgb(255, 255, 255);
        // A third of the bytes is missing, so the last rows cannot be decoded and get the
        // decoder's middle grey.
        QTest::newRow("JPEG cut off in its scans") << jpeg.left(jpeg.size() * 2 / 3) << picture.size()
                                                   << qRgb(128, 128, 128);
    }

    void scannedFaxedAndCutOffPicturesOpen()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(QRgb, lastRow);
        QVERIFY(writeAll(path("picture"), bytes));
        // The check without decoding must accept the file too; otherwise work that asks it first
        // would skip pictures that do open.
        QCOMPARE(ImageFile::readProblem(path("picture")), QString());
        QString error;
        const QImage image = ImageFile::loadEditable(path("picture"), nullptr, &error);
        QVERIFY2(!image.isNull(), qPrintable(error));
        QCOMPARE(image.size(), size);
        // Zero cannot be mistaken for a colour: qRgb() always sets the alpha byte, so even black
        // is not 0.
        if (lastRow != 0) {
            // Every seventh pixel is enough to show an even row, and compares far fewer than the
            // 2480 pixels of the fax page.
            for (int x = 0; x < image.width(); x += 7)
                QCOMPARE(QColor(image.pixel(x, image.height() - 1)), QColor(lastRow));
        }
    }

    // A cut-off JPEG too short for the blocks its frame claims stays refused:
    // the decoder would paint the whole picture grey from a few bytes.
    void cutOffJpegStillNeedsItsFloor()
    {
        // Only the header and almost no data, with a claim of 225 million pixels. Accepting
        // cut-off photos must not open a way round the least size.
        QByteArray bomb = ImageBombs::jpeg(QSize(15000, 15000));
        bomb.chop(2); // no end-of-image marker
        QVERIFY(writeAll(path("cut.jpg"), bomb));
        QString error;
        QVERIFY(ImageFile::read(path("cut.jpg"), &error).isNull());
        // The whole sentence is compared, so the refusal is for the length of the file and not for
        // the missing end.
        QCOMPARE(error, QString("the file is too short for the 15000 x 15000 pixels it claims"));
    }

    // Phones' HEIC and AVIF photos open; a header claiming more than the
    // limit and a cut-off file are refused before anything is decoded.
    void phonePhotosOpenAndBombsAreRefused_data()
    {
        // The second column names what is done to a legal file before it is read. An empty reason
        // marks the row where nothing is done and the picture must open.
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("reason");
        for (const QString suffix : {"heic", "avif"}) {
            QTest::newRow(qPrintable(suffix + ", legal")) << suffix << "legal" << QString();
            QTest::newRow(qPrintable(suffix + ", claims 65000 x 65000"))
                << suffix << "huge" << "it claims 65000 x 65000 pixels, more than the 250 megapixels allowed";
            QTest::newRow(qPrintable(suffix + ", truncated"))
                << suffix << "truncated" << "the pixel data runs past the end of the file";
        }
    }

    void phonePhotosOpenAndBombsAreRefused()
    {
        QFETCH(QString, suffix);
        QFETCH(QString, attack);
        QFETCH(QString, reason);
        const QImage picture = TestSupport::noiseImage(160, 120, 3);
        QString problem;
        // An empty result means that the file could not be made, and problem then says why; this
        // is reported apart from a failure to read it.
        QByteArray bytes = PhotoFiles::phoneFile(picture, suffix, {}, &problem);
        QVERIFY2(!bytes.isEmpty(), qPrintable(problem));
        // Only the stated size changes and the coded data stays small, so a refusal must come from
        // the statement. The other case keeps the first half of the bytes, so the container points
        // beyond the end.
        if (attack == "huge")
            bytes = PhotoFiles::withStatedSize(bytes, QSize(65000, 65000));
        else if (attack == "truncated")
            bytes = bytes.left(bytes.size() / 2);
        QVERIFY(writeAll(path("photo." + suffix), bytes));
        QString error;
        const QImage image = ImageFile::read(path("photo." + suffix), &error);
        if (reason.isEmpty()) {
            QVERIFY2(!image.isNull(), qPrintable(error));
            QCOMPARE(image.size(), picture.size());
            QCOMPARE(ImageFile::readProblem(path("photo." + suffix)), QString());
        } else {
            QVERIFY(image.isNull());
            QCOMPARE(error, reason);
            // read() and readProblem() have to agree word for word, since the second is asked in
            // place of the first when nothing is to be decoded.
            QCOMPARE(ImageFile::readProblem(path("photo." + suffix)), reason);
        }
    }

    // The decoder allocates the picture its HEVC parameter set announces,
    // whatever the container states: a file stating less still claims that.
    void heifClaimsTheCodedSizeToo()
    {
        QString problem;
        // The coded picture is 100 x 60, while the container is made to state 10 x 6. A check that
        // believed the container would let any coded size through.
        const QByteArray bytes = PhotoFiles::phoneFile(TestSupport::noiseImage(100, 60, 6), "heic", {}, &problem);
        QVERIFY2(!bytes.isEmpty(), qPrintable(problem));
        QBuffer understated;
        // The data is set before the buffer is opened, as QBuffer ignores a change while it is
        // open.
        understated.setData(PhotoFiles::withStatedSize(bytes, QSize(10, 6)));
        QVERIFY(understated.open(QIODevice::ReadOnly));
        const ImageHeader header = ImageHeader::read(&understated);
        // The file is still readable: a size stated too small is no reason to refuse, only no
        // reason to trust it.
        QCOMPARE(header.verdict(), ImageHeader::Verdict::Readable);
        QCOMPARE(header.name(), QString("HEIF"));
        // Coded in whole blocks of 8 pixels at least.
        QVERIFY2(header.size().width() >= 100 && header.size().width() < 164 && header.size().height() >= 60
                     && header.size().height() < 124,
                 qPrintable(QString("%1 x %2").arg(header.size().width()).arg(header.size().height())));
    }

    // The Exif block of a phone's photo goes into what is saved; its
    // orientation does not, as the decoder has turned the picture already.
    void phonePhotosKeepTheirExif_data()
    {
        // The suffix also chooses how the file is made. "tiled" is no real suffix, so that file is
        // recognised by its content alone.
        QTest::addColumn<QString>("suffix");
        QTest::newRow("HEIC") << "heic";
        QTest::newRow("AVIF") << "avif";
        QTest::newRow("HEIC of tiles, Exif an item of its own") << "tiled";
    }

    void phonePhotosKeepTheirExif()
    {
        QFETCH(QString, suffix);
        QString problem;
        const QImage picture = TestSupport::noiseImage(64, 48, 2);
        // The tiled file is put together in another way, with the Exif block stored apart from the
        // tiles, so finding the block there is a different path through the reader.
        const QByteArray bytes = suffix == "tiled"
            ? PhotoFiles::gridPhoneFile(picture, 32, PhotoFiles::phoneExif(), &problem)
            : PhotoFiles::phoneFile(picture, suffix, PhotoFiles::phoneExif(), &problem);
        QVERIFY2(!bytes.isEmpty(), qPrintable(problem));
        QVERIFY(writeAll(path("photo." + suffix), bytes));
        // Exif and pixels are read separately and joined only by the save, as a caller has to do
        // it.
        const Exiv2::ExifData exif = ExifBlock::read(path("photo." + suffix));
        QVERIFY(!exif.empty());
        QString error;
        const QImage image = ImageFile::read(path("photo." + suffix), &error);
        // avifenc turns the Exif orientation into the container's own turn.
        QCOMPARE(image.size(), suffix == "avif" ? picture.size().transposed() : picture.size());
        // Saved as JPEG whatever the source was, so the block has to move from one kind of
        // container into another.
        QVERIFY(ImageFile::save(image, path("saved.jpg"), 90, exif));
        QCOMPARE(exifValue(path("saved.jpg"), "Exif.Image.Model"), QString("Tandrel Phone"));
        QCOMPARE(exifValue(path("saved.jpg"), "Exif.Photo.DateTimeOriginal"), QString("2024:05:01 10:20:30"));
        // Absent, not merely set to a neutral value. Had the old value been kept, a viewer would
        // turn the already turned picture once more.
        QCOMPARE(exifValue(path("saved.jpg"), "Exif.Image.Orientation"), QString());
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the code moc
// generates for it has to be included at the end, after the class.
TANDREL_TEST(ImageFileTest)
#include "ImageFileTest.moc"
