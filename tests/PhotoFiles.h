#pragma once

#include "engine/files/ExifBlock.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSize>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVector>
#include <QtEndian>

#include <algorithm>

// Picture files as scanners, fax machines and phones write them, made at run
// time: TIFFs compressed with JPEG or CCITT Group 4, and HEIC and AVIF files
// from Debian's own encoders (heif-enc, avifenc), whose layout is a phone's:
// the primary image, a thumbnail and the Exif block as items of their own.
namespace PhotoFiles {

struct TiffEntry {
    quint16 tag;
    quint16 type; // 3 SHORT, 4 LONG
    QVector<quint32> values;
};

// A little-endian TIFF with one strip holding data; the entries given
// (sorted by tag) and the strip's offset and byte count.
inline QByteArray tiffWithStrip(QVector<TiffEntry> entries, const QByteArray& strip)
{
    entries.append({273, 4, {0}});
    entries.append({279, 4, {quint32(strip.size())}});
    std::sort(entries.begin(), entries.end(), [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    const int directoryBytes = 2 + 12 * entries.size() + 4;
    QByteArray outOfLine;
    QByteArray directory;
    auto append = [](QByteArray* bytes, quint32 value, int count) {
        for (int i = 0; i < count; ++i)
            bytes->append(char((value >> (8 * i)) & 0xFF));
    };
    append(&directory, quint32(entries.size()), 2);
    QVector<int> stripOffsetFields;
    for (const TiffEntry& entry : entries) {
        const int width = entry.type == 3 ? 2 : 4;
        append(&directory, entry.tag, 2);
        append(&directory, entry.type, 2);
        append(&directory, quint32(entry.values.size()), 4);
        QByteArray values;
        for (quint32 value : entry.values)
            append(&values, value, width);
        if (entry.tag == 273)
            stripOffsetFields.append(directory.size());
        if (values.size() <= 4) {
            directory.append(values.leftJustified(4, '\0'));
        } else {
            append(&directory, quint32(8 + directoryBytes + outOfLine.size()), 4);
            outOfLine.append(values);
        }
    }
    append(&directory, 0, 4);
    const quint32 stripOffset = quint32(8 + directoryBytes + outOfLine.size());
    for (int field : stripOffsetFields)
        qToLittleEndian(stripOffset, directory.data() + field);
    QByteArray bytes("II*\0\x08\0\0\0", 8);
    return bytes + directory + outOfLine + strip;
}

// A white page coded with CCITT Group 4, as a fax or a document scanner
// sends it: every row repeats the white row above it in one bit.
inline QByteArray faxTiff(const QSize& page)
{
    QByteArray strip;
    int bits = 0;
    quint32 pending = 0;
    auto put = [&](quint32 code, int length) {
        for (int i = length - 1; i >= 0; --i) {
            pending = (pending << 1) | ((code >> i) & 1);
            if (++bits == 8) {
                strip.append(char(pending));
                bits = 0;
                pending = 0;
            }
        }
    };
    for (int row = 0; row < page.height(); ++row)
        put(1, 1); // vertical mode, no shift
    put(1, 12);    // end of facsimile block: two end-of-line codes
    put(1, 12);
    if (bits > 0)
        put(0, 8 - bits);
    const quint32 width = quint32(page.width()), height = quint32(page.height());
    return tiffWithStrip({{256, 4, {width}}, {257, 4, {height}}, {258, 3, {1}}, {259, 3, {4}}, {262, 3, {0}},
                          {277, 3, {1}}, {278, 4, {height}}},
                         strip);
}

// The picture as a JPEG-compressed TIFF (compression 7): one strip holding
// a whole JPEG stream in YCbCr with 2 x 2 subsampled colour.
inline QByteArray jpegTiff(const QImage& picture)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", 90);
    const quint32 width = quint32(picture.width()), height = quint32(picture.height());
    return tiffWithStrip({{256, 4, {width}}, {257, 4, {height}}, {258, 3, {8, 8, 8}}, {259, 3, {7}},
                          {262, 3, {6}}, {277, 3, {3}}, {278, 4, {height}}, {284, 3, {1}}, {530, 3, {2, 2}}},
                         jpeg);
}

// The Exif block of a phone's photo, for the fixtures below.
inline Exiv2::ExifData phoneExif()
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Halvik";
    exif["Exif.Image.Model"] = "Tandrel Phone";
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:20:30";
    return exif;
}

// The encoder that writes a suffix ("heic" or "avif") and its package.
inline QString encoderFor(const QString& suffix)
{
    return suffix == QLatin1String("avif") ? QStringLiteral("avifenc") : QStringLiteral("heif-enc");
}

inline QString encoderPackage(const QString& suffix)
{
    return suffix == QLatin1String("avif") ? QStringLiteral("libavif-bin") : QStringLiteral("libheif-examples");
}

// The picture encoded by Debian's HEIC or AVIF encoder from a JPEG carrying
// the Exif block (both encoders keep it as an Exif item), with a thumbnail
// as phones add one. Empty when the encoder is missing or fails; *problem
// then says why.
inline QByteArray phoneFile(const QImage& picture, const QString& suffix, const Exiv2::ExifData& exif,
                            QString* problem)
{
    const QString encoder = QStandardPaths::findExecutable(encoderFor(suffix));
    if (encoder.isEmpty()) {
        *problem = encoderFor(suffix) + " is missing (Debian package " + encoderPackage(suffix) + ")";
        return {};
    }
    QTemporaryDir folder;
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", 95);
    jpeg = ExifBlock::embed(jpeg, exif);
    const QString input = folder.filePath("input.jpg"), output = folder.filePath("output." + suffix);
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
        *problem = "cannot write " + input;
        return {};
    }
    file.close();
    const QStringList arguments = suffix == QLatin1String("avif")
        ? QStringList{"--speed", "10", input, output}
        : QStringList{"--quality", "70", "--thumb", "64", input, "-o", output};
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(encoder, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *problem = encoder + " failed: " + QString::fromLocal8Bit(process.readAll());
        return {};
    }
    QFile encoded(output);
    if (!encoded.open(QIODevice::ReadOnly)) {
        *problem = encoder + " wrote nothing";
        return {};
    }
    return encoded.readAll();
}

// The file with every ispe property (the sizes the container states)
// rewritten to the size, as a hostile file would claim it.
inline QByteArray withStatedSize(QByteArray heif, const QSize& size)
{
    for (int at = heif.indexOf("ispe"); at >= 4; at = heif.indexOf("ispe", at + 4)) {
        if (at + 16 > heif.size())
            break;
        qToBigEndian(quint32(size.width()), heif.data() + at + 8);
        qToBigEndian(quint32(size.height()), heif.data() + at + 12);
    }
    return heif;
}

} // namespace PhotoFiles
