/*
 * Converts pictures between their file form and the working form, and replaces a file only with a
 * complete new one. A palette image is remembered through wasIndexed8 on loading and made one
 * again by forSaving. Saving encodes in memory, adds the Exif block to the bytes, then writes
 * them.
 */
#include "app/ImageFile.h"

#include "app/ExifBlock.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

namespace ImageFile {

QImage toPixelFormat(const QImage& image)
{
    switch (image.format()) {
    case QImage::Format_Invalid:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_Indexed8:
        return image;
    default:
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
}

QImage toEditable(const QImage& image, bool* wasIndexed8)
{
    const bool indexed = image.format() == QImage::Format_Indexed8;
    // The flag is optional: a caller that never saves the image passes null.
    if (wasIndexed8)
        *wasIndexed8 = indexed;
    return indexed ? image.convertToFormat(QImage::Format_RGB32) : toPixelFormat(image);
}

QImage forSaving(const QImage& working, bool wasIndexed8)
{
    return wasIndexed8 ? working.convertToFormat(QImage::Format_Indexed8) : working;
}

QImage loadEditable(const QString& fileName, bool* wasIndexed8)
{
    QImage image;
    if (!image.load(fileName)) {
        // Set on failure too, so the caller's flag is not left with an old value.
        if (wasIndexed8)
            *wasIndexed8 = false;
        return {};
    }
    return toEditable(image, wasIndexed8);
}

QByteArray formatForSuffix(const QString& fileName)
{
    // "Photo.JPG" gives "jpg", which is how the writer list spells its names.
    const QByteArray suffix = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (suffix.isEmpty() || !QImageWriter::supportedImageFormats().contains(suffix))
        return {};
    return suffix;
}

bool save(const QImage& image, const QString& fileName, int quality, const Exiv2::ExifData& exif)
{
    // The temporary file's own name must not decide the format.
    const QByteArray format = formatForSuffix(fileName);
    if (format.isEmpty() || image.isNull())
        return false;

    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, format.constData(), quality))
            return false;
    }
    encoded = ExifBlock::embed(encoded, exif);

    // Never write into the target directly: a failure halfway would leave a
    // broken file where a good one was.
    QSaveFile file(fileName);
    // Where no temporary file can be made next to the target, opening fails instead of writing
    // over the target in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short write, as on a full disk, is given up so that the target keeps its old content.
    if (file.write(encoded) != encoded.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace ImageFile
