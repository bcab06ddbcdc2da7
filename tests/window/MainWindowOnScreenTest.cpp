#include "TestRegistry.h"

#include "app/MainWindow.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Shows the real window on an X server and checks that it is drawn.
class MainWindowOnScreenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }

    void windowIsDrawn()
    {
        auto* window = new MainWindow;
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::qWait(100);

        const QImage shot = window->grab().toImage();
        QVERIFY(shot.width() >= 800 && shot.height() >= 600);
        // A drawn window shows more than one colour (menus, toolbars, frame).
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 7)
            for (int x = 0; x < shot.width(); x += 7)
                colours.insert(shot.pixel(x, y));
        QVERIFY2(colours.size() > 5, "the window looks blank");
        window->close();
    }

private:
    QTemporaryDir settingsDir;
};

TANDREL_TEST(MainWindowOnScreenTest)
#include "MainWindowOnScreenTest.moc"
