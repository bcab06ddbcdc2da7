/*
 * Builds the about box without a parent and checks its texts, its fixed size, how it hides and
 * shows again, and the link in its support label. Each test makes its own dialog, so the tests
 * share no widget. The link test sends https addresses to an object that records them, finds the
 * link by moving the pointer over the label, clicks there and compares the recorded address with
 * the label's markup.
 */
#include "TestRegistry.h"

#include "dialogs/AboutDlg.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

// Takes the place of the system browser while a test runs.
class LinkCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // The URL handler is registered with the method name as a string, so this must stay a slot
    // named open that takes one QUrl.
    void open(const QUrl& url) { opened << url; }
};

class AboutDlgTest : public QObject {
    Q_OBJECT

private slots:
    void showsNameMakerAndSupportLink()
    {
        AboutDlg dialog(nullptr);

        const QString title = dialog.titleLabel->text();
        QVERIFY(title.startsWith(QStringLiteral("<b>Tandrel 1.1</b> <br>")));
        QVERIFY(title.contains(QStringLiteral("Halvik")));
        // A year from 2000 to 2099 standing as a whole word: 2024 matches, 1999 and 20245 do not.
        QVERIFY(title.contains(QRegularExpression(QStringLiteral("\\b20\\d\\d\\b"))));
        QVERIFY(title.endsWith(QStringLiteral("<br>")));

        const QString support = dialog.supportLabel->text();
        QVERIFY(support.startsWith(QString::fromUtf8("支持: ")));
        // Group 1 is the link's target and group 2 the text shown. The style attribute is matched
        // to the letter, so a changed colour fails here too.
        const QRegularExpressionMatch link = QRegularExpression(
            QStringLiteral("<a style=\"color: #307AD3;\" href=\"([^\"]+)\">([^<]+)</a>")).match(support);
        QVERIFY(link.hasMatch());
        QCOMPARE(link.captured(1), link.captured(2));
        QVERIFY(QUrl(link.captured(1)).scheme() == QLatin1String("https"));
        QVERIFY(dialog.supportLabel->openExternalLinks());

        QCOMPARE(dialog.iconLabel->pixmap(Qt::ReturnByValue).size(), QSize(128, 128));
        QCOMPARE(dialog.okButton->text(), QStringLiteral("OK"));
        QVERIFY(dialog.windowTitle().isEmpty());
    }

    void fixedSizeWithoutHelpButton()
    {
        AboutDlg dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        // This constraint makes the layout pin the window to its size hint, which is why minimum
        // and maximum size agree once it is shown.
        QCOMPARE(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    }

    void okHidesAndShowsAgain()
    {
        // The QPointer turns null if the dialog is destroyed, so the check after the click can
        // tell a hidden dialog from a deleted one.
        QPointer<AboutDlg> dialog = new AboutDlg(nullptr);
        dialog->setModal(true);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));

        QTest::mouseClick(dialog->okButton, Qt::LeftButton);
        QVERIFY(!dialog->isVisible());
        QApplication::processEvents();
        QVERIFY(dialog);

        dialog->show();
        QVERIFY(dialog->isVisible());
        QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
        delete dialog;
    }

    void supportLinkOpensBrowserAndKeepsBox()
    {
        LinkCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        AboutDlg dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        // Find the link by the pointer shape the label shows over it.
        QLabel* label = dialog.supportLabel;
        QPoint onLink(-1, -1);
        // Steps from the right edge leftwards along the middle line, because the plain text comes
        // first and the link ends the label. The loop stops at the first hit; without one, onLink
        // keeps its -1.
        for (int x = label->width() - 1; x >= 0 && onLink.x() < 0; x -= 2) {
            const QPoint pos(x, label->height() / 2);
            QTest::mouseMove(label, pos);
            // Sent straight to the label, so its cursor is up to date on the next line whether or
            // not the platform has reported the moved pointer.
            QMouseEvent move(QEvent::MouseMove, pos, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(label, &move);
            if (label->cursor().shape() == Qt::PointingHandCursor)
                onLink = pos;
        }
        QVERIFY2(onLink.x() >= 0, "no link under the pointer anywhere on the label");
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, onLink);
        // Taken off before the comparisons below, since a failed one returns from the function at
        // once.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

        QCOMPARE(catcher.opened.size(), 1);
        // The browser gets exactly the link's target, which is also the text it shows.
        const QRegularExpressionMatch link =
            QRegularExpression(QStringLiteral("href=\"([^\"]+)\"[^>]*>([^<]+)</a>")).match(label->text());
        QVERIFY(link.hasMatch());
        QCOMPARE(link.captured(1), link.captured(2));
        const QUrl opened = catcher.opened.first();
        QCOMPARE(opened, QUrl(link.captured(1)));
        QCOMPARE(opened.scheme(), QStringLiteral("https"));
        QVERIFY(!opened.host().isEmpty());
        QVERIFY(dialog.isVisible());
    }
};

TANDREL_TEST(AboutDlgTest)
#include "AboutDlgTest.moc"
