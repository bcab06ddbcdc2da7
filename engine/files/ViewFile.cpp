/*
 * Moves a picture's pixels out to a temporary file and back. Writing stores the rows tightly
 * packed and keeps size, format and outline in memory, since the file holds none of them. The
 * readers work out byte offsets from that remembered size. They share one file position, but each
 * seeks before it reads, so the calls may come in any order.
 */
#include "engine/files/ViewFile.h"

#include "engine/files/NamelessFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Where view files go when TMPDIR is not set.
const QLatin1String defaultTemporaryFolder("/tmp");
const QLatin1String temporaryTemplate("tandrel-view-XXXXXX");

} // namespace

QString ViewFile::temporaryFolder()
{
#ifdef Q_OS_WIN
    return QDir::tempPath();
#else
    const QByteArray folder = qgetenv("TMPDIR");
    return folder.isEmpty() ? QString(defaultTemporaryFolder) : QFile::decodeName(folder);
#endif
}

QString ViewFile::temporaryFolderProblem()
{
    const QString folder = temporaryFolder();
    const QFileInfo info(folder);
    if (!info.exists())
        return QCoreApplication::translate("ViewFile", "临时文件夹 %1 不存在")
            .arg(QDir::toNativeSeparators(folder));
    if (!info.isDir())
        return QCoreApplication::translate("ViewFile", "临时文件夹 %1 不是文件夹")
            .arg(QDir::toNativeSeparators(folder));
    return {};
}

std::unique_ptr<ViewFile> ViewFile::write(const QImage& view, const std::vector<cv::Point2f>& outline)
{
    // The file layout counts on four bytes a pixel; with another depth the row size below would
    // not match the image's rows.
    if (view.isNull() || view.depth() != 32)
        return nullptr;
    if (!temporaryFolderProblem().isEmpty())
        return nullptr;
    auto stored = std::unique_ptr<ViewFile>(new ViewFile);
    // Named in full: never the current or the root folder by accident.
    stored->file.setFileTemplate(QDir(temporaryFolder()).filePath(temporaryTemplate));
    if (!stored->file.open())
        return nullptr;
    NamelessFile::dropName(&stored->file);
    const qint64 rowBytes = 4 * qint64(view.width());
    for (int y = 0; y < view.height(); ++y) {
        if (stored->file.write(reinterpret_cast<const char*>(view.constScanLine(y)), rowBytes) != rowBytes)
            return nullptr;
    }
    // Buffered bytes reach the disk only here, so a full disk may show up in this call after every
    // write has succeeded.
    if (!stored->file.flush())
        return nullptr;
    stored->viewSize = view.size();
    stored->viewFormat = view.format();
    stored->corners = outline;
    return stored;
}

bool ViewFile::readRows(int first, QImage* band)
{
    if (band->width() != viewSize.width() || band->depth() != 32 || first < 0)
        return false;
    // One past the last row to read. A band of 64 rows from row 1000 of a view 1030 high gives
    // 1030, so 30 rows are read.
    const int last = std::min(first + band->height(), viewSize.height());
    const qint64 rowBytes = 4 * qint64(viewSize.width());
    // A band that starts below the view has nothing to read and counts as success.
    if (last <= first)
        return true;
    if (!file.seek(qint64(first) * rowBytes))
        return false;
    // Without gaps between the band's rows, one read fills them all.
    if (band->bytesPerLine() == rowBytes) {
        const qint64 bytes = rowBytes * (last - first);
        return file.read(reinterpret_cast<char*>(band->scanLine(0)), bytes) == bytes;
    }
    for (int y = first; y < last; ++y) {
        if (file.read(reinterpret_cast<char*>(band->scanLine(y - first)), rowBytes) != rowBytes)
            return false;
    }
    return true;
}

bool ViewFile::readRect(const QRect& rect, QImage* part)
{
    if (part->size() != rect.size() || part->depth() != 32 || !QRect(QPoint(0, 0), viewSize).contains(rect))
        return false;
    const qint64 rowBytes = 4 * qint64(viewSize.width());
    const qint64 partBytes = 4 * qint64(rect.width());
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        // In a view 100 pixels wide, a rect starting at column 10 has its row 2 at byte 2 * 400 +
        // 40 = 840.
        if (!file.seek(qint64(y) * rowBytes + 4 * qint64(rect.left()))
            || file.read(reinterpret_cast<char*>(part->scanLine(y - rect.top())), partBytes) != partBytes)
            return false;
    }
    return true;
}

QImage ViewFile::readAll()
{
    QImage image(viewSize, viewFormat);
    // The image is null when its memory cannot be had or the size is empty.
    if (image.isNull() || !readRows(0, &image))
        return {};
    return image;
}
