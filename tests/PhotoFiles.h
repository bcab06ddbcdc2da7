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
        : QStringList{"--quality", "70", "--thumb", QString::number(qMax(picture.width(), picture.height()) / 4), input,
                      "-o", output};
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

namespace Boxes {

inline QByteArray number(quint64 value, int bytes)
{
    QByteArray result;
    for (int i = bytes - 1; i >= 0; --i)
        result.append(char((value >> (8 * i)) & 0xFF));
    return result;
}

inline QByteArray box(const char* type, const QByteArray& payload)
{
    return number(quint64(8 + payload.size()), 4) + QByteArray(type, 4) + payload;
}

inline QByteArray fullBox(const char* type, int version, int flags, const QByteArray& payload)
{
    return box(type, number(quint64(version), 1) + number(quint64(flags), 3) + payload);
}

// The first box of a type in the bytes, whole.
inline QByteArray find(const QByteArray& bytes, const char* type)
{
    const int at = bytes.indexOf(QByteArray(type, 4));
    if (at < 4)
        return {};
    return bytes.mid(at - 4, int(qFromBigEndian<quint32>(bytes.constData() + at - 4)));
}

} // namespace Boxes

// A HEIC laid out as phones write their photos: the primary image is a grid
// of square tiles (each an HEVC image of its own, hidden), its canvas size in
// the grid's description, and the Exif block an item that describes it. The
// tiles come from heif-enc.
inline QByteArray gridPhoneFile(const QImage& picture, int tileSide, const Exiv2::ExifData& exif, QString* problem)
{
    using namespace Boxes;
    const int columns = (picture.width() + tileSide - 1) / tileSide;
    const int rows = (picture.height() + tileSide - 1) / tileSide;
    QVector<QByteArray> configurations, tiles;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            QImage tile(tileSide, tileSide, QImage::Format_RGB32);
            tile.fill(Qt::black);
            for (int y = 0; y < tileSide && row * tileSide + y < picture.height(); ++y)
                for (int x = 0; x < tileSide && column * tileSide + x < picture.width(); ++x)
                    tile.setPixel(x, y, picture.pixel(column * tileSide + x, row * tileSide + y));
            const QByteArray encoded = phoneFile(tile, "heic", {}, problem);
            const QByteArray configuration = find(encoded, "hvcC");
            const QByteArray data = find(encoded, "mdat").mid(8);
            if (configuration.isEmpty() || data.isEmpty()) {
                if (problem->isEmpty())
                    *problem = "heif-enc wrote no hvcC or mdat box";
                return {};
            }
            configurations.append(configuration);
            tiles.append(data);
        }
    }
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    const QByteArray exifItem = number(0, 4) + QByteArray(reinterpret_cast<const char*>(blob.data()), int(blob.size()));

    const int tileCount = tiles.size();
    const quint64 gridId = 1, exifId = quint64(tileCount) + 2;
    const QSize canvas = picture.size();
    const QByteArray grid = number(0, 1) + number(0, 1) + number(quint64(rows - 1), 1)
        + number(quint64(columns - 1), 1) + number(quint64(canvas.width()), 2) + number(quint64(canvas.height()), 2);

    auto infe = [](quint64 id, const char* type, int flags) {
        return fullBox("infe", 2, flags, number(id, 2) + number(0, 2) + QByteArray(type, 4) + QByteArray(1, '\0'));
    };
    QByteArray infos = number(quint64(tileCount) + 2, 2) + infe(gridId, "grid", 0);
    for (int i = 0; i < tileCount; ++i)
        infos += infe(quint64(i) + 2, "hvc1", 1); // hidden
    infos += infe(exifId, "Exif", 0);

    QByteArray toTiles = number(gridId, 2) + number(quint64(tileCount), 2);
    for (int i = 0; i < tileCount; ++i)
        toTiles += number(quint64(i) + 2, 2);
    const QByteArray references = fullBox(
        "iref", 0, 0, box("dimg", toTiles) + box("cdsc", number(exifId, 2) + number(1, 2) + number(gridId, 2)));

    auto ispe = [](const QSize& size) {
        return fullBox("ispe", 0, 0, number(quint64(size.width()), 4) + number(quint64(size.height()), 4));
    };
    QByteArray properties;
    for (const QByteArray& configuration : qAsConst(configurations))
        properties += configuration; // 1 .. tileCount
    properties += ispe(QSize(tileSide, tileSide)); // tileCount + 1
    properties += ispe(picture.size());            // tileCount + 2
    QByteArray associations = number(quint64(tileCount) + 1, 4);
    associations += number(gridId, 2) + number(1, 1) + number(quint64(tileCount) + 2, 1);
    for (int i = 0; i < tileCount; ++i)
        associations += number(quint64(i) + 2, 2) + number(2, 1) + number(0x80 | quint64(i + 1), 1)
            + number(quint64(tileCount) + 1, 1);
    const QByteArray itemProperties = box("iprp", box("ipco", properties) + fullBox("ipma", 0, 0, associations));

    const QByteArray fileType = box("ftyp", QByteArray("heic") + number(0, 4) + "mif1heic");
    auto meta = [&](quint64 dataStart) {
        // Version 1 locations: the grid's description in idat, the rest in mdat.
        QByteArray locations = number(0x44, 1) + number(0x00, 1) + number(quint64(tileCount) + 2, 2);
        auto location = [](quint64 id, int method, quint64 offset, quint64 length) {
            return number(id, 2) + number(quint64(method), 2) + number(0, 2) + number(1, 2) + number(offset, 4)
                + number(length, 4);
        };
        locations += location(gridId, 1, 0, quint64(grid.size()));
        quint64 offset = dataStart;
        for (int i = 0; i < tileCount; ++i) {
            locations += location(quint64(i) + 2, 0, offset, quint64(tiles.at(i).size()));
            offset += quint64(tiles.at(i).size());
        }
        locations += location(exifId, 0, offset, quint64(exifItem.size()));
        const QByteArray handler = number(0, 4) + QByteArray("pict") + QByteArray(12, '\0') + QByteArray(1, '\0');
        return fullBox("meta", 0, 0,
                       fullBox("hdlr", 0, 0, handler) + fullBox("pitm", 0, 0, number(gridId, 2))
                           + fullBox("iinf", 0, 0, infos) + references + itemProperties + box("idat", grid)
                           + fullBox("iloc", 1, 0, locations));
    };
    const quint64 dataStart = quint64(fileType.size() + meta(0).size() + 8);
    QByteArray media;
    for (const QByteArray& tile : qAsConst(tiles))
        media += tile;
    media += exifItem;
    return fileType + meta(dataStart) + box("mdat", media);
}

// The grid file with the canvas its description gives rewritten to the
// size (16 bits a side), the ispe boxes left as they were.
inline QByteArray withGridCanvas(QByteArray heif, const QSize& size)
{
    const int at = heif.indexOf("idat");
    if (at >= 0 && at + 12 <= heif.size()) {
        qToBigEndian(quint16(size.width()), heif.data() + at + 8);
        qToBigEndian(quint16(size.height()), heif.data() + at + 10);
    }
    return heif;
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
