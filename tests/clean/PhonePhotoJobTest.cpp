#include "PhotoFiles.h"
#include "TestRegistry.h"
#include "TestSupport.h"
#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <exiv2/exiv2.hpp>

namespace {

QString exifValue(const QString& path, const char* key)
{
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        const auto found = exif.findKey(Exiv2::ExifKey(key));
        return found == exif.end() ? QString() : QString::fromStdString(found->toString());
    } catch (const std::exception&) {
        return QStringLiteral("(unreadable)");
    }
}

} // namespace

// The command-line tools on a phone's photos: a HEIC main photo with its
// Exif block and views in HEIC and AVIF, made from a real photograph by
// Debian's encoders. They align, the job writes its result with the main
// photo's Exif block, and the tools give the engine's reasons in English
// whatever the locale.
class PhonePhotoJobTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString mainPath, heicView, avifView;

    QString write(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? file.fileName() : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QString photoPath = TestSupport::samplePhoto("building.jpg");
        REQUIRE_SAMPLE_PHOTO(!photoPath.isEmpty());
        const QImage photo = QImage(photoPath).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!photo.isNull());
        // Three shots from about the same place; a passer-by in the main one.
        const QRect frame(0, 0, photo.width() - 40, photo.height() - 30);
        QImage main = photo.copy(frame);
        QPainter(&main).fillRect(QRect(300, 250, 60, 140), QColor(200, 40, 40));
        QString problem;
        mainPath = write("main.heic", PhotoFiles::phoneFile(main, "heic", PhotoFiles::phoneExif(), &problem));
        QVERIFY2(!mainPath.isEmpty() && problem.isEmpty(), qPrintable(problem));
        heicView = write("view.heic", PhotoFiles::phoneFile(photo.copy(frame.translated(24, 16)), "heic", {}, &problem));
        QVERIFY2(!heicView.isEmpty() && problem.isEmpty(), qPrintable(problem));
        avifView = write("view.avif", PhotoFiles::phoneFile(photo.copy(frame.translated(12, 24)), "avif", {}, &problem));
        QVERIFY2(!avifView.isEmpty() && problem.isEmpty(), qPrintable(problem));
    }

    void viewsAlign_data()
    {
        QTest::addColumn<QString>("view");
        QTest::newRow("HEIC view") << "view.heic";
        QTest::newRow("AVIF view") << "view.avif";
    }

    void viewsAlign()
    {
        QFETCH(QString, view);
        const ToolRun align = ToolRun(ToolRun::builtTool("tandrel-align")).run({mainPath, dir.filePath(view)});
        QVERIFY2(align.exitCode() == 0, qPrintable(align.report()));
        const QJsonObject report = QJsonDocument::fromJson(align.out()).object();
        QVERIFY2(report.value("aligned").toBool(), qPrintable(align.outText()));
    }

    void cleanWritesTheResultWithTheMainPhotosExif()
    {
        const QString out = dir.filePath("clean.jpg");
        const ToolRun clean =
            ToolRun(ToolRun::builtTool("tandrel-clean")).run({mainPath, heicView, avifView, "-o", out});
        QVERIFY2(clean.exitCode() == 0, qPrintable(clean.report()));
        QCOMPARE(QImageReader(out).size(), QImageReader(mainPath).size());
        QCOMPARE(exifValue(out, "Exif.Image.Model"), QString("Tandrel Phone"));
        // The HEIC decoder has turned the picture as its boxes say already.
        QCOMPARE(exifValue(out, "Exif.Image.Orientation"), QString());
    }

    // The built-in texts are Chinese; the tools install the English
    // translation and speak English whatever the system's locale.
    void reasonsAreEnglishUnderAChineseLocale()
    {
        QVERIFY(QDir(dir.path()).mkpath("y.jpg"));
        const ToolRun clean = ToolRun(ToolRun::builtTool("tandrel-clean"))
                                  .setEnvironmentVariable("LANG", "zh_CN.UTF-8")
                                  .run({dir.filePath("y.jpg"), heicView, "-o", dir.filePath("never.jpg")});
        QCOMPARE(clean.exitCode(), 1);
        QCOMPARE(clean.errText(),
                 "tandrel-clean: error: cannot read the main image " + dir.filePath("y.jpg") + ": it is a folder\n");
    }
};

TANDREL_TEST(PhonePhotoJobTest)
#include "PhonePhotoJobTest.moc"
