#include "engine/files/ImageFile.h"

#include "engine/files/ExifBlock.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ImageFile", text);
}

bool temporaryFilesRefused = false;

QString tooManyPixels(const QSize& size)
{
    return tr("it claims %1 x %2 pixels, more than the %3 megapixels allowed")
        .arg(size.width())
        .arg(size.height())
        .arg(ImageFile::maxPixels / 1000000);
}

// Reads header fields at offsets from the start of a picture.
struct HeaderReader {
    QIODevice* device;
    qint64 start;

    // Exactly count bytes, or none when the file ends first.
    QByteArray bytes(qint64 offset, int count) const
    {
        if (offset < 0 || !device->seek(start + offset))
            return {};
        const QByteArray read = device->read(count);
        return read.size() == count ? read : QByteArray();
    }
    // Unsigned integers; -1 when the file ends first.
    qint64 number(qint64 offset, int count, bool bigEndian) const
    {
        const QByteArray raw = bytes(offset, count);
        if (raw.isEmpty())
            return -1;
        qint64 value = 0;
        for (int i = 0; i < count; ++i) {
            const int index = bigEndian ? i : count - 1 - i;
            value = (value << 8) | uchar(raw.at(index));
        }
        return value;
    }
};

qint64 rowBytes(const QSize& size, int bitsPerPixel)
{
    return (qint64(size.width()) * bitsPerPixel + 7) / 8;
}

// Deflate codes a 258-byte repeat in two bits at best.
constexpr qint64 deflateRatio = 1032;
// LZW codes are at least 9 bits; a code stands for at most 4096 bytes.
constexpr qint64 lzwRatio = 4096 * 8 / 9;
// PackBits repeats one byte at most 128 times for two bytes.
constexpr qint64 packBitsRatio = 64;

qint64 pngLeastSize(const HeaderReader& header, const QSize& size)
{
    if (header.bytes(12, 4) != "IHDR")
        return 0;
    const qint64 depth = header.number(24, 1, true);
    const qint64 colourType = header.number(25, 1, true);
    int channels = 0;
    switch (colourType) {
    case 0: channels = 1; break;
    case 2: channels = 3; break;
    case 3: channels = 1; break;
    case 4: channels = 2; break;
    case 6: channels = 4; break;
    default: return 0;
    }
    if (depth <= 0)
        return 0;
    // Each row starts with its filter byte; interlacing only adds more.
    const qint64 raw = size.height() * (1 + rowBytes(size, int(depth) * channels));
    return raw / deflateRatio;
}

qint64 jpegLeastSize(const HeaderReader& header, const QSize& size)
{
    qint64 offset = 2;
    for (int segments = 0; segments < 1000; ++segments) {
        if (header.number(offset, 1, true) != 0xFF)
            return 0;
        qint64 marker = 0xFF;
        while (marker == 0xFF) {
            ++offset;
            marker = header.number(offset, 1, true);
        }
        ++offset;
        if (marker < 0 || marker == 0xD9 || marker == 0xDA)
            return 0;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue;
        if (marker >= 0xC0 && marker <= 0xC2) {
            // Huffman-coded blocks: every 8 x 8 block of the full-resolution
            // component needs at least a one-bit DC code. Arithmetic coding
            // has no such floor.
            const qint64 blocks = qint64((size.width() + 7) / 8) * ((size.height() + 7) / 8);
            return blocks / 8;
        }
        if (marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            return 0;
        const qint64 length = header.number(offset, 2, true);
        if (length < 2)
            return 0;
        offset += length;
    }
    return 0;
}

qint64 bmpLeastSize(const HeaderReader& header, const QSize& size)
{
    const qint64 infoSize = header.number(14, 4, false);
    qint64 bitsPerPixel = 0;
    qint64 compression = 0;
    if (infoSize == 12) {
        bitsPerPixel = header.number(24, 2, false);
    } else if (infoSize >= 40) {
        bitsPerPixel = header.number(28, 2, false);
        compression = header.number(30, 4, false);
    } else {
        return 0;
    }
    // Run-length coded pictures may end early by design.
    const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
    if (!uncompressed || bitsPerPixel <= 0)
        return 0;
    const qint64 stride = (size.width() * bitsPerPixel + 31) / 32 * 4;
    return 14 + infoSize + stride * (size.height() - 1) + rowBytes(size, int(bitsPerPixel));
}

qint64 tiffLeastSize(const HeaderReader& header, const QSize& size)
{
    const bool big = header.bytes(0, 1) == "M";
    const qint64 directory = header.number(4, 4, big);
    const qint64 entries = header.number(directory, 2, big);
    if (directory < 8 || entries <= 0)
        return 0;
    qint64 compression = 1;
    qint64 bitsPerSample = 1;
    qint64 samplesPerPixel = 1;
    for (qint64 i = 0; i < qMin<qint64>(entries, 1000); ++i) {
        const qint64 entry = directory + 2 + 12 * i;
        const qint64 tag = header.number(entry, 2, big);
        const qint64 type = header.number(entry + 2, 2, big);
        const qint64 count = header.number(entry + 4, 4, big);
        if (tag < 0)
            return 0;
        if (type != 3 && type != 4)
            continue;
        const int width = type == 3 ? 2 : 4;
        // Values that do not fit in the entry lie at the offset it holds.
        qint64 at = entry + 8;
        if (count * width > 4)
            at = header.number(entry + 8, 4, big);
        const qint64 value = header.number(at, width, big);
        if (tag == 259)
            compression = value;
        else if (tag == 258)
            bitsPerSample = value;
        else if (tag == 277)
            samplesPerPixel = value;
    }
    if (bitsPerSample <= 0 || samplesPerPixel <= 0)
        return 0;
    const qint64 raw = size.height() * rowBytes(size, int(qMin<qint64>(bitsPerSample * samplesPerPixel, 1024)));
    switch (compression) {
    case 1: return raw;
    case 5: return raw / lzwRatio;
    case 8:
    case 32946: return raw / deflateRatio;
    case 32773: return raw / packBitsRatio;
    default: return 0;
    }
}

qint64 pnmLeastSize(char kind, const QSize& size)
{
    const qint64 pixels = qint64(size.width()) * size.height();
    switch (kind) {
    case '4': return size.height() * rowBytes(size, 1);
    case '6':
    case '3': return 3 * pixels; // at least one character per sample in text
    default: return pixels;
    }
}

} // namespace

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
    if (wasIndexed8)
        *wasIndexed8 = indexed;
    return indexed ? image.convertToFormat(QImage::Format_RGB32) : toPixelFormat(image);
}

QImage toFormatOf(const QImage& view, QImage::Format mainFormat)
{
    const QImage editable = toEditable(view, nullptr);
    if (editable.isNull() || editable.format() == mainFormat)
        return editable;
    if (mainFormat == QImage::Format_RGB32 && editable.hasAlphaChannel()) {
        QImage opaque(editable.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter(&opaque).drawImage(0, 0, editable);
        return opaque;
    }
    return editable.convertToFormat(mainFormat);
}

QImage forSaving(const QImage& working, bool wasIndexed8)
{
    return wasIndexed8 ? working.convertToFormat(QImage::Format_Indexed8) : working;
}

bool pixelCountAllowed(const QSize& size)
{
    return size.width() > 0 && size.height() > 0 && qint64(size.width()) * size.height() <= maxPixels;
}

qint64 leastFileSize(QIODevice* device, const QSize& claimed)
{
    if (!device || !claimed.isValid() || claimed.isEmpty())
        return 0;
    const qint64 start = device->pos();
    const HeaderReader header{device, start};
    qint64 least = 0;
    const QByteArray magic = header.bytes(0, 4);
    if (magic.startsWith("\x89PNG"))
        least = pngLeastSize(header, claimed);
    else if (magic.startsWith("\xFF\xD8"))
        least = jpegLeastSize(header, claimed);
    else if (magic.startsWith("BM"))
        least = bmpLeastSize(header, claimed);
    else if (magic == QByteArray("II*\0", 4) || magic == QByteArray("MM\0*", 4))
        least = tiffLeastSize(header, claimed);
    else if (magic.size() >= 2 && magic.at(0) == 'P' && magic.at(1) >= '1' && magic.at(1) <= '6')
        least = pnmLeastSize(magic.at(1), claimed);
    device->seek(start);
    return least;
}

namespace {

// The checks made before any pixel is decoded; empty when they pass.
QString claimProblem(const QString& fileName, QImageReader* reader)
{
    // The reader's own message for a file it cannot open is vague.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    // Ask for the claimed size before the reader allocates the pixels.
    const QSize claimed = reader->size();
    if (claimed.isValid()) {
        if (!pixelCountAllowed(claimed))
            return tooManyPixels(claimed);
        if (file.size() < leastFileSize(&file, claimed))
            return tr("the file is too short for the %1 x %2 pixels it claims")
                .arg(claimed.width())
                .arg(claimed.height());
    }
    return {};
}

} // namespace

QString readProblem(const QString& fileName)
{
    QImageReader reader(fileName);
    const QString problem = claimProblem(fileName, &reader);
    if (!problem.isEmpty())
        return problem;
    return reader.canRead() ? QString() : reader.errorString();
}

QImage read(const QString& fileName, QString* error)
{
    auto refuse = [error](const QString& reason) {
        if (error)
            *error = reason;
        return QImage();
    };
    QImageReader reader(fileName);
    const QString problem = claimProblem(fileName, &reader);
    if (!problem.isEmpty())
        return refuse(problem);

    QImage image;
    if (!reader.read(&image))
        return refuse(reader.errorString());
    // Readers that cannot tell the size beforehand.
    if (!pixelCountAllowed(image.size()))
        return refuse(tooManyPixels(image.size()));
    return image;
}

QImage loadEditable(const QString& fileName, bool* wasIndexed8, QString* error)
{
    const QImage image = read(fileName, error);
    if (image.isNull()) {
        if (wasIndexed8)
            *wasIndexed8 = false;
        return {};
    }
    return toEditable(image, wasIndexed8);
}

QByteArray formatForSuffix(const QString& fileName)
{
    const QByteArray suffix = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (suffix.isEmpty() || !QImageWriter::supportedImageFormats().contains(suffix))
        return {};
    return suffix;
}

QString formatSizeProblem(const QString& fileName, const QSize& size)
{
    const QByteArray format = formatForSuffix(fileName);
    int limit = 0;
    if (format == "ico" || format == "cur")
        limit = 256;
    else if (format == "jpg" || format == "jpeg")
        limit = 65500;
    else if (format == "webp")
        limit = 16383;
    else if (format == "icns") {
        // Icon sets hold square sides of a power of two; the writer shrinks anything else.
        const int side = size.width();
        if (side != size.height() || side < 16 || side > 1024 || (side & (side - 1)) != 0)
            return tr("%1 files hold only square pictures of 16, 32, ... 1024 pixels, not %2 x %3")
                .arg(QString::fromLatin1(format))
                .arg(size.width())
                .arg(size.height());
        return {};
    }
    if (limit > 0 && (size.width() > limit || size.height() > limit))
        return tr("%1 files hold at most %2 x %2 pixels, not %3 x %4")
            .arg(QString::fromLatin1(format))
            .arg(limit)
            .arg(size.width())
            .arg(size.height());
    return {};
}

bool save(const QImage& image, const QString& fileName, int quality, const Exiv2::ExifData& exif, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };
    // The temporary file's own name must not decide the format.
    const QByteArray format = formatForSuffix(fileName);
    if (format.isEmpty())
        return fail(tr("no image format for the suffix of its name"));
    if (image.isNull())
        return fail(tr("there is no picture to write"));
    const QString sizeProblem = formatSizeProblem(fileName, image.size());
    if (!sizeProblem.isEmpty())
        return fail(sizeProblem);

    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        writer.setQuality(quality);
        if (!writer.write(image))
            return fail(writer.errorString());
    }
    encoded = ExifBlock::embed(encoded, exif);
    return writeReplacing(fileName, encoded, error);
}

namespace {

// Follows symbolic links, so that the link stays and its target is replaced.
QString writeTarget(const QString& fileName)
{
    QFileInfo info(fileName);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info = QFileInfo(info.symLinkTarget());
    return info.absoluteFilePath();
}

// A hidden name next to the target, short enough for any file system's name
// limit whatever the target's own length.
QString temporaryName(const QString& target)
{
    QString base = QFileInfo(target).fileName();
    while (base.toUtf8().size() > 48) {
        base.chop(1);
        if (!base.isEmpty() && base.at(base.size() - 1).isHighSurrogate())
            base.chop(1);
    }
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 8; ++i)
        suffix += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return QFileInfo(target).absoluteDir().filePath(QStringLiteral(".%1.%2.tmp").arg(base, suffix));
}

// All the bytes or a failure with the system's reason: a short write sets
// no error of its own, the next one does.
bool writeAll(QFile& file, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = file.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

bool syncToDisk(QFile& file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return true;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

bool replaceFile(const QString& from, const QString& to, QString* error)
{
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (error)
        *error = qt_error_string(int(GetLastError()));
    return false;
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = qt_error_string(errno);
    return false;
#endif
}

// The folder takes no new file but the file itself may be written (a shared
// folder that only lets its files be edited): write over it, which is not
// atomic, and put the old bytes back when that fails.
bool writeInPlace(const QString& target, const QByteArray& bytes, QString* error)
{
    QFile file(target);
    if (!file.open(QIODevice::ReadWrite)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const QByteArray old = file.readAll();
    if (file.error() == QFileDevice::NoError && file.seek(0) && writeAll(file, bytes) && syncToDisk(file)
        && file.resize(bytes.size()))
        return true;
    if (error)
        *error = file.errorString();
    file.close();
    // Shrinking first frees the space the old bytes need.
    QFile restore(target);
    if (restore.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        restore.write(old);
        syncToDisk(restore);
    }
    return false;
}

} // namespace

bool writeReplacing(const QString& fileName, const QByteArray& bytes, QString* error)
{
    const QString target = writeTarget(fileName);
    const QFileInfo existing(target);
    if (existing.isDir()) {
        if (error)
            *error = qt_error_string(EISDIR);
        return false;
    }
    // A file its owner made read-only is not replaced behind their back.
    if (existing.exists() && !existing.isWritable()) {
        if (error)
            *error = qt_error_string(EACCES);
        return false;
    }

    QFile temporary;
    QString createError;
    bool created = false;
    if (temporaryFilesRefused) {
        createError = qt_error_string(EACCES);
    } else {
        for (int attempt = 0; attempt < 100 && !created; ++attempt) {
            temporary.setFileName(temporaryName(target));
            created = temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly);
            if (!created && !temporary.exists()) {
                createError = temporary.errorString();
                break;
            }
        }
    }
    if (!created) {
        if (existing.isFile())
            return writeInPlace(target, bytes, error);
        if (error)
            *error = createError;
        return false;
    }

    bool written = writeAll(temporary, bytes) && syncToDisk(temporary);
    QString reason = temporary.errorString();
    if (written && QFileInfo::exists(target))
        temporary.setPermissions(QFileInfo(target).permissions());
    temporary.close();
    if (written && temporary.error() != QFileDevice::NoError) {
        written = false;
        reason = temporary.errorString();
    }
    if (written && replaceFile(temporary.fileName(), target, &reason))
        return true;
    QFile::remove(temporary.fileName());
    if (error)
        *error = reason;
    return false;
}

void setTemporaryFilesRefusedForTesting(bool refused)
{
    temporaryFilesRefused = refused;
}

} // namespace ImageFile
