#include "TestRegistry.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Runs the tandrel-align program built beside the tests.
class CommandLineAlignerTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void identicalImagesGiveIdentity();
    void refusalsWriteNothing_data();
    void refusalsWriteNothing();

private:
    struct Run {
        int status = -1;
        QByteArray out;
        QByteArray err;
    };
    Run run(const QStringList& arguments);

    QString program;
    QTemporaryDir folder;
    QString mainPath;
};

CommandLineAlignerTest::Run CommandLineAlignerTest::run(const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(120000))
        return result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

void CommandLineAlignerTest::initTestCase()
{
    program = QDir(QCoreApplication::applicationDirPath()).filePath("../tandrel-align");
    if (!QFile::exists(program))
        QSKIP("tandrel-align is not built");
    mainPath = TestSupport::samplePhoto("leuvenA.jpg");
    if (mainPath.isEmpty())
        QSKIP("opencv-doc sample photos are not installed");
    QVERIFY(folder.isValid());
}

void CommandLineAlignerTest::identicalImagesGiveIdentity()
{
    const QString output = folder.filePath("aligned.png");
    const Run result = run({mainPath, mainPath, "-o", output});
    QCOMPARE(result.status, 0);
    QVERIFY(result.err.isEmpty());
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(result.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    for (const char* key : {"view_scale", "main_scale", "view_keypoints", "main_keypoints", "matches",
                            "good_matches", "aligned", "homography", "outline", "ms"})
        QVERIFY2(json.contains(key), key);
    QVERIFY(json["aligned"].toBool());
    const QJsonArray homography = json["homography"].toArray();
    QCOMPARE(homography.size(), 9);
    for (int i = 0; i < 9; ++i)
        QVERIFY(std::abs(homography[i].toDouble() - (i % 4 == 0 ? 1.0 : 0.0)) < 1e-2);
    const QImage main(mainPath);
    const QJsonArray outline = json["outline"].toArray();
    QCOMPARE(outline.size(), 4);
    QVERIFY(std::abs(outline[2].toArray()[0].toDouble() - main.width()) < 1.0);
    QVERIFY(std::abs(outline[2].toArray()[1].toDouble() - main.height()) < 1.0);
    QVERIFY(json["ms"].toObject().contains("view_features"));

    const QImage aligned(output);
    QCOMPARE(aligned.size(), main.size());
}

void CommandLineAlignerTest::refusalsWriteNothing_data()
{
    QTest::addColumn<QStringList>("inputs");
    QImage palette = TestSupport::noiseImage(64, 48, 5).convertToFormat(QImage::Format_Indexed8);
    const QString palettePath = folder.filePath("palette.png");
    palette.save(palettePath);
    QTest::newRow("palette view") << QStringList{mainPath, palettePath};
    QTest::newRow("unreadable view") << QStringList{mainPath, folder.filePath("missing.jpg")};
    const QString empty = folder.filePath("empty.png");
    QFile(empty).open(QIODevice::WriteOnly);
    QTest::newRow("zero-byte main") << QStringList{empty, mainPath};
}

void CommandLineAlignerTest::refusalsWriteNothing()
{
    QFETCH(QStringList, inputs);
    const QString output = folder.filePath("refused.png");
    const Run result = run(inputs + QStringList{"-o", output});
    QVERIFY(result.status > 0);
    QVERIFY(result.out.isEmpty());
    QCOMPARE(result.err.count('\n'), 1);
    QVERIFY(!QFile::exists(output));
}

TANDREL_TEST(CommandLineAlignerTest)
#include "CommandLineAlignerTest.moc"
