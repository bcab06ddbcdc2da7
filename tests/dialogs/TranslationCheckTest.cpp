/*
 * Runs the project's update-translations.py as a child process on a small throwaway source tree
 * and .ts file, and checks its exit code, its output and what it leaves on disk. writeSources and
 * writeTs lay out the input in a temporary folder, runScript starts the script with lupdate's path
 * in the environment, and contents reads the .ts file back. With --check the script must report
 * gaps and leave the file alone; without it, it brings the file up to date. The last test starts
 * no script: it reads the project's own English .ts file and checks which language its texts are
 * written in.
 */
#include "TestRegistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// One message of a .ts file. An empty type leaves the attribute out, which in this format marks a
// finished translation.
struct Entry {
    QString source;
    QString translation;
    QString type; // "", "unfinished" or "vanished"
};

// A source tree with two texts of the context Fixture, one of them in English.
void writeSources(const QString& root)
{
    QDir(root).mkpath(QStringLiteral("app"));
    QFile file(root + "/app/Fixture.cpp");
    // QVERIFY leaves the function with a plain return, so a helper that uses it has to return
    // void.
    QVERIFY(file.open(QFile::WriteOnly));
    // The file is closed when the helper returns, so the text is on disk before the script starts.
    file.write("#include <QCoreApplication>\n"
               "QString first() { return QCoreApplication::translate(\"Fixture\", \"打开图像\"); }\n"
               "QString second() { return QCoreApplication::translate(\"Fixture\", \"cannot read %1\"); }\n");
}

// Writes a .ts file with a single context that holds all the entries. The texts go in unescaped,
// so they must not contain an ampersand or an angle bracket.
void writeTs(const QString& path, const QVector<Entry>& entries, const QByteArray& context = "Fixture")
{
    QByteArray ts = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
                    "<TS version=\"2.1\" language=\"en\">\n<context>\n    <name>" + context + "</name>\n";
    for (const Entry& entry : entries) {
        ts += "    <message>\n        <source>" + entry.source.toUtf8() + "</source>\n        <translation";
        if (!entry.type.isEmpty())
            ts += " type=\"" + entry.type.toUtf8() + "\"";
        ts += ">" + entry.translation.toUtf8() + "</translation>\n    </message>\n";
    }
    ts += "</context>\n</TS>\n";
    QFile file(path);
    QVERIFY(file.open(QFile::WriteOnly));
    file.write(ts);
}

struct ScriptRun {
    // Stays at -1 when the script does not start, crashes or runs out of time, which matches
    // neither the 0 nor the 1 the tests expect.
    int exitCode = -1;
    QString output;
};

ScriptRun runScript(const QStringList& arguments)
{
    QProcess script;
    // Both channels end up in one output, so a message is found whichever one the script writes it
    // to.
    script.setProcessChannelMode(QProcess::MergedChannels);
    // Extends the inherited environment instead of replacing it, so that PATH and the like still
    // reach Python and lupdate.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUPDATE"), QStringLiteral(TANDREL_LUPDATE));
    script.setProcessEnvironment(environment);
    script.start(QStringLiteral(TANDREL_PYTHON),
                 QStringList{QStringLiteral(TANDREL_PROJECT_DIR "/scripts/update-translations.py")} + arguments);
    ScriptRun result;
    // Gives the script up to 60 seconds; the exit code counts after a normal exit alone.
    if (script.waitForFinished(60000) && script.exitStatus() == QProcess::NormalExit)
        result.exitCode = script.exitCode();
    result.output = QString::fromUtf8(script.readAll());
    return result;
}

// A file that cannot be opened reads as empty, so the comparison before and after a check also
// works when there is no .ts file.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QFile::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Lets addColumn and QFETCH carry a list of entries. The macro has to stand outside the unnamed
// namespace.
Q_DECLARE_METATYPE(QVector<Entry>)

// The check in the test command that keeps the English translation complete.
class TranslationCheckTest : public QObject {
    Q_OBJECT

private slots:
    // The column named holds a text that the script's output must mention; an empty one asks for
    // nothing.
    void check_data()
    {
        QTest::addColumn<bool>("tsExists");
        QTest::addColumn<QVector<Entry>>("entries");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("named");

        const Entry open{QString::fromUtf8("打开图像"), "Open Image", {}};
        const Entry cannotRead{"cannot read %1", "cannot read %1", {}};
        QTest::newRow("complete") << true << QVector<Entry>{open, cannotRead} << 0 << QString();
        QTest::newRow("text missing from the .ts")
            << true << QVector<Entry>{cannotRead} << 1 << QString::fromUtf8("打开图像");
        QTest::newRow("English text missing too") << true << QVector<Entry>{open} << 1 << "cannot read %1";
        QTest::newRow("unfinished entry")
            << true << QVector<Entry>{{open.source, "Open Image", "unfinished"}, cannotRead} << 1
            << QString::fromUtf8("打开图像");
        QTest::newRow("empty translation")
            << true << QVector<Entry>{{open.source, "", {}}, cannotRead} << 1 << QString::fromUtf8("打开图像");
        // Both source texts lack a translation here; the row asks for the Chinese one to be named.
        QTest::newRow("no .ts at all") << false << QVector<Entry>{} << 1 << QString::fromUtf8("打开图像");
        // A translation whose text has left the code does no harm.
        QTest::newRow("text gone from the code")
            << true << QVector<Entry>{open, cannotRead, {"old text", "old text", {}}} << 0 << QString();
    }

    void check()
    {
        QFETCH(bool, tsExists);
        QFETCH(QVector<Entry>, entries);
        QFETCH(int, exitCode);
        QFETCH(QString, named);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        writeSources(root.path());
        const QString ts = root.filePath("tandrel_en.ts");
        if (tsExists)
            writeTs(ts, entries);
        // Taken before the script runs, as the reference for the comparison at the end.
        const QByteArray before = contents(ts);

        const ScriptRun check = runScript({"--check", "--ts", ts, "--sources", root.path()});

        // QVERIFY2 instead of QCOMPARE, so that a failure shows what the script printed.
        QVERIFY2(check.exitCode == exitCode, qPrintable(check.output));
        if (!named.isEmpty())
            QVERIFY2(check.output.contains(named), qPrintable(check.output));
        // Checking changes nothing.
        QCOMPARE(QFile::exists(ts), tsExists);
        // Existence is compared separately above, because contents returns the same empty array
        // for a missing file and an empty one.
        QCOMPARE(contents(ts), before);
    }

    // Updating brings new texts in; English ones, even where lupdate guessed a
    // translation from a similar text, translate as themselves, the others wait
    // for a translator and keep the check failing.
    void updateLeavesOnlyChineseTextsOpen()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        writeSources(root.path());
        const QString ts = root.filePath("tandrel_en.ts");
        // The same text translated in another context: lupdate fills it in as a guess.
        writeTs(ts, {{"cannot read %1", "cannot read %1", {}}}, "Elsewhere");

        // Updating succeeds with exit code 0 even though a text is left open; the open text is
        // listed in the output, and a later check fails on it.
        const ScriptRun update = runScript({"--ts", ts, "--sources", root.path()});
        QVERIFY2(update.exitCode == 0, qPrintable(update.output));
        QVERIFY2(update.output.contains(QString::fromUtf8("打开图像")), qPrintable(update.output));
        QVERIFY2(!update.output.contains("untranslated: Fixture: cannot read"), qPrintable(update.output));
        // The opening tag is searched for without attributes, so an entry still marked unfinished
        // does not satisfy this.
        QVERIFY(contents(ts).contains("<translation>cannot read %1</translation>"));

        const ScriptRun check = runScript({"--check", "--ts", ts, "--sources", root.path()});
        QCOMPARE(check.exitCode, 1);
        // Of the two source texts just the Chinese one is still open, so the count is 1.
        QVERIFY2(check.output.contains("1 text(s)"), qPrintable(check.output));
    }

    // The built-in texts are Chinese: every text of the window and of the
    // engine (the reasons the window shows with a refusal included) is
    // written in Chinese, with English in the translation. Only the
    // command-line tools' own texts are English at the source.
    void builtInTextsAreChineseWithEnglishTranslations()
    {
        // Contexts whose texts are English at the source; their messages are skipped below and not
        // counted.
        const QStringList toolContexts{"AlignArguments", "BatchCleaner", "CleanArguments", "main"};
        const QRegularExpression han(QStringLiteral("\\p{Han}"));
        // Two neighbouring words of at least two Latin letters each. "cannot read" matches, while
        // a lone "OK" or a bare "%1" does not, so short labels and placeholders pass.
        const QRegularExpression englishPhrase(QStringLiteral("[A-Za-z]{2,}[ ,;:]+[A-Za-z]{2,}"));
        QFile ts(QStringLiteral(TANDREL_PROJECT_DIR "/translations/tandrel_en.ts"));
        QVERIFY(ts.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&ts);
        // Both keep the last value read. In a .ts file the context name comes before its messages
        // and the source before its translation, so they belong to the translation at hand.
        QString context, source;
        QStringList englishSources, chineseTranslations;
        int texts = 0;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (xml.name() == QLatin1String("source")) {
                source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                // Reads up to the closing tag. A nested element would raise a reader error, which
                // ends the loop and is caught by the hasError check.
                const QString translation = xml.readElementText();
                if (toolContexts.contains(context))
                    continue;
                ++texts;
                // A source counts as English when it has no Chinese character at all and contains
                // an English phrase, so Chinese text that mentions a format name passes.
                if (!source.contains(han) && source.contains(englishPhrase))
                    englishSources << context + ": " + source;
                if (translation.contains(han))
                    chineseTranslations << context + ": " + translation;
            }
        }
        // atEnd is also true after a parse error, so without this a file broken halfway would pass
        // on the part that was read.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // A lower bound against a file that is nearly empty or was not understood, where both
        // lists would be empty for want of texts.
        QVERIFY(texts > 100);
        QVERIFY2(englishSources.isEmpty(), qPrintable("English source texts: " + englishSources.join("; ")));
        QVERIFY2(chineseTranslations.isEmpty(), qPrintable("Chinese in English: " + chineseTranslations.join("; ")));
    }
};

TANDREL_TEST(TranslationCheckTest)
#include "TranslationCheckTest.moc"
