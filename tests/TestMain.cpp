/*
 * Runs the registered QtTest classes one after another in a single process. A factory builds the
 * test object just before its turn, when the application object already exists, and the failure
 * counts are summed into the exit status.
 */
#include "TestRegistry.h"

#include <QStandardPaths>
#include <QTest>

#ifdef TANDREL_TEST_ENGINE_ONLY
#include <QGuiApplication>
using Application = QGuiApplication;
#else
#include <QApplication>
using Application = QApplication;
#endif

int main(int argc, char* argv[])
{
#ifndef TANDREL_TEST_ENGINE_ONLY
    Q_INIT_RESOURCE(tandrel);
    Q_INIT_RESOURCE(tandrel_translations);
#endif
    // Never touch the user's real settings or folders.
    QStandardPaths::setTestModeEnabled(true);
    Application app(argc, argv);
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
    // The sum is folded to 0 or 1 because a Unix exit status keeps eight bits: 256 failures would
    // otherwise read as success.
    return failures == 0 ? 0 : 1;
}
