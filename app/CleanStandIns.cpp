/*
 * Loads, saves and combines images for batch cleaning. loadImage brings a picture into the working
 * format and notes whether it had a palette; readExif fetches its metadata; compose copies masked
 * pixels from a view; saveImage takes the note and the metadata back when it writes the result.
 */
#include "app/CleanStandIns.h"

#include "alignment/ViewImageFormat.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>

namespace CleanStandIns {

bool loadImage(const QString& path, bool convertPalette, Loaded* loaded, QString* error)
{
    QImage image;
    if (!image.load(path)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    // Noted before the conversion, which can turn the palette image into RGB32.
    loaded->wasIndexed8 = image.format() == QImage::Format_Indexed8;
    loaded->image = toWorkingFormat(image, convertPalette);
    return true;
}

Exiv2::ExifData readExif(const QString& path)
{
    // Whatever goes wrong here ends in empty data, which saveImage takes as nothing to write.
    try {
        auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (file.get()) {
            file->readMetadata();
            return file->exifData();
        }
    } catch (...) {
    }
    return {};
}

bool saveImage(const QImage& image, bool wasIndexed8, const QString& path, int quality, const Exiv2::ExifData& exif,
               QString* error)
{
    const QFileInfo info(path);
    // Placed in the target's own folder so that the rename below stays on one file system, and
    // given its suffix.
    QTemporaryFile temp(info.absoluteDir().filePath(QStringLiteral(".XXXXXX.") + info.suffix()));
    if (!temp.open()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // The file stays on disk after closing; the writers below open it again by name.
    temp.close();
    const QImage out = wasIndexed8 ? image.convertToFormat(QImage::Format_Indexed8) : image;
    if (!out.save(temp.fileName(), info.suffix().toLatin1().constData(), quality)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    try {
        auto file = Exiv2::ImageFactory::open(QFile::encodeName(temp.fileName()).toStdString());
        if (file.get() && !exif.empty()) {
            file->setExifData(exif);
            file->writeMetadata();
        }
    } catch (...) {
    }
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    // After the rename the temporary name is gone. On the earlier returns automatic removal is
    // still on and deletes the file.
    temp.setAutoRemove(false);
    return true;
}

void compose(QImage* image, const QImage* view, const QImage* mask, const QRect& rect, const QPolygon& clip)
{
    // An empty polygon selects no pixels; it does not mean "no clipping".
    if (clip.isEmpty())
        return;
    // The rectangle is cut to the view: a top of -3 starts at row 0. Image and mask must cover the
    // same area.
    for (int y = std::max(rect.top(), 0); y <= std::min(rect.bottom(), view->height() - 1); ++y) {
        for (int x = std::max(rect.left(), 0); x <= std::min(rect.right(), view->width() - 1); ++x) {
            if (reinterpret_cast<const quint32*>(mask->constScanLine(y))[x] != 0
                && clip.containsPoint(QPoint(x, y), Qt::OddEvenFill))
                reinterpret_cast<quint32*>(image->scanLine(y))[x] = reinterpret_cast<const quint32*>(view->constScanLine(y))[x];
        }
    }
}

} // namespace CleanStandIns
