#include "TestRegistry.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

// What tandrel-align's report says about refining and the same-scene check.
class AlignReportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void report_data();
    void report();

private:
    QJsonObject run(const QStringList& arguments);
    QString program;
};

QJsonObject AlignReportTest::run(const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(process.readAllStandardOutput()).object();
}

void AlignReportTest::initTestCase()
{
    program = QDir(QCoreApplication::applicationDirPath()).filePath("../tandrel-align");
    if (!QFile::exists(program))
        QSKIP("tandrel-align is not built");
    if (TestSupport::samplePhoto("building.jpg").isEmpty())
        QSKIP("opencv-doc sample photos are not installed");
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
    if (raw)
        arguments << "--raw";
    const QJsonObject json = run(arguments);
    QVERIFY(!json.isEmpty());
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
