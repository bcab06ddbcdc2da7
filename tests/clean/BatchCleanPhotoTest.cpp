/*
 * Checks what BatchCleaner writes when the right answer is known. BatchCleanFixture builds a scene
 * from a clean photo, a main image with an object pasted in, and views warped by known
 * homographies; each test saves these to its own temporary folder, runs the cleaner and reads the
 * output back. The results are judged by mean colour difference from the clean photo inside the
 * object's rectangle, and in the main test also pixel by pixel elsewhere. The other tests cover
 * mixed pixel formats, a view that has to be skipped, and Exif data and JPEG quality.
 */
#include "TestRegistry.h"

#include "BatchCleanFixture.h"
#include "tools/BatchCleaner.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <exiv2/exiv2.hpp>

// The batch cleaner on real photographs: a photo with an object pasted in
// and views warped from the clean photo by known homographies.
class BatchCleanPhotoTest : public QObject {
    Q_OBJECT

    static bool inAnyRect(const QList<QRect>& rects, const QPoint& p)
    {
        // The rectangles may overlap, so the first hit is enough. An empty list gives false, which
        // makes any changed pixel count as outside.
        for (const QRect& rect : rects) {
            if (rect.contains(p))
                return true;
        }
        return false;
    }

private slots:
    void removesThePastedObject_data()
    {
        QTest::addColumn<int>("viewCount");
        QTest::addColumn<bool>("viewWithObject");

        // The fixture picks the homography by index modulo 3, so one view is turned, the second is
        // enlarged and the third is seen from the side. Three views thus cover the three kinds.
        QTest::newRow("one view: the differences are taken from it") << 1 << false;
        // The extra object goes into the first view only. These rows have at least one more view,
        // which shows the scene without it.
        QTest::newRow("two views, one with an object of its own") << 2 << true;
        QTest::newRow("three views, one with an object of its own") << 3 << true;
    }

    void removesThePastedObject()
    {
        QFETCH(int, viewCount);
        QFETCH(bool, viewWithObject);
        // The scene comes back empty when a sample photo is missing, so a null main image is the
        // sign to look for.
        const BatchCleanFixture::Scene scene = BatchCleanFixture::makeScene(viewCount, viewWithObject);
        REQUIRE_SAMPLE_PHOTO(!scene.main.isNull());

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CleanArguments arguments;
        arguments.mainPath = dir.filePath("main.png");
        QVERIFY(scene.main.save(arguments.mainPath));
        for (int i = 0; i < viewCount; ++i) {
            arguments.viewPaths << dir.filePath(QString("view%1.png").arg(i));
            QVERIFY(scene.views[i].save(arguments.viewPaths.last()));
        }
        arguments.outPath = dir.filePath("out.png");

        QStringList lines;
        // The callback holds a reference to the list, so the list is declared first and outlives
        // the cleaner.
        BatchCleaner cleaner([&](const QString& line) { lines << line; });
        QVERIFY2(cleaner.run(arguments), qPrintable(cleaner.errorString()));
        QCOMPARE(cleaner.summary().viewsUsed, viewCount);
        QCOMPARE(cleaner.summary().viewsSkipped, 0);
        QVERIFY(cleaner.summary().regionsReplaced >= 1);
        // One progress line per view, and one for the regions left alone, if any.
        QVERIFY(lines.size() == viewCount || (lines.size() == viewCount + 1 && lines.last().startsWith("left alone")));
        // Progress has to come in the order in which the views were given, with the file name in
        // the line.
        QVERIFY(lines.first().contains("view0.png"));

        // PNG loses nothing, so pixels can be compared exactly. The conversion gives the result
        // the same format as the scene's images, so that alpha cannot cause a difference.
        const QImage result = QImage(arguments.outPath).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(result.size(), scene.main.size());

        // The object is gone: what is left differs from the clean photo about
        // as much as a view brought back by its homography does.
        double resampling = 0;
        // Warping a view and bringing it back blurs it slightly even with a perfect homography.
        // The worst view sets the allowance, since the test does not know which view the cleaner
        // took the pixels from: with errors of 2.0 and 3.0, up to 4.5 may be left.
        for (int i = 0; i < viewCount; ++i) {
            const QImage back = BatchCleanFixture::warpToMain(scene.views[i], scene.homographies[i]);
            resampling = std::max(resampling, BatchCleanFixture::meanAbsDifference(back, scene.clean, scene.object));
        }
        const double before = BatchCleanFixture::meanAbsDifference(scene.main, scene.clean, scene.object);
        const double after = BatchCleanFixture::meanAbsDifference(result, scene.clean, scene.object);
        // Makes sure the pasted object really stands out from the clean photo; otherwise the next
        // check could pass without any cleaning.
        QVERIFY2(before > 30, qPrintable(QString::number(before)));
        QVERIFY2(after <= resampling + 1.5,
                 qPrintable(QString("left %1, resampling error %2").arg(after).arg(resampling)));

        // Outside what the replacements touched (each region grown into its
        // soft edge) the main image is unchanged byte for byte.
        const QList<QRect>& regions = cleaner.replacedRects();
        qint64 changed = 0;
        for (int y = 0; y < result.height(); ++y) {
            for (int x = 0; x < result.width(); ++x) {
                const bool same = result.pixel(x, y) == scene.main.pixel(x, y);
                changed += !same;
                // The rectangles are searched only for pixels that changed, which keeps the loop
                // over the whole image cheap. QFAIL leaves the test at the first stray pixel.
                if (!same && !inAnyRect(regions, QPoint(x, y)))
                    QFAIL(qPrintable(QString("pixel (%1, %2) changed outside the replaced regions").arg(x).arg(y)));
            }
        }
        // The summary must count pixels whose value really changed, not the area of the regions: a
        // pixel inside a region that came out with its old value does not count.
        QCOMPARE(cleaner.summary().pixelsReplaced, changed);

        // Elsewhere only small patches where resampling moved an edge by more
        // than the threshold may be taken over, each with its feathered
        // border; the photo stays itself.
        qint64 changedInObject = 0;
        for (int y = scene.object.top(); y <= scene.object.bottom(); ++y) {
            for (int x = scene.object.left(); x <= scene.object.right(); ++x)
                changedInObject += result.pixel(x, y) != scene.main.pixel(x, y);
        }
        // A few replaced pixels may happen to equal the object's own, so 5 percent are let off.
        // For an object of 67 by 70 pixels, 4690 in all, more than 4455 must have changed.
        QVERIFY(changedInObject > scene.object.width() * scene.object.height() * 95 / 100);
        // The object's own soft edge lies outside its rectangle and counts here too. For a result
        // of 560 by 380 pixels the limit is 8512.
        QVERIFY2(changed - changedInObject < result.width() * result.height() * 4 / 100,
                 qPrintable(QString("%1 pixels changed beside the object").arg(changed - changedInObject)));
        if (viewWithObject) {
            // This outline is already in main-image coordinates, so its bounding rectangle can be
            // used on the result and on the warped view alike.
            const QRect own = scene.viewObject.boundingRect();
            const QImage back = BatchCleanFixture::warpToMain(scene.views[0], scene.homographies[0]);
            const double object = BatchCleanFixture::meanAbsDifference(back, scene.main, own);
            const double leaked = BatchCleanFixture::meanAbsDifference(result, scene.main, own);
            // The first half proves that the view, brought into place, does show its object there;
            // only then does a small difference in the result mean that the object was kept out.
            QVERIFY2(object > 30 && leaked < 0.5,
                     qPrintable(QString("the view's object differs by %1, the result by %2").arg(object).arg(leaked)));
        }
    }

    // Main image and views of other pixel formats: the views are taken in
    // the main image's format, and the result keeps it.
    void mixedFormats_data()
    {
        QTest::addColumn<int>("mainFormat");
        QTest::addColumn<int>("viewFormat");
        // The scene's pixels are fully opaque, so the rows differ in whether an alpha channel is
        // present, not in how the images look.
        QTest::newRow("opaque main image, view with alpha") << int(QImage::Format_RGB32) << int(QImage::Format_ARGB32);
        QTest::newRow("main image with alpha, opaque view") << int(QImage::Format_ARGB32) << int(QImage::Format_RGB32);
    }

    void mixedFormats()
    {
        QFETCH(int, mainFormat);
        QFETCH(int, viewFormat);
        const BatchCleanFixture::Scene scene = BatchCleanFixture::makeScene(2, false);
        REQUIRE_SAMPLE_PHOTO(!scene.main.isNull());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CleanArguments arguments;
        arguments.mainPath = dir.filePath("main.png");
        QVERIFY(scene.main.convertToFormat(QImage::Format(mainFormat)).save(arguments.mainPath));
        for (int i = 0; i < 2; ++i) {
            arguments.viewPaths << dir.filePath(QString("view%1.png").arg(i));
            QVERIFY(scene.views[size_t(i)].convertToFormat(QImage::Format(viewFormat)).save(arguments.viewPaths.last()));
        }
        arguments.outPath = dir.filePath("out.png");
        BatchCleaner cleaner;
        QVERIFY2(cleaner.run(arguments), qPrintable(cleaner.errorString()));
        QCOMPARE(cleaner.summary().viewsUsed, 2);
        const QImage result(arguments.outPath);
        // The main image alone decides whether the result has alpha; the views have the opposite
        // format in both rows.
        QCOMPARE(result.hasAlphaChannel(), mainFormat == int(QImage::Format_ARGB32));
        const double before = BatchCleanFixture::meanAbsDifference(scene.main, scene.clean, scene.object);
        const double after = BatchCleanFixture::meanAbsDifference(result.convertToFormat(QImage::Format_RGB32),
                                                                  scene.clean, scene.object);
        // A looser bound than in removesThePastedObject, since the point here is the format: a
        // difference of 40 before has to drop below 10.
        QVERIFY2(after < before / 4, qPrintable(QString("%1 before, %2 after").arg(before).arg(after)));
    }

    // A view that cannot be aligned is left out with a warning that names
    // it; the others still clean the image.
    void skipsAViewThatCannotBeAligned()
    {
        const BatchCleanFixture::Scene scene = BatchCleanFixture::makeScene(2, false);
        REQUIRE_SAMPLE_PHOTO(!scene.main.isNull());

        QTemporaryDir dir;
        CleanArguments arguments;
        arguments.mainPath = dir.filePath("main.png");
        QVERIFY(scene.main.save(arguments.mainPath));
        // The bad view stands between two good ones, so the cleaner has to carry on after skipping
        // it and still use the last.
        arguments.viewPaths << dir.filePath("a.png") << dir.filePath("lens cap.png") << dir.filePath("b.png");
        QVERIFY(scene.views[0].save(arguments.viewPaths[0]));
        // An even dark image offers nothing to align. Its size differs from the other views as
        // well.
        QVERIFY(TestSupport::filledImage(300, 200, QColor(40, 40, 40)).save(arguments.viewPaths[1]));
        QVERIFY(scene.views[1].save(arguments.viewPaths[2]));
        arguments.outPath = dir.filePath("out.png");

        QStringList lines;
        BatchCleaner cleaner([&](const QString& line) { lines << line; });
        QVERIFY2(cleaner.run(arguments), qPrintable(cleaner.errorString()));
        QCOMPARE(cleaner.summary().viewsUsed, 2);
        QCOMPARE(cleaner.summary().viewsSkipped, 1);
        // Progress lines for the good views arrive through the same callback, so the warnings are
        // picked out by their text.
        const QStringList warnings = lines.filter("warning");
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings.first().contains("lens cap.png"), qPrintable(warnings.first()));
        QVERIFY(BatchCleaner::summaryLine(cleaner.summary()).contains("views used: 2, skipped: 1;"));

        const QImage result = QImage(arguments.outPath).convertToFormat(QImage::Format_RGB32);
        // This main image is the same as in removesThePastedObject, where the object differs from
        // the clean photo by more than 30, so staying below 8 takes a real replacement.
        QVERIFY(BatchCleanFixture::meanAbsDifference(result, scene.clean, scene.object) < 8);
    }

    // The written JPEG carries the main file's Exif block and honours the quality.
    void keepsTheMainFilesExif()
    {
        const BatchCleanFixture::Scene scene = BatchCleanFixture::makeScene(1, false, 400);
        REQUIRE_SAMPLE_PHOTO(!scene.main.isNull());

        QTemporaryDir dir;
        CleanArguments arguments;
        arguments.mainPath = dir.filePath("main.jpg");
        QVERIFY(scene.main.save(arguments.mainPath, nullptr, 95));
        {
            // Adds the Exif data to the JPEG that Qt has just saved. The block closes the file
            // again before the cleaner opens it.
            auto file = Exiv2::ImageFactory::open(QFile::encodeName(arguments.mainPath).toStdString());
            file->readMetadata();
            Exiv2::ExifData exif;
            exif["Exif.Image.Make"] = "Halvik";
            exif["Exif.Photo.DateTimeOriginal"] = "2026:12:15 10:00:00";
            file->setExifData(exif);
            file->writeMetadata();
        }
        arguments.viewPaths << dir.filePath("view.jpg");
        QVERIFY(scene.views[0].save(arguments.viewPaths[0], nullptr, 95));

        qint64 sizes[2] = {};
        // Far apart, so that the quality shows clearly in the file size. Nothing else in the job
        // changes between the two runs except the output name.
        const int qualities[2] = { 20, 100 };
        for (int i = 0; i < 2; ++i) {
            arguments.outPath = dir.filePath(QString("out%1.jpeg").arg(i));
            arguments.quality = qualities[i];
            BatchCleaner cleaner;
            QVERIFY2(cleaner.run(arguments), qPrintable(cleaner.errorString()));
            sizes[i] = QFileInfo(arguments.outPath).size();

            auto file = Exiv2::ImageFactory::open(QFile::encodeName(arguments.outPath).toStdString());
            file->readMetadata();
            const Exiv2::ExifData& exif = file->exifData();
            const auto make = exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
            // The iterator may be used only after this check, as a missing key gives the end
            // iterator.
            QVERIFY(make != exif.end());
            QCOMPARE(QString::fromStdString(make->toString()), QString("Halvik"));
        }
        // The file of quality 100 has to be more than twice as large: with 20000 bytes at quality
        // 20, over 40000. A cleaner that ignored the setting would write two files of about equal
        // size.
        QVERIFY2(sizes[0] * 2 < sizes[1], qPrintable(QString("%1 vs %2 bytes").arg(sizes[0]).arg(sizes[1])));
        // The main image, the view and two outputs make four. Hidden files are counted too, so a
        // temporary file left behind would be a fifth.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
    }
};

TANDREL_TEST(BatchCleanPhotoTest)
#include "BatchCleanPhotoTest.moc"
