/*
 * Checks which translation files a locale name leads to, and whether their texts reach the main
 * window and two dialogs. The translations apply while an InterfaceLanguage object lives, so a
 * test creates one before it asks for texts or builds widgets. Two helpers gather the readable
 * texts of a widget tree and pick out those with Chinese characters; the tests of English widgets
 * expect that to leave nothing.
 */
#include "TestRegistry.h"

#include "app/InterfaceLanguage.h"
#include "app/MainWindow.h"
#include "dialogs/QualityDlg.h"
#include "dialogs/SettingsDlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLibraryInfo>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>

#include <memory>

namespace {

// Every text a user can read on the widget and its children, with where it was found.
QStringList shownTexts(QWidget* root)
{
    QStringList texts;
    // Puts the owner's class before the text, as in QLabel "Open...", so a failed comparison shows
    // where the text sits. Both places are filled by one arg call, so a text that itself holds %1
    // is left as it is.
    auto add = [&texts](const QObject* owner, const QString& text) {
        if (!text.isEmpty())
            texts << QStringLiteral("%1 \"%2\"").arg(QLatin1String(owner->metaObject()->className()), text);
    };
    // The search goes through all levels but leaves out the root, which is put in front so that
    // its own window title counts.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        add(widget, widget->windowTitle());
        add(widget, widget->toolTip());
        add(widget, widget->statusTip());
        if (auto* label = qobject_cast<QLabel*>(widget))
            add(label, label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            add(button, button->text());
        if (auto* combo = qobject_cast<QComboBox*>(widget)) {
            for (int i = 0; i < combo->count(); ++i)
                add(combo, combo->itemText(i));
        }
        // Menu and tool bar entries are actions, not labels or buttons. One that was added to
        // several widgets is listed once for each, which does no harm to a search.
        for (QAction* action : widget->actions()) {
            add(action, action->text());
            add(action, action->toolTip());
            add(action, action->statusTip());
        }
    }
    return texts;
}

// Empty when no text shows a Chinese character; otherwise the texts, one a line.
QString chineseTexts(const QStringList& texts)
{
    static const QRegularExpression han(QStringLiteral("\\p{Han}"));
    // Returned as text rather than as a bool, so that comparing it with an empty string prints the
    // offending texts.
    return texts.filter(han).join(QLatin1Char('\n'));
}

} // namespace

class InterfaceLanguageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A failure here keeps the other tests from running, so a missing package is reported once
        // by name and not as a row of wrong texts.
        QVERIFY2(QFileInfo::exists(QLibraryInfo::location(QLibraryInfo::TranslationsPath) + "/qtbase_zh_CN.qm"),
                 "the toolkit's translations are missing (Debian package qttranslations5-l10n)");
    }

    void picksTranslations_data()
    {
        // An empty programFile means that no translation of the program is loaded and its Chinese
        // source texts show.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("programFile");
        QTest::addColumn<QString>("toolkitFile");
        QTest::addColumn<QString>("openText");
        QTest::addColumn<QString>("lookInText");

        const QString english = QStringLiteral(":/translations/tandrel_en.qm");
        const QString chinese = QString::fromUtf8("打开...");
        const QString chineseLookIn = QString::fromUtf8("查找范围：");
        QTest::newRow("en") << "en" << english << "qtbase_en.qm" << "Open..." << "Look in:";
        QTest::newRow("en_US falls back to en") << "en_US" << english << "qtbase_en.qm" << "Open..." << "Look in:";
        QTest::newRow("en_GB falls back to en") << "en_GB" << english << "qtbase_en.qm" << "Open..." << "Look in:";
        // No German translation: the built-in Chinese texts, and the toolkit speaks Chinese with them.
        QTest::newRow("de_DE keeps the built-in texts")
            << "de_DE" << QString() << "qtbase_zh_CN.qm" << chinese << chineseLookIn;
        QTest::newRow("zh_CN") << "zh_CN" << QString() << "qtbase_zh_CN.qm" << chinese << chineseLookIn;
        QTest::newRow("built-in entry of the settings dialog")
            << "C" << QString() << "qtbase_zh_CN.qm" << chinese << chineseLookIn;
        // A name that only starts like English is not English.
        QTest::newRow("eng") << "eng" << QString() << "qtbase_zh_CN.qm" << chinese << chineseLookIn;
    }

    void picksTranslations()
    {
        QFETCH(QString, locale);
        QFETCH(QString, programFile);
        QFETCH(QString, toolkitFile);
        QFETCH(QString, openText);
        QFETCH(QString, lookInText);

        {
            const InterfaceLanguage language(locale);
            QCOMPARE(language.programFile(), programFile);
            // Only the file name is compared, as the directory depends on where the toolkit is
            // installed.
            QCOMPARE(QFileInfo(language.toolkitFile()).fileName(), toolkitFile);
            // The source text is the key, and translate() returns the key when no translator knows
            // it. That is why the Chinese rows expect the key itself here, while the toolkit's
            // English key on the next line becomes Chinese through its file.
            QCOMPARE(QCoreApplication::translate("MainWindow", "打开..."), openText);
            QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), lookInText);
        }
        // Gone with the object: the built-in texts again.
        QCOMPARE(QCoreApplication::translate("MainWindow", "打开..."), QString::fromUtf8("打开..."));
        QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
    }

    // The .ts check sees that every text has a translation; this sees that the
    // translations reach the widgets, in the contexts the code asks for them.
    void englishWindowShowsNoChinese()
    {
        // Declared before the window, so the translations are in place while the window is built
        // and go away only after it is destroyed.
        const InterfaceLanguage language(QStringLiteral("en_US"));
        std::unique_ptr<MainWindow> window(new MainWindow);

        QStringList menus;
        for (QAction* action : window->menuBar()->actions()) {
            if (!action->isSeparator())
                menus << action->text();
        }
        // Compares whole texts in order. The search for Chinese below would not notice a menu that
        // is missing or has an empty text.
        QCOMPARE(menus, (QStringList{"File", "Edit", "View", "Help"}));
        QCOMPARE(chineseTexts(shownTexts(window.get())), QString());
    }

    void englishDialogsShowNoChinese()
    {
        const InterfaceLanguage language(QStringLiteral("en"));
        SettingsDlg settings(nullptr);
        QualityDlg quality(nullptr);

        QCOMPARE(settings.windowTitle(), QStringLiteral("Preferences"));
        // The first entry stands for the built-in texts. Its name is Chinese until translated, so
        // it has to go through the translation as well.
        QCOMPARE(settings.languageCombo->itemText(0), QStringLiteral("Chinese"));
        QCOMPARE(chineseTexts(shownTexts(&settings)), QString());
        QCOMPARE(quality.windowTitle(), QStringLiteral("Quality"));
        QCOMPARE(chineseTexts(shownTexts(&quality)), QString());
    }
};

TANDREL_TEST(InterfaceLanguageTest)
#include "InterfaceLanguageTest.moc"
