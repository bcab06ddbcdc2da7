/*
 * Runs BatchCleaner on jobs that must fail or be refused, and on two that must succeed: one just
 * under the quarter limit and one whose output replaces its input. initTestCase fills one
 * temporary folder with good and damaged inputs, and the later tests share it, so a file left
 * there by one test is still present for the next. A table of rows feeds failsAndWritesNothing,
 * which checks the error text and compares listings of the output folder from before and after the
 * run.
 */
#include "TestRegistry.h"

#include "BatchCleanFixture.h"
#include "tools/BatchCleaner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

// The batch cleaner's failures: each gives a clear message and leaves
// nothing at the output path (and an existing file there as it was).
class BatchCleanErrorsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Set once by initTestCase. mayOverwriteItsInput copies this file and measures its result
    // against it, so the file itself has to stay as it was written.
    QString mainPath;
    QString viewPath;

    // Replaces whatever the file held before. A QVERIFY that fails in here returns only from this
    // helper: the test is marked as failed, but the caller goes on with its next line.
    static void writeBytes(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

private slots:
    // Qt Test calls this once before the test functions and does not run them if it fails, so they
    // can rely on the files made here.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // A small real photo and a view of it, shifted, so that the job gets
        // as far as writing.
        QImage photo = BatchCleanFixture::photo("building.jpg", 360);
        // Without the sample photo a noise image takes its place, so the failure cases still have
        // a main image and a view with detail to align.
        if (photo.isNull())
            photo = TestSupport::noiseImage(360, 250, 7);
        mainPath = dir.filePath("main.png");
        viewPath = dir.filePath("view.png");
        QVERIFY(photo.save(mainPath));
        QVERIFY(BatchCleanFixture::warpToView(photo, BatchCleanFixture::homography(0, photo.size())).save(viewPath));

        QVERIFY(QDir(dir.path()).mkpath("in"));
        writeBytes(dir.filePath("in/empty.jpg"), {});
        writeBytes(dir.filePath("in/text.png"), "not a picture at all\n");
        // The first 200 bytes keep the PNG signature and header whole but cut off the pixel data.
        // The file therefore looks like a PNG and fails only when it is decoded.
        QFile png(mainPath);
        QVERIFY(png.open(QIODevice::ReadOnly));
        writeBytes(dir.filePath("in/truncated.png"), png.read(200));
        // A single even grey is a valid image but has no detail to match. It can be read, so a job
        // with this as its only view has to fail at the alignment instead.
        QVERIFY(TestSupport::filledImage(360, 250, QColor(90, 90, 90)).save(dir.filePath("in/flat.png")));
        // Makes a folder whose name looks like an output file, and on the way the "out" folder
        // that the other rows write into.
        QVERIFY(QDir(dir.path()).mkpath("out/taken.png"));
    }

    // Paths are relative to the temporary folder. The last column is a piece of text the error
    // message has to contain, mostly the name of the file at fault.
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
        // The first view is good, yet the job must fail: an unreadable view stops it, unlike a
        // readable one that cannot be aligned, which BatchCleanPhotoTest expects to be skipped.
        QTest::newRow("text posing as a view")
            << main << QStringList { view, "in/text.png" } << "out/a.png" << "text.png";
        QTest::newRow("no view can be aligned") << main << QStringList { "in/flat.png" } << "out/a.png" << "aligned";
        // Missing folders must not be created for the output. If "out/no" were made, the listing
        // of "out" would differ afterwards.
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
        // Taken before the run, with hidden entries, so that a stray temporary file shows up as a
        // difference whatever its name is.
        const QStringList before = QDir(dir.filePath("out")).entryList(QDir::AllEntries | QDir::Hidden);

        BatchCleaner cleaner;
        QVERIFY(!cleaner.run(arguments));
        QVERIFY2(cleaner.errorString().contains(mentions), qPrintable(cleaner.errorString()));
        // The message has to fit on one line.
        QVERIFY(!cleaner.errorString().contains('\n'));
        // In the "output is a folder" row the path exists before the run, so its absence cannot be
        // asked for; the comparison of the listings covers that row.
        if (!QFileInfo(arguments.outPath).isDir())
            QVERIFY(!QFileInfo::exists(arguments.outPath));
        // No temporary file is left behind either.
        QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::AllEntries | QDir::Hidden), before);
    }

    // More than a quarter of the photo replaced means views that do not
    // match it: nothing is written unless forced. The main photo holds
    // another photo over a strip of its width; the view shows the scene.
    void refusesMoreThanAQuarter_data()
    {
        QTest::addColumn<int>("stripPercent");
        QTest::addColumn<double>("lowest"); // percent of the photo replaced, at least
        QTest::addColumn<double>("highest"); // and at most
        QTest::addColumn<bool>("written");
        // The strips lie on both sides of the limit: at a width of 400, 21 percent gives 84
        // columns and 29 percent gives 116. The measured share may differ a little from the strip,
        // hence the ranges, which meet at 25.
        QTest::newRow("about 22 %: written") << 21 << 18.0 << 25.0 << true;
        QTest::newRow("about 30 %: refused") << 29 << 25.0 << 35.0 << false;
    }

    void refusesMoreThanAQuarter()
    {
        QFETCH(int, stripPercent);
        QFETCH(double, lowest);
        QFETCH(double, highest);
        QFETCH(bool, written);
        const QImage clean = BatchCleanFixture::photo("building.jpg", 400);
        const QImage other = BatchCleanFixture::photo("fruits.jpg", 400);
        REQUIRE_SAMPLE_PHOTO(!clean.isNull() && !other.isNull());
        QImage mixed = clean;
        const QRect different(0, 0, clean.width() * stripPercent / 100, clean.height());
        // The same rectangle serves as target and source, so the strip is copied without scaling.
        // The painter is a temporary that ends with this statement, which leaves the image free to
        // be saved.
        QPainter(&mixed).drawImage(different, other, different);
        // Both rows share the temporary folder, so the percentage goes into the file names;
        // otherwise the output of the first row would be found by the second, which expects none.
        const QString tag = QString::number(stripPercent);
        CleanArguments arguments;
        arguments.mainPath = dir.filePath("strip" + tag + ".png");
        arguments.viewPaths << dir.filePath("scene" + tag + ".png");
        arguments.outPath = dir.filePath("out/strip" + tag + ".png");
        QVERIFY(mixed.save(arguments.mainPath));
        QVERIFY(clean.save(arguments.viewPaths.first()));

        BatchCleaner cleaner;
        const bool done = cleaner.run(arguments);
        // The share is a fraction, so 0.22 becomes 22 percent. It is read before looking at the
        // outcome because a refused job has to report it as well.
        const double percent = 100.0 * cleaner.summary().shareReplaced;
        qInfo("%.1f %% of the photo replaced", percent);
        QVERIFY2(percent >= lowest && percent <= highest, qPrintable(QString("%1 % replaced").arg(percent)));
        QVERIFY2(done == written, qPrintable(cleaner.errorString()));
        QCOMPARE(QFileInfo::exists(arguments.outPath), written);
        if (!written)
            QVERIFY2(cleaner.errorString().contains("more than a quarter"), qPrintable(cleaner.errorString()));
    }

    // A job that fails leaves a file already at the output path as it was.
    void keepsAnExistingOutput()
    {
        const QString out = dir.filePath("out/existing.png");
        writeBytes(out, "earlier result");
        CleanArguments arguments;
        // The flat image is readable as a main image; the zero-byte view is what makes this job
        // fail.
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
        // Works on a copy because the job overwrites its main image. The copy is removed at the
        // end, which leaves the output folder as it was found.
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

// The moc file is included below because a class with Q_OBJECT defined in a source file needs its
// generated code compiled in the same file, after the class.
TANDREL_TEST(BatchCleanErrorsTest)
#include "BatchCleanErrorsTest.moc"
