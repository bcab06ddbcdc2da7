#include "tools/BatchCleaner.h"
#include "tools/CleanArguments.h"
#include "tools/ToolStart.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// tandrel-clean MAIN [VIEW...] -o OUT [--remove MASK] [--threshold N] [--quality Q] [--force] [--verbose]
// Exit status: 0 done, 1 the job failed (nothing written), 2 bad command line
// (a mask that cannot be used included).
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ToolStart::nameApplication(QStringLiteral("tandrel-clean"), QStringLiteral(TANDREL_VERSION));
    ToolStart::speakEnglish();
    ToolStart::keepFreedMemory();
    ToolStart::keepFileNameBytes();

    CleanArguments arguments;
    const QString usageError = CleanArguments::parse(ToolStart::arguments(argc, argv), &arguments);
    const int status = ToolStart::answer(usageError, arguments.helpRequested, arguments.versionRequested,
                                         CleanArguments::usage());
    if (status != ToolStart::runTheJob)
        return status;
    ToolStart::quietLibraries(arguments.verbose);

    QTextStream err(stderr);
    const QString prefix = QStringLiteral("tandrel-clean: ");
    BatchCleaner cleaner([&](const QString& line) {
        err << prefix << line << '\n';
        err.flush();
    });
    if (!cleaner.run(arguments)) {
        err << prefix << QCoreApplication::translate("main", "error: ") << cleaner.errorString() << '\n';
        return cleaner.commandLineFault() ? 2 : 1;
    }
    err << prefix << BatchCleaner::summaryLine(cleaner.summary()) << '\n';
    return 0;
}
