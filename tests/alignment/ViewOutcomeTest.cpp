/*
 * Runs a real MainWindow against small pictures written to a temporary folder and checks how each
 * added view ends up in the list: its place, thumbnail mark, tooltip, text and status message.
 * Alignment goes on after the adding calls return, so the tests that add views wait for an idle
 * window before they look at the list. The window is rebuilt for every test row, while the folder
 * and the scaled main picture are set up once and shared. Other tests cover a cancelled set, and
 * the outcome wording from a hand-made result without any alignment.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "alignment/ViewListItem.h"
#include "engine/alignment/AlignmentPipeline.h"
#include "engine/files/ImageFile.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// What the window tells about each view it lists, and views given together
// (as on the command line) listed in their order.
class ViewOutcomeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outcomeIsListedMarkedAndReported_data();
    void outcomeIsListedMarkedAndReported();
    void commandLineViewsAreListedInOrder();
    void cancelDropsTheRestOfTheSet();
    void outcomeTextNamesHowTheViewWasAligned_data();
    void outcomeTextNamesHowTheViewWasAligned();

private:
    QString fixture(const QString& name, const QImage& image);
    bool waitUntilIdle();
    QStringList listedFiles() const;

    QTemporaryDir folder;
    QImage mainImage;
    std::unique_ptr<MainWindow> window;
};

// Writes the picture only when no file of that name exists yet, then returns its path. The folder
// outlives the single tests, so a name must stand for the same picture everywhere: a second
// picture under a used name would never be written.
QString ViewOutcomeTest::fixture(const QString& name, const QImage& image)
{
    const QString path = folder.filePath(name);
    if (!QFile::exists(path) && !image.save(path))
        qWarning("cannot write the fixture %s", qPrintable(path));
    return path;
}

// Runs the event loop until no alignment is busy and no view is queued, and gives false after 120
// seconds. Both conditions are needed, because either one alone can hold while work remains.
bool ViewOutcomeTest::waitUntilIdle()
{
    return QTest::qWaitFor([this] { return !window->alignmentBusy() && window->queuedViews.isEmpty(); }, 120000);
}

// Gives the file names from the top row down, so a comparison checks order as well as content.
QStringList ViewOutcomeTest::listedFiles() const
{
    QStringList files;
    for (int row = 0; row < window->viewList->count(); ++row)
        files << static_cast<ViewListItem*>(window->viewList->item(row))->fileName();
    return files;
}

void ViewOutcomeTest::initTestCase()
{
    QVERIFY(folder.isValid());
    // The settings are sent to the temporary folder before the first window is built, which keeps
    // the tests apart from the user's own settings.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.filePath("settings"));
    const QString building = TestSupport::samplePhoto("building.jpg");
    REQUIRE_SAMPLE_PHOTO(!building.isEmpty());
    // All fixtures derive from this one size, 434 x 300. The aspect ratio is ignored so that the
    // flat grey pictures, made with the same numbers, match it exactly.
    mainImage = ImageFile::toEditable(QImage(building), nullptr)
                    .scaled(434, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Runs before each data row, after the _data function has been called, so the _data functions can
// use the folder and mainImage but not the window.
void ViewOutcomeTest::init()
{
    window = std::make_unique<MainWindow>();
    window->installImage(new QImage(mainImage));
}

void ViewOutcomeTest::cleanup()
{
    // The window must not be destroyed while an alignment is still at work or views are queued.
    if (window)
        QVERIFY(waitUntilIdle());
    window.reset();
}

void ViewOutcomeTest::outcomeIsListedMarkedAndReported_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("aligned");
    QTest::addColumn<QString>("reason");
    // The reason stays empty because the aligned branch of the test never reads it.
    QTest::newRow("aligned onto itself") << fixture("same.png", mainImage) << true << QString();
    QTest::newRow("flat grey: too few matches")
        << fixture("flat.png", TestSupport::filledImage(434, 300, Qt::gray)) << false << QString::fromUtf8("匹配太少");
    QTest::newRow("5x5 noise: too few matches")
        << fixture("five.png", TestSupport::noiseImage(5, 5, 9)) << false << QString::fromUtf8("匹配太少");
}

void ViewOutcomeTest::outcomeIsListedMarkedAndReported()
{
    QFETCH(QString, path);
    QFETCH(bool, aligned);
    QFETCH(QString, reason);
    // A view listed before keeps the first place: an unaligned one is not dropped.
    window->addImageFile(fixture("flat.png", TestSupport::filledImage(434, 300, Qt::gray)));
    // Waiting between the two additions makes them separate sets, so the second one meets a list
    // that already holds a finished view.
    QVERIFY(waitUntilIdle());
    window->addImageFile(path);
    QVERIFY(waitUntilIdle());
    // In the flat grey row both additions name the same file, and still two rows are expected: an
    // equal path does not replace the earlier entry.
    QCOMPARE(window->viewList->count(), 2);
    auto* item = static_cast<ViewListItem*>(window->viewList->item(1));
    QCOMPARE(item->fileName(), path);
    QCOMPARE(item->outcome().aligned, aligned);

    const QString name = QFileInfo(path).fileName();
    const QString text = item->outcomeText();
    if (aligned) {
        QVERIFY(item->outcome().goodMatches >= 15);
        QCOMPARE(text, QString::fromUtf8("已对齐 (%1 个匹配)").arg(item->outcome().goodMatches));
    } else {
        // Only the beginning is compared, so the text may go on with details after the reason. On
        // a mismatch the whole text is printed.
        QVERIFY2(text.startsWith(QString::fromUtf8("未能对齐：") + reason), qPrintable(text));
    }
    QCOMPARE(item->toolTip(), name + "\n" + text);
    const QString status = window->statusBar()->currentMessage();
    QVERIFY2(status.contains(name) && status.contains(text), qPrintable(status));

    // The warning mark sits in the thumbnail's top right corner, in yellow.
    const QList<QSize> sizes = item->icon().availableSizes();
    QVERIFY(!sizes.isEmpty());
    const QImage shown = item->icon().pixmap(sizes.first()).toImage();
    const QRect mark = ViewListItem::warningMarkRect(shown.size());
    // The sample point lies a fifth in from the left and 17/20 down: in a mark of 20 x 20 that is
    // 4 right and 17 down from its corner. It depends on how the mark is drawn, so a new shape
    // needs a new point.
    const QColor inside = shown.pixelColor(mark.left() + mark.width() / 5, mark.top() + mark.height() * 17 / 20);
    const bool yellow = inside.red() > 200 && inside.green() > 160 && inside.blue() < 90;
    // The check works both ways: an aligned view must not show yellow at this point either.
    QCOMPARE(yellow, !aligned);
}

void ViewOutcomeTest::commandLineViewsAreListedInOrder()
{
    const QString main = fixture("main.png", mainImage);
    const QString same = fixture("same.png", mainImage);
    const QString flat = fixture("flat.png", TestSupport::filledImage(434, 300, Qt::gray));
    // A 300 x 200 piece of the main picture, starting at (50, 40), is a view that can be aligned
    // without being identical.
    const QString crop = fixture("crop.png", mainImage.copy(50, 40, 300, 200));
    const QString missing = folder.filePath("missing.png");

    // A file that cannot be read says so and the set goes on.
    QStringList warnings;
    QTimer answer;
    answer.setInterval(10);
    // A message box blocks its caller in a nested event loop. The timer keeps firing inside that
    // loop, notes the text and clicks OK, so the set can go on.
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            warnings << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start();
    // The first path becomes the main image and the rest are views. The unreadable one stands
    // between two good ones to show that the views after it are still taken.
    window->openCommandLine({main, crop, flat, missing, same});
    QVERIFY(waitUntilIdle());
    answer.stop();

    QCOMPARE(window->windowFilePath(), QFileInfo(main).canonicalFilePath());
    QCOMPARE(listedFiles(), QStringList({crop, flat, same}));
    QCOMPARE(warnings, QStringList(QString::fromUtf8("无法读取文件 %1。").arg(missing)));
    QCOMPARE(window->viewList->currentRow(), 0);
    QVERIFY(static_cast<ViewListItem*>(window->viewList->item(0))->outcome().aligned);
    QVERIFY(!static_cast<ViewListItem*>(window->viewList->item(1))->outcome().aligned);

    // A main image that cannot be opened takes no views.
    answer.start();
    window->openCommandLine({folder.filePath("nothing.png"), same});
    QVERIFY(waitUntilIdle());
    answer.stop();
    // The three views listed by the first command line are gone too, not just the new one refused.
    QCOMPARE(window->viewList->count(), 0);
}

void ViewOutcomeTest::cancelDropsTheRestOfTheSet()
{
    const QString same = fixture("same.png", mainImage);
    const QString flat = fixture("flat.png", TestSupport::filledImage(434, 300, Qt::gray));
    // The direct connection runs the handler inside the emit, so the flag is set before the
    // emitting code continues past 50 percent.
    connect(
        window.get(), &MainWindow::progress, this,
        [this](int percent) {
            if (percent == 50)
                window->cancelRequested = true;
        },
        Qt::DirectConnection);
    window->addImageFiles({same, flat, flat});
    QVERIFY(waitUntilIdle());
    // The first view would align if left alone, so an empty list shows that the view in progress
    // is dropped along with the queued ones.
    QCOMPARE(window->viewList->count(), 0);
}


void ViewOutcomeTest::outcomeTextNamesHowTheViewWasAligned_data()
{
    QTest::addColumn<bool>("aligned");
    QTest::addColumn<bool>("direct");
    QTest::addColumn<QString>("text");
    QTest::newRow("by its features") << true << false << QString::fromUtf8("已对齐 (42 个匹配)");
    QTest::newRow("by its grey levels") << true << true << QString::fromUtf8("已对齐 (按灰度对齐：特征太少)");
    QTest::newRow("not at all") << false << false << QString::fromUtf8("未能对齐：找不到可用的变换");
}

void ViewOutcomeTest::outcomeTextNamesHowTheViewWasAligned()
{
    QFETCH(bool, aligned);
    QFETCH(bool, direct);
    AlignmentPipeline::Result result;
    result.aligned = aligned;
    // Every row gets 42 matches, yet only the text for alignment by features may show the number.
    result.goodMatches = 42;
    result.method = direct ? AlignmentPipeline::Method::Direct : AlignmentPipeline::Method::Features;
    const ViewListItem item(std::make_unique<AlignedView>(), QImage(), "view.png", ViewListItem::outcomeOf(result));
    QTEST(item.outcomeText(), "text");
}

TANDREL_TEST(ViewOutcomeTest)
#include "ViewOutcomeTest.moc"
