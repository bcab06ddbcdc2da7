#include "TestRegistry.h"
#include "TestSupport.h"
#include "ToolRun.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// What tandrel-align's report says about refining and the same-scene check.
class AlignReportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void report_data();
    void report();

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
    REQUIRE_SAMPLE_PHOTO(!arguments.contains(QString()));
    if (raw)
        arguments << "--raw";
    const ToolRun result = ToolRun(program).run(arguments);
    TOOL_COMPARE_EXIT(result, 0);
    const QJsonObject json = QJsonDocument::fromJson(result.out()).object();
    QVERIFY2(!json.isEmpty(), result.out().constData());
    QCOMPARE(json["aligned"].toBool(), aligned);
    QCOMPARE(json["refined"].toBool(), refined);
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
    if (raw)
        QCOMPARE(homography, rawHomography);
    else
        QVERIFY(json["agreeing_patches"].toInt() >= 12);
}

TANDREL_TEST(AlignReportTest)
#include "AlignReportTest.moc"
