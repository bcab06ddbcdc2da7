#include "tools/ToolStart.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace ToolStart {

void nameApplication(const QString& tool, const QString& version)
{
    QCoreApplication::setApplicationName(tool);
    QCoreApplication::setOrganizationName(QStringLiteral("Halvik"));
    QCoreApplication::setApplicationVersion(version);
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
