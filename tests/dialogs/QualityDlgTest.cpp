/*
 * Checks the quality dialog's slider, the percent label that follows it, the fixed size and the
 * results of exec(). The label is tested through the slider: a test sets a value and reads what
 * the label then shows. Because exec() blocks, a test first arms answerModal, which acts on the
 * dialog from inside that event loop; each exec() needs its own answer armed beforehand.
 */
#include "TestRegistry.h"

#include "ModalAnswer.h"
#include "dialogs/QualityDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSlider>
#include <QTest>

namespace {

// Returns null when the dialog has no button box or the box lacks that button.
QPushButton* standardButton(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    auto* box = dialog->findChild<QDialogButtonBox*>();
    return box ? box->button(which) : nullptr;
}

} // namespace

class QualityDlgTest : public QObject {
    Q_OBJECT

private slots:
    void startsAtEighty()
    {
        QualityDlg dialog(nullptr);
        QCOMPARE(dialog.slider->value(), 80);
        QCOMPARE(dialog.valueLabel->text(), QStringLiteral("80%"));
        QCOMPARE(dialog.slider->minimum(), 10);
        QCOMPARE(dialog.slider->maximum(), 100);
        QCOMPARE(dialog.slider->tickPosition(), QSlider::TicksBelow);
        QCOMPARE(dialog.slider->tickInterval(), 10);
        // With tracking on, the slider reports values during a drag and not just on release, so
        // the label can keep up.
        QVERIFY(dialog.slider->hasTracking());
        // The built-in texts are Chinese, the title too.
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("质量"));
    }

    void labelFollowsStoredQuality_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("label");
        // The slider clamps to 10 to 100, so 5 becomes 10, and the label must show the clamped
        // value rather than the one asked for.
        QTest::newRow("below range") << 5 << 10 << "10%";
        QTest::newRow("inside") << 95 << 95 << "95%";
        QTest::newRow("above range") << 150 << 100 << "100%";
    }

    void labelFollowsStoredQuality()
    {
        QFETCH(int, stored);
        QFETCH(int, shown);
        QFETCH(QString, label);
        QualityDlg dialog(nullptr);

        // The dialog starts at 80 and each row ends elsewhere, so the value really changes. A row
        // of 80 would send no change and prove nothing about the label.
        dialog.slider->setValue(stored);

        QCOMPARE(dialog.slider->value(), shown);
        QCOMPARE(dialog.valueLabel->text(), label);
    }

    void fixedSizeWithoutHelpButton()
    {
        QualityDlg dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        QCOMPARE(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QCOMPARE(dialog.size(), dialog.minimumSize());
    }

    void cancelIsChineseAndKeepsSliderPosition()
    {
        QualityDlg dialog(nullptr);
        QPushButton* cancel = standardButton(&dialog, QDialogButtonBox::Cancel);
        QVERIFY(cancel);
        QCOMPARE(cancel->text(), QString::fromUtf8("取消"));

        // The slider is moved before the click, because the click ends exec().
        answerModal([](QWidget* modal) {
            auto* quality = qobject_cast<QualityDlg*>(modal);
            quality->slider->setValue(95);
            standardButton(modal, QDialogButtonBox::Cancel)->click();
        });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(dialog.slider->value(), 95);
        QCOMPARE(dialog.valueLabel->text(), QStringLiteral("95%"));

        // The same dialog is run again without touching the slider, so the 95 set in the first run
        // must outlast Cancel, Escape and OK.
        answerModal([](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));

        answerModal([](QWidget* modal) { standardButton(modal, QDialogButtonBox::Ok)->click(); });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QCOMPARE(dialog.slider->value(), 95);
    }
};

TANDREL_TEST(QualityDlgTest)
#include "QualityDlgTest.moc"
