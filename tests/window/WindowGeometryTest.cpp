/*
 * Tests a real main window whose settings live in a temporary directory. Two helpers open and
 * close the windows, and geometry passes from one window to the next through the settings within a
 * single test. Stored values that cannot be used must lead to the default size. The zoom test
 * compares the canvas with a fit worked out from the scroll area, then checks that a manual zoom
 * survives a resize.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "app/MainWindow.h"
#include "canvas/ScribbleArea.h"
#include "viewer/DraggableScrollArea.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The window's size and place kept between runs, the first start's size, and
// the fitted zoom following the window.
class WindowGeometryTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> settingsDir;

    static QSize firstStartSize()
    {
        // Four fifths of the free screen area, but at least 800 by 600: 1920x1080 gives 1536x864,
        // while 900x700 would give 720x560 and is raised to 800x600.
        const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
        return (QSizeF(available) * 0.8).toSize().expandedTo(QSize(800, 600));
    }

    static MainWindow* shownWindow()
    {
        auto* window = new MainWindow;
        window->showNormal();
        // A warning rather than QVERIFY, whose bare return does not compile in a function that
        // returns a value.
        if (!QTest::qWaitForWindowExposed(window))
            qWarning("the window was not exposed");
        return window;
    }

    // Relies on the window deleting itself on close. That deletion is deferred, so it is delivered
    // here by hand, and the guard turns null once the window is gone.
    static void closeWindow(MainWindow* window)
    {
        QPointer<MainWindow> guard(window);
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(guard.isNull());
    }

private slots:
    void init()
    {
        // Runs before every test and data row, so no stored geometry carries over from the
        // previous one.
        settingsDir = std::make_unique<QTemporaryDir>();
        QVERIFY(settingsDir->isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir->path());
    }

    void unusableStoredGeometryGivesTheFirstStart_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("missing") << QVariant();
        QTest::newRow("empty") << QVariant(QByteArray());
        // The length is given because a zero byte inside the literal would otherwise end it early.
        QTest::newRow("garbage bytes") << QVariant(QByteArray("\x01\xd9\xd0\xcb\x00\x03not a geometry", 20));
        QTest::newRow("text") << QVariant("large");
    }

    void unusableStoredGeometryGivesTheFirstStart()
    {
        QFETCH(QVariant, stored);
        // The invalid variant of the "missing" row leaves the key unwritten.
        if (stored.isValid())
            QSettings().setValue("Settings/Geometry", stored);
        MainWindow* window = shownWindow();
        QCOMPARE(window->size(), firstStartSize());
        // Not the minimum: on this screen the first start is larger.
        QVERIFY(window->width() > 800 && window->height() > 600);
        QVERIFY(QGuiApplication::primaryScreen()->availableGeometry().contains(window->geometry()));
        closeWindow(window);
        QVERIFY(!QSettings().value("Settings/Geometry").toByteArray().isEmpty());
    }

    void geometryIsSavedAndRestored()
    {
        MainWindow* window = shownWindow();
        window->setGeometry(QRect(QPoint(70, 50), QSize(1030, 720)));
        QTRY_COMPARE(window->size(), QSize(1030, 720));
        // Read back once the resize has arrived, since the window system may place the window
        // elsewhere than asked.
        const QRect kept = window->geometry();
        closeWindow(window);

        window = shownWindow();
        QCOMPARE(window->geometry(), kept);
        closeWindow(window);
    }

    void resizingKeepsAFittedImageFitted()
    {
        MainWindow* window = shownWindow();
        window->installImage(new QImage(TestSupport::filledImage(3000, 2000, Qt::darkCyan)));
        // The smaller ratio makes the whole image fit: a 900x500 viewport gives min(0.3, 0.25) =
        // 0.25. It is a lambda because QTRY_COMPARE evaluates it again at each attempt, while the
        // viewport may still be changing.
        const auto fitted = [window] {
            const QSize viewport = window->scrollArea->maximumViewportSize();
            return std::min(viewport.width() / 3000.0f, viewport.height() / 2000.0f);
        };
        QTRY_COMPARE(window->scribbleArea->zoomFactor(), fitted());

        window->resize(window->width() - 200, window->height() - 150);
        QTRY_COMPARE(window->scribbleArea->zoomFactor(), fitted());
        const float small = window->scribbleArea->zoomFactor();
        window->resize(window->width() + 300, window->height() + 100);
        QTRY_COMPARE(window->scribbleArea->zoomFactor(), fitted());
        QVERIFY(window->scribbleArea->zoomFactor() > small);

        // Once zoomed by hand the zoom stays as chosen.
        window->zoomIn();
        const float chosen = window->scribbleArea->zoomFactor();
        const QSize smaller(window->width() - 250, window->height() - 120);
        window->resize(smaller);
        // Once the window system has resized it, what the resize posted is handled.
        QTRY_COMPARE(window->size(), smaller);
        TestSupport::handlePostedEvents();
        QCOMPARE(window->scribbleArea->zoomFactor(), chosen);
        closeWindow(window);
    }
};

TANDREL_TEST(WindowGeometryTest)
#include "WindowGeometryTest.moc"
