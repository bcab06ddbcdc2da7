#include "TestRegistry.h"

#include "app/InterfaceLanguage.h"
#include "app/MainWindow.h"
#include "app/SettingsMigration.h"
#include "dialogs/SettingsDlg.h"
#include "dialogs/SliderSpinBox.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Settings written by earlier builds, which stored "en" for the built-in
// Chinese texts, read by this one, where "en" is the English translation, and
// written back in this build's form only when the window closes.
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
        const QByteArray before = storeContent();
        QVERIFY(!before.isEmpty());
        {
            // What the program does before its window: pick the language.
            const QSettings settings;
            const InterfaceLanguage language(SettingsMigration::locale(settings));
            QCOMPARE(!language.programFile().isEmpty(), english);
        }
        auto window = std::make_unique<MainWindow>();
        QCOMPARE(window->locale, locale);
        QCOMPARE(window->markerSizeBox->slider->value(), 42);
        // Starting writes nothing: the store is as the earlier build left it.
        QCOMPARE(storeContent(), before);

        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->close();
        window.reset();
        // Closing writes the values in this build's form.
        QSettings settings;
        QCOMPARE(settings.value("Settings/Version").toInt(), SettingsMigration::currentVersion);
        QCOMPARE(settings.value("Settings/Locale").toString(), locale);
        QCOMPARE(settings.value("Settings/MarkerSize").toInt(), 42);
    }

    // Until a window closes, the store keeps the earlier build's meaning;
    // after it, "en" chosen in the settings dialog is English.
    void theMeaningChangesWhenTheWindowCloses()
    {
        QSettings().setValue("Settings/Locale", "en");
        std::make_unique<MainWindow>().reset();
        QCOMPARE(QSettings().value("Settings/Locale").toString(), QStringLiteral("en"));
        QVERIFY(!QSettings().contains("Settings/Version"));

        auto window = std::make_unique<MainWindow>();
        QCOMPARE(window->locale, SettingsDlg::builtInLanguage());
        window->locale = QStringLiteral("en"); // as the settings dialog stores English
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->close();
        window.reset();
        QCOMPARE(QSettings().value("Settings/Locale").toString(), QStringLiteral("en"));

        window = std::make_unique<MainWindow>();
        QCOMPARE(window->locale, QStringLiteral("en"));
        QVERIFY(!InterfaceLanguage(SettingsMigration::locale(QSettings())).programFile().isEmpty());
    }

private:
    QByteArray storeContent() const
    {
        QFile file(QSettings().fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TANDREL_TEST(SettingsMigrationTest)
#include "SettingsMigrationTest.moc"
