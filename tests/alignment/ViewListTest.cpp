/*
 * Drives a real MainWindow through adding, removing, cancelling and clearing views while
 * alignments run on its worker thread. init() gives each test run a fresh window holding the same
 * 434 x 300 main image, and cleanup() waits for the worker before destroying it. The usual path is
 * to call addImageFile(), spin the event loop in waitUntilIdle() until alignmentBusy() turns
 * false, then read the list, the canvas and the window's members directly. Tests that need an
 * exact point inside an alignment connect to the progress signal directly, so their lambda runs on
 * the emitting worker and can cancel, block or throw there.
 */
#include "ImageBombs.h"
#include "TestRegistry.h"
#include "TestSupport.h"

#include "alignment/AddImageThread.h"
#include "engine/alignment/AlignmentPipeline.h"
#include "engine/files/ImageFile.h"
#include "alignment/ViewListItem.h"
#include "app/MainWindow.h"
#include "canvas/ScribbleArea.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <atomic>
#include <stdexcept>
#include <future>
#include <memory>

class ViewListTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstViewBecomesCurrentLaterOnesDoNot();
    // Qt Test calls a _data function once, before init() runs for its rows, so no window exists
    // then. The _data functions here may use folder and mainImage, but not window.
    void removeMovesCurrentEntry_data();
    void removeMovesCurrentEntry();
    void outlineReachesCanvasTruncated();
    void refusedFilesListNothing_data();
    void refusedFilesListNothing();
    void unusualViewsAreListed_data();
    void unusualViewsAreListed();
    void cancelAtEachCheckpointDestroysPendingView_data();
    void cancelAtEachCheckpointDestroysPendingView();
    void commandsStayInertUntilFinished();
    void zoomRuleHoldsWhenAnAlignmentEnds_data();
    void zoomRuleHoldsWhenAnAlignmentEnds();
    void libraryFailureIsReported();
    void closingWhileAligningIsSafe();
    void clearViewsEmptiesTheScene();

private:
    // Writes the image only if the name is not there yet, then returns its path. Tests share the
    // folder, so one name must stand for the same picture everywhere: a different image passed
    // under "flat.png" would be ignored and the earlier file used.
    QString fixture(const QString& name, const QImage& image);
    // Keeps processing events while it waits, so queued slots on this thread can run; a plain
    // blocking wait would hold them back. Gives false after two minutes.
    bool waitUntilIdle();
    // Starts adding a file and answers the warning it shows; the warning's text.
    QString addExpectingWarning(const QString& path);
    QList<AlignedView*> listedViews() const;
    QPushButton* cancelButton() const { return window->progressDialog->findChild<QPushButton*>(); }

    // Declared before window, so it is destroyed after it: the files outlive any window still held
    // when the test object goes.
    QTemporaryDir folder;
    QImage mainImage;
    // Null outside a running test, and also after closingWhileAligningIsSafe() has released it.
    std::unique_ptr<MainWindow> window;
};

QString ViewListTest::fixture(const QString& name, const QImage& image)
{
    const QString path = folder.filePath(name);
    if (!QFile::exists(path) && !image.save(path))
        qWarning("cannot write the fixture %s", qPrintable(path));
    return path;
}

bool ViewListTest::waitUntilIdle()
{
    return QTest::qWaitFor([this] { return !window->alignmentBusy(); }, 120000);
}

// Works only for a warning shown inside addImageFile() itself: the box's own event loop lets the
// timer fire, and the timer stops as soon as the call returns. Gives an empty string if no box
// appeared. Warnings that come after the worker has run need a timer that lives longer, as in
// libraryFailureIsReported().
QString ViewListTest::addExpectingWarning(const QString& path)
{
    QString text;
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [&] {
        // Ticks that find no message box do nothing, so the timer may start before the box exists.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            // The text is read first, because the click ends the box's event loop and lets
            // addImageFile() go on.
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start();
    window->addImageFile(path);
    answer.stop();
    return text;
}

// In row order. The pointers are borrowed from the list's items, so one must not be followed once
// its entry has been removed.
QList<AlignedView*> ViewListTest::listedViews() const
{
    QList<AlignedView*> views;
    for (int row = 0; row < window->viewList->count(); ++row)
        views << ViewListItem::viewOf(window->viewList->item(row));
    return views;
}

void ViewListTest::initTestCase()
{
    QVERIFY(folder.isValid());
    // Sends settings that use the default format to the temporary folder, away from the user's
    // own. QSettings objects that already exist do not follow setPath(), so this must come before
    // the first window is made.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.filePath("settings"));
    const QString building = TestSupport::samplePhoto("building.jpg");
    REQUIRE_SAMPLE_PHOTO(!building.isEmpty());
    // Small, so that every alignment here is quick under the sanitizers.
    mainImage = ImageFile::toEditable(QImage(building), nullptr).scaled(434, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Smooth scaling may return another format than it was given. The format is pinned here
    // because unusualViewsAreListed() expects the views to match it.
    QCOMPARE(mainImage.format(), QImage::Format_RGB32);
}

void ViewListTest::init()
{
    window = std::make_unique<MainWindow>();
    // A separate QImage object for each window. Its pixels are shared only until one side writes,
    // so a test that changes the window's image leaves mainImage as it was.
    window->installImage(new QImage(mainImage));
}

void ViewListTest::cleanup()
{
    // There is no window after the closing test. Otherwise the worker may still be busy, for
    // example when a check failed halfway, and has to end before the window goes.
    if (window)
        QVERIFY(waitUntilIdle());
    window.reset();
}

void ViewListTest::firstViewBecomesCurrentLaterOnesDoNot()
{
    const QString flat = fixture("flat.png", TestSupport::filledImage(120, 90, Qt::gray));
    const QString same = fixture("same.png", mainImage);
    // Counted on this thread: a spy would count on the worker, unordered with the reads here.
    int finished = 0;
    // The queued call may arrive after alignmentBusy() has turned false, so the count is read with
    // QTRY_COMPARE. That also delivers the call while the local counter still exists.
    connect(window->addImageThread.get(), &QThread::finished, this, [&finished] { ++finished; }, Qt::QueuedConnection);

    window->addImageFile(same);
    // Checked with no wait in between: addImageFile() must have set the busy state and shown the
    // dialog by the time it returns.
    QVERIFY(window->alignmentBusy());
    QVERIFY(window->progressDialog->isVisible());
    QVERIFY(waitUntilIdle());
    QTRY_COMPARE(finished, 1);
    QVERIFY(!window->progressDialog->isVisible());
    QVERIFY(!window->pendingView);
    QCOMPARE(window->viewList->count(), 1);
    AlignedView* first = listedViews().first();
    QCOMPARE(window->viewList->currentRow(), 0);
    QCOMPARE(window->scribbleArea->view(), first->image.get());
    // Aligned onto itself: the outline is about the main image's rectangle.
    const QPolygon outline = window->scribbleArea->viewOutline();
    QCOMPARE(outline.size(), 4);
    // The corner opposite the origin may be off by two pixels in total: (433, 299) has length 2
    // and passes, (432, 299) has length 3 and fails.
    QVERIFY((outline[2] - QPoint(434, 300)).manhattanLength() <= 2);
    QVERIFY(!window->viewList->item(0)->icon().isNull());

    // The loop variable is the expected list length after each add. Row 0 must stay current and on
    // the canvas although newer views arrive.
    for (int added = 2; added <= 3; ++added) {
        window->addImageFile(flat);
        QVERIFY(waitUntilIdle());
        QCOMPARE(window->viewList->count(), added);
        QCOMPARE(window->viewList->currentRow(), 0);
        QCOMPARE(window->scribbleArea->view(), first->image.get());
    }
    QTRY_COMPARE(finished, 3);
    // A reset QProgressDialog reports one below its minimum, so -1 shows that it was reset and not
    // just hidden.
    QCOMPARE(window->progressDialog->value(), -1);
}

void ViewListTest::removeMovesCurrentEntry_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("newCurrent"); // index among the views as added; -1 for none
    QTest::newRow("second of three: the first") << 3 << 1 << 0;
    // After the removal this view sits in row 0, but the column still calls it 1, its index before
    // anything was removed.
    QTest::newRow("first of three: the new first") << 3 << 0 << 1;
    QTest::newRow("last of three: the one before") << 3 << 2 << 1;
    QTest::newRow("the only one: no view") << 1 << 0 << -1;
}

void ViewListTest::removeMovesCurrentEntry()
{
    QFETCH(int, count);
    QFETCH(int, removed);
    QFETCH(int, newCurrent);
    const QString flat = fixture("flat.png", TestSupport::filledImage(120, 90, Qt::gray));
    for (int i = 0; i < count; ++i) {
        window->addImageFile(flat);
        QVERIFY(waitUntilIdle());
    }
    // Taken before the removal, so the indices in the test data keep their meaning when rows
    // shift.
    const QList<AlignedView*> views = listedViews();
    window->viewList->setCurrentRow(removed);
    QCOMPARE(window->scribbleArea->view(), views[removed]->image.get());

    // When the canvas gets its new view, the removed record must still exist.
    int changes = 0;
    // Slots run in the order they were connected, so a handler the window connected earlier has
    // already updated the canvas when this one looks. A QCOMPARE that fails in here leaves only
    // the lambda, but the test is still marked as failed.
    connect(window->viewList, &QListWidget::currentItemChanged, this,
            [&](QListWidgetItem* current, QListWidgetItem* previous) {
                ++changes;
                QCOMPARE(ViewListItem::viewOf(previous)->image->width(), 120);
                QCOMPARE(window->scribbleArea->view(),
                         current ? ViewListItem::viewOf(current)->image.get() : nullptr);
            });
    window->removeImage();
    // Exactly one change: the current entry must go straight from the removed view to its
    // successor, without passing through another row or through none.
    QCOMPARE(changes, 1);
    QCOMPARE(window->viewList->count(), count - 1);
    QImage* expected = newCurrent < 0 ? nullptr : views[newCurrent]->image.get();
    QCOMPARE(window->scribbleArea->view(), expected);
    QCOMPARE(ViewListItem::viewOf(window->viewList->currentItem()), newCurrent < 0 ? nullptr : views[newCurrent]);
    // The cached features outlast the removal, even in the row where the list ends up empty.
    QVERIFY(!window->features.isEmpty());

    // With nothing current, removing does nothing.
    window->viewList->setCurrentItem(nullptr);
    window->removeImage();
    QCOMPARE(window->viewList->count(), count - 1);
}

void ViewListTest::outlineReachesCanvasTruncated()
{
    auto view = std::make_unique<AlignedView>();
    *view->image = TestSupport::filledImage(20, 20, Qt::blue);
    // Each coordinate is cut towards zero: 10.9 becomes 10, 30.99 becomes 30, -0.5 becomes 0 and
    // -1.9 becomes -1. Rounding would give 11 and 31, and flooring would give -1 and -2 for the
    // negative ones, so the values tell the three apart.
    view->outline = {{-0.5f, 10.9f}, {30.99f, -1.9f}, {31.f, 29.5f}, {-1.f, 28.f}};
    // Kept because the move on the next line leaves view empty.
    AlignedView* record = view.get();
    window->viewList->addItem(new ViewListItem(std::move(view), QImage()));
    window->viewList->setCurrentRow(0);
    QCOMPARE(window->scribbleArea->view(), record->image.get());
    QCOMPARE(window->scribbleArea->viewOutline(),
             QPolygon({QPoint(0, 10), QPoint(30, -1), QPoint(31, 29), QPoint(-1, 28)}));
}

void ViewListTest::refusedFilesListNothing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("message");
    // The expected texts are written out in full, so a change of wording in the window fails these
    // rows. %1 takes the path.
    const QString readFailure = QString::fromUtf8("无法读取文件 %1。");
    const QString formatRefusal = QString::fromUtf8("图片必须具有相同的像素格式。");

    QImage palette = TestSupport::noiseImage(64, 48, 5).convertToFormat(QImage::Format_Indexed8);
    QTest::newRow("palette view") << fixture("palette.png", palette) << formatRefusal;
    // Every entry is a grey, yet the image is still in a palette format and is refused. The
    // Grayscale8 file in unusualViewsAreListed_data() is accepted.
    QImage grayPalette(64, 48, QImage::Format_Indexed8);
    grayPalette.setColorCount(256);
    for (int i = 0; i < 256; ++i)
        grayPalette.setColor(i, qRgb(i, i, i));
    grayPalette.fill(128);
    QTest::newRow("grey palette view") << fixture("graypalette.bmp", grayPalette) << formatRefusal;

    const QString missing = folder.filePath("missing.png");
    QTest::newRow("missing file") << missing << readFailure.arg(missing);
    const QString empty = folder.filePath("empty.jpg");
    // Opening for writing creates the file, and the temporary QFile closes it again at once with
    // nothing in it.
    QFile(empty).open(QIODevice::WriteOnly);
    QTest::newRow("zero bytes") << empty << readFailure.arg(empty);
    const QString garbage = folder.filePath("garbage.png");
    {
        // The block closes the file, which flushes it to disk before a test reads it.
        QFile file(garbage);
        file.open(QIODevice::WriteOnly);
        // Starts with the real PNG signature, so it passes for a PNG by its first bytes and fails
        // only when the rest is decoded.
        file.write("\x89PNG\r\n\x1a\nthis is not really an image");
    }
    QTest::newRow("corrupt file") << garbage << readFailure.arg(garbage);
    const auto bomb = [this](const QString& name, const QByteArray& bytes) {
        const QString path = folder.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    };
    // At four bytes a pixel this size would need 16.9 GB, so the file has to be refused and not
    // decoded into memory.
    const QString jpegBomb = bomb("bomb.jpg", ImageBombs::jpeg(QSize(65000, 65000)));
    QTest::newRow("jpeg claiming 65000 x 65000") << jpegBomb << readFailure.arg(jpegBomb);
    // Here the claimed size would take 900 MB at four bytes a pixel, while the file holds too
    // little data for it.
    const QString tiffBomb = bomb("bomb.tif", ImageBombs::tiff(QSize(15000, 15000)));
    QTest::newRow("tiff too short for its size") << tiffBomb << readFailure.arg(tiffBomb);
}

void ViewListTest::refusedFilesListNothing()
{
    QFETCH(QString, path);
    QFETCH(QString, message);
    // Stays at zero because a refusal has to come before the worker is started, not from the
    // worker.
    QSignalSpy started(window->addImageThread.get(), &QThread::started);
    QCOMPARE(addExpectingWarning(path), message);
    QVERIFY(!window->pendingView);
    QVERIFY(!window->alignmentBusy());
    QCOMPARE(window->viewList->count(), 0);
    QCOMPARE(started.count(), 0);
    QVERIFY(!window->progressDialog->isVisible());

    // A refusal leaves the window ready for the next view.
    window->addImageFile(fixture("flat.png", TestSupport::filledImage(120, 90, Qt::gray)));
    QVERIFY(waitUntilIdle());
    QCOMPARE(window->viewList->count(), 1);
}

void ViewListTest::unusualViewsAreListed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("flat grey") << fixture("flatlarge.png", TestSupport::filledImage(434, 300, Qt::gray))
                               << QSize(434, 300);
    // The tiny and flat views offer little or nothing to match. They must still be listed, with
    // their own size kept.
    QTest::newRow("1x1") << fixture("one.png", TestSupport::filledImage(1, 1, Qt::red)) << QSize(1, 1);
    QTest::newRow("5x5") << fixture("five.png", TestSupport::noiseImage(5, 5, 9)) << QSize(5, 5);
    QTest::newRow("another size") << fixture("crop.png", mainImage.copy(50, 40, 300, 200)) << QSize(300, 200);
    // Four times the main image in both directions.
    QTest::newRow("much larger")
        << fixture("large.png", mainImage.scaled(1736, 1200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation))
        << QSize(1736, 1200);
    QTest::newRow("greyscale file") << fixture("gray.png", mainImage.convertToFormat(QImage::Format_Grayscale8))
                                    << QSize(434, 300);
}

void ViewListTest::unusualViewsAreListed()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    // Counted on this thread: a spy would count on the worker, unordered with the reads here.
    int finished = 0;
    connect(window->addImageThread.get(), &QThread::finished, this, [&finished] { ++finished; }, Qt::QueuedConnection);
    window->addImageFile(path);
    QVERIFY(waitUntilIdle());
    QTRY_COMPARE(finished, 1);
    QVERIFY(!window->progressDialog->isVisible());
    QCOMPARE(window->viewList->count(), 1);
    AlignedView* view = listedViews().first();
    QCOMPARE(view->image->size(), size);
    // Holds for the greyscale file too, so it must have been converted to the main image's format
    // on the way in.
    QCOMPARE(view->image->format(), mainImage.format());
    // A view that could not be matched still needs a usable outline: the canvas gets it as
    // integers, and converting a NaN or an infinity to int is undefined.
    for (const cv::Point2f& corner : view->outline)
        QVERIFY(std::isfinite(corner.x) && std::isfinite(corner.y));
}

void ViewListTest::cancelAtEachCheckpointDestroysPendingView_data()
{
    QTest::addColumn<int>("cancelAt");
    QTest::addColumn<bool>("cacheFilled");
    // The features are not cached yet at 25 but are by 50. A cancel from then on drops the view
    // and keeps the cache for the next alignment.
    QTest::newRow("after 25: cache still empty") << 25 << false;
    QTest::newRow("after 50: cache kept") << 50 << true;
    QTest::newRow("after 75") << 75 << true;
}

void ViewListTest::cancelAtEachCheckpointDestroysPendingView()
{
    QFETCH(int, cancelAt);
    QFETCH(bool, cacheFilled);
    const QString same = fixture("same.png", mainImage);
    // Runs on the worker, just before it reads the flag.
    const QMetaObject::Connection canceller = connect(
        window.get(), &MainWindow::progress, this,
        [this, cancelAt](int percent) {
            if (percent == cancelAt)
                window->cancelRequested = true;
        },
        Qt::DirectConnection);
    QSignalSpy progress(window.get(), &MainWindow::progress);
    window->addImageFile(same);
    QVERIFY(waitUntilIdle());
    // Otherwise the second add below would be cancelled at the same percentage.
    disconnect(canceller);
    // Progress comes in steps of 25, so cancelling at 50 allows two reports, 25 and 50. One more
    // would mean the worker had gone on past the flag.
    QCOMPARE(progress.count(), cancelAt / 25);
    QVERIFY(!window->pendingView);
    QCOMPARE(window->viewList->count(), 0);
    QCOMPARE(!window->features.isEmpty(), cacheFilled);
    QVERIFY(!window->progressDialog->isVisible());
    QCOMPARE(window->scribbleArea->view(), nullptr);

    // The next add runs normally: the flag was cleared.
    window->addImageFile(same);
    QVERIFY(waitUntilIdle());
    QCOMPARE(window->viewList->count(), 1);
    QVERIFY(!window->features.isEmpty());
}

// Parks the worker at 25 percent, so that everything up to the release is checked while an
// alignment is certainly running.
void ViewListTest::commandsStayInertUntilFinished()
{
    const QString flat = fixture("flat.png", TestSupport::filledImage(120, 90, Qt::gray));
    // Gives removeImage() an entry it could remove. With an empty list the check further down that
    // the count stays 1 would prove nothing.
    window->addImageFile(flat);
    QVERIFY(waitUntilIdle());

    // A promise rather than a semaphore: ThreadSanitizer sees the order it
    // keeps between the worker and this thread.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    // Set on the worker and polled on this thread, hence atomic.
    std::atomic<bool> held{false};
    const QMetaObject::Connection holder = connect(
        window.get(), &MainWindow::progress, this,
        [&](int percent) {
            if (percent == 25) {
                held = true;
                released.wait();
            }
        },
        Qt::DirectConnection);
    window->addImageFile(fixture("same.png", mainImage));
    QVERIFY(QTest::qWaitFor([&] { return held.load(); }, 60000));
    // Compared again after the second addImageFile(), to show that the call neither replaced nor
    // dropped the pending view.
    AlignedView* pending = window->pendingView.get();

    // The user cancels: the dialog goes at once, the worker runs on.
    cancelButton()->click();
    QVERIFY(!window->progressDialog->isVisible());
    QVERIFY(window->cancelRequested);
    QVERIFY(window->alignmentBusy());
    // Stands for a progress report that arrives after the cancel; it must not bring the dialog
    // back.
    window->threadProgress(50);
    QVERIFY(!window->progressDialog->isVisible());
    window->removeImage();
    window->addImageFile(flat);
    QCOMPARE(window->viewList->count(), 1);
    QCOMPARE(window->pendingView.get(), pending);
    QVERIFY(!window->centralWidget()->isEnabled());
    QVERIFY(!window->openAct->isEnabled());
    QVERIFY(!window->pasteAct->isEnabled());
    QVERIFY(!window->closeAct->isEnabled());
    QVERIFY(!window->saveAsAct->isEnabled());
    QVERIFY(!window->copyAct->isEnabled());
    QVERIFY(!window->undoAct->isEnabled());
    QVERIFY(!window->addImageButton->isEnabled());

    // Only now can the worker go on and meet the cancel flag, so the list still holds one view at
    // the end.
    release.set_value();
    QVERIFY(waitUntilIdle());
    // The lambda refers to locals of this test, so it must not stay connected to a window that
    // outlives them.
    disconnect(holder);
    QCOMPARE(window->viewList->count(), 1);
    QVERIFY(!window->pendingView);
    QVERIFY(window->centralWidget()->isEnabled());
    QVERIFY(window->openAct->isEnabled());
    QVERIFY(window->closeAct->isEnabled());
    QVERIFY(window->saveAsAct->isEnabled());
    QVERIFY(window->copyAct->isEnabled());
    QVERIFY(window->addImageButton->isEnabled());
    // Undo is not simply switched back on; it has to follow the undo stack.
    QCOMPARE(window->undoAct->isEnabled(), window->scribbleArea->undo()->canUndo());
}

void ViewListTest::zoomRuleHoldsWhenAnAlignmentEnds_data()
{
    QTest::addColumn<float>("zoom");
    QTest::addColumn<bool>("normalSize");
    QTest::addColumn<bool>("zoomIn");
    QTest::addColumn<bool>("zoomOut");
    // Each limit turns off one action: 1.0 normal size, 8.0 zooming in, 0.125 zooming out. At 2.5
    // all three stay on.
    QTest::newRow("1.0") << 1.0f << false << true << true;
    QTest::newRow("8.0") << 8.0f << true << false << true;
    QTest::newRow("0.125") << 0.125f << true << true << false;
    QTest::newRow("2.5") << 2.5f << true << true << true;
}

void ViewListTest::zoomRuleHoldsWhenAnAlignmentEnds()
{
    QFETCH(float, zoom);
    QFETCH(bool, normalSize);
    QFETCH(bool, zoomIn);
    QFETCH(bool, zoomOut);
    window->scribbleArea->setZoom(zoom);
    QCOMPARE(window->scribbleArea->zoomFactor(), zoom);
    // The end of an alignment enables the commands again. At 8.0, enabling all of them alike would
    // leave zoomInAct on and fail the check below.
    window->addImageFile(fixture("flat.png", TestSupport::filledImage(120, 90, Qt::gray)));
    QVERIFY(waitUntilIdle());
    QCOMPARE(window->normalSizeAct->isEnabled(), normalSize);
    QCOMPARE(window->zoomInAct->isEnabled(), zoomIn);
    QCOMPARE(window->zoomOutAct->isEnabled(), zoomOut);
    QVERIFY(window->zoomToFitAct->isEnabled());
}

// What the worker leaves behind when the image library threw: the view is
// listed unaligned and the window says why.
void ViewListTest::libraryFailureIsReported()
{
    const QString same = fixture("same.png", mainImage);
    // With a direct connection the exception leaves the lambda on the worker and travels up
    // through the emit into the code that reported the progress.
    const QMetaObject::Connection failer = connect(
        window.get(), &MainWindow::progress, this,
        [](int percent) {
            // On the worker, inside the pipeline's guarded stages.
            if (percent == 75)
                throw std::runtime_error("insufficient memory in warpPerspective");
        },
        Qt::DirectConnection);
    QString text;
    QString title;
    int buttons = 0;
    QTimer answer;
    answer.setInterval(10);
    // The warning comes after the worker has run, when addImageFile() has long returned, so
    // addExpectingWarning() would stop its timer too early.
    connect(&answer, &QTimer::timeout, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            text = box->text();
            title = box->windowTitle();
            buttons = box->buttons().size();
            QCOMPARE(box->icon(), QMessageBox::Warning);
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer.start();
    window->addImageFile(same);
    // Waits for the text and not for the idle state, so the timer is still running when the box
    // opens.
    QVERIFY(QTest::qWaitFor([&] { return !text.isEmpty(); }, 120000));
    answer.stop();
    // Without this the second alignment below would throw as well and show its own warning.
    disconnect(failer);
    QVERIFY(waitUntilIdle());
    // Only the end is fixed: the exception's own message after a full-width colon.
    QVERIFY2(text.endsWith(QStringLiteral("：insufficient memory in warpPerspective")), qPrintable(text));
    QCOMPARE(title, QString());
    QCOMPARE(buttons, 1);
    QCOMPARE(window->viewList->count(), 1);
    AlignedView* view = listedViews().first();
    // The view is kept unwarped: same pixels as the file, and the plain rectangle as its outline.
    QCOMPARE(*view->image, mainImage);
    QCOMPARE(view->outline, AlignmentPipeline::rectangleOutline(mainImage));

    // The reason is not shown again by the next alignment.
    text.clear();
    answer.start();
    window->addImageFile(same);
    QVERIFY(waitUntilIdle());
    // A box would open in the same turn of the event loop that ends the alignment.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    answer.stop();
    QVERIFY(text.isEmpty());
}

void ViewListTest::closingWhileAligningIsSafe()
{
    // A promise rather than a semaphore: ThreadSanitizer sees the order it
    // keeps between the worker and this thread.
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> held{false};
    connect(
        window.get(), &MainWindow::progress, this,
        [&](int percent) {
            if (percent == 25) {
                held = true;
                released.wait();
            }
        },
        Qt::DirectConnection);
    window->addImageFile(fixture("same.png", mainImage));
    QVERIFY(QTest::qWaitFor([&] { return held.load(); }, 60000));
    cancelButton()->click();

    // The test gives up ownership here, because the window is expected to delete itself when
    // closed. QPointer turns null when that happens, and cleanup() finds no window.
    QPointer<MainWindow> closing(window.release());
    // Must come before close(): the worker is parked on this promise, and a close that waits for
    // it would never return.
    release.set_value();
    QVERIFY(closing->close());
    // Deferred deletes are not carried out by sending posted events in general, so they are asked
    // for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(closing.isNull());
}

void ViewListTest::clearViewsEmptiesTheScene()
{
    const QString flat = fixture("flat.png", TestSupport::filledImage(120, 90, Qt::gray));
    for (int i = 0; i < 3; ++i) {
        window->addImageFile(flat);
        QVERIFY(waitUntilIdle());
    }
    // Makes sure there is something to clear, so that the empty results below mean something.
    QVERIFY(!window->features.isEmpty());
    QVERIFY(window->scribbleArea->view());
    window->clearViews();
    QCOMPARE(window->viewList->count(), 0);
    QVERIFY(window->features.isEmpty());
    QCOMPARE(window->scribbleArea->view(), nullptr);

    // Clearing in the middle of an alignment stops the worker first and lists nothing afterwards.
    window->addImageFile(fixture("same.png", mainImage));
    // Called without a turn of the event loop after the add, so the window has had no chance to
    // finish that alignment in the normal way.
    window->clearViews();
    QVERIFY(window->features.isEmpty());
    QVERIFY(!window->pendingView);
    // Also delivers whatever the stopped worker had queued, which must neither list the view nor
    // show the dialog again.
    QVERIFY(waitUntilIdle());
    QCOMPARE(window->viewList->count(), 0);
    QVERIFY(!window->progressDialog->isVisible());
}

TANDREL_TEST(ViewListTest)
#include "ViewListTest.moc"
