#include "TestRegistry.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTest>

int main(int argc, char* argv[])
{
    Q_INIT_RESOURCE(tandrel);
    Q_INIT_RESOURCE(tandrel_translations);
    // Never touch the user's real settings or folders.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("Tandrel");
    QCoreApplication::setOrganizationName("Halvik");

    // TANDREL_TEST_CLASS=Name runs that class alone (its functions may then be named).
    const QByteArray only = qgetenv("TANDREL_TEST_CLASS");
    int failures = 0;
    for (const auto& make : TestRegistry::factories()) {
        std::unique_ptr<QObject> test = make();
        if (!only.isEmpty() && only != test->metaObject()->className())
            continue;
        failures += QTest::qExec(test.get(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
