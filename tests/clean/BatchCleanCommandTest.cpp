/*
 * Runs the built tandrel-clean program and judges it from outside, by exit status, printed text
 * and output file. The tests write their pictures into one temporary directory shared by the whole
 * class, hand the paths over as arguments and load the result again. That directory is not emptied
 * between tests, so each test function uses output names of its own, on which the checks that no
 * output exists depend. The statuses seen are 0 for a written result or help, 1 for a job that
 * failed and 2 for a command line that cannot be used.
 */
#include "TestRegistry.h"

#include "BatchCleanFixture.h"
#include "ToolRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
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
        // When this fails, Qt Test skips the test functions, so a missing program is reported once
        // instead of by each row.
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
        // The command line itself is well formed, so this is a failed job with status 1. No test
        // puts a missing.png in the directory.
        QTest::newRow("unreadable main image") << QStringList { "missing.png", "b.png", "-o", "c.png" } << 1
                                               << "error: cannot read the main image";
    }

    void exitStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        // Only names ending in .png are moved into the temporary directory; options and numbers
        // such as 0 stay as they are. QFETCH made arguments a local copy, so the row's own data is
        // not changed.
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
        QVERIFY(outcome.outText().startsWith("Usage: tandrel-clean MAIN [VIEW...] -o OUT"));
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
        // The newline that ends the last line would add an empty entry, so empty parts are dropped
        // before the lines are counted.
        const QStringList lines = outcome.errText().split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 2 || (lines.size() == 3 && lines[1].contains("left alone")), qPrintable(outcome.errText()));
        QVERIFY2(lines[0].contains("view 1/1") && lines[0].contains("aligned"), qPrintable(lines[0]));
        QVERIFY2(lines.last().contains("views used: 1, skipped: 0; regions replaced: "), qPrintable(lines.last()));
        // JPEG is lossy, so only the size is compared.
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
        // The left 45 % of the columns, 180 of 400: above the quarter at which the program refuses
        // and below the 50 % that serves as upper bound at the end.
        const QRect different(0, 0, clean.width() * 45 / 100, clean.height());
        // The unnamed painter is destroyed at the end of the statement, which finishes the drawing
        // before the image is saved.
        QPainter(&mixed).drawImage(different, other, different);
        const QString main = dir.filePath("half.png"), viewPath = dir.filePath("whole.png");
        const QString out = dir.filePath(force ? "forced.png" : "refused.png");
        QVERIFY(mixed.save(main));
        QVERIFY(clean.save(viewPath));

        QStringList arguments { main, viewPath, "-o", out };
        if (force)
            arguments << "--force";
        const ToolRun outcome = runProgram(arguments);
        // The command line is valid, so the refusal counts as a failed job, 1 and not 2.
        TOOL_COMPARE_EXIT(outcome, force ? 0 : 1);
        QCOMPARE(QFileInfo::exists(out), force);
        if (!force) {
            QVERIFY2(outcome.errText().contains("more than a quarter") && outcome.errText().contains("--force"),
                     qPrintable(outcome.errText()));
            return;
        }
        // The share is read from the summary text: the group captures the figure before the
        // percent sign.
        const QRegularExpression share("pixels replaced: \\d+ \\(([0-9.]+) % of the photo\\)");
        const QRegularExpressionMatch match = share.match(outcome.errText());
        QVERIFY2(match.hasMatch(), qPrintable(outcome.errText()));
        // A share above 25 confirms that this job really needed --force to be written.
        QVERIFY2(match.captured(1).toDouble() > 25 && match.captured(1).toDouble() < 50, qPrintable(outcome.errText()));
    }

    // A mask that cannot be used is a fault of the command line: status 2,
    // the reason named, nothing written.
    void unusableMaskIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing" << "cannot read the mask";
        QTest::newRow("not a picture") << "text" << "cannot read the mask";
        // Only the main image's width is part of the expected text; its height depends on the
        // photo.
        QTest::newRow("another size") << "smaller" << "is 200 x 100 pixels, the main image 400 x";
        QTest::newRow("all black") << "black" << "marks no pixel";
        // White alone does not mark a pixel: with alpha 0 it counts as unmarked.
        QTest::newRow("all transparent white") << "transparent" << "marks no pixel";
        QTest::newRow("every pixel") << "white" << "marks every pixel";
    }

    void unusableMaskIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QImage main = BatchCleanFixture::photo("building.jpg", 400);
        REQUIRE_SAMPLE_PHOTO(!main.isNull());
        const QString mainPath = dir.filePath("masked-main.png"), maskPath = dir.filePath("mask-" + kind + ".png");
        const QString out = dir.filePath("masked-out.png");
        QVERIFY(main.save(mainPath));
        // Created without content; the branches below that save a mask fill it first, and the
        // missing kind saves none.
        QImage mask(main.size(), QImage::Format_ARGB32);
        if (kind == "text") {
            // Text under a .png name: the file exists and opens but does not decode as a picture.
            QFile file(maskPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a picture\n");
        } else if (kind == "smaller") {
            mask = QImage(200, 100, QImage::Format_RGB32);
            mask.fill(Qt::white);
            QVERIFY(mask.save(maskPath));
        } else if (kind != "missing") {
            mask.fill(kind == "black" ? QColor(Qt::black) : kind == "transparent" ? QColor(255, 255, 255, 0) : QColor(Qt::white));
            QVERIFY(mask.save(maskPath));
        }

        const ToolRun outcome = runProgram({ mainPath, "--remove", maskPath, "-o", out });
        TOOL_COMPARE_EXIT(outcome, 2);
        QVERIFY2(outcome.errText().contains(message), qPrintable(outcome.errText()));
        // The rows share this output name, so a file left by one would fail the later ones too.
        QVERIFY(!QFileInfo::exists(out));
    }

    // With a mask no view is needed: its pixels are made from the photo,
    // the summary says so, and every other pixel is kept.
    void maskAloneIsRemoved()
    {
        const QImage main = BatchCleanFixture::photo("building.jpg", 400);
        REQUIRE_SAMPLE_PHOTO(!main.isNull());
        const QString mainPath = dir.filePath("lone-main.png"), maskPath = dir.filePath("lone-mask.png");
        const QString out = dir.filePath("lone-out.png");
        QVERIFY(main.save(mainPath));
        // This mask has no alpha channel, so brightness alone marks the rectangle.
        QImage mask(main.size(), QImage::Format_Grayscale8);
        mask.fill(0);
        const QRect marked(150, 80, 30, 60);
        QPainter(&mask).fillRect(marked, Qt::white);
        QVERIFY(mask.save(maskPath));

        const ToolRun outcome = runProgram({ mainPath, "--remove", maskPath, "-o", out });
        TOOL_COMPARE_EXIT(outcome, 0);
        // The 30 x 60 rectangle marks 1800 pixels, and with no view given all of them have to be
        // made from the photo.
        QVERIFY2(outcome.errText().contains(QString("0 from the views, %1 made from the photo")
                                                .arg(marked.width() * marked.height())),
                 qPrintable(outcome.errText()));
        // PNG keeps pixels exactly, so equality can be required outside the rectangle. The
        // conversion drops a possible alpha channel, which pixel() would otherwise return as part
        // of the value.
        const QImage result = QImage(out).convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < main.height(); ++y) {
            for (int x = 0; x < main.width(); ++x) {
                if (!marked.contains(x, y))
                    QCOMPARE(result.pixel(x, y), main.pixel(x, y));
            }
        }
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
        // In an image 400 pixels wide the patch covers columns 60 to 119.
        const QRect faint(w * 15 / 100, h * 50 / 100, w * 15 / 100, h * 15 / 100);
        // QRect::bottom() and right() name the last row and column inside the rectangle, hence the
        // <= in both loops.
        for (int y = faint.top(); y <= faint.bottom(); ++y) {
            for (int x = faint.left(); x <= faint.right(); ++x) {
                const QRgb p = scene.main.pixel(x, y);
                // Channels near white stop at 255, so such pixels change by less than 14.
                auto up = [](int c) { return std::min(c + 14, 255); };
                scene.main.setPixel(x, y, qRgb(up(qRed(p)), up(qGreen(p)), up(qBlue(p))));
            }
        }
        const QString main = dir.filePath("faint.png"), view = dir.filePath("faint-view.png");
        // Named by threshold so that one row cannot pick up the other's result.
        const QString out = dir.filePath(QString("faint-%1.png").arg(threshold));
        QVERIFY(scene.main.save(main));
        QVERIFY(scene.views[0].save(view));

        const ToolRun outcome = runProgram({ main, view, "-o", out, "--threshold", QString::number(threshold) });
        TOOL_COMPARE_EXIT(outcome, 0);
        const QImage result = QImage(out).convertToFormat(QImage::Format_RGB32);
        // Taken over, what is left is the resampling of the view (about 5).
        const QRect inner = faint.adjusted(8, 8, -8, -8);
        // Measured against the clean picture, not the brightened main image: about 14 levels
        // remain if the patch is kept and about 5 if it is replaced. The limits 12 and 8 lie
        // between the two, with some margin on either side.
        const double left = BatchCleanFixture::meanAbsDifference(result, scene.clean, inner);
        QVERIFY2(faintReplaced ? left < 8 : left > 12, qPrintable(QString::number(left)));
        // The strong object goes at either threshold.
        QVERIFY(BatchCleanFixture::meanAbsDifference(result, scene.clean, scene.object.adjusted(4, 4, -4, -4)) < 8);
    }
};

TANDREL_TEST(BatchCleanCommandTest)
#include "BatchCleanCommandTest.moc"
