/*
 * Compares the banded, file-backed way of taking the median of the views with the plain way that
 * holds whole images in memory. The first tests check the pieces: coverage computed for a run of
 * rows or for a rectangle must equal that part of the whole coverage, and a ViewFile must return
 * the pixels and outline it was given. The last test joins them, building one scene's median with
 * ViewMedian::build and with ViewMedian::buildInBands and requiring identical images.
 */
#include "EnvironmentVariableGuard.h"
#include "TestRegistry.h"

#include "BatchCleanFixture.h"
#include "engine/alignment/AlignedView.h"
#include "engine/replacement/ReplacementEngine.h"
#include "engine/replacement/SceneView.h"
#include "engine/files/ViewFile.h"
#include "engine/replacement/ViewMedian.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using Outline = std::vector<cv::Point2f>;
Q_DECLARE_METATYPE(Outline)

// Views parked in files and the median built band by band give what the
// whole images in memory give.
class BatchCleanBandsTest : public QObject {
    Q_OBJECT
private slots:
    void coverageRowsMatchTheWhole_data()
    {
        QTest::addColumn<Outline>("outline");
        QTest::addColumn<QSize>("viewSize");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");

        // A slightly turned quadrilateral with corners outside the 180 x 150 main image, at x
        // 190.2 and -3.2 and at y -4.5, so the coverage is also cut by the image's edges.
        const Outline turned { { 12.3f, -4.5f }, { 190.2f, 8.1f }, { 176.9f, 131.4f }, { -3.2f, 118.7f } };
        QTest::newRow("top band") << turned << QSize(200, 120) << 0 << 16;
        QTest::newRow("inside, odd size") << turned << QSize(200, 120) << 37 << 7;
        QTest::newRow("across the view's bottom") << turned << QSize(200, 120) << 110 << 20;
        // Rows 147 to 149 end exactly at the main image's height and lie below the outline's
        // lowest corner, at 131.4.
        QTest::newRow("bottom rows of the main image") << turned << QSize(200, 120) << 147 << 3;
        QTest::newRow("narrow view") << turned << QSize(90, 150) << 60 << 30;
        QTest::newRow("one row") << turned << QSize(200, 120) << 2 << 1;
    }

    void coverageRowsMatchTheWhole()
    {
        QFETCH(Outline, outline);
        QFETCH(QSize, viewSize);
        QFETCH(int, first);
        QFETCH(int, count);
        const QSize mainSize(180, 150);
        cv::Mat whole, band;
        // The image is left unfilled: coverageRows gets only the view's size, so the pixels must
        // have no influence if the two are to agree.
        ViewMedian::coverage(mainSize, QImage(viewSize, QImage::Format_RGB32), outline, whole);
        ViewMedian::coverageRows(mainSize, viewSize, outline, first, count, band);
        // Checked first, since the comparison below needs matrices of equal size. For first 37 and
        // count 7 it looks at rows 37 to 43 of the whole.
        QCOMPARE(band.rows, count);
        QCOMPARE(cv::countNonZero(band != whole.rowRange(first, first + count)), 0);
    }

    // The replacement engine reads a region's tile: any rectangle of the
    // coverage is the same part of the whole, edges and fringe included.
    void coverageOfARectangleMatchesTheWhole_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::newRow("inside") << QRect(40, 30, 25, 17);
        QTest::newRow("on the main image's left and top edges") << QRect(0, 0, 20, 12);
        QTest::newRow("across the view's right edge") << QRect(80, 60, 30, 30);
        QTest::newRow("along the outline's slanted edge") << QRect(160, 10, 20, 40);
        QTest::newRow("partly beyond the main image") << QRect(170, 140, 30, 30);
        QTest::newRow("one pixel") << QRect(89, 70, 1, 1);
    }

    void coverageOfARectangleMatchesTheWhole()
    {
        QFETCH(QRect, area);
        const Outline turned { { 12.3f, -4.5f }, { 190.2f, 8.1f }, { 176.9f, 131.4f }, { -3.2f, 118.7f } };
        const QSize mainSize(180, 150), viewSize(90, 150);
        cv::Mat whole, part;
        ViewMedian::coverage(mainSize, QImage(viewSize, QImage::Format_RGB32), turned, whole);
        ViewMedian::coverageOf(mainSize, viewSize, turned, area, part);
        QCOMPARE(part.rows, area.height());
        QCOMPARE(part.cols, area.width());
        for (int y = 0; y < area.height(); ++y) {
            for (int x = 0; x < area.width(); ++x) {
                const QPoint p = area.topLeft() + QPoint(x, y);
                // Outside the main image the coverage has to be zero, and the test keeps whole
                // from being read out of bounds. Of the area at 170, 140 only the first 10 columns
                // and 10 rows lie inside 180 x 150.
                const int expected = QRect(QPoint(0, 0), mainSize).contains(p) ? whole.at<uchar>(p.y(), p.x()) : 0;
                QCOMPARE(int(part.at<uchar>(y, x)), expected);
            }
        }
    }

    void viewFileRoundTrip()
    {
        const QImage view = TestSupport::noiseImage(37, 23, 9);
        const Outline outline { { 1, 2 }, { 30, 2 }, { 30, 20 }, { 1, 20 } };
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        std::unique_ptr<ViewFile> file;
        {
            const EnvironmentVariableGuard savedFolder("TMPDIR");
            qputenv("TMPDIR", QFile::encodeName(folder.path()));
            file = ViewFile::write(view, outline);
        }
        QVERIFY(file);
        // Its name is gone already: a killed job leaves nothing behind.
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(file->size(), view.size());
        QCOMPARE(file->outline(), outline);
        QCOMPARE(file->readAll(), view);
        QImage band(37, 8, view.format());
        // Rows 20 to 27 are asked for and the view has 23, yet the read succeeds; only the band's
        // first three rows, 20 to 22, have a source to compare with.
        QVERIFY(file->readRows(20, &band)); // runs past the last row
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 37; ++x)
                QCOMPARE(band.pixel(x, y), view.pixel(x, 20 + y));
        }
        // The width has to match exactly: 36 against 37 is refused, unlike a request for too many
        // rows.
        QImage wrongWidth(36, 8, view.format());
        QVERIFY(!file->readRows(0, &wrongWidth));
    }

    // The median from files, in bands of 16 rows or in one, is the median
    // of the views in memory; so is the job's result.
    void medianFromFilesMatchesInMemory_data()
    {
        QTest::addColumn<qint64>("bandBytes");
        // A budget of one byte is less than a single row needs, which leaves the least band
        // height.
        QTest::newRow("bands of 16 rows") << qint64(1);
        // 23 rows of 3 views, 400 pixels wide at 4 bytes each, make 110400 bytes.
        QTest::newRow("bands of 23 rows") << qint64(23 * 3 * 4 * 400);
        QTest::newRow("one band") << ReplacementEngine::defaultBandBytes;
    }

    void medianFromFilesMatchesInMemory()
    {
        QFETCH(qint64, bandBytes);
        const BatchCleanFixture::Scene scene = BatchCleanFixture::makeScene(3, true, 400);
        REQUIRE_SAMPLE_PHOTO(!scene.main.isNull());
        std::vector<std::unique_ptr<AlignedView>> views;
        std::vector<std::unique_ptr<ViewFile>> files;
        std::vector<cv::Mat> coverages(3);
        std::vector<ViewMedian::Layer> layers;
        for (int i = 0; i < 3; ++i) {
            auto view = std::make_unique<AlignedView>();
            *view->image = BatchCleanFixture::warpToMain(scene.views[i], scene.homographies[i]);
            const float w = float(scene.main.width()), h = float(scene.main.height());
            // The outline starts as the corners of the main image's size and goes through the same
            // homography as the pixels, so that outline and warped picture stay in step.
            view->outline = { { 0, 0 }, { w, 0 }, { w, h }, { 0, h } };
            cv::perspectiveTransform(view->outline, view->outline, scene.homographies[i]);
            files.push_back(ViewFile::write(*view->image, view->outline));
            QVERIFY(files.back());
            ViewMedian::coverage(scene.main.size(), *view->image, view->outline, coverages[i]);
            // The layer is given a plain pointer to the image. Moving the unique_ptr into views
            // below leaves the AlignedView where it is, so the pointer is still good when build
            // runs.
            layers.push_back({ view->image.get(), coverages[i] });
            views.push_back(std::move(view));
        }
        QImage inMemory, fromFiles;
        ViewMedian::build(scene.main, layers, &inMemory);
        std::vector<cv::Mat> scratch;
        // The ViewFiles stay owned by files and the parked views get bare pointers to them, so
        // files has to outlive parked; being declared earlier, it does.
        std::vector<std::unique_ptr<SceneView>> parked;
        for (const auto& file : files)
            parked.push_back(SceneView::inFile(file.get()));
        QVERIFY(ViewMedian::buildInBands(scene.main, parked, bandBytes, &fromFiles, &scratch, {}));
        QVERIFY(fromFiles == inMemory);
        // Guards against the two ways agreeing only because neither changed the main image.
        QVERIFY(inMemory != scene.main);
    }
};

TANDREL_TEST(BatchCleanBandsTest)
#include "BatchCleanBandsTest.moc"
