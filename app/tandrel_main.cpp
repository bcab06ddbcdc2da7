#include "app/InterfaceLanguage.h"
#include "app/MainWindow.h"
#include "app/SettingsMigration.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QSettings>
#include <QStringList>

int main(int argc, char* argv[])
{
    Q_INIT_RESOURCE(tandrel);
    Q_INIT_RESOURCE(tandrel_translations);
    QApplication app(argc, argv);
#ifndef Q_OS_WIN
    // Windows takes the icon from the executable; other window systems need it set.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/img/app-icon.png")));
    QGuiApplication::setDesktopFileName(QStringLiteral("tandrel"));
#endif
    QCoreApplication::setApplicationName("Tandrel");
    QCoreApplication::setOrganizationName("Halvik");

    // Earlier builds stored another name for the built-in texts.
    const QSettings settings;
    const InterfaceLanguage language(SettingsMigration::locale(settings));

    // Deletes itself on close.
    auto* window = new MainWindow;

    QFile styleSheet(":/style.css");
    QString style;
    if (styleSheet.open(QFile::ReadOnly))
        style = QString::fromUtf8(styleSheet.readAll());
    app.setStyleSheet(style);

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);
    // Shows the window now; the photo and views named are opened from the
    // event loop once the window has been drawn.
    window->startUp(arguments);
    return app.exec();
}
