/*
 * Turns the arguments of the alignment tool into an AlignArguments, or into one translated message
 * saying what is wrong. parse() fills a local copy in two steps: the option loop drives
 * CommandLineReader and sets the switches and the output path, then the positional names are
 * checked and become the two image paths. The caller's struct is assigned just before the
 * successful returns, so a failed parse leaves it as it was. usage() holds the help text, which
 * has to be kept in step with the options the loop accepts.
 */
#include "tools/AlignArguments.h"

#include "tools/CommandLineReader.h"

#include <QCoreApplication>

namespace {

QString tr(const char* text)
{
    // The context string is part of the lookup key: translations filed under another context are
    // not found.
    return QCoreApplication::translate("AlignArguments", text);
}

} // namespace

QString AlignArguments::parse(const QStringList& arguments, AlignArguments* result)
{
    AlignArguments parsed;
    bool outSeen = false;
    CommandLineReader reader(arguments);
    while (reader.nextOption()) {
        const QString& argument = reader.argument();
        // A help or version flag does not end the loop, so "--help --bogus" is still reported as
        // an unknown option.
        if (reader.isStandardFlag(&parsed.helpRequested, &parsed.versionRequested))
            continue;
        if (argument == QLatin1String("--raw")) {
            parsed.raw = true;
            continue;
        }
        if (argument == QLatin1String("--verbose")) {
            parsed.verbose = true;
            continue;
        }

        const QString& name = reader.name();
        if (name != QLatin1String("-o") && name != QLatin1String("--output"))
            return tr("unknown option %1").arg(argument);
        QString value;
        if (!reader.takeValue(&value))
            return tr("%1 needs a file name").arg(name);
        if (outSeen)
            return tr("the output file is given twice");
        // An empty outPath means that no aligned view is written, so accepting an empty name here
        // would silently drop the output that was asked for.
        if (value.isEmpty())
            return tr("%1 needs a file name, not an empty one").arg(name);
        parsed.outPath = value;
        outSeen = true;
    }
    const QStringList& positional = reader.positional();

    // Checked before the file names are counted, so "--help" alone succeeds. Both paths are then
    // empty, and the caller has to look at these two flags before it uses them.
    if (parsed.helpRequested || parsed.versionRequested) {
        *result = parsed;
        return {};
    }
    if (positional.size() != 2)
        return tr("a main image and one view are needed, %1 file names given").arg(positional.size());
    for (const QString& path : positional) {
        if (path.isEmpty())
            return tr("an input file name is empty");
    }

    parsed.mainPath = positional.at(0);
    parsed.viewPath = positional.at(1);
    *result = parsed;
    return {};
}

QString AlignArguments::usage()
{
    // The adjacent literals join into one string, which is also the translation key: changing any
    // line of it detaches existing translations.
    return tr("Usage: tandrel-align MAIN VIEW [-o ALIGNED] [--raw]\n"
              "Aligns VIEW to MAIN as Tandrel does when a view is added, and prints what the\n"
              "alignment found as JSON on standard output: the shrink factors, the numbers of\n"
              "keypoints, matches, good matches and inliers, whether it aligned (and if not,\n"
              "the reason), whether the estimate was refined, how it was found (\"features\",\n"
              "or \"direct\" from the grey levels where the features gave none), the\n"
              "homography from the view to MAIN (nine numbers row by row, or null) and the\n"
              "RANSAC estimate before refining, the evidence of the same-scene check, the\n"
              "view's outline in MAIN's coordinates and the time of each stage in\n"
              "milliseconds.\n"
              "\n"
              "  -o, --output ALIGNED  also write the view warped into MAIN's geometry, in the\n"
              "                        format of the suffix (PNG, JPEG, BMP, TIFF, ...)\n"
              "  --raw                 skip refining and the same-scene check: the RANSAC\n"
              "                        estimate as it comes, for comparison\n"
              "  --verbose             also show the warnings of the image libraries\n"
              "  -h, --help            show this text\n"
              "  --version             show the version\n"
              "  --                    end of options: the names after it may start with a dash\n"
              "\n"
              "Exit status: 0 the alignment ran (aligned or not: see \"aligned\"),\n"
              "1 an image could not be read or written, or the alignment failed,\n"
              "2 bad command line.\n"
              "\n"
              "Example:\n"
              "  tandrel-align street.jpg street-2.jpg -o street-2-aligned.png\n");
}
