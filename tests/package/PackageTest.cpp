/*
 * Runs cpack once in the build folder, unpacks the resulting Debian package into a temporary
 * folder and inspects both. The setup fills the shared paths that the tests then read: some look
 * at the unpacked files, run the tools or follow the links between desktop entry, icon, metainfo
 * and guide, others ask dpkg-deb for the control fields of the package itself. The tests leave
 * these paths unchanged, so they depend on the setup but not on one another. External programs go
 * through one helper with a long time limit, save for the tools' version calls.
 */
#include "TestRegistry.h"
#include "ToolRun.h"

#include "app/UserGuide.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// cpack compresses the whole program: minutes on a busy machine.
constexpr int packagingTimeoutMs = 15 * 60 * 1000;

ToolRun run(const QString& program, const QStringList& arguments, const QString& workingFolder = QString())
{
    // The long limit applies to quick commands as well; it only bounds a hang. Without a working
    // folder the tool keeps ToolRun's default.
    ToolRun tool(program);
    tool.setTimeout(packagingTimeoutMs);
    if (!workingFolder.isEmpty())
        tool.setWorkingFolder(workingFolder);
    return tool.run(arguments);
}

// Every file of the package, so that one added or lost is a decision
// taken here as well and not an accident of the install rules.
const QStringList packagedFiles{
    "usr/bin/tandrel",
    "usr/bin/tandrel-align",
    "usr/bin/tandrel-clean",
    "usr/share/applications/tandrel.desktop",
    "usr/share/doc/tandrel/guide/index.html",
    "usr/share/doc/tandrel/guide/screenshots/about-box.png",
    "usr/share/doc/tandrel/guide/screenshots/auto-mode.png",
    "usr/share/doc/tandrel/guide/screenshots/fill-mode.png",
    "usr/share/doc/tandrel/guide/screenshots/manual-mode.png",
    "usr/share/doc/tandrel/guide/screenshots/removed-all.png",
    "usr/share/doc/tandrel/guide/screenshots/settings-dialog.png",
    "usr/share/doc/tandrel/guide/screenshots/unaligned-view.png",
    "usr/share/doc/tandrel/guide/screenshots/views-own-objects.png",
    "usr/share/doc/tandrel/guide/tutorial.html",
    "usr/share/icons/hicolor/128x128/apps/tandrel.png",
    "usr/share/icons/hicolor/scalable/apps/tandrel.svg",
    "usr/share/man/man1/tandrel-align.1.gz",
    "usr/share/man/man1/tandrel-clean.1.gz",
    "usr/share/man/man1/tandrel.1.gz",
    "usr/share/metainfo/io.github.tandrel.Tandrel.metainfo.xml",
};

// The names in a that are not in b.
QStringList without(const QStringList& a, const QStringList& b)
{
    // Keeps the order of a. Called both ways round, it gives the surplus and the missing names.
    QStringList left;
    for (const QString& name : a) {
        if (!b.contains(name))
            left << name;
    }
    return left;
}

// The value of `key` in the [Desktop Entry] group, read as the desktop does.
QString desktopValue(const QString& file, const QString& key)
{
    // Gives an empty string when the file cannot be opened or the key is absent, so callers notice
    // either by checking the value.
    QFile desktop(file);
    if (!desktop.open(QFile::ReadOnly | QFile::Text))
        return {};
    bool inEntry = false;
    while (!desktop.atEnd()) {
        const QString line = QString::fromUtf8(desktop.readLine()).trimmed();
        // Any other group header ends the search area, so an Exec line of a further action is not
        // taken for the main one. The equals sign is part of the match, which keeps "Icon" from
        // matching a translated "Icon[de]=" line; "Icon=tandrel" gives "tandrel".
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

// Builds the Debian package with cpack, unpacks it into a scratch root and
// checks that everything lies where the desktop and the program look for it.
class PackageTest : public QObject {
    Q_OBJECT

private:
    // Owns the folder that holds both the package and the unpacked tree; the folder is deleted
    // along with this object, so the paths below are valid only as long as it lives.
    std::unique_ptr<QTemporaryDir> scratch;
    // Top of the unpacked tree, standing in for "/" of an installed system.
    QString root;
    // Full path of the package file, set once cpack has produced exactly one.
    QString deb;

    // Takes a path without a leading slash, as in packagedFiles.
    QString rooted(const QString& path) const { return root + QLatin1Char('/') + path; }

    // Starts dpkg-deb anew for each call; the value comes with a line end, which is trimmed off.
    QString controlField(const QString& field) const
    {
        return run(QStringLiteral("dpkg-deb"), {QStringLiteral("--field"), deb, field}).outText().trimmed();
    }

private slots:
    // QTest runs this slot once before the tests and runs none of them if it fails, so they can
    // rely on root and deb being set.
    void initTestCase()
    {
        scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(scratch->isValid());
        const QString output = scratch->filePath(QStringLiteral("cpack"));
        // cpack looks for its configuration in the working folder, hence the build folder; -B
        // sends the package to the scratch folder instead.
        const ToolRun cpack = run(QStringLiteral(TANDREL_CPACK), {"-G", "DEB", "-B", output},
                                  QStringLiteral(TANDREL_BUILD_DIR));
        QVERIFY2(cpack.exitCode() == 0, qPrintable(cpack.outText() + cpack.report()));
        const QStringList debs = QDir(output).entryList({QStringLiteral("*.deb")}, QDir::Files);
        // first() below needs one entry, and a second package would mean that the tests look at
        // only part of what is shipped.
        QCOMPARE(debs.size(), 1);
        deb = QDir(output).filePath(debs.first());

        root = scratch->filePath(QStringLiteral("root"));
        // -x only extracts the files: nothing is installed, no package scripts run, and no root
        // rights are needed.
        const ToolRun unpack = run(QStringLiteral("dpkg"), {"-x", deb, root});
        TOOL_COMPARE_EXIT(unpack, 0);
    }

    void filesInPlace_data()
    {
        QTest::addColumn<QString>("path");
        // Checked both ways: a program without the execute bit fails, and so does a data file that
        // has it.
        QTest::addColumn<bool>("executable");
        QTest::newRow("program") << "usr/bin/tandrel" << true;
        QTest::newRow("aligner") << "usr/bin/tandrel-align" << true;
        QTest::newRow("cleaner") << "usr/bin/tandrel-clean" << true;
        QTest::newRow("desktop entry") << "usr/share/applications/tandrel.desktop" << false;
        QTest::newRow("icon") << "usr/share/icons/hicolor/128x128/apps/tandrel.png" << false;
        QTest::newRow("scalable icon") << "usr/share/icons/hicolor/scalable/apps/tandrel.svg" << false;
        QTest::newRow("metainfo") << "usr/share/metainfo/io.github.tandrel.Tandrel.metainfo.xml" << false;
        QTest::newRow("manual page") << "usr/share/man/man1/tandrel.1.gz" << false;
        QTest::newRow("aligner's manual page") << "usr/share/man/man1/tandrel-align.1.gz" << false;
        QTest::newRow("cleaner's manual page") << "usr/share/man/man1/tandrel-clean.1.gz" << false;
        QTest::newRow("usage guide") << "usr/share/doc/tandrel/guide/index.html" << false;
        QTest::newRow("tutorial") << "usr/share/doc/tandrel/guide/tutorial.html" << false;
    }

    void filesInPlace()
    {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(rooted(path));
        QVERIFY2(file.isFile(), qPrintable(path));
        QVERIFY(file.size() > 0);
        QCOMPARE(file.isExecutable(), executable);
    }

    // Links count as files; folders do not, as dpkg makes the ones a file needs.
    void holdsExactlyItsFiles()
    {
        QStringList found;
        // Hidden and System bring in dot files and special entries such as broken links, which
        // would otherwise go unnoticed.
        QDirIterator entries(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (entries.hasNext())
            found << QDir(root).relativeFilePath(entries.next());
        // Entries come in the order of the file system; sorting keeps the failure message steady.
        found.sort();
        const QStringList unexpected = without(found, packagedFiles);
        const QStringList missing = without(packagedFiles, found);
        QVERIFY2(unexpected.isEmpty() && missing.isEmpty(),
                 qPrintable("not expected: " + unexpected.join(", ") + "\nmissing: " + missing.join(", ")));
    }

    // The command-line programs as unpacked start and are the version packaged.
    void toolsRunFromThePackage_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("cleaner") << "tandrel-clean";
        QTest::newRow("aligner") << "tandrel-align";
    }

    void toolsRunFromThePackage()
    {
        QFETCH(QString, tool);
        // Started by its path inside the unpacked tree, so a tool of the same name installed on
        // the machine is not picked up.
        const ToolRun version = ToolRun(rooted("usr/bin/" + tool)).run({"--version"});
        TOOL_COMPARE_EXIT(version, 0);
        // The version macro is joined to the neighbouring literals at compile time, so it has to
        // be a string literal. The output must be the tool's name, a space, the version and one
        // line end, nothing more.
        QCOMPARE(version.outText(), tool + QStringLiteral(" " TANDREL_VERSION "\n"));
        QCOMPARE(version.errText(), QString());
    }

    // The menu entry starts a program of the package and finds its icon in the theme.
    void desktopEntryLeadsToProgramAndIcon()
    {
        const QString entry = rooted("usr/share/applications/tandrel.desktop");
        // Exec may carry arguments or field codes after the program; only the first word is kept,
        // so "tandrel %F" would give "tandrel".
        const QString program = desktopValue(entry, "Exec").section(QLatin1Char(' '), 0, 0);
        QVERIFY(!program.isEmpty());
        QVERIFY2(QFileInfo(rooted("usr/bin/" + program)).isExecutable(), qPrintable(program));

        const QString icon = desktopValue(entry, "Icon");
        QCOMPARE(icon, QStringLiteral("tandrel"));
        // An image that is missing or cannot be decoded has size 0 x 0, so the size check catches
        // that too.
        const QImage image(rooted("usr/share/icons/hicolor/128x128/apps/" + icon + ".png"));
        QCOMPARE(image.size(), QSize(128, 128));

        // The software centre joins the metainfo to the menu entry by the entry's name.
        QFile metainfo(rooted("usr/share/metainfo/io.github.tandrel.Tandrel.metainfo.xml"));
        QVERIFY(metainfo.open(QFile::ReadOnly));
        const QString xml = QString::fromUtf8(metainfo.readAll());
        QVERIFY(xml.contains("<id>io.github.tandrel.Tandrel</id>"));
        // The captured text is the name of a desktop file, which must then exist among the
        // unpacked applications.
        const QRegularExpressionMatch launchable =
            QRegularExpression("<launchable type=\"desktop-id\">([^<]+)</launchable>").match(xml);
        QVERIFY(launchable.hasMatch());
        QVERIFY(QFileInfo::exists(rooted("usr/share/applications/" + launchable.captured(1))));
    }

    // The program finds the guide from where it is installed, and every picture
    // and page the guide points to is there.
    void guideFoundAndComplete()
    {
        const QString guide = rooted("usr/share/doc/tandrel/guide");
        for (const QString page : {"index.html", "tutorial.html"}) {
            // The page is looked up from the folder of the program, so the guide must lie at the
            // same relative place in the package as the program expects.
            const QUrl url = UserGuide::pageUrl(rooted("usr/bin"), page);
            QCOMPARE(url.toLocalFile(), QDir::cleanPath(guide + '/' + page));
        }

        // Values containing a colon or a hash do not match at all, which leaves out web addresses
        // and jumps within a page; plain relative names such as "tutorial.html" remain.
        static const QRegularExpression reference(QStringLiteral("(?:href|src)=\"([^\"#:]+)\""));
        int references = 0;
        // Only pages directly in the guide folder are read, so their relative targets can be
        // resolved against that folder.
        QDirIterator pages(guide, {QStringLiteral("*.html")}, QDir::Files);
        while (pages.hasNext()) {
            QFile page(pages.next());
            QVERIFY(page.open(QFile::ReadOnly));
            QRegularExpressionMatchIterator found = reference.globalMatch(QString::fromUtf8(page.readAll()));
            while (found.hasNext()) {
                const QString target = found.next().captured(1);
                QVERIFY2(QFileInfo::exists(guide + '/' + target), qPrintable(page.fileName() + ": " + target));
                ++references;
            }
        }
        // Keeps the loop from passing idly should the pattern stop matching the pages' markup.
        QVERIFY(references >= 6);
    }

    void manualPagesFormat_data()
    {
        QTest::addColumn<QString>("page");
        // Headings expected on the page; the two command-line tools must also document options,
        // exit status and an example.
        QTest::addColumn<QStringList>("sections");
        QTest::newRow("tandrel") << "tandrel" << QStringList{"NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO"};
        QTest::newRow("tandrel-align")
            << "tandrel-align" << QStringList{"NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLE"};
        QTest::newRow("tandrel-clean")
            << "tandrel-clean" << QStringList{"NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "EXAMPLE"};
    }

    void manualPagesFormat()
    {
        QFETCH(QString, page);
        QFETCH(QStringList, sections);
        // groff is only needed for this check, so a machine without it skips the test instead of
        // failing.
        if (QStandardPaths::findExecutable(QStringLiteral("groff")).isEmpty())
            QSKIP("groff is not installed");
        const QString file = rooted("usr/share/man/man1/" + page + ".1.gz");
        // -ww reports every roff mistake on standard error.
        const ToolRun formatted = run(QStringLiteral("sh"),
            {"-c", QStringLiteral("gzip -dc '%1' | groff -man -Tascii -ww -P-c -P-b -P-u").arg(file)});
        // The -P options turn off colour, bold and underline codes in the terminal output, so that
        // the patterns below meet plain text.
        TOOL_COMPARE_EXIT(formatted, 0);
        // The shell returns the status of the last command in the pipe, groff; a failing gzip
        // shows through its message on standard error.
        QCOMPARE(formatted.errText(), QString());
        const QString text = formatted.outText();
        // The NAME line, with the program's name followed by spaces and a dash. For "tandrel", the
        // text "tandrel-align - " does not match, as a space has to follow the name.
        QVERIFY(text.contains(QRegularExpression("\\b" + page + " +- ")));
        // A heading must fill its line from the first column, so the same word within indented
        // text does not count.
        for (const QString& section : sections)
            QVERIFY2(text.contains(QRegularExpression("^" + section + "$",
                                                                 QRegularExpression::MultilineOption)),
                     qPrintable(section));
    }

    void controlFile()
    {
        QCOMPARE(controlField("Package"), QStringLiteral("tandrel"));
        QCOMPARE(controlField("Version"), QStringLiteral(TANDREL_VERSION));
        // The package is built on this machine, so its architecture has to be the one dpkg reports
        // here.
        const QString architecture = run(QStringLiteral("dpkg"), {"--print-architecture"}).outText().trimmed();
        QCOMPARE(controlField("Architecture"), architecture);
    }

    // dpkg-shlibdeps has named the libraries the binaries link; the rest is ours.
    void controlNamesDependencies_data()
    {
        // Holds a regular expression, not a plain name: library packages carry version suffixes
        // that vary between systems, and the plus signs of libstdc++6 need escaping.
        QTest::addColumn<QString>("package");
        QTest::newRow("toolkit widgets") << "libqt5widgets5";
        QTest::newRow("toolkit core") << "libqt5core5a";
        QTest::newRow("image library") << "libopencv-core[0-9a-z.]+";
        QTest::newRow("feature matching") << "libopencv-features2d[0-9a-z.]+";
        QTest::newRow("metadata library") << "libexiv2-[0-9]+";
        QTest::newRow("C++ runtime") << "libstdc\\+\\+6";
        QTest::newRow("toolkit translations") << "qttranslations5-l10n";
        QTest::newRow("TIFF plug-in") << "qt5-image-formats-plugins";
        QTest::newRow("HEIF and AVIF plug-ins") << "kimageformat-plugins";
    }

    void controlNamesDependencies()
    {
        QFETCH(QString, package);
        const QString depends = controlField("Depends");
        // The name must start the field or follow a comma or bar, and end at a version bracket, a
        // comma or the end of the field, so a longer package name containing it does not pass.
        QVERIFY2(depends.contains(QRegularExpression("(^|[,|] *)" + package + "( \\(|,|$)")), qPrintable(depends));
    }
};

TANDREL_TEST(PackageTest)
#include "PackageTest.moc"
