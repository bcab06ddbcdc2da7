/*
 * Makes a second shot out of a sample photograph and aligns it in two ways: directly through
 * AlignmentPipeline::align() and by adding the file to a MainWindow. The list entry's outline,
 * pixels and clipped levels are then compared with the direct result. Both ways start from the
 * same file and the same main image, so a difference comes from the processing and not from the
 * input.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "alignment/ViewListItem.h"
#include "app/MainWindow.h"
#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/MatConversion.h"
#include "engine/files/ImageFile.h"

#include <QAbstractItemModel>
#include <QListWidget>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <memory>

// The window warps an added view and matches its tone in one pass of its
// own: the listed view must hold exactly the pixels, the outline and the
// clipped levels the alignment pipeline gives when it warps the whole view
// and matches its tone afterwards.
class AddedViewPixelsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir folder;
    QImage mainImage;

private slots:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        // Default-constructed QSettings objects now use a file in the temporary folder, which
        // keeps the user's own settings out of the test. This has to happen before a window
        // exists.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.filePath("settings"));
        const QString building = TestSupport::samplePhoto("building.jpg");
        REQUIRE_SAMPLE_PHOTO(!building.isEmpty());
        mainImage = ImageFile::toEditable(QImage(building), nullptr)
                        .scaled(434, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }

    void listedViewIsThePipelinesWarp_data()
    {
        QTest::addColumn<double>("degrees");
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("offset");
        QTest::newRow("turned a little") << 1.5 << 1.0 << 0.0;
        // With these values level 100 becomes 1.15 * 100 + 12 = 127, and level 220 would become
        // 265 but saturates at 255, so bright detail is lost as in an overexposed shot.
        QTest::newRow("turned and brighter (tone matched)") << -2.0 << 1.15 << 12.0;
    }

    void listedViewIsThePipelinesWarp()
    {
        QFETCH(double, degrees);
        QFETCH(double, gain);
        QFETCH(double, offset);
        // The view a camera turned a little, and exposed otherwise, would take.
        cv::Mat bgr, turned;
        toBgrMat(mainImage, bgr);
        const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(200, 150), degrees, 1.0);
        // The corners that the turn uncovers are filled with mirrored picture content, not with
        // black.
        cv::warpAffine(bgr, turned, turn, bgr.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        turned.convertTo(turned, -1, gain, offset);
        QImage view(mainImage.size(), QImage::Format_RGB32);
        writeBgrMat(turned, view);
        const QString path = folder.filePath(QString("view-%1.png").arg(QTest::currentDataTag()));
        // PNG is lossless, so both ways read back the very pixels written here. The row's name in
        // the path gives each row its own file.
        QVERIFY(view.save(path));

        AlignedView expected;
        *expected.image = ImageFile::toPixelFormat(ImageFile::read(path));
        FeatureCache cache;
        const std::atomic<bool> never { false };
        const AlignmentPipeline::Result result = AlignmentPipeline::align(expected, mainImage, cache, never);
        QVERIFY(result.aligned);

        MainWindow window;
        window.installImage(new QImage(mainImage));
        auto* list = window.findChild<QListWidget*>();
        QVERIFY(list);
        // The spy is connected before the file is added so that the insertion cannot be missed.
        // wait() needs an emission that comes while it runs the event loop.
        QSignalSpy listed(list->model(), &QAbstractItemModel::rowsInserted);
        window.addImageFiles({ path });
        QVERIFY(listed.wait(120000));
        const AlignedView* added = ViewListItem::viewOf(list->item(0));
        QVERIFY(added);
        QCOMPARE(added->outline, expected.outline);
        // QImage compares every pixel without tolerance, so a rounding difference of one level
        // fails the test.
        QCOMPARE(*added->image, *expected.image);
        for (int c = 0; c < 3; ++c)
            QCOMPARE(added->clipped.from[c], expected.clipped.from[c]);
    }
};

TANDREL_TEST(AddedViewPixelsTest)
#include "AddedViewPixelsTest.moc"
