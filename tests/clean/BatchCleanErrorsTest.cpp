#include "TestRegistry.h"

#include "BatchCleanFixture.h"
#include "tools/BatchCleaner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The batch cleaner's failures: each gives a clear message and leaves
// nothing at the output path (and an existing file there as it was).
class BatchCleanErrorsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString mainPath;
    QString viewPath;

    static void writeBytes(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // A small real photo and a view of it, shifted, so that the job gets
        // as far as writing.
        QImage photo = BatchCleanFixture::photo("building.jpg", 360);
        if (photo.isNull())
            photo = TestSupport::noiseImage(360, 250, 7);
        mainPath = dir.filePath("main.png");
        viewPath = dir.filePath("view.png");
        QVERIFY(photo.save(mainPath));
        QVERIFY(BatchCleanFixture::warpToView(photo, BatchCleanFixture::homography(0, photo.size())).save(viewPath));

        QVERIFY(QDir(dir.path()).mkpath("in"));
        writeBytes(dir.filePath("in/empty.jpg"), {});
        writeBytes(dir.filePath("in/text.png"), "not a picture at all\n");
        QFile png(mainPath);
        QVERIFY(png.open(QIODevice::ReadOnly));
        writeBytes(dir.filePath("in/truncated.png"), png.read(200));
        QVERIFY(TestSupport::filledImage(360, 250, QColor(90, 90, 90)).save(dir.filePath("in/flat.png")));
        QVERIFY(QDir(dir.path()).mkpath("out/taken.png"));
    }

    void failsAndWritesNothing_data()
    {
        QTest::addColumn<QString>("main");
        QTest::addColumn<QStringList>("views");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("mentions");

        const QString main = "main.png", view = "view.png";
        QTest::newRow("missing main image") << "in/none.jpg" << QStringList { view } << "out/a.png" << "none.jpg";
        QTest::newRow("zero-byte main image") << "in/empty.jpg" << QStringList { view } << "out/a.png" << "empty.jpg";
        QTest::newRow("truncated main image")
            << "in/truncated.png" << QStringList { view } << "out/a.png" << "truncated.png";
        QTest::newRow("text posing as a view")
            << main << QStringList { view, "in/text.png" } << "out/a.png" << "text.png";
        QTest::newRow("no view can be aligned") << main << QStringList { "in/flat.png" } << "out/a.png" << "aligned";
        QTest::newRow("output folder missing") << main << QStringList { view } << "out/no/such/a.png" << "a.png";
        QTest::newRow("output is a folder") << main << QStringList { view } << "out/taken.png" << "taken.png";
        QTest::newRow("output format unknown") << main << QStringList { view } << "out/a.xyz" << "a.xyz";
        QTest::newRow("output without suffix") << main << QStringList { view } << "out/a" << "suffix";
    }

    void failsAndWritesNothing()
    {
        QFETCH(QString, main);
        QFETCH(QStringList, views);
        QFETCH(QString, out);
        QFETCH(QString, mentions);

        CleanArguments arguments;
        arguments.mainPath = dir.filePath(main);
        for (const QString& view : views)
            arguments.viewPaths << dir.filePath(view);
        arguments.outPath = dir.filePath(out);
        const QStringList before = QDir(dir.filePath("out")).entryList(QDir::AllEntries | QDir::Hidden);

        BatchCleaner cleaner;
        QVERIFY(!cleaner.run(arguments));
        QVERIFY2(cleaner.errorString().contains(mentions), qPrintable(cleaner.errorString()));
        QVERIFY(!cleaner.errorString().contains('\n'));
        if (!QFileInfo(arguments.outPath).isDir())
            QVERIFY(!QFileInfo::exists(arguments.outPath));
        // No temporary file is left behind either.
        QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::AllEntries | QDir::Hidden), before);
    }

    // A job that fails leaves a file already at the output path as it was.
    void keepsAnExistingOutput()
    {
        const QString out = dir.filePath("out/existing.png");
        writeBytes(out, "earlier result");
        CleanArguments arguments;
        arguments.mainPath = dir.filePath("in/flat.png");
        arguments.viewPaths << dir.filePath("in/empty.jpg");
        arguments.outPath = out;
        BatchCleaner cleaner;
        QVERIFY(!cleaner.run(arguments));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier result"));
    }

    // The output may replace the main image itself: it was read first.
    void mayOverwriteItsInput()
    {
        const QString copy = dir.filePath("out/main copy.png");
        QVERIFY(QFile::copy(mainPath, copy));
        CleanArguments arguments;
        arguments.mainPath = copy;
        arguments.viewPaths << viewPath;
        arguments.outPath = copy;
        BatchCleaner cleaner;
        QVERIFY2(cleaner.run(arguments), qPrintable(cleaner.errorString()));
        QCOMPARE(QImage(copy).size(), QImage(mainPath).size());
        QVERIFY(QFile::remove(copy));
    }
};

TANDREL_TEST(BatchCleanErrorsTest)
#include "BatchCleanErrorsTest.moc"
