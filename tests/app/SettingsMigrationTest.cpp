#include "TestRegistry.h"

#include "app/InterfaceLanguage.h"
#include "app/MainWindow.h"
#include "app/SettingsMigration.h"
#include "dialogs/SettingsDlg.h"
#include "dialogs/SliderSpinBox.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Settings written by earlier builds, which stored "en" for the built-in
// Chinese texts, read by this one, where "en" is the English translation.
class SettingsMigrationTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> settingsDir;

private slots:
    void init()
    {
        settingsDir = std::make_unique<QTemporaryDir>();
        QVERIFY(settingsDir->isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir->path());
        QVERIFY(QSettings().fileName().startsWith(settingsDir->path()));
    }

    void storedLocaleIsReadAsItWasMeant_data()
    {
        QTest::addColumn<QVariant>("version");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("english");
        const QVariant none;
        QTest::newRow("earlier build, built-in entry") << none << QVariant("en") << "C" << false;
        QTest::newRow("earlier build, another language") << none << QVariant("de") << "de" << false;
        QTest::newRow("earlier build, region name kept") << none << QVariant("en_US") << "en_US" << true;
        QTest::newRow("earlier build, nothing chosen")
            << none << QVariant() << QLocale::system().name() << QLocale::system().name().startsWith("en");
        QTest::newRow("this build, English") << QVariant(SettingsMigration::currentVersion) << QVariant("en") << "en"
                                            << true;
        QTest::newRow("this build, built-in entry")
            << QVariant(SettingsMigration::currentVersion) << QVariant("C") << "C" << false;
    }

    void storedLocaleIsReadAsItWasMeant()
    {
        QFETCH(QVariant, version);
        QFETCH(QVariant, stored);
        QFETCH(QString, locale);
        QFETCH(bool, english);
        {
            QSettings settings;
            if (version.isValid())
                settings.setValue("Settings/Version", version);
            if (stored.isValid())
                settings.setValue("Settings/Locale", stored);
            settings.setValue("Settings/MarkerSize", 42);
        }
        {
            // What the program does before its window: pick the language.
            QSettings settings;
            SettingsMigration::upgrade(settings);
            const InterfaceLanguage language(settings.value("Settings/Locale", QLocale::system().name()).toString());
            QCOMPARE(!language.programFile().isEmpty(), english);
        }
        auto window = std::make_unique<MainWindow>();
        QCOMPARE(window->locale, locale);
        QCOMPARE(window->markerSizeBox->slider->value(), 42);
        // The version is there before the window is ever closed.
        QCOMPARE(QSettings().value("Settings/Version").toInt(), SettingsMigration::currentVersion);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->close();
        window.reset();

        QSettings settings;
        QCOMPARE(settings.value("Settings/Version").toInt(), SettingsMigration::currentVersion);
        QCOMPARE(settings.value("Settings/Locale").toString(), locale);
    }

    // Once: English chosen after the upgrade is English from then on.
    void upgradeHappensOnce()
    {
        {
            QSettings settings;
            settings.setValue("Settings/Locale", "en");
        }
        std::make_unique<MainWindow>().reset();
        QCOMPARE(QSettings().value("Settings/Locale").toString(), SettingsDlg::builtInLanguage());

        QSettings().setValue("Settings/Locale", "en");
        auto window = std::make_unique<MainWindow>();
        QCOMPARE(window->locale, QStringLiteral("en"));
        QCOMPARE(QSettings().value("Settings/Locale").toString(), QStringLiteral("en"));
    }
};

TANDREL_TEST(SettingsMigrationTest)
#include "SettingsMigrationTest.moc"
