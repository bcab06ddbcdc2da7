#include "engine/files/ImageFile.h"

#include "engine/files/ExifBlock.h"
#include "engine/files/ImageHeader.h"
#include "engine/files/SystemReason.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <ctime>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ImageFile", text);
}

bool temporaryFilesRefused = false;

} // namespace

namespace ImageFile {

// Inside the namespace, so that the texts are found in its translation context.
namespace {

QString tooManyPixels(const QSize& size)
{
    return tr("它声称有 %1 x %2 像素，超过了允许的 %3 百万像素")
        .arg(size.width())
        .arg(size.height())
        .arg(ImageFile::maxPixels / 1000000);
}

QString formatNotSupported(const QString& format)
{
    return tr("不支持 %1 格式").arg(format);
}

QString notAPicture()
{
    return tr("它不是图像文件，或者是本程序不认识的格式");
}

// The Debian package that holds the image plug-in of a format.
QString pluginPackage(const ImageHeader& header)
{
    const QByteArray format = header.readerFormat();
    return format == "heif" || format == "avif" ? QStringLiteral("kimageformat-plugins")
                                                : QStringLiteral("qt5-image-formats-plugins");
}

// A decoder's failure in our words: the plug-ins' own texts are English.
QString readerProblem(const QImageReader& reader)
{
    switch (reader.error()) {
    case QImageReader::FileNotFoundError:
        return SystemReason::forError(ENOENT);
    case QImageReader::DeviceError:
        return tr("读取文件时出错");
    case QImageReader::UnsupportedFormatError:
        return notAPicture();
    case QImageReader::InvalidDataError:
        return tr("图像数据已损坏或不完整");
    case QImageReader::UnknownError:
        break;
    }
    return tr("无法解码图像");
}

QString writerProblem(const QImageWriter& writer)
{
    switch (writer.error()) {
    case QImageWriter::DeviceError:
        return tr("写入时出错");
    case QImageWriter::UnsupportedFormatError:
        return tr("没有这种格式的图像写入器");
    case QImageWriter::InvalidImageError:
        return tr("这种格式无法存放这张图像");
    case QImageWriter::UnknownError:
        break;
    }
    return tr("无法编码图像");
}

} // namespace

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

qint64 leastFileSize(QIODevice* device)
{
    const ImageHeader header = ImageHeader::read(device);
    return header.verdict() == ImageHeader::Verdict::Readable ? header.leastBytes() : 0;
}

namespace {

// Opens a regular file for reading: folders, FIFOs and devices are refused
// without waiting on them. The system's reason when it cannot be opened.
QString openRegularFile(const QString& fileName, QFile* file)
{
#ifdef Q_OS_WIN
    const QFileInfo info(fileName);
    if (info.isDir())
        return SystemReason::forError(EISDIR);
    if (info.exists() && !info.isFile())
        return SystemReason::notRegularFile();
    if (!file->open(QIODevice::ReadOnly))
        return SystemReason::forFile(*file);
    return {};
#else
    // Looked at before opening, as opening some devices already acts.
    const QByteArray path = QFile::encodeName(fileName);
    struct stat status {};
    if (::stat(path.constData(), &status) != 0)
        return SystemReason::forError(errno);
    if (S_ISDIR(status.st_mode))
        return SystemReason::forError(EISDIR);
    if (!S_ISREG(status.st_mode))
        return SystemReason::notRegularFile();
    // Non-blocking, and looked at again once open: a FIFO put in the file's
    // place meanwhile must not wait for a writer.
    const int descriptor = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return SystemReason::forError(errno);
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        const bool folder = S_ISDIR(status.st_mode);
        ::close(descriptor);
        return folder ? SystemReason::forError(EISDIR) : SystemReason::notRegularFile();
    }
    if (!file->open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return SystemReason::forFile(*file);
    }
    return {};
#endif
}

// The checks made before any pixel is decoded, on the open file; empty when
// they pass and *header tells how to decode it.
QString claimProblem(QFile* file, ImageHeader* header)
{
    *header = ImageHeader::read(file);
    switch (header->verdict()) {
    case ImageHeader::Verdict::Unrecognised: {
        QImageReader probe(file);
        return probe.canRead() ? formatNotSupported(QString::fromLatin1(probe.format()).toUpper())
                               : notAPicture();
    }
    case ImageHeader::Verdict::FormatRefused:
        return formatNotSupported(header->name());
    case ImageHeader::Verdict::CompressionRefused:
        return tr("不支持以 %2 压缩的 %1 文件").arg(header->name(), header->detail());
    case ImageHeader::Verdict::Damaged:
        return tr("%1 文件头已损坏").arg(header->name());
    case ImageHeader::Verdict::DataPastEnd:
    case ImageHeader::Verdict::Readable:
        break;
    }
    const QSize claimed = header->size();
    if (!claimed.isEmpty() && !pixelCountAllowed(claimed))
        return tooManyPixels(claimed);
    if (header->verdict() == ImageHeader::Verdict::DataPastEnd)
        return tr("像素数据超出了文件末尾");
    if (file->size() < header->leastBytes())
        return tr("文件太短，容不下它声称的 %1 x %2 像素")
            .arg(claimed.width())
            .arg(claimed.height());
    return {};
}

// The reader of the header's format alone: content sniffing must not hand
// the bytes to another plug-in.
void forceFormat(QImageReader* reader, const ImageHeader& header)
{
    reader->setFormat(header.readerFormat());
    reader->setAutoDetectImageFormat(false);
}

// Opens the file and makes every check before decoding: empty when they
// pass, and then *reader is set to decode it as *header says.
QString prepareReading(const QString& fileName, QFile* file, QImageReader* reader, ImageHeader* header)
{
    QString problem = openRegularFile(fileName, file);
    if (!problem.isEmpty())
        return problem;
    problem = claimProblem(file, header);
    if (!problem.isEmpty())
        return problem;
    reader->setDevice(file);
    forceFormat(reader, *header);
    return {};
}

// Why the reader of the header's format could not decode the file. Asked
// only then whether the plug-in is there at all: asking loads every one.
QString decodingProblem(const QImageReader& reader, const ImageHeader& header)
{
    // The plug-ins of the newer formats come in a package of their own.
    if (reader.error() == QImageReader::UnsupportedFormatError
        && !QImageReader::supportedImageFormats().contains(header.readerFormat()))
        return tr("读取 %1 文件所需的图像插件没有安装（软件包 %2）").arg(header.name(), pluginPackage(header));
    return readerProblem(reader);
}

} // namespace

QString readProblem(const QString& fileName)
{
    QFile file;
    QImageReader reader;
    ImageHeader header;
    const QString problem = prepareReading(fileName, &file, &reader, &header);
    if (!problem.isEmpty())
        return problem;
    return reader.canRead() ? QString() : decodingProblem(reader, header);
}

QImage read(const QString& fileName, QString* error)
{
    auto refuse = [error](const QString& reason) {
        if (error)
            *error = reason;
        return QImage();
    };
    QFile file;
    QImageReader reader;
    ImageHeader header;
    const QString problem = prepareReading(fileName, &file, &reader, &header);
    if (!problem.isEmpty())
        return refuse(problem);
    QImage image;
    if (!reader.read(&image))
        return refuse(decodingProblem(reader, header));
    // Held to the limit also should a decoder make more than its header said.
    if (!pixelCountAllowed(image.size()))
        return refuse(tooManyPixels(image.size()));
    return image;
}

QString readablePatterns()
{
    return QStringLiteral("*.jpg *.jpeg *.png *.bmp *.tif *.tiff *.webp *.gif *.pbm *.pgm *.ppm *.heic *.heif *.avif");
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
            return tr("%1 文件只能存放边长为 16、32 …… 1024 像素的正方形图像，不能存放 %2 x %3 像素")
                .arg(QString::fromLatin1(format))
                .arg(size.width())
                .arg(size.height());
        return {};
    }
    if (limit > 0 && (size.width() > limit || size.height() > limit))
        return tr("%1 文件最多存放 %2 x %2 像素，不能存放 %3 x %4 像素")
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
        return fail(tr("文件名的后缀不对应任何可写入的图像格式"));
    if (image.isNull())
        return fail(tr("没有可写入的图像"));
    const QString sizeProblem = formatSizeProblem(fileName, image.size());
    if (!sizeProblem.isEmpty())
        return fail(sizeProblem);
    // Before encoding: a target that cannot take the picture is known now.
    const QString targetProblem = outputProblem(fileName);
    if (!targetProblem.isEmpty())
        return fail(targetProblem);

    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        writer.setQuality(quality);
        if (!writer.write(image))
            return fail(writerProblem(writer));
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

// The temporary file's name: hidden, beside the target, marked as ours and
// short enough for any file system's name limit whatever the target's own
// length.
constexpr int temporaryBaseBytes = 48;
constexpr int temporaryRandomLetters = 8;
const QLatin1String temporaryMark(".tandrel-");
const QLatin1String temporaryEnd(".tmp");

QString temporaryBase(const QString& target)
{
    QString base = QFileInfo(target).fileName();
    while (base.toUtf8().size() > temporaryBaseBytes) {
        base.chop(1);
        if (!base.isEmpty() && base.at(base.size() - 1).isHighSurrogate())
            base.chop(1);
    }
    return base;
}

QString temporaryName(const QString& target)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString random;
    for (int i = 0; i < temporaryRandomLetters; ++i)
        random += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return QFileInfo(target).absoluteDir().filePath(QLatin1Char('.') + temporaryBase(target) + temporaryMark + random
                                                    + temporaryEnd);
}

// Temporary files of earlier saves of this target that were killed before
// they could clean up. Only our own regular files of exactly our naming,
// untouched for staleTemporaryAgeSeconds, are removed: a save still under
// way keeps its file fresh, and anything else beside the target is left.
void removeStaleTemporaries(const QString& target)
{
    const QRegularExpression pattern(ImageFile::temporaryNamePattern(target));
    QDirIterator entries(QFileInfo(target).absolutePath(), QDir::Files | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        entries.next();
        if (!pattern.match(entries.fileName()).hasMatch())
            continue;
        const QString path = entries.filePath();
#ifdef Q_OS_WIN
        const QFileInfo info(path);
        if (info.isFile() && !info.isSymLink()
            && info.lastModified().secsTo(QDateTime::currentDateTime()) > ImageFile::staleTemporaryAgeSeconds)
            QFile::remove(path);
#else
        const QByteArray bytes = QFile::encodeName(path);
        struct stat status {};
        if (::lstat(bytes.constData(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
            continue;
        if (std::difftime(std::time(nullptr), status.st_mtime) > double(ImageFile::staleTemporaryAgeSeconds))
            ::unlink(bytes.constData());
#endif
    }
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
        *error = SystemReason::forError(int(GetLastError()));
    return false;
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = SystemReason::forError(errno);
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
            *error = SystemReason::forFile(file);
        return false;
    }
    const QByteArray old = file.readAll();
    if (file.error() == QFileDevice::NoError && file.seek(0) && writeAll(file, bytes) && syncToDisk(file)
        && file.resize(bytes.size()))
        return true;
    if (error)
        *error = SystemReason::forFile(file);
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

QString temporaryNamePattern(const QString& fileName)
{
    // Put together piece by piece: the name itself may hold "%1". "\z", as
    // "$" would also take a name ending in a line break.
    return QLatin1String("^\\.") + QRegularExpression::escape(temporaryBase(fileName))
        + QRegularExpression::escape(temporaryMark) + QStringLiteral("[a-z0-9]{%1}").arg(temporaryRandomLetters)
        + QRegularExpression::escape(temporaryEnd) + QLatin1String("\\z");
}

QString outputProblem(const QString& fileName)
{
    if (fileName.isEmpty())
        return SystemReason::forError(ENOENT);
#ifdef Q_OS_WIN
    const QFileInfo info(fileName);
    if (info.isDir())
        return SystemReason::forError(EISDIR);
    if (info.exists())
        return info.isFile() ? QString() : SystemReason::notRegularFile();
    const QFileInfo folder(QFileInfo(writeTarget(fileName)).absolutePath());
    if (!folder.exists())
        return SystemReason::forError(ENOENT);
    return folder.isDir() ? QString() : SystemReason::forError(ENOTDIR);
#else
    const QByteArray path = QFile::encodeName(fileName);
    struct stat status {};
    const bool link = ::lstat(path.constData(), &status) == 0 && S_ISLNK(status.st_mode);
    if (::stat(path.constData(), &status) == 0) {
        // What the name stands for, a link followed: writing would replace it.
        if (S_ISREG(status.st_mode))
            return {};
        if (S_ISDIR(status.st_mode))
            return SystemReason::forError(EISDIR);
        if (S_ISFIFO(status.st_mode))
            return link ? tr("它是指向命名管道（FIFO）的链接，不是指向普通文件")
                        : tr("它是命名管道（FIFO），不是普通文件");
        if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
            return link ? tr("它是指向设备的链接，不是指向普通文件")
                        : tr("它是设备，不是普通文件");
        return link ? tr("它是指向非普通文件的链接") : SystemReason::notRegularFile();
    }
    if (errno != ENOENT)
        return SystemReason::forError(errno);
    // A new name, or a link to one: the folder it goes in must be there.
    const QByteArray folder = QFile::encodeName(QFileInfo(writeTarget(fileName)).absolutePath());
    if (::stat(folder.constData(), &status) != 0)
        return SystemReason::forError(errno);
    return S_ISDIR(status.st_mode) ? QString() : SystemReason::forError(ENOTDIR);
#endif
}

bool writeReplacing(const QString& fileName, const QByteArray& bytes, QString* error)
{
    const QString problem = outputProblem(fileName);
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return false;
    }
    const QString target = writeTarget(fileName);
    const QFileInfo existing(target);
    // A file its owner made read-only is not replaced behind their back.
    if (existing.exists() && !existing.isWritable()) {
        if (error)
            *error = SystemReason::forError(EACCES);
        return false;
    }

    removeStaleTemporaries(target);
    QFile temporary;
    QString createError;
    bool created = false;
    if (temporaryFilesRefused) {
        createError = SystemReason::forError(EACCES);
    } else {
        for (int attempt = 0; attempt < 100 && !created; ++attempt) {
            temporary.setFileName(temporaryName(target));
            created = temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly);
            if (!created && !temporary.exists()) {
                createError = SystemReason::forFile(temporary);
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
    QString reason = SystemReason::forFile(temporary);
    if (written && QFileInfo::exists(target))
        temporary.setPermissions(QFileInfo(target).permissions());
    temporary.close();
    if (written && temporary.error() != QFileDevice::NoError) {
        written = false;
        reason = SystemReason::forFile(temporary);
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
