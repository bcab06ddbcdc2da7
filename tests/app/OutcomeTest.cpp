#include "TestRegistry.h"
#include "TestSupport.h"

#include "alignment/ViewListItem.h"
#include "app/MainWindow.h"
#include "app/OutcomeLabel.h"
#include "app/RemoveAllJob.h"

#include <QApplication>
#include <QListWidget>
#include <QPainter>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The outcome at the right of the status bar: the views' alignment summary,
// the result of "全部移除" and a cancel, kept while status tips and ordinary
// messages come and go, until the next outcome.
class OutcomeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void outcomeOutlastsStatusTipsUntilTheNext();
    void summaryNamesTheFailedViews();
    void cancelIsReported_data();
    void cancelIsReported();

private:
    // A shot of the scene from a slightly shifted camera, with a passer-by.
    QString shot(const QString& name, QPoint offset, QPoint passerby);
    QString flat();
    bool waitUntilIdle();
    QString outcome() const;
    // As the pointer does when it rests on a button with a status tip and leaves it again.
    void hoverStatusTip(QWidget* widget);

    QTemporaryDir folder;
    QImage scene;
    std::unique_ptr<MainWindow> window;
};

QString OutcomeTest::shot(const QString& name, QPoint offset, QPoint passerby)
{
    QImage image = scene.copy(QRect(offset, QSize(620, 420)));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::red);
    painter.drawEllipse(passerby - offset, 22, 22);
    painter.end();
    const QString path = folder.filePath(name);
    if (!image.save(path))
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

QString OutcomeTest::flat()
{
    const QString path = folder.filePath("flat.png");
    if (!TestSupport::filledImage(620, 420, Qt::gray).save(path))
        qWarning("cannot write %s", qPrintable(path));
    return path;
}

bool OutcomeTest::waitUntilIdle()
{
    return QTest::qWaitFor([this] { return !window->alignmentBusy() && window->queuedViews.isEmpty(); }, 120000);
}

QString OutcomeTest::outcome() const
{
    return window->outcomeLabel->text();
}

void OutcomeTest::hoverStatusTip(QWidget* widget)
{
    QVERIFY(!widget->statusTip().isEmpty());
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(widget, &enter);
    QCOMPARE(window->statusBar()->currentMessage(), widget->statusTip());
    // A tip hides the status bar's ordinary widgets, never the outcome.
    QVERIFY(window->outcomeLabel->isVisible());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(widget, &leave);
    QCOMPARE(window->statusBar()->currentMessage(), QString());
}

void OutcomeTest::initTestCase()
{
    QVERIFY(folder.isValid());
    TestSupport::keepSettingsIn(folder.filePath("settings"));
    scene = TestSupport::sampleScene(QStringLiteral("building.jpg"), QSize(660, 460));
    REQUIRE_SAMPLE_PHOTO(!scene.isNull());
}

void OutcomeTest::init()
{
    window = std::make_unique<MainWindow>();
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Shown: a status bar hides only the widgets that are visible.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void OutcomeTest::cleanup()
{
    if (window)
        QVERIFY(waitUntilIdle());
    window.reset();
}

void OutcomeTest::outcomeOutlastsStatusTipsUntilTheNext()
{
    const QString main = shot("main.png", QPoint(20, 20), QPoint(150, 160));
    window->openCommandLine({ main, shot("view1.png", QPoint(24, 16), QPoint(400, 300)),
                              shot("view2.png", QPoint(16, 23), QPoint(480, 140)) });
    QVERIFY(waitUntilIdle());
    QCOMPARE(outcome(), QString::fromUtf8("2 / 2 已对齐"));
    QCOMPARE(window->outcomeLabel->toolTip(), QString());

    // The label is a permanent widget of the status bar: tips and messages pass it by.
    QVERIFY(window->statusBar()->findChildren<OutcomeLabel*>().contains(window->outcomeLabel));
    hoverStatusTip(window->addImageButton);
    window->statusBar()->showMessage(QStringLiteral("other"));
    QCOMPARE(outcome(), QString::fromUtf8("2 / 2 已对齐"));

    // "全部移除" replaces the summary with its count, which stays in turn.
    window->autoModeButton->click();
    window->removeAllButton->click();
    QVERIFY(waitUntilIdle());
    const int removed = window->removeAllJob->result().patches.size();
    QVERIFY(removed > 0);
    const QString count = QString::fromUtf8("已移除 %1 个对象").arg(removed);
    QCOMPARE(outcome(), count);
    hoverStatusTip(window->removeAllButton);
    QCOMPARE(outcome(), count);

    // The next alignment replaces the count.
    window->addImageFiles({ flat() });
    QVERIFY(waitUntilIdle());
    QCOMPARE(outcome(), QString::fromUtf8("2 / 3 已对齐"));

    // A new document starts without an outcome.
    window->setWindowModified(false);
    window->openFile(main);
    QCOMPARE(outcome(), QString());
}

void OutcomeTest::summaryNamesTheFailedViews()
{
    const QString main = shot("main.png", QPoint(20, 20), QPoint(150, 160));
    const QString aligned = shot("aligned.png", QPoint(24, 16), QPoint(400, 300));
    const QString grey = flat();
    const QString noise = folder.filePath("noise.png");
    QVERIFY(TestSupport::noiseImage(5, 5, 9).save(noise));
    window->openCommandLine({ main, grey, aligned, noise });
    QVERIFY(waitUntilIdle());
    QCOMPARE(window->viewList->count(), 3);

    // All of the set, not the last view alone.
    QCOMPARE(outcome(), QString::fromUtf8("1 / 3 已对齐"));
    const QStringList failures = window->outcomeLabel->toolTip().split('\n');
    QCOMPARE(failures.size(), 2);
    QVERIFY2(failures[0].startsWith(QString::fromUtf8("flat.png：未能对齐：")), qPrintable(failures[0]));
    QVERIFY2(failures[1].startsWith(QString::fromUtf8("noise.png：未能对齐：")), qPrintable(failures[1]));

    // The summary follows the list when a failed view is cleared.
    window->viewList->setCurrentRow(0);
    window->removeImageButton->click();
    QCOMPARE(outcome(), QString::fromUtf8("1 / 2 已对齐"));
    QVERIFY(window->outcomeLabel->toolTip().startsWith(QString::fromUtf8("noise.png：")));
    window->viewList->setCurrentRow(1);
    window->removeImageButton->click();
    QCOMPARE(outcome(), QString::fromUtf8("1 / 1 已对齐"));
    QCOMPARE(window->outcomeLabel->toolTip(), QString());
    window->removeImageButton->click();
    QCOMPARE(outcome(), QString());
}

void OutcomeTest::cancelIsReported_data()
{
    QTest::addColumn<bool>("removeAll");
    QTest::addColumn<QString>("said");
    QTest::newRow("alignment") << false << QString::fromUtf8("已取消对齐");
    QTest::newRow("remove all") << true << QString::fromUtf8("已取消全部移除，照片没有改变");
}

// The progress dialog's cancel button is pressed at the first progress; once
// the dialog has gone, the pointer rests on the button that started the work.
void OutcomeTest::cancelIsReported()
{
    QFETCH(bool, removeAll);
    QFETCH(QString, said);
    const QString main = shot("main.png", QPoint(20, 20), QPoint(150, 160));
    const QString view = shot("view1.png", QPoint(24, 16), QPoint(400, 300));
    window->openCommandLine({ main, view });
    QVERIFY(waitUntilIdle());
    QCOMPARE(outcome(), QString::fromUtf8("1 / 1 已对齐"));

    bool cancelled = false;
    const auto pressCancel = [&cancelled](QProgressDialog* dialog) {
        if (!cancelled)
            emit dialog->canceled(); // as its cancel button does
        cancelled = true;
    };
    QPushButton* started = nullptr;
    if (removeAll) {
        connect(window->removeAllJob.get(), &RemoveAllJob::progress, this,
                [&] { pressCancel(window->removeAllDialog); });
        window->autoModeButton->click();
        started = window->removeAllButton;
        window->removeAllButton->click();
    } else {
        connect(window.get(), &MainWindow::progress, this, [&] { pressCancel(window->progressDialog); });
        started = window->addImageButton;
        window->addImageFiles({ shot("view2.png", QPoint(16, 23), QPoint(480, 140)), flat() });
    }
    QVERIFY(waitUntilIdle());
    QVERIFY(cancelled);
    QCOMPARE(outcome(), said);
    QVERIFY(outcome().contains(QString::fromUtf8("已取消")));
    hoverStatusTip(started);
    QCOMPARE(outcome(), said);
    // The rest of the set is dropped and the photo is as it was.
    QVERIFY(window->viewList->count() <= 2);
    QVERIFY(!window->isWindowModified());
}

TANDREL_TEST(OutcomeTest)
#include "OutcomeTest.moc"
