#include "TestRegistry.h"

#include "BatchCleanFixture.h"
#include "ToolRun.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The tandrel-clean program itself: exit status, standard error and the
// file left behind.
class BatchCleanCommandTest : public QObject {
    Q_OBJECT

    QString program;
    QTemporaryDir dir;

    ToolRun runProgram(const QStringList& arguments) const { return ToolRun(program).run(arguments); }

private slots:
    void initTestCase()
    {
        program = ToolRun::builtTool("tandrel-clean");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program + " is not built"));
        QVERIFY(dir.isValid());
    }

    void exitStatus_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        QTest::newRow("no arguments") << QStringList {} << 2 << "--help";
        QTest::newRow("threshold out of range")
            << QStringList { "a.png", "b.png", "-o", "c.png", "--threshold", "0" } << 2 << "1 to 200";
        QTest::newRow("unreadable main image") << QStringList { "missing.png", "b.png", "-o", "c.png" } << 1
                                               << "error: cannot read the main image";
    }

    void exitStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        for (QString& argument : arguments) {
            if (argument.endsWith(".png"))
                argument = dir.filePath(argument);
        }
        const ToolRun outcome = runProgram(arguments);
        TOOL_COMPARE_EXIT(outcome, status);
        QVERIFY2(outcome.errText().contains(message), qPrintable(outcome.errText()));
        QVERIFY(outcome.errText().startsWith("tandrel-clean: "));
        QVERIFY(!QFileInfo::exists(dir.filePath("c.png")));
    }

    void helpGoesToStandardOutput()
    {
        const ToolRun outcome = runProgram({ "--help" });
        TOOL_COMPARE_EXIT(outcome, 0);
        QVERIFY(outcome.outText().startsWith("Usage: tandrel-clean MAIN VIEW... -o OUT"));
        QVERIFY(outcome.errText().isEmpty());
    }

    // A progress line per view, one for the regions left alone if there are
    // any, and one summary line, nothing else.
    void reportsOnStandardError()
    {
        const BatchCleanFixture::Scene scene = BatchCleanFixture::makeScene(1, false, 400);
        REQUIRE_SAMPLE_PHOTO(!scene.main.isNull());
        const QString main = dir.filePath("main.png"), view = dir.filePath("view.png"), out = dir.filePath("out.jpg");
        QVERIFY(scene.main.save(main));
        QVERIFY(scene.views[0].save(view));

        const ToolRun outcome = runProgram({ main, view, "-o", out, "--quality", "90" });
        TOOL_COMPARE_EXIT(outcome, 0);
        const QStringList lines = outcome.errText().split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 2 || (lines.size() == 3 && lines[1].contains("left alone")), qPrintable(outcome.errText()));
        QVERIFY2(lines[0].contains("view 1/1") && lines[0].contains("aligned"), qPrintable(lines[0]));
        QVERIFY2(lines.last().contains("views used: 1, skipped: 0; regions replaced: "), qPrintable(lines.last()));
        QCOMPARE(QImage(out).size(), scene.main.size());
    }

    // A view that differs from the main image over much of it would replace
    // that much: nothing is written and the status says the job failed,
    // unless --force asks for it; the summary states the share replaced.
    void refusesToReplaceTooMuch_data()
    {
        QTest::addColumn<bool>("force");
        QTest::newRow("refused") << false;
        QTest::newRow("forced") << true;
    }

    void refusesToReplaceTooMuch()
    {
        QFETCH(bool, force);
        const QImage clean = BatchCleanFixture::photo("building.jpg", 400);
        const QImage other = BatchCleanFixture::photo("fruits.jpg", 400);
        REQUIRE_SAMPLE_PHOTO(!clean.isNull() && !other.isNull());
        // The main photo holds the other half: a view that only half matches it.
        QImage mixed = clean;
        const QRect different(0, 0, clean.width() * 45 / 100, clean.height());
        QPainter(&mixed).drawImage(different, other, different);
        const QString main = dir.filePath("half.png"), viewPath = dir.filePath("whole.png");
        const QString out = dir.filePath(force ? "forced.png" : "refused.png");
        QVERIFY(mixed.save(main));
        QVERIFY(clean.save(viewPath));

        QStringList arguments { main, viewPath, "-o", out };
        if (force)
            arguments << "--force";
        const ToolRun outcome = runProgram(arguments);
        TOOL_COMPARE_EXIT(outcome, force ? 0 : 1);
        QCOMPARE(QFileInfo::exists(out), force);
        if (!force) {
            QVERIFY2(outcome.errText().contains("more than a quarter") && outcome.errText().contains("--force"),
                     qPrintable(outcome.errText()));
            return;
        }
        const QRegularExpression share("pixels replaced: \\d+ \\(([0-9.]+) % of the photo\\)");
        const QRegularExpressionMatch match = share.match(outcome.errText());
        QVERIFY2(match.hasMatch(), qPrintable(outcome.errText()));
        QVERIFY2(match.captured(1).toDouble() > 25 && match.captured(1).toDouble() < 50, qPrintable(outcome.errText()));
    }

    // The threshold decides what counts as changed: a patch 14 levels
    // brighter (squared distance 588) is replaced at 30 (300), kept at 100.
    void thresholdChangesWhatIsReplaced_data()
    {
        QTest::addColumn<int>("threshold");
        QTest::addColumn<bool>("faintReplaced");
        QTest::newRow("30") << 30 << true;
        QTest::newRow("100") << 100 << false;
    }

    void thresholdChangesWhatIsReplaced()
    {
        QFETCH(int, threshold);
        QFETCH(bool, faintReplaced);
        BatchCleanFixture::Scene scene = BatchCleanFixture::makeScene(1, false, 400);
        REQUIRE_SAMPLE_PHOTO(!scene.main.isNull());
        const int w = scene.main.width(), h = scene.main.height();
        const QRect faint(w * 15 / 100, h * 50 / 100, w * 15 / 100, h * 15 / 100);
        for (int y = faint.top(); y <= faint.bottom(); ++y) {
            for (int x = faint.left(); x <= faint.right(); ++x) {
                const QRgb p = scene.main.pixel(x, y);
                auto up = [](int c) { return std::min(c + 14, 255); };
                scene.main.setPixel(x, y, qRgb(up(qRed(p)), up(qGreen(p)), up(qBlue(p))));
            }
        }
        const QString main = dir.filePath("faint.png"), view = dir.filePath("faint-view.png");
        const QString out = dir.filePath(QString("faint-%1.png").arg(threshold));
        QVERIFY(scene.main.save(main));
        QVERIFY(scene.views[0].save(view));

        const ToolRun outcome = runProgram({ main, view, "-o", out, "--threshold", QString::number(threshold) });
        TOOL_COMPARE_EXIT(outcome, 0);
        const QImage result = QImage(out).convertToFormat(QImage::Format_RGB32);
        // Taken over, what is left is the resampling of the view (about 5).
        const QRect inner = faint.adjusted(8, 8, -8, -8);
        const double left = BatchCleanFixture::meanAbsDifference(result, scene.clean, inner);
        QVERIFY2(faintReplaced ? left < 8 : left > 12, qPrintable(QString::number(left)));
        // The strong object goes at either threshold.
        QVERIFY(BatchCleanFixture::meanAbsDifference(result, scene.clean, scene.object.adjusted(4, 4, -4, -4)) < 8);
    }
};

TANDREL_TEST(BatchCleanCommandTest)
#include "BatchCleanCommandTest.moc"
