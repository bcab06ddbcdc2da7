/*
 * Checks how CleanArguments::parse turns an argument list into the fields of a job, and which
 * lists it turns down. Parse answers with a message, and an empty one means success, so accepted
 * rows compare the filled fields while refused rows look for a fragment of the message. The test
 * functions take their rows from the function of the same name ending in _data; only the usage
 * check has none. No result is carried from row to row, as each parses into a CleanArguments of
 * its own.
 */
#include "TestRegistry.h"

#include "tools/CleanArguments.h"

#include <QTest>

// The command line of tandrel-clean: what makes a job and what is refused.
class BatchCleanArgumentsTest : public QObject {
    Q_OBJECT

private slots:
    void accepted_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("main");
        QTest::addColumn<QStringList>("views");
        QTest::addColumn<QString>("out");
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("quality");
        // A null QString in this column means no mask. QString treats null and empty as equal, so
        // the comparison does not tell the two apart.
        QTest::addColumn<QString>("mask");

        QTest::newRow("defaults") << QStringList { "a.jpg", "b.jpg", "-o", "c.jpg" } << "a.jpg"
                                  << QStringList { "b.jpg" } << "c.jpg" << 30 << 80 << QString();
        // The mask takes the place of the views: without --remove the same list is refused for
        // lacking a view.
        QTest::newRow("a mask and no view") << QStringList { "a.jpg", "--remove", "m.png", "-o", "c.jpg" } << "a.jpg"
                                            << QStringList {} << "c.jpg" << 30 << 80 << "m.png";
        // The option comes before any path here, so the main image has to be the first plain name,
        // not the first argument.
        QTest::newRow("a mask and views") << QStringList { "--remove=m.png", "a.jpg", "b.jpg", "d.jpg", "-o", "c.jpg" }
                                          << "a.jpg" << QStringList { "b.jpg", "d.jpg" } << "c.jpg" << 30 << 80
                                          << "m.png";
        QTest::newRow("output first, several views")
            << QStringList { "-o", "c.png", "a.jpg", "b.jpg", "d.jpg", "e.jpg" } << "a.jpg"
            << QStringList { "b.jpg", "d.jpg", "e.jpg" } << "c.png" << 30 << 80 << QString();
        // The separate values must not be counted as file names: 200 stands between the two paths,
        // yet b.jpg remains the only view. 200 and 10 are also the highest threshold and the
        // lowest quality allowed.
        QTest::newRow("options with separate values")
            << QStringList { "a.jpg", "--threshold", "200", "b.jpg", "--quality", "10", "--output", "c.jpg" }
            << "a.jpg" << QStringList { "b.jpg" } << "c.jpg" << 200 << 10 << QString();
        // The other ends of the two ranges: threshold 1 and quality 100.
        QTest::newRow("options with equals signs")
            << QStringList { "a.jpg", "b.jpg", "--output=c.tif", "--threshold=1", "--quality=100" } << "a.jpg"
            << QStringList { "b.jpg" } << "c.tif" << 1 << 100 << QString();
        // After -- a leading dash no longer makes an option, so --b.jpg is a view; the -o before
        // it still counts.
        QTest::newRow("file names after -- may start with a dash")
            << QStringList { "-o", "c.jpg", "--", "-a.jpg", "--b.jpg" } << "-a.jpg" << QStringList { "--b.jpg" }
            << "c.jpg" << 30 << 80 << QString();
        QTest::newRow("names with spaces and non-Latin letters")
            << QStringList { "我的 照片.jpg", "b c.jpg", "-o", "出 .png" } << "我的 照片.jpg"
            << QStringList { "b c.jpg" } << "出 .png" << 30 << 80 << QString();
    }

    void accepted()
    {
        QFETCH(QStringList, arguments);
        CleanArguments parsed;
        // Compared with an empty string rather than tested for emptiness, so that a failing row
        // prints the message parse gave.
        QCOMPARE(CleanArguments::parse(arguments, &parsed), QString());
        QTEST(parsed.mainPath, "main");
        QTEST(parsed.viewPaths, "views");
        QTEST(parsed.outPath, "out");
        QTEST(parsed.threshold, "threshold");
        QTEST(parsed.quality, "quality");
        QTEST(parsed.removePath, "mask");
        QVERIFY(!parsed.helpRequested);
    }

    // --force (write even a result that replaces more than a quarter) takes no value.
    void forceOption_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("force");
        QTest::newRow("absent") << QStringList { "a.jpg", "b.jpg", "-o", "c.jpg" } << true << false;
        QTest::newRow("given") << QStringList { "a.jpg", "--force", "b.jpg", "-o", "c.jpg" } << true << true;
        QTest::newRow("with a value") << QStringList { "a.jpg", "b.jpg", "-o", "c.jpg", "--force=yes" } << false
                                      << false;
    }

    void forceOption()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        CleanArguments parsed;
        QCOMPARE(CleanArguments::parse(arguments, &parsed).isEmpty(), accepted);
        if (accepted) {
            QTEST(parsed.force, "force");
            // In the row where it is given, --force stands right before b.jpg, which would vanish
            // from the views if the option took the next argument as its value.
            QCOMPARE(parsed.viewPaths, QStringList { "b.jpg" });
        }
    }

    // The mentions column holds a fragment of the expected message, so a list refused for an
    // unrelated reason is likely to fail its row.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("mentions");

        // An empty list lacks the main image, a view and the output; the main image is the one
        // reported.
        QTest::newRow("nothing") << QStringList {} << "main image";
        QTest::newRow("no view") << QStringList { "a.jpg", "-o", "c.jpg" } << "view";
        QTest::newRow("no output") << QStringList { "a.jpg", "b.jpg" } << "-o OUT";
        QTest::newRow("output without a name") << QStringList { "a.jpg", "b.jpg", "-o" } << "-o";
        QTest::newRow("empty output name") << QStringList { "a.jpg", "b.jpg", "--output=" } << "--output";
        QTest::newRow("output twice") << QStringList { "a.jpg", "b.jpg", "-o", "c.jpg", "-o", "d.jpg" } << "twice";
        // Zero and 201 lie one step outside the accepted 1 to 200, as 9 and 101 do for quality
        // further down.
        QTest::newRow("threshold zero") << QStringList { "a.jpg", "b.jpg", "-o", "c.jpg", "--threshold", "0" }
                                        << "1 to 200";
        QTest::newRow("threshold 201") << QStringList { "a.jpg", "b.jpg", "-o", "c.jpg", "--threshold=201" }
                                       << "1 to 200";
        QTest::newRow("threshold not a number")
            << QStringList { "a.jpg", "b.jpg", "-o", "c.jpg", "--threshold", "high" } << "high";
        QTest::newRow("threshold missing its value") << QStringList { "a.jpg", "b.jpg", "-o", "c.jpg", "--threshold" }
                                                     << "--threshold";
        QTest::newRow("quality 9") << QStringList { "a.jpg", "b.jpg", "-o", "c.jpg", "--quality", "9" } << "10 to 100";
        QTest::newRow("quality 101") << QStringList { "a.jpg", "b.jpg", "-o", "c.jpg", "--quality=101" }
                                     << "10 to 100";
        QTest::newRow("unknown option") << QStringList { "a.jpg", "b.jpg", "-o", "c.jpg", "--median" } << "--median";
        QTest::newRow("empty input name") << QStringList { "a.jpg", "", "-o", "c.jpg" } << "empty";
        QTest::newRow("a mask without its name") << QStringList { "a.jpg", "-o", "c.jpg", "--remove" } << "--remove";
        QTest::newRow("an empty mask name") << QStringList { "a.jpg", "-o", "c.jpg", "--remove=" } << "--remove";
        // The two spellings count as the same option, so mixing them does not hide the repetition.
        QTest::newRow("a mask twice") << QStringList { "a.jpg", "-o", "c.jpg", "--remove", "m.png", "--remove=n.png" }
                                      << "twice";
        QTest::newRow("a mask but no main image") << QStringList { "-o", "c.jpg", "--remove", "m.png" } << "main image";
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, mentions);
        CleanArguments parsed;
        // A marker that no row passes as a path, so that a partial write shows below: a refused
        // command line must leave the main path as it was.
        parsed.mainPath = "untouched";
        const QString message = CleanArguments::parse(arguments, &parsed);
        QVERIFY2(message.contains(mentions), qPrintable(message));
        QVERIFY(!message.contains('\n'));
        QCOMPARE(parsed.mainPath, QString("untouched"));
    }

    void helpAndVersionNeedNothingElse_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");
        QTest::newRow("--help") << QStringList { "--help" } << true << false;
        QTest::newRow("-h with a job") << QStringList { "a.jpg", "b.jpg", "-h", "-o", "c.jpg" } << true << false;
        QTest::newRow("--version") << QStringList { "--version" } << false << true;
        // One path alone would be refused for its missing view and output; asking for the version
        // lifts those demands.
        QTest::newRow("--version with one path") << QStringList { "a.jpg", "--version" } << false << true;
    }

    void helpAndVersionNeedNothingElse()
    {
        QFETCH(QStringList, arguments);
        CleanArguments parsed;
        QCOMPARE(CleanArguments::parse(arguments, &parsed), QString());
        QTEST(parsed.helpRequested, "help");
        QTEST(parsed.versionRequested, "version");
    }

    // Every option, the exit statuses and an example.
    void usageIsComplete()
    {
        const QString usage = CleanArguments::usage();
        // The fragments are matched literally, spacing included, so rewording the usage text means
        // changing this list too. A missing fragment is printed as the failure message.
        for (const char* part : { "-o, --output OUT", "--remove MASK", "--threshold N", "--quality Q", "--force", "-h, --help",
                                  "--version", "Exit status: 0", ", 1 ", ", 2 bad command line", "Example:\n  tandrel-clean " })
            QVERIFY2(usage.contains(QLatin1String(part)), part);
    }
};

TANDREL_TEST(BatchCleanArgumentsTest)
#include "BatchCleanArgumentsTest.moc"
