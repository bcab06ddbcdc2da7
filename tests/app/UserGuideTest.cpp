/*
 * Checks where the guide's pages are looked up relative to the executable, and that the help
 * command and the tutorial link lead to them. The lookup runs on a temporary tree of empty files.
 * The window test registers a GuideCatcher for file URLs, so that the help command's request is
 * recorded and no browser starts.
 */
#include "TestRegistry.h"

#include "app/MainWindow.h"
#include "app/UserGuide.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

// Creates an empty file along with its missing parent folders. A failed check leaves only this
// helper, not the calling test, though the test is still marked as failed.
void touch(const QString& path)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QFile::WriteOnly));
}

} // namespace

// Takes the place of the desktop's browser while a test runs.
class GuideCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to be a slot, because QDesktopServices calls the handler by its name.
    void open(const QUrl& url) { opened << url; }
};

// The help command and the tutorial link open the guide that comes with the program.
class UserGuideTest : public QObject {
    Q_OBJECT

private slots:
    void findsGuide_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("expected");
        QTest::newRow("build tree: beside the executable")
            << QStringList{"build/guide/tutorial.html"} << "build/guide/tutorial.html";
        QTest::newRow("installed under the prefix")
            << QStringList{"usr/share/doc/tandrel/guide/tutorial.html"} << "usr/share/doc/tandrel/guide/tutorial.html";
        QTest::newRow("installed under another prefix")
            << QStringList{"opt/tandrel/share/doc/tandrel/guide/tutorial.html"}
            << "opt/tandrel/share/doc/tandrel/guide/tutorial.html";
        // Nothing to open: the place it would be installed, which the browser reports missing.
        QTest::newRow("nowhere") << QStringList{} << "usr/share/doc/tandrel/guide/tutorial.html";
        // The requested page itself must exist: a guide folder holding only index.html does not
        // count as a find.
        QTest::newRow("another page only")
            << QStringList{"usr/bin/guide/index.html"} << "usr/share/doc/tandrel/guide/tutorial.html";
    }

    void findsGuide()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, expected);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        for (const QString& file : present)
            touch(root.filePath(file));
        // The executable's folder follows from the expected path: "opt/tandrel/share/..." means
        // the program sits in "opt/tandrel/bin".
        QString executableDir = QStringLiteral("usr/bin");
        if (expected.startsWith(QLatin1String("build/")))
            executableDir = QStringLiteral("build");
        else if (expected.startsWith(QLatin1String("opt/")))
            executableDir = QStringLiteral("opt/tandrel/bin");
        // An installed guide lies outside the bin folder, so touch() has not created that one.
        QVERIFY(QDir().mkpath(root.filePath(executableDir)));

        const QUrl url = UserGuide::pageUrl(root.filePath(executableDir), QStringLiteral("tutorial.html"));

        QVERIFY(url.isLocalFile());
        QCOMPARE(url.toLocalFile(), root.filePath(expected));
    }

    void helpAndTutorialOpenTheGuide()
    {
        GuideCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        std::unique_ptr<MainWindow> window(new MainWindow);

        // Invoked by name through the meta-object, which works whatever the slot's access level.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "help"));

        QLabel* tutorial = nullptr;
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text().contains(QLatin1String("tutorial.html")))
                tutorial = label;
        }
        QVERIFY(tutorial);
        QVERIFY(tutorial->openExternalLinks());
        // Captures what stands between the quotes of the first href in the label's text.
        const QRegularExpressionMatch link =
            QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(tutorial->text());
        QVERIFY(link.hasMatch());
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        // Only the help command has opened something; the tutorial link is read from the label and
        // never clicked.
        QCOMPARE(catcher.opened.size(), 1);
        QCOMPARE(catcher.opened.at(0), UserGuide::pageUrl(QStringLiteral("index.html")));
        QCOMPARE(QUrl(link.captured(1)), UserGuide::pageUrl(QStringLiteral("tutorial.html")));
        // Both sides above come from UserGuide, so this fixed ending catches an error they would
        // share.
        QVERIFY(catcher.opened.at(0).toLocalFile().endsWith(QLatin1String("/guide/index.html")));
    }
};

TANDREL_TEST(UserGuideTest)
#include "UserGuideTest.moc"
