/*
 * Runs the aligner on pairs of pictures and checks the JSON it prints. The table-driven test
 * covers a refined result, an unrefined one and a refusal, all on sample photographs found by
 * features. The last test makes a picture with too little detail for features and expects the
 * direct method to recover a known shift.
 */
#include "TestRegistry.h"
#include "TestSupport.h"
#include "ToolRun.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

// What tandrel-align's report says about refining and the same-scene check.
class AlignReportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void report_data();
    void report();
    void lowTextureViewIsAlignedDirectly();

private:
    QString program;
};

void AlignReportTest::initTestCase()
{
    program = ToolRun::builtTool("tandrel-align");
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
}

void AlignReportTest::report_data()
{
    QTest::addColumn<QString>("mainPhoto");
    QTest::addColumn<QString>("viewPhoto");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<bool>("aligned");
    QTest::addColumn<bool>("refined");
    QTest::newRow("same photograph, refined") << "building.jpg" << "building.jpg" << false << true << true;
    QTest::newRow("same photograph, --raw") << "building.jpg" << "building.jpg" << true << true << false;
    QTest::newRow("different scenes refused") << "building.jpg" << "aero1.jpg" << false << false << false;
}


void AlignReportTest::report()
{
    QFETCH(QString, mainPhoto);
    QFETCH(QString, viewPhoto);
    QFETCH(bool, raw);
    QFETCH(bool, aligned);
    QFETCH(bool, refined);
    QStringList arguments{TestSupport::samplePhoto(mainPhoto), TestSupport::samplePhoto(viewPhoto)};
    // samplePhoto() gives an empty string for a photograph it can't find, so one empty entry is
    // enough to stop the test.
    REQUIRE_SAMPLE_PHOTO(!arguments.contains(QString()));
    if (raw)
        arguments << "--raw";
    const ToolRun result = ToolRun(program).run(arguments);
    // Refusing to align different scenes is a proper result, not an error: the status is still 0,
    // and the report carries a reason and a null homography.
    TOOL_COMPARE_EXIT(result, 0);
    const QJsonObject json = QJsonDocument::fromJson(result.out()).object();
    QVERIFY2(!json.isEmpty(), result.out().constData());
    QCOMPARE(json["aligned"].toBool(), aligned);
    QCOMPARE(json["refined"].toBool(), refined);
    QCOMPARE(json["method"].toString(), QString("features"));
    QVERIFY(json["ms"].toObject().contains("refine"));
    QCOMPARE(json.contains("reason"), !aligned);
    if (!aligned) {
        QVERIFY(!json["reason"].toString().isEmpty());
        QVERIFY(json["homography"].isNull());
        return;
    }
    QVERIFY(json["inliers"].toInt() >= 15);
    const QJsonArray rawHomography = json["raw_homography"].toArray();
    const QJsonArray homography = json["homography"].toArray();
    QCOMPARE(rawHomography.size(), 9);
    QCOMPARE(homography.size(), 9);
    // Without refining, the final matrix has to be the raw one, number for number. With it, enough
    // patches must agree with the result.
    if (raw)
        QCOMPARE(homography, rawHomography);
    else
        QVERIFY(json["agreeing_patches"].toInt() >= 12);
}

void AlignReportTest::lowTextureViewIsAlignedDirectly()
{
    // A street in thick fog (the photograph shrunk to a few dozen pixels and
    // blown up again), and a view of it 8 pixels to the right and 6 down.
    const QImage street = TestSupport::sampleScene("leuvenA.jpg", QSize(24, 18));
    REQUIRE_SAMPLE_PHOTO(!street.isNull());
    // Both sizes are 4:3, so the blow-up doesn't distort the scene. The cut-out reaches 608 x 456
    // and so stays inside the 640 x 480 picture; copy() would fill anything beyond the edge with
    // blank pixels.
    const QImage main = street.scaled(640, 480, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage view = main.copy(8, 6, 600, 450);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString mainPath = folder.filePath("main.png");
    const QString viewPath = folder.filePath("view.png");
    QVERIFY(main.save(mainPath) && view.save(viewPath));

    const ToolRun result = ToolRun(program).run({mainPath, viewPath});
    TOOL_COMPARE_EXIT(result, 0);
    const QJsonObject json = QJsonDocument::fromJson(result.out()).object();
    QVERIFY2(json["aligned"].toBool(), result.out().constData());
    QCOMPARE(json["method"].toString(), QString("direct"));
    QVERIFY(json["refined"].toBool());
    // Too few good matches shows that the direct method was really needed for this picture.
    QVERIFY(json["good_matches"].toInt() < 15);
    QVERIFY(json["direct_correlation"].toDouble() > 0.9);
    QVERIFY(json["ms"].toObject()["direct"].toDouble() > 0);
    QVERIFY(json["agreeing_patches"].toInt() >= 12);
    const QJsonArray homography = json["homography"].toArray();
    QCOMPARE(homography.size(), 9);
    // Row by row, the matrix takes view pixels to main pixels: the view's corner (0, 0) lies at
    // (8, 6) in the main picture.
    const double expected[9] = {1, 0, 8, 0, 1, 6, 0, 0, 1};
    // Entries 2 and 5 are shifts in pixels and may be off by up to half a pixel. The others are
    // factors, where an error of 0.001 already moves the far edge of a 600-pixel view by 0.6
    // pixels. The test i < 6 keeps entry 8 among the strict ones.
    for (int i = 0; i < 9; ++i)
        QVERIFY2(std::abs(homography[i].toDouble() - expected[i]) < (i % 3 == 2 && i < 6 ? 0.5 : 1e-3),
                 result.out().constData());
}

TANDREL_TEST(AlignReportTest)
#include "AlignReportTest.moc"
