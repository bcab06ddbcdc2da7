#pragma once

#include "engine/pixels/ColorThreshold.h"

#include <QString>
#include <QStringList>

// The command line of tandrel-clean:
//   tandrel-clean MAIN [VIEW...] -o OUT [--remove MASK] [--threshold N] [--quality Q] [--force] [--verbose]
struct CleanArguments {
    static constexpr int defaultQuality = 80;
    static constexpr int minQuality = 10;
    static constexpr int maxQuality = 100;

    QString mainPath;
    QStringList viewPaths;
    QString outPath;
    // A picture of MAIN's size whose marked pixels are removed as well
    // (then no view is needed); empty when none is given.
    QString removePath;
    // The automatic tool's slider value (ColorThreshold).
    int threshold = ColorThreshold::defaultValue;
    int quality = defaultQuality;
    // Write the result even when it replaces more than a quarter of the photo.
    bool force = false;
    // Let the image libraries' own warnings through to the terminal.
    bool verbose = false;
    bool helpRequested = false;
    bool versionRequested = false;

    // Reads the arguments that follow the program name. Returns an empty
    // string when they make a complete job (or ask for help or the version), otherwise a
    // one-line message saying what is wrong.
    static QString parse(const QStringList& arguments, CleanArguments* result);
    static QString usage();
};
