/*
 * Checks the files that tie the program to the desktop: the Windows icon, manifest and resource
 * script, and the Linux desktop entry. The icon is read field by field and, where Qt can decode
 * it, once more through QImageReader. The manifest is scanned as XML and the desktop entry
 * compared by whole lines. The resource script is compiled with windres into a temporary folder
 * and listed again, or skipped where windres is not installed. The tests share no state and can
 * run in any order.
 */
#include "TestRegistry.h"
#include "ToolRun.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

QString resourceFile(const QString& name)
{
    return QDir(QStringLiteral(TANDREL_RESOURCES_DIR)).filePath(name);
}

// What one directory entry should say: the edge length in pixels, with 256 written out, and the
// bits per pixel.
struct IconEntry {
    int size;
    int bits;
};

} // namespace

class WindowsResourceTest : public QObject {
    Q_OBJECT

private slots:
    void iconGroupHoldsSevenImages()
    {
        QFile file(resourceFile("tandrel.ico"));
        QVERIFY(file.open(QFile::ReadOnly));
        const QByteArray data = file.readAll();
        QDataStream stream(data);
        // Icon files store the low byte first, while QDataStream starts out with the high byte
        // first and would read the type 1 as 256.
        stream.setByteOrder(QDataStream::LittleEndian);
        quint16 reserved, type, count;
        stream >> reserved >> type >> count;
        QCOMPARE(type, quint16(1));
        QCOMPARE(count, quint16(7));

        // In the order of the directory, because the loop reads the entries from the stream one
        // after another.
        const IconEntry expected[] = {{48, 8}, {32, 8}, {16, 8}, {256, 32}, {48, 32}, {32, 32}, {16, 32}};
        for (const IconEntry& entry : expected) {
            quint8 width, height, colours, zero;
            quint16 planes, bits;
            quint32 bytes, offset;
            // The fields that are not checked are read as well; leaving one out would shift the
            // entries after it.
            stream >> width >> height >> colours >> zero >> planes >> bits >> bytes >> offset;
            // One byte cannot hold 256, so the format writes it as 0.
            QCOMPARE(width == 0 ? 256 : int(width), entry.size);
            QCOMPARE(height == 0 ? 256 : int(height), entry.size);
            QCOMPARE(int(bits), entry.bits);
            // Added in 64 bits, since the sum of two 32-bit numbers could wrap and seem to fit.
            QVERIFY(qint64(offset) + bytes <= data.size());
            const QByteArray image = data.mid(int(offset), int(bytes));
            // A PNG image inside the icon has no bitmap header to compare.
            if (image.startsWith("\x89PNG"))
                continue;
            // A bitmap image: its header agrees with the directory.
            QDataStream header(image);
            header.setByteOrder(QDataStream::LittleEndian);
            quint32 headerSize;
            qint32 bitmapWidth, bitmapHeight;
            quint16 bitmapPlanes, bitmapBits;
            header >> headerSize >> bitmapWidth >> bitmapHeight >> bitmapPlanes >> bitmapBits;
            QCOMPARE(bitmapWidth, entry.size);
            // The stated height covers the colour rows and the mask rows below them: an image of
            // 32 pixels says 64.
            QCOMPARE(bitmapHeight, 2 * entry.size);
            QCOMPARE(int(bitmapBits), entry.bits);
        }

        // The toolkit's own reader agrees.
        QImageReader reader(resourceFile("tandrel.ico"));
        // Qt reads icons through an image plugin; without it this second check is left out.
        if (reader.canRead()) {
            QCOMPARE(reader.imageCount(), 7);
            QList<int> sizes;
            for (int i = 0; i < reader.imageCount(); ++i) {
                QVERIFY(reader.jumpToImage(i));
                const QImage image = reader.read();
                QVERIFY(!image.isNull());
                sizes << image.width();
            }
            std::sort(sizes.begin(), sizes.end());
            // Sorted, so the order of the images plays no part. The sizes 16, 32 and 48 occur
            // twice, at 8 and at 32 bits, and 256 once.
            QCOMPARE(sizes, (QList<int>{16, 16, 32, 32, 48, 48, 256}));
        }
    }

    void manifestAsksForInvokerAndCommonControls()
    {
        QFile file(resourceFile("tandrel.manifest"));
        QVERIFY(file.open(QFile::ReadOnly));
        QXmlStreamReader xml(&file);
        bool executionLevel = false;
        bool commonControls = false;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            const QXmlStreamAttributes attributes = xml.attributes();
            // name() gives the local name without a namespace prefix, so the check does not depend
            // on the prefix the manifest uses.
            if (xml.name() == QLatin1String("requestedExecutionLevel")) {
                executionLevel = attributes.value("level") == QLatin1String("asInvoker")
                    && attributes.value("uiAccess") == QLatin1String("false");
            } else if (xml.name() == QLatin1String("assemblyIdentity")
                && attributes.value("name") == QLatin1String("Microsoft.Windows.Common-Controls")) {
                commonControls = attributes.value("version") == QLatin1String("6.0.0.0");
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // The flags start as false, so a missing element fails just like one with a wrong value.
        QVERIFY(executionLevel);
        QVERIFY(commonControls);
    }

    void resourceScriptCompiles()
    {
        const QString windres = QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-windres"));
        if (windres.isEmpty())
            QSKIP("x86_64-w64-mingw32-windres is not installed (binutils-mingw-w64-x86-64)");
        QStringList preprocessor;
        // Without the MinGW compiler the host's preprocessor does: the script includes no system headers.
        if (QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-gcc")).isEmpty())
            preprocessor << QStringLiteral("--preprocessor=cpp");
        QTemporaryDir output;
        QVERIFY(output.isValid());
        const QString object = output.filePath("tandrel_rc.o");

        // Runs in the resource folder so that tandrel.rc and the names inside it resolve; the
        // object file goes to the temporary folder by its full path.
        const ToolRun compile = ToolRun(windres).setWorkingFolder(QStringLiteral(TANDREL_RESOURCES_DIR))
                                    .run(preprocessor + QStringList{"-i", "tandrel.rc", "-o", object});
        TOOL_COMPARE_EXIT(compile, 0);

        // Read the compiled resources back as a script and look for what the program needs.
        const ToolRun decompile = ToolRun(windres).run({"-i", object, "-O", "rc"});
        TOOL_COMPARE_EXIT(decompile, 0);
        const QString listing = QString::fromLatin1(decompile.out());
        QVERIFY(listing.contains(QStringLiteral("\"IDI_ICON1\" 14 /* RT_GROUP_ICON */")));
        // One icon resource for each of the seven images in the group.
        QCOMPARE(listing.count(QStringLiteral(" 3 /* RT_ICON */")), 7);
        // The leading line break ties the number 1 to the start of a line, so a resource numbered
        // 11 would not match.
        QVERIFY(listing.contains(QStringLiteral("\n1 24 /* RT_MANIFEST */")));
    }

    void desktopEntryNamesProgramAndIcon()
    {
        QFile file(resourceFile("tandrel.desktop"));
        QVERIFY(file.open(QFile::ReadOnly | QFile::Text));
        // Text mode turns Windows line ends into plain ones, without which the comparisons of
        // whole lines would fail on a trailing carriage return.
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
        QVERIFY(lines.contains(QStringLiteral("Type=Application")));
        QVERIFY(lines.contains(QStringLiteral("Name=Tandrel")));
        QVERIFY(lines.contains(QStringLiteral("Exec=tandrel %f")));
        QVERIFY(lines.contains(QStringLiteral("Icon=tandrel")));
    }
};

TANDREL_TEST(WindowsResourceTest)
#include "WindowsResourceTest.moc"
