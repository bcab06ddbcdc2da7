/*
 * Turns the arguments of the cleaning tool into a CleanArguments, or into one translated message
 * about the first thing found wrong. parse() reads the options into a local copy, with
 * readInteger() checking the numeric ones, and then applies the rules that span several arguments:
 * a main image, at least one view or a mask, and an output file. The caller's struct is assigned
 * just before the successful returns, so it is unchanged after an error. usage() describes the
 * same options and limits in prose.
 */
#include "tools/CleanArguments.h"

#include "tools/CommandLineReader.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("CleanArguments", text);
}

// Reads an integer option value; empty string on success.
QString readInteger(const QString& option, const QString& text, int low, int high, int* value)
{
    bool ok = false;
    // toInt() clears ok for empty text, for trailing characters such as "30x" and for numbers too
    // large for int. Both limits are allowed values, and *value is left alone on failure. In the
    // message the user's text is filled in last, so a "%1" typed by the user is not replaced.
    const int number = text.toInt(&ok);
    if (!ok || number < low || number > high)
        return tr("%1 needs a whole number from %2 to %3, not \"%4\"").arg(option).arg(low).arg(high).arg(text);
    *value = number;
    return {};
}

} // namespace

QString CleanArguments::parse(const QStringList& arguments, CleanArguments* result)
{
    CleanArguments parsed;
    bool outSeen = false;
    CommandLineReader reader(arguments);
    while (reader.nextOption()) {
        const QString& argument = reader.argument();
        // Parsing goes on after a help or version flag, so a mistake in a later option is still
        // reported.
        if (reader.isStandardFlag(&parsed.helpRequested, &parsed.versionRequested))
            continue;
        if (argument == QLatin1String("--force")) {
            parsed.force = true;
            continue;
        }
        if (argument == QLatin1String("--verbose")) {
            parsed.verbose = true;
            continue;
        }

        const QString& name = reader.name();
        const bool isOut = name == QLatin1String("-o") || name == QLatin1String("--output");
        const bool isThreshold = name == QLatin1String("--threshold");
        const bool isQuality = name == QLatin1String("--quality");
        const bool isRemove = name == QLatin1String("--remove");
        // Tested before a value is taken, so an unknown option is reported as such and not as one
        // lacking a value. It also lets the last branch below stand for the quality.
        if (!isOut && !isThreshold && !isQuality && !isRemove)
            return tr("unknown option %1").arg(argument);
        QString value;
        if (!reader.takeValue(&value))
            return tr("%1 needs a value").arg(name);

        if (isOut) {
            if (outSeen)
                return tr("the output file is given twice");
            if (value.isEmpty())
                return tr("%1 needs a file name").arg(name);
            parsed.outPath = value;
            outSeen = true;
        } else if (isRemove) {
            // No separate flag is needed as for the output file: an empty name is refused, so a
            // path that is set means the option was seen.
            if (!parsed.removePath.isEmpty())
                return tr("the mask is given twice");
            if (value.isEmpty())
                return tr("%1 needs a file name").arg(name);
            parsed.removePath = value;
        } else if (isThreshold) {
            // Numeric options may be repeated and the last one counts: "--threshold 30 --threshold
            // 50" gives 50.
            const QString error = readInteger(name, value, ColorThreshold::minimum, ColorThreshold::maximum, &parsed.threshold);
            if (!error.isEmpty())
                return error;
        } else {
            const QString error = readInteger(name, value, minQuality, maxQuality, &parsed.quality);
            if (!error.isEmpty())
                return error;
        }
    }

    // Comes before the checks for missing files, so "--help" alone succeeds; the paths may then be
    // empty.
    if (parsed.helpRequested || parsed.versionRequested) {
        *result = parsed;
        return {};
    }
    // A copy that can be changed, because the main image is taken off its front below.
    QStringList positional = reader.positional();
    if (positional.isEmpty())
        return tr("a main image is needed");
    // One name is enough when a mask is given: "main.jpg --remove mask.png" gets past this point
    // and leaves viewPaths empty.
    if (positional.size() < 2 && parsed.removePath.isEmpty())
        return tr("a main image and at least one view (or --remove MASK) are needed");
    if (!outSeen)
        return tr("the output file is missing (-o OUT)");
    for (const QString& path : positional) {
        if (path.isEmpty())
            return tr("an input file name is empty");
    }

    // Order decides the roles: "a.jpg b.jpg c.jpg" makes a.jpg the main image and leaves b.jpg and
    // c.jpg as views. The main path must be taken off before the rest is assigned.
    parsed.mainPath = positional.takeFirst();
    parsed.viewPaths = positional;
    *result = parsed;
    return {};
}

QString CleanArguments::usage()
{
    // The ranges, the defaults and the "quarter" are plain text here. They have to be changed by
    // hand together with the limits parse() passes to readInteger(), the defaults of the struct
    // and BatchCleaner::largestShare.
    return tr("Usage: tandrel-clean MAIN [VIEW...] -o OUT [--remove MASK] [--threshold N] [--quality Q] [--force]\n"
              "                     [--verbose]\n"
              "Removes what moves from MAIN, taking what lies behind it from the aligned VIEWs,\n"
              "and writes the result to OUT in the format of its suffix, with MAIN's Exif data.\n"
              "\n"
              "  -o, --output OUT  the file to write (JPEG, PNG, BMP, TIFF, ...)\n"
              "  --remove MASK     also remove the pixels MASK marks (a picture of MAIN's size;\n"
              "                    every pixel that is neither black nor transparent), whatever\n"
              "                    the views show there; no view is needed then\n"
              "  --threshold N     sensitivity as in the automatic tool, 1 to 200 (default 30):\n"
              "                    a pixel counts as changed from a squared colour distance of 10 x N\n"
              "  --quality Q       JPEG quality, 10 to 100 (default 80)\n"
              "  --force           write the result even when it replaces more than a quarter\n"
              "                    of the photo (otherwise refused: the views do not match)\n"
              "  --verbose         also show the warnings of the image libraries\n"
              "  -h, --help        show this text\n"
              "  --version         show the version\n"
              "  --                end of options: the names after it may start with a dash\n"
              "\n"
              "With one view each region where MAIN and the view differ is judged by its border:\n"
              "only MAIN's own objects are replaced, never what stands only in the view. With two\n"
              "or more views the views that agree with each other decide what the scene looks like,\n"
              "and only the regions where MAIN differs from them are replaced. What no view shows\n"
              "(the part of an object beyond every view, the pixels of the mask where the views show\n"
              "the same as MAIN) is made from MAIN's own surroundings.\n"
              "\n"
              "Exit status: 0 the result was written, 1 the job failed and nothing was written (the\n"
              "message says why), 2 bad command line (also a mask that cannot be read, is of another\n"
              "size than MAIN, marks no pixel or every pixel).\n"
              "\n"
              "Example:\n"
              "  tandrel-clean street.jpg street-2.jpg street-3.jpg -o street-clean.jpg --quality 90\n"
              "  tandrel-clean street.jpg --remove guide.png -o street-clean.jpg\n");
}
