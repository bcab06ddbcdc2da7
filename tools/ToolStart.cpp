#include "tools/ToolStart.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <limits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace ToolStart {

void nameApplication(const QString& tool, const QString& version)
{
    QCoreApplication::setApplicationName(tool);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvik"));
    QCoreApplication::setApplicationVersion(version);
}

void keepFreedMemory()
{
#ifdef __GLIBC__
    // Large blocks from the heap rather than from mappings of their own, and
    // the heap never trimmed: a freed image's pages serve the next one.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
}

int answer(const QString& usageError, bool helpRequested, bool versionRequested, const QString& usage)
{
    const QString tool = QCoreApplication::applicationName();
    if (!usageError.isEmpty()) {
        QTextStream(stderr) << tool << ": " << usageError << '\n'
                            << QCoreApplication::translate("main", "Run %1 --help for the options.").arg(tool)
                            << '\n';
        return badCommandLine;
    }
    if (helpRequested) {
        QTextStream(stdout) << usage;
        return 0;
    }
    if (versionRequested) {
        QTextStream(stdout) << tool << ' ' << QCoreApplication::applicationVersion() << '\n';
        return 0;
    }
    return runTheJob;
}

} // namespace ToolStart
