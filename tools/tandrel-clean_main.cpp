#include "tools/BatchCleaner.h"
#include "tools/CleanArguments.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

// tandrel-clean MAIN VIEW... -o OUT [--threshold N] [--quality Q] [--force]
// Exit status: 0 done, 1 the job failed (nothing written), 2 bad command line.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tandrel-clean"));
    QCoreApplication::setOrganizationName(QStringLiteral("Halvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TANDREL_VERSION));

    QTextStream err(stderr);
    const QString prefix = QStringLiteral("tandrel-clean: ");

    CleanArguments arguments;
    const QString usageError = CleanArguments::parse(app.arguments().mid(1), &arguments);
    if (!usageError.isEmpty()) {
        err << prefix << usageError << '\n'
            << QCoreApplication::translate("main", "Run tandrel-clean --help for the options.") << '\n';
        return 2;
    }
    if (arguments.helpRequested) {
        QTextStream(stdout) << CleanArguments::usage();
        return 0;
    }
    if (arguments.versionRequested) {
        QTextStream(stdout) << "tandrel-clean " << TANDREL_VERSION << '\n';
        return 0;
    }

    BatchCleaner cleaner([&](const QString& line) {
        err << prefix << line << '\n';
        err.flush();
    });
    if (!cleaner.run(arguments)) {
        err << prefix << QCoreApplication::translate("main", "error: ") << cleaner.errorString() << '\n';
        return 1;
    }
    err << prefix << BatchCleaner::summaryLine(cleaner.summary()) << '\n';
    return 0;
}
