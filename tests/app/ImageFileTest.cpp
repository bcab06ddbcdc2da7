/*
 * Saves, loads and converts small generated pictures in a temporary folder and compares pixels,
 * raw bytes, Exif values and directory listings. Each test row starts in an empty folder of its
 * own, so a listing after a save shows whether anything but the target was left there. Saved
 * pictures are mostly read back with Qt directly, which keeps the check independent of the loader
 * under test. Flags that a call must fill in are preset to the opposite of the expected value, so
 * a call that forgets to write them fails.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "app/ExifBlock.h"
#include "app/ImageFile.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <exiv2/exiv2.hpp>

#include <memory>

namespace {

// An empty result stands for an empty file as well as for one that cannot be opened.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// One tag from the main image directory and one from the Exif directory below it, so a save that
// keeps only one of them is noticed.
Exiv2::ExifData sampleExif()
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Artist"] = "Halvik tester";
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:20:30";
    return exif;
}

// Null if the file has no such tag or no Exif at all. findKey looks without adding the key, as
// operator[] would.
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
    // Replaced before each row; the folder of the row before is deleted with its files at that
    // moment.
    std::unique_ptr<QTemporaryDir> dir;

    QString path(const QString& name) const { return dir->filePath(name); }

    // Everything in the folder, hidden temporary files included.
    QStringList folderEntries() const
    {
        // Folders are left out, which saveIntoUnwritablePlaceFails counts on: its folder.png must
        // not appear.
        return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void convertsEveryFormatTo32Bit_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("wasIndexed8");
        auto row = [](const char* name, QImage::Format from, QImage::Format to, bool indexed = false) {
            QTest::newRow(name) << int(from) << int(to) << indexed;
        };
        // The rule behind the rows: a source with an alpha channel becomes ARGB32, one without
        // becomes RGB32, and only the palette format raises the flag.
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
        // The first row becomes white, black, white and the second white, white, black, so an
        // inverted or mirrored conversion would show.
        source.fill(Qt::white);
        source.setPixel(1, 0, qRgb(0, 0, 0));
        source.setPixel(2, 1, qRgb(0, 0, 0));
        const QImage original = source.convertToFormat(QImage::Format(format));

        bool indexed = !wasIndexed8;
        const QImage editable = ImageFile::toEditable(original, &indexed);
        QCOMPARE(int(editable.format()), expected);
        QCOMPARE(indexed, wasIndexed8);
        QCOMPARE(editable.size(), source.size());
        // The mask makes alpha opaque on the converted side, so the comparison is about colour
        // only.
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x)
                QCOMPARE(editable.pixel(x, y) | 0xff000000u, source.pixel(x, y));

        // Views keep a palette: their rule refuses it by its format.
        const QImage view = ImageFile::toPixelFormat(original);
        QCOMPARE(int(view.format()),
                 format == QImage::Format_Indexed8 ? int(QImage::Format_Indexed8) : expected);
    }

    void keepsAlphaOfConvertedImages()
    {
        QImage source(2, 1, QImage::Format_RGBA64);
        source.setPixelColor(0, 0, QColor(255, 0, 0, 128));
        source.setPixelColor(1, 0, QColor(0, 0, 255, 255));
        // The flag pointer is optional. Alpha 128 is held as 128 * 257 = 32896 in 16 bits and has
        // to return to 128; red must stay 255, where a premultiplied pixel would store 128.
        const QImage editable = ImageFile::toEditable(source, nullptr);
        QCOMPARE(editable.format(), QImage::Format_ARGB32);
        QCOMPARE(qAlpha(editable.pixel(0, 0)), 128);
        QCOMPARE(qRed(editable.pixel(0, 0)), 255);
    }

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
        const QImage stored =
            TestSupport::noiseImage(40, 30, 7).convertToFormat(QImage::Format(storedFormat));
        QVERIFY(stored.save(path(name)));
        // Make sure the file really holds the depth under test.
        QImage reread(path(name));
        QVERIFY(!reread.isNull());
        // Had the file come back as a plain 32-bit picture, loading would have had nothing to
        // convert and the row would prove nothing.
        QVERIFY2(reread.format() != QImage::Format_RGB32 && reread.format() != QImage::Format_ARGB32,
                 "the fixture did not keep its depth");

        bool wasIndexed8 = true;
        const QImage loaded = ImageFile::loadEditable(path(name), &wasIndexed8);
        QCOMPARE(int(loaded.format()), expected);
        QVERIFY(!wasIndexed8);
        QCOMPARE(loaded.size(), QSize(40, 30));
    }

    void paletteRoundTrip()
    {
        QImage palette(16, 8, QImage::Format_Indexed8);
        palette.setColorTable({qRgb(255, 0, 0), qRgb(0, 128, 0), qRgb(10, 20, 30)});
        // setPixel takes a table index here, not a colour: (5, 3) gets 8 % 3 = 2, the third entry.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 16; ++x)
                palette.setPixel(x, y, uint((x + y) % 3));
        QVERIFY(palette.save(path("palette.png")));

        bool wasIndexed8 = false;
        const QImage working = ImageFile::loadEditable(path("palette.png"), &wasIndexed8);
        QVERIFY(wasIndexed8);
        QCOMPARE(working.format(), QImage::Format_RGB32);

        // The flag from loading lets forSaving turn the 32-bit picture back into a palette one.
        // With three colours that loses nothing.
        QVERIFY(ImageFile::save(ImageFile::forSaving(working, wasIndexed8), path("again.png"), 80, {}));
        const QImage saved(path("again.png"));
        QCOMPARE(saved.format(), QImage::Format_Indexed8);
        // Compared by colour, since the new table need not list its entries in the old order.
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), working);
    }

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
        bool wasIndexed8 = true;
        QVERIFY(ImageFile::loadEditable(path("bad.png"), &wasIndexed8).isNull());
        // A failed load still has to write the flag.
        QVERIFY(!wasIndexed8);
        QVERIFY(ImageFile::loadEditable(path("missing.png"), &wasIndexed8).isNull());
    }

    void formatFollowsTheSuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("jpg") << "a.jpg" << QByteArray("jpg");
        // Only the case is folded; jpeg is not shortened to jpg.
        QTest::newRow("JPEG capitals") << "a.JPEG" << QByteArray("jpeg");
        QTest::newRow("tif") << "a.Tif" << QByteArray("tif");
        // Dots in folder names do not count, only the suffix of the file name itself.
        QTest::newRow("png") << "dir.with.dots/a.png" << QByteArray("png");
        // Empty means that no format can be told from the name; failedSaveLeavesTheOldFileIntact
        // expects a save to such a name to be refused.
        QTest::newRow("no suffix") << "picture" << QByteArray();
        QTest::newRow("unknown") << "a.xyz" << QByteArray();
    }

    void formatFollowsTheSuffix()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, format);
        QCOMPARE(ImageFile::formatForSuffix(name), format);
    }

    void savesInTheSuffixFormatWithExif_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<bool>("lossless");
        QTest::addColumn<bool>("takesExif");
        // The expected names are those QImageReader reports, so out.jpg gives jpeg and out.TIF
        // gives tiff.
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
        QVERIFY(ImageFile::save(image, path(name), 90, sampleExif()));

        QImageReader reader(path(name));
        QCOMPARE(reader.format(), format);
        const QImage back = reader.read();
        QCOMPARE(back.size(), image.size());
        if (lossless)
            QCOMPARE(back.convertToFormat(QImage::Format_RGB32), image);
        // The block is handed in for BMP too: the save must still succeed and just leave the Exif
        // out.
        QCOMPARE(exifValue(path(name), "Exif.Image.Artist"), takesExif ? QString("Halvik tester") : QString());
        if (takesExif)
            QCOMPARE(exifValue(path(name), "Exif.Photo.DateTimeOriginal"), QString("2024:05:01 10:20:30"));
        QCOMPARE(folderEntries(), QStringList{name});
    }

    void failedSaveLeavesTheOldFileIntact_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QImage>("image");
        // The JPEG encoder refuses widths beyond 65500 after it has started.
        QTest::newRow("encoder fails") << "old.jpg" << TestSupport::filledImage(70000, 1, Qt::gray);
        QTest::newRow("no writer for suffix") << "old.xyz" << TestSupport::noiseImage(8, 8, 1);
        QTest::newRow("null image") << "old.png" << QImage();
    }

    void failedSaveLeavesTheOldFileIntact()
    {
        QFETCH(QString, name);
        QFETCH(QImage, image);
        const QByteArray old = "precious old picture bytes";
        QVERIFY(writeAll(path(name), old));
        QVERIFY(!ImageFile::save(image, path(name), 80, sampleExif()));
        // Both checks matter: the target has to keep its content, and the abandoned attempt must
        // leave no file beside it.
        QCOMPARE(readAll(path(name)), old);
        QCOMPARE(folderEntries(), QStringList{name});
    }

    void saveReplacesAnExistingFile()
    {
        QVERIFY(writeAll(path("old.png"), "old"));
        const QImage image = TestSupport::noiseImage(8, 8, 2);
        QVERIFY(ImageFile::save(image, path("old.png"), 80, {}));
        QCOMPARE(QImage(path("old.png")).convertToFormat(QImage::Format_RGB32), image);
        QCOMPARE(folderEntries(), QStringList{"old.png"});
    }

    void saveIntoUnwritablePlaceFails_data()
    {
        QTest::addColumn<QString>("target");
        QTest::newRow("missing folder") << "no/such/folder/a.png";
        QTest::newRow("parent is a file") << "plain-file/a.png";
        // On Linux not even root can create files there, so the row works whatever user runs the
        // tests.
        QTest::newRow("proc") << "/proc/tandrel-test.png";
        QTest::newRow("target is a folder") << "folder.png";
    }

    void saveIntoUnwritablePlaceFails()
    {
        QFETCH(QString, target);
        QVERIFY(writeAll(path("plain-file"), "x"));
        QVERIFY(QDir(dir->path()).mkdir("folder.png"));
        // QTemporaryDir::filePath refuses an absolute path, so the /proc target goes past it.
        const QString full = QDir::isAbsolutePath(target) ? target : path(target);
        QVERIFY(!ImageFile::save(TestSupport::noiseImage(4, 4, 1), full, 80, sampleExif()));
        QCOMPARE(folderEntries(), QStringList{"plain-file"});
    }

    void exifOfFilesWithoutOneIsEmpty()
    {
        QVERIFY(TestSupport::noiseImage(8, 8, 1).save(path("plain.jpg")));
        QVERIFY(ExifBlock::read(path("plain.jpg")).empty());
        // Exiv2 signals files it cannot read by throwing. read() has to turn that into an empty
        // block, whether the content is wrong, the file is missing or its length is zero.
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
        Exiv2::ExifData exif = sampleExif();
        exif["Exif.Image.Make"] = "Halvik";
        // The C++ integer type picks the stored Exif type, hence the casts. These sizes are a
        // hundred times those of the 40 x 30 picture; had they replaced the TIFF's own, a reader
        // would look for 4000 x 3000 pixels.
        exif["Exif.Image.ImageWidth"] = uint32_t(4000);
        exif["Exif.Image.ImageLength"] = uint32_t(3000);
        exif["Exif.Image.Compression"] = uint16_t(6);
        exif["Exif.Image.BitsPerSample"] = uint16_t(8);
        exif["Exif.Image.Orientation"] = uint16_t(1);
        exif["Exif.Photo.PixelXDimension"] = uint32_t(4000);
        const QImage image = TestSupport::noiseImage(40, 30, 12);
        for (const QString name : {"camera.tif", "camera.png", "camera.jpg"}) {
            QVERIFY(ImageFile::save(image, path(name), 95, exif));
            const QImage back(path(name));
            QCOMPARE(back.size(), image.size());
            if (!name.endsWith(".jpg"))
                QCOMPARE(back.convertToFormat(QImage::Format_RGB32), image);
            // The maker says nothing about the pixel layout and must survive, so dropping the
            // whole block would not pass.
            QCOMPARE(exifValue(path(name), "Exif.Image.Make"), QString("Halvik"));
        }
    }

    void savedExifDropsTheStalePreview()
    {
        QVERIFY(TestSupport::noiseImage(64, 48, 9).save(path("source.jpg")));
        QByteArray preview;
        {
            QBuffer buffer(&preview);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(TestSupport::noiseImage(16, 12, 10).save(&buffer, "JPG"));
        }
        Exiv2::ExifData exif = sampleExif();
        // ExifThumb works on the block it is given, so this temporary changes exif itself.
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(preview.constData()),
                                                long(preview.size()));
        // Proves that there is a preview to lose; otherwise the zero further down would mean
        // nothing.
        QVERIFY(Exiv2::ExifThumbC(exif).copy().size_ > 0);

        QVERIFY(ImageFile::save(TestSupport::noiseImage(64, 48, 9), path("edited.jpg"), 90, exif));
        const Exiv2::ExifData saved = ExifBlock::read(path("edited.jpg"));
        // An old preview need not match the pixels being saved. QCOMPARE wants both sides of one
        // type, hence 0L.
        QCOMPARE(Exiv2::ExifThumbC(saved).copy().size_, 0L);
        QCOMPARE(exifValue(path("edited.jpg"), "Exif.Image.Artist"), QString("Halvik tester"));
    }

    void saveThroughASymlinkKeepsTheLink()
    {
        QVERIFY(writeAll(path("real.png"), "old"));
        QVERIFY(QFile::link(path("real.png"), path("link.png")));
        const QImage image = TestSupport::noiseImage(8, 8, 4);
        QVERIFY(ImageFile::save(image, path("link.png"), 80, {}));
        // A save that renamed a new file onto the given path would replace the link itself and
        // leave real.png old.
        QVERIFY(QFileInfo(path("link.png")).isSymLink());
        QCOMPARE(QImage(path("real.png")).convertToFormat(QImage::Format_RGB32), image);
    }

    void nonAsciiPathsWork()
    {
        // Folder and file name both leave ASCII, and the file name also has a space; saving,
        // reading Exif and loading must all cope with the path.
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("照片")));
        const QString file = path(QStringLiteral("照片/图像 1.jpg"));
        QVERIFY(ImageFile::save(TestSupport::noiseImage(16, 16, 5), file, 90, sampleExif()));
        QCOMPARE(exifValue(file, "Exif.Image.Artist"), QString("Halvik tester"));
        bool wasIndexed8 = true;
        QCOMPARE(ImageFile::loadEditable(file, &wasIndexed8).size(), QSize(16, 16));
    }

    void embedKeepsBytesWhenExifCannotGoIn()
    {
        const QByteArray garbage("no picture at all");
        // embed() has to give back its input untouched when it cannot add the block; empty input
        // stays empty.
        QCOMPARE(ExifBlock::embed(garbage, sampleExif()), garbage);
        QCOMPARE(ExifBlock::embed(QByteArray(), sampleExif()), QByteArray());
    }
};

// The class is defined in a source file, so its meta-object code comes in through the .moc include
// below.
TANDREL_TEST(ImageFileTest)
#include "ImageFileTest.moc"
