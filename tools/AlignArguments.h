#pragma once

#include <QString>
#include <QStringList>

// The command line of tandrel-align:
//   tandrel-align MAIN VIEW [-o ALIGNED] [--raw] [--verbose]
struct AlignArguments {
    QString mainPath;
    QString viewPath;
    // Empty when the aligned view is not to be written.
    QString outPath;
    // Skip refining and the same-scene check: the RANSAC estimate as it comes.
    bool raw = false;
    // Let the image libraries' own warnings through to the terminal.
    bool verbose = false;
    bool helpRequested = false;
    bool versionRequested = false;

    // Reads the arguments that follow the program name. Returns an empty
    // string when they make a complete job (or ask for help or the version),
    // otherwise a one-line message saying what is wrong.
    static QString parse(const QStringList& arguments, AlignArguments* result);
    static QString usage();
};
