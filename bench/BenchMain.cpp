/*
 * Locates the benchmarks' photographs, giving an empty string for a missing one, and runs the
 * registered benchmarks.
 */
#include "BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QApplication>

QString benchSamplePhoto(const QString& name)
{
    const QString path = QDir(QStringLiteral(TANDREL_SAMPLE_DATA_DIR)).filePath(name);
    return QFile::exists(path) ? path : QString();
}

QString benchCachedPhoto(const QString& name)
{
    QString root = qEnvironmentVariable("TANDREL_PHOTO_CACHE");
    if (root.isEmpty())
        root = QDir::home().filePath(QStringLiteral(".cache/tandrel/photos"));
    const QString path = QDir(root).filePath(QStringLiteral("usr/share/backgrounds/") + name);
    return QFile::exists(path) ? path : QString();
}

int main(int argc, char** argv)
{
    // Must precede the QApplication, which chooses its platform plugin when constructed; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the canvas benchmarks need widgets
    benchmark::Initialize(&argc, argv);
    // Initialize has taken its own flags out of argv, so whatever remains is unknown and ends the
    // run with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
