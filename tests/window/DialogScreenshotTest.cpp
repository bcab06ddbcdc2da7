/*
 * Shows dialogs and the main window under the program's style sheet and saves what they look like
 * as PNG files. The sheet is read once from the resources; each test creates its widget, applies
 * the sheet to the whole application, and then grabs the result. The previous sheet is restored
 * after every run, so that the next widget is again created without the program's sheet. For the
 * dialogs, the share of dark pixels shows whether the background texture was really painted.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "app/MainWindow.h"
#include "dialogs/AboutDlg.h"
#include "dialogs/QualityDlg.h"
#include "dialogs/SettingsDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPixmap>
#include <QTest>

#include <memory>

// Shows the dialogs with the program's style sheet on a real X server and
// keeps grabs of them in the build tree (data/screenshots) for the README.
class DialogScreenshotTest : public QObject {
    Q_OBJECT

private:
    QString previousSheet;
    QString sheet;

    // Returns a null image if the window is not exposed in time, so callers check isNull() before
    // using the grab.
    static QImage grabShown(QWidget* dialog)
    {
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog))
            return {};
        TestSupport::handlePostedEvents();
        return dialog->grab().toImage();
    }

    // The texture is dark: most of the grab must be dark too.
    static double darkShare(const QImage& image)
    {
        // Each comparison adds 0 or 1. Of 400 by 300 = 120000 pixels, more than 72000 must be dark
        // to pass the limit of 0.6 below. The image must not be empty, as its area is the divisor.
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                dark += qGray(image.pixel(x, y)) < 70;
        return double(dark) / (image.width() * image.height());
    }

private slots:
    void initTestCase()
    {
        QFile file(QStringLiteral(":/style.css"));
        QVERIFY(file.open(QFile::ReadOnly));
        // Kept before any test changes the sheet, since cleanup() puts this value back.
        previousSheet = qApp->styleSheet();
        sheet = QString::fromUtf8(file.readAll());
        QVERIFY(QDir().mkpath(TestSupport::buildData("screenshots")));
    }

    // Runs after every table row, not just after each slot, and also when a check has failed.
    void cleanup()
    {
        qApp->setStyleSheet(previousSheet);
    }

    void grabDialog_data()
    {
        // The name selects the dialog and also becomes the file name. A new row needs a branch of
        // its own in grabDialog(), because an unknown name ends in the last branch and shows the
        // settings dialog.
        QTest::addColumn<QString>("name");
        QTest::newRow("settings") << "settings-dialog";
        QTest::newRow("about") << "about-box";
        QTest::newRow("quality") << "quality-dialog";
        QTest::newRow("message box") << "message-box";
        QTest::newRow("progress") << "progress-dialog";
    }

    void grabDialog()
    {
        QFETCH(QString, name);
        // The dialogs get no parent, so this pointer is their only owner.
        std::unique_ptr<QDialog> dialog;
        if (name == QLatin1String("about-box")) {
            dialog.reset(new AboutDlg(nullptr));
        } else if (name == QLatin1String("quality-dialog")) {
            dialog.reset(new QualityDlg(nullptr));
        } else if (name == QLatin1String("message-box")) {
            dialog.reset(new QMessageBox(QMessageBox::Warning, QString(),
                QString::fromUtf8("无法写入文件 %1。").arg("/tmp/photo.jpg"), QMessageBox::Ok));
        } else if (name == QLatin1String("progress-dialog")) {
            auto* progress = new QProgressDialog(QString::fromUtf8("修复中..."), QString::fromUtf8("取消"), 0, 100);
            // The value stays below the maximum: on reaching 100 a QProgressDialog resets and
            // hides itself by default.
            progress->setValue(50);
            dialog.reset(progress);
        } else {
            auto* settings = new SettingsDlg(nullptr);
            settings->autoAdjustCheckBox->setChecked(true);
            dialog.reset(settings);
        }

        // As in the program: the dialogs exist before the sheet is applied.
        qApp->setStyleSheet(sheet);
        const QImage shot = grabShown(dialog.get());
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(TestSupport::buildData("screenshots/" + name + ".png")));
        // Checked after saving, so a picture that fails is still on disk to be looked at.
        QVERIFY2(darkShare(shot) > 0.6, "the dialog does not show the dark texture");
    }

    // The window's chrome under the sheet: toolbars, menu bar and the side
    // panel with its two segmented button pairs.
    void grabWindowChrome()
    {
        auto* window = new MainWindow;
        qApp->setStyleSheet(sheet);
        window->resize(1000, 700);
        // No photograph is opened here, so the panel is shown explicitly to get it into the grab.
        if (auto* panel = window->findChild<QDockWidget*>())
            panel->show();
        const QImage shot = grabShown(window);
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(TestSupport::buildData("screenshots/window-chrome.png")));

        // The highlighted menu-bar item and its open menu.
        QMenuBar* bar = window->menuBar();
        // value() gives a null pointer for a missing entry, so a shorter menu bar fails the next
        // check and does not crash.
        QAction* editEntry = bar->actions().value(1);
        QVERIFY(editEntry && editEntry->menu());
        // Opens the entry's menu without blocking, unlike exec(). The menu is a popup window of
        // its own, which is why the code waits for it separately and grabs it apart from the bar.
        bar->setActiveAction(editEntry);
        QMenu* menu = editEntry->menu();
        QTRY_VERIFY(menu->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        TestSupport::handlePostedEvents();
        QVERIFY(bar->grab().toImage().save(TestSupport::buildData("screenshots/menu-bar.png")));
        QVERIFY(menu->grab().toImage().save(TestSupport::buildData("screenshots/menu.png")));
        menu->hide();
        delete window;
    }
};

TANDREL_TEST(DialogScreenshotTest)
#include "DialogScreenshotTest.moc"
