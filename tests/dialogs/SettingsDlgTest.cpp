/*
 * Checks the settings dialog's language list, its selection, its look and its check box, first
 * alone and then through the main window's settings command. What the list holds depends on the
 * files under :/translations when the dialog is built, so a test registers its bundle first and
 * keeps it for the dialog's lifetime. Small helper objects undo the bundle and the style sheet
 * when they go out of scope, also after a failed check. The language a new dialog starts with
 * follows the system locale, which the tests read but do not set.
 */
#include "TestRegistry.h"

#include "ModalAnswer.h"
#include "app/InterfaceLanguage.h"
#include "app/MainWindow.h"
#include "dialogs/SettingsDlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLayout>
#include <QLocale>
#include <QPushButton>
#include <QResource>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Puts a bundle of test translation files under :/translations for as long as it lives.
class TranslationBundle {
public:
    // An empty name registers nothing and leaves just the compiled-in files. A bundle that cannot
    // be registered ends the whole run, as the list would otherwise be tested against the wrong
    // files.
    explicit TranslationBundle(const QString& name)
    {
        if (!name.isEmpty())
            path = QDir(QStringLiteral(TANDREL_TEST_TRANSLATIONS_DIR)).filePath(name + ".rcc");
        if (!path.isEmpty() && !QResource::registerResource(path))
            qFatal("cannot register %s", qPrintable(path));
    }
    // Locals are destroyed in reverse order, so a dialog declared after the bundle is gone before
    // its files are.
    ~TranslationBundle()
    {
        if (!path.isEmpty())
            QResource::unregisterResource(path);
    }
    // A copy would unregister the same bundle a second time.
    TranslationBundle(const TranslationBundle&) = delete;
    TranslationBundle& operator=(const TranslationBundle&) = delete;

private:
    QString path;
};

QStringList entryTexts(const SettingsDlg& dialog)
{
    QStringList texts;
    for (int i = 0; i < dialog.languageCombo->count(); ++i)
        texts << dialog.languageCombo->itemText(i);
    return texts;
}

// The locale code sits in the entry's user data, apart from the name shown. The codes come in list
// order, so comparing them checks the order too.
QStringList entryLocales(const SettingsDlg& dialog)
{
    QStringList locales;
    for (int i = 0; i < dialog.languageCombo->count(); ++i)
        locales << dialog.languageCombo->itemData(i, Qt::UserRole).toString();
    return locales;
}

// Only zh_CN counts; zh_TW gives false.
bool systemIsChinese()
{
    return QLocale::system().name() == QLatin1String("zh_CN");
}

// The dialog must have a button box that holds this button, as neither is tested for null.
void pressButton(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    dialog->findChild<QDialogButtonBox*>()->button(which)->click();
}

// Gives the application the program's style sheet, or none, for as long as it lives.
class AppStyleSheet {
public:
    // The old sheet is saved in the initializer list, before the body replaces it. Asking for
    // none, or failing to open the file, sets an empty sheet.
    explicit AppStyleSheet(bool programs)
        : previous(qApp->styleSheet())
    {
        QString sheet;
        QFile file(QStringLiteral(":/style.css"));
        if (programs && file.open(QFile::ReadOnly))
            sheet = QString::fromUtf8(file.readAll());
        qApp->setStyleSheet(sheet);
    }
    ~AppStyleSheet() { qApp->setStyleSheet(previous); }
    AppStyleSheet(const AppStyleSheet&) = delete;
    AppStyleSheet& operator=(const AppStyleSheet&) = delete;

private:
    QString previous;
};

} // namespace

class SettingsDlgTest : public QObject {
    Q_OBJECT

private slots:
    void languageList_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("locales");
        // English is compiled in; the test bundles add files beside it.
        QTest::newRow("compiled-in only") << QString() << QStringList{"中文", "English"} << QStringList{"C", "en"};
        // After the built-in entry the languages follow the order of their codes, de, en, zh. By
        // name, Chinese would come before English.
        QTest::newRow("German and Chinese") << "translations" << QStringList{"中文", "German", "English", "Chinese"}
                                            << QStringList{"C", "de", "en", "zh"};
        // The region stays in the code but not in the name: pt_BR is listed as Portuguese.
        QTest::newRow("regions kept, other files ignored")
            << "translations-regions" << QStringList{"中文", "English", "Portuguese", "Chinese"}
            << QStringList{"C", "en", "pt_BR", "zh_CN"};
    }

    void languageList()
    {
        QFETCH(QString, bundle);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, locales);
        TranslationBundle translations(bundle);

        SettingsDlg dialog(nullptr);

        QCOMPARE(entryTexts(dialog), texts);
        QCOMPARE(entryLocales(dialog), locales);
    }

    void systemLocaleSelectsItsLanguage_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<QString>("currentUnderZhCN");
        QTest::addColumn<QString>("currentUnderEnUS");
        // Without a zh entry a zh_CN system ends at the built-in entry C, while en_US drops its
        // region and finds en.
        QTest::newRow("compiled-in only") << QString() << "C" << "en";
        QTest::newRow("German and Chinese") << "translations" << "zh" << "en";
        // zh_CN's language part is zh: a file named for the region is not chosen.
        QTest::newRow("region file only") << "translations-regions" << "C" << "en";
    }

    void systemLocaleSelectsItsLanguage()
    {
        const QString system = QLocale::system().name();
        // The rows hold an expected language for these two locales only, so under another one
        // there is nothing to compare with.
        if (system != QLatin1String("zh_CN") && system != QLatin1String("en_US"))
            QSKIP("needs the system locale zh_CN or en_US (ctest runs test_dialogs_zh_CN and test_dialogs_en_US)");
        QFETCH(QString, currentUnderZhCN);
        QFETCH(QString, currentUnderEnUS);
        const QString current = system == QLatin1String("zh_CN") ? currentUnderZhCN : currentUnderEnUS;
        QFETCH(QString, bundle);
        TranslationBundle translations(bundle);

        SettingsDlg dialog(nullptr);

        QCOMPARE(dialog.language(), current);
    }

    void setLanguageMatchesExactly()
    {
        // This bundle adds zh but not zh_CN, so the region's name below is a true miss.
        TranslationBundle translations("translations-zh");
        SettingsDlg dialog(nullptr);
        QCOMPARE(entryLocales(dialog), (QStringList{"C", "en", "zh"}));
        const QString selected = dialog.language();
        // On such a system the misses below start from zh. Elsewhere the start is not fixed here,
        // only remembered in selected.
        if (systemIsChinese())
            QCOMPARE(selected, QStringLiteral("zh"));

        // The misses differ from an entry by region (zh_CN, en_US), by case (ZH, EN, c) or by
        // length (z and the empty name), or are not listed at all (de). Each must return false and
        // leave the selection as it was.
        for (const char* miss : {"zh_CN", "ZH", "z", "", "de", "EN", "en_US", "c"}) {
            QVERIFY2(!dialog.setLanguage(QString::fromLatin1(miss)), miss);
            QCOMPARE(dialog.language(), selected);
        }

        QVERIFY(dialog.setLanguage("en"));
        QCOMPARE(dialog.language(), QStringLiteral("en"));
        QVERIFY(dialog.setLanguage("C"));
        QCOMPARE(dialog.language(), QStringLiteral("C"));
        QVERIFY(dialog.setLanguage("zh"));
        QCOMPARE(dialog.language(), QStringLiteral("zh"));
    }

    // Each language's full name shows, in the box and in its open list.
    void languageNamesShowWhole_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("styled");
        QTest::newRow("built-in texts, the program's style sheet") << "C" << true;
        QTest::newRow("English, the program's style sheet") << "en" << true;
        QTest::newRow("built-in texts, plain style") << "C" << false;
        QTest::newRow("English, plain style") << "en" << false;
    }

    void languageNamesShowWhole()
    {
        QFETCH(QString, locale);
        QFETCH(bool, styled);
        const AppStyleSheet sheet(styled);
        // Holds when a styled row has a sheet and a plain row has none. A sheet that could not be
        // read stops a styled row here instead of letting it test the plain style.
        QVERIFY(qApp->styleSheet().isEmpty() != styled);
        const InterfaceLanguage language(locale);
        SettingsDlg dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QComboBox* combo = dialog.languageCombo;
        QVERIFY(combo->count() >= 2);
        const QFontMetrics metrics = combo->fontMetrics();

        // The style is asked for the part of the box that holds the text. The full width of the
        // box includes the arrow and the frame, so a name could fit that and still be cut off.
        QStyleOptionComboBox boxOption;
        boxOption.initFrom(combo);
        boxOption.editable = false;
        const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &boxOption,
                                                           QStyle::SC_ComboBoxEditField, combo);
        for (int i = 0; i < combo->count(); ++i) {
            const QString text = combo->itemText(i);
            QVERIFY2(metrics.horizontalAdvance(text) <= field.width(),
                     qPrintable(QStringLiteral("%1 in a box field of %2").arg(text).arg(field.width())));
        }

        combo->showPopup();
        QAbstractItemView* list = combo->view();
        // The list may take a moment to appear, so this polls until it is visible or the time runs
        // out.
        QTRY_VERIFY(list->isVisible());
        // With eliding on, a long name would be shortened with dots instead of showing whole.
        QCOMPARE(list->textElideMode(), Qt::ElideNone);
        const int shown = list->viewport()->width();
        for (int i = 0; i < combo->count(); ++i) {
            const QModelIndex index = combo->model()->index(i, combo->modelColumn());
            const QString text = combo->itemText(i);
            QStyleOptionViewItem itemOption;
            itemOption.initFrom(list);
            // The same font as in metrics, so the two widths compared below are measured alike.
            itemOption.font = combo->font();
            itemOption.rect = QRect();
            // The delegate's width is the text's with the margins the style
            // draws it in (asked as the list asks it, without a rectangle).
            const int needed = list->itemDelegate()->sizeHint(itemOption, index).width();
            // Makes sure the hint really includes margins. A hint no wider than the bare text
            // would make the next check too weak.
            QVERIFY(needed > metrics.horizontalAdvance(text));
            QVERIFY2(needed <= shown, qPrintable(QStringLiteral("%1 needs %2 of %3").arg(text).arg(needed).arg(shown)));
        }
        combo->hidePopup();
    }

    void looksAsSettingsDialog()
    {
        SettingsDlg dialog(nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // No InterfaceLanguage object lives in this test, so the title and the Cancel button show
        // the built-in Chinese texts.
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8("首选项"));
        QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));
        QCOMPARE(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        auto* buttons = dialog.findChild<QDialogButtonBox*>();
        QVERIFY(buttons);
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8("取消"));
        QVERIFY(dialog.autoAdjustCheckBox->text().isEmpty());
    }

    // The settings command takes the values back only when the dialog is accepted.
    void settingsCommandKeepsValuesOnCancel_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("autoAdjust");
        // The answer below sets zh and true in both rows. Cancel must leave the stored de and
        // false, OK must replace them.
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << "de" << false;
        QTest::newRow("ok") << int(QDialogButtonBox::Ok) << "zh" << true;
    }

    void settingsCommandKeepsValuesOnCancel()
    {
        QFETCH(int, button);
        QFETCH(QString, locale);
        QFETCH(bool, autoAdjust);
        QTemporaryDir settingsDir;
        QVERIFY(settingsDir.isValid());
        // Both formats are redirected before the first QSettings object is made, so the test reads
        // and writes in the temporary directory and not in the user's own settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        {
            // The block destroys this object, which writes the values out, before the window is
            // built.
            QSettings settings;
            settings.setValue("Settings/Locale", "de");
            settings.setValue("Settings/AutoAdjustMarkerSize", false);
        }
        TranslationBundle translations("translations");
        std::unique_ptr<MainWindow> window(new MainWindow);

        QString shownLocale;
        // Starts as the opposite of the stored value, so the later check for false also proves
        // that the answer ran and saw the dialog.
        bool shownChecked = true;
        answerModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<SettingsDlg*>(modal);
            if (dialog) {
                shownLocale = dialog->language();
                shownChecked = dialog->autoAdjustCheckBox->isChecked();
                dialog->setLanguage("zh");
                dialog->autoAdjustCheckBox->setChecked(true);
            }
            // Pressed even if the dialog is of another type, so that exec() can return;
            // shownLocale then stays empty and the test fails below.
            pressButton(modal, QDialogButtonBox::StandardButton(button));
        });
        // Calls the slot by name and returns only after the dialog has closed, so the answer has
        // to be armed before this.
        QVERIFY(QMetaObject::invokeMethod(window.get(), "settings"));
        // Stores what the window holds now, which shows whether it took the dialog's values over.
        window->writeSettings();

        QCOMPARE(shownLocale, QStringLiteral("de"));
        QCOMPARE(shownChecked, false);
        QSettings settings;
        QCOMPARE(settings.value("Settings/Locale").toString(), locale);
        QCOMPARE(settings.value("Settings/AutoAdjustMarkerSize").toBool(), autoAdjust);
    }
};

TANDREL_TEST(SettingsDlgTest)
#include "SettingsDlgTest.moc"
