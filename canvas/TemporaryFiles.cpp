#include "canvas/TemporaryFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

std::unique_ptr<QTemporaryFile> openTemporaryFile()
{
    const QString folder = QDir::tempPath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return nullptr;
    auto file = std::make_unique<QTemporaryFile>();
    file->setAutoRemove(true);
    if (!file->open())
        return nullptr;
    return file;
}
