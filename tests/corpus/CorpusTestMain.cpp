#include "TestRegistry.h"

#include "engine/files/ImageFile.h"
#include "tools/ToolStart.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTest>

#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The child's part: reads one file as the programs do and tells the parent
// what came of it, one field per line: "read" or "refused", the size, the
// reason read() gave, the one readProblem() gave and the peak resident size
// in kilobytes. The reading is done in a child of this freshly started
// process, its only one, so that getrusage(RUSAGE_CHILDREN) gives its peak
// alone: a process keeps the peak of the one it was forked from, and the
// test process that starts this one is large.
int readOne(int argc, char* argv[])
{
    std::fflush(stdout);
    const pid_t reader = ::fork();
    if (reader < 0)
        return 1;
    if (reader == 0) {
        {
            QCoreApplication app(argc, argv);
            ToolStart::speakEnglish();
            const QString path = QString::fromLocal8Bit(argv[2]);
            const QString problem = ImageFile::readProblem(path);
            QString error;
            const QImage image = ImageFile::read(path, &error);
            const QByteArray report = (image.isNull() ? "refused\n" : "read\n") + QByteArray::number(image.width())
                + 'x' + QByteArray::number(image.height()) + '\n' + error.toUtf8() + '\n' + problem.toUtf8()
                + '\n';
            std::fwrite(report.constData(), 1, size_t(report.size()), stdout);
        }
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(reader, &status, 0) != reader || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && qstrcmp(argv[1], "--read-one") == 0)
        return readOne(argc, argv);

    QStandardPaths::setTestModeEnabled(true);
    QGuiApplication app(argc, argv);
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
