/*
 * Turns the temporary folder into a name pattern, then a pattern into an open file; an empty
 * pattern or a null pointer carries failure to the caller.
 */
#include "canvas/TemporaryFiles.h"

#include "engine/files/NamelessFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

QString temporaryFileTemplate()
{
    const QString folder = QDir::tempPath();
    if (folder.isEmpty())
        return QString();
    QString baseName = QCoreApplication::applicationName();
    if (baseName.isEmpty())
        baseName = QStringLiteral("qt_temp");
    return folder + QLatin1Char('/') + baseName + QStringLiteral(".XXXXXX");
}

std::unique_ptr<QTemporaryFile> openTemporaryFile(const QString& fileTemplate)
{
    // Only the pattern's folder part is tested: for /tmp/app.XXXXXX, /tmp must exist and be a
    // folder.
    if (fileTemplate.isEmpty() || !QFileInfo(QFileInfo(fileTemplate).path()).isDir())
        return nullptr;
    auto file = std::make_unique<QTemporaryFile>(fileTemplate);
    file->setAutoRemove(true);
    if (!file->open())
        return nullptr;
    NamelessFile::dropName(file.get());
    return file;
}
