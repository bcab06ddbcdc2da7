#include "engine/files/TiffHeader.h"

#include "engine/files/CodecBounds.h"

#include <QCoreApplication>
#include <QHash>

#include <limits>

namespace {

const QString tiffName = QStringLiteral("TIFF");

constexpr qint64 classicVersion = 42;
constexpr qint64 bigTiffVersion = 43;
// More tags than any writer puts in one directory.
constexpr qint64 mostEntries = 65535;
// Far beyond the deepest samples (64-bit floating point) and the most
// channels a decoder takes.
constexpr qint64 mostBitsPerSample = 64;
constexpr qint64 mostSamplesPerPixel = 64;

enum Tag {
    imageWidth = 256,
    imageLength = 257,
    bitsPerSample = 258,
    compressionTag = 259,
    photometricInterpretation = 262,
    stripOffsets = 273,
    samplesPerPixel = 277,
    stripByteCounts = 279,
    planarConfiguration = 284,
    tileOffsets = 324,
    tileByteCounts = 325,
};

enum Compression {
    none = 1,
    faxRle = 2,
    faxGroup3 = 3,
    faxGroup4 = 4,
    lzw = 5,
    oldJpeg = 6,
    jpeg = 7,
    adobeDeflate = 8,
    packBits = 32773,
    deflate = 32946,
};

constexpr qint64 yCbCr = 6;
// Samples stored plane after plane rather than pixel by pixel.
constexpr qint64 separatePlanes = 2;

QString compressionName(qint64 compression)
{
    switch (compression) {
    case 9:
    case 10:
    case 34661: return QStringLiteral("JBIG");
    case 34712: return QStringLiteral("JPEG 2000");
    case 34676:
    case 34677: return QStringLiteral("SGI LogLuv");
    case 34887: return QStringLiteral("LERC");
    case 34925: return QStringLiteral("LZMA");
    case 50000: return QStringLiteral("ZSTD");
    case 50001: return QStringLiteral("WebP");
    default: return QCoreApplication::translate("ImageHeader", "编号 %1 的方法").arg(compression);
    }
}

// The bytes of one value of the integer types the wanted tags use; 0 for others.
int typeBytes(qint64 type)
{
    switch (type) {
    case 1: return 1; // BYTE
    case 3: return 2; // SHORT
    case 4: return 4; // LONG
    case 16: return 8; // LONG8, BigTIFF only
    default: return 0;
    }
}

// The values of one directory entry: count numbers of a type, where they lie.
struct Field {
    qint64 type = 0;
    qint64 count = 0;
    qint64 at = -1;
};

class Directory {
public:
    Directory(const HeaderBytes& bytes, bool bigEndian) : bytes(bytes), bigEndian(bigEndian) {}

    // Reads the entries at offset; false when they break off or are too many.
    bool read(qint64 offset, bool bigTiff)
    {
        const int countBytes = bigTiff ? 8 : 2;
        const int entryBytes = bigTiff ? 20 : 12;
        const int fieldBytes = bigTiff ? 8 : 4;
        const qint64 entries = bytes.number(offset, countBytes, bigEndian);
        if (entries <= 0 || entries > mostEntries)
            return false;
        const qint64 first = offset + countBytes;
        if (first + entries * entryBytes > bytes.size())
            return false;
        for (qint64 i = 0; i < entries; ++i) {
            const qint64 entry = first + i * entryBytes;
            Field field;
            const qint64 tag = bytes.number(entry, 2, bigEndian);
            field.type = bytes.number(entry + 2, 2, bigEndian);
            field.count = bytes.number(entry + 4, fieldBytes, bigEndian);
            const qint64 valueField = entry + 4 + fieldBytes;
            // Values that do not fit in the entry lie at the offset it holds.
            const qint64 total = CodecBounds::product(qMax<qint64>(field.count, 0), typeBytes(field.type));
            field.at = total <= fieldBytes ? valueField : bytes.number(valueField, fieldBytes, bigEndian);
            fields.insert(int(tag), field);
        }
        return true;
    }

    bool has(int tag) const { return fields.contains(tag); }
    Field field(int tag) const { return fields.value(tag); }

    // Whether all the values of a field lie inside the file.
    bool inside(const Field& field) const
    {
        const int width = typeBytes(field.type);
        return width > 0 && field.count > 0 && field.at >= 0
            && CodecBounds::product(field.count, width) <= bytes.size() - field.at;
    }

    // The index-th value; -1 when it is not an integer inside the file.
    qint64 value(const Field& field, qint64 index) const
    {
        const int width = typeBytes(field.type);
        if (width == 0 || index < 0 || index >= field.count || field.at < 0)
            return -1;
        return bytes.number(field.at + index * width, width, bigEndian);
    }

    // The first value of a tag, fallback when the directory lacks it.
    qint64 first(int tag, qint64 fallback) const { return has(tag) ? value(field(tag), 0) : fallback; }

private:
    const HeaderBytes& bytes;
    bool bigEndian;
    QHash<int, Field> fields;
};

enum class Chunks { Inside, PastEnd, Damaged };

// Whether every strip or tile the offsets and byte counts give lies inside
// the file. Without byte counts (old writers; the library then estimates
// them) only the offsets are checked.
Chunks checkChunks(const HeaderBytes& bytes, const Directory& directory, int offsetsTag, int countsTag)
{
    if (!directory.has(offsetsTag))
        return Chunks::Damaged;
    const Field offsets = directory.field(offsetsTag);
    const bool withCounts = directory.has(countsTag);
    const Field counts = directory.field(countsTag);
    if (offsets.count <= 0 || (withCounts && counts.count != offsets.count))
        return Chunks::Damaged;
    if (!directory.inside(offsets) || (withCounts && !directory.inside(counts)))
        return Chunks::PastEnd;
    for (qint64 i = 0; i < offsets.count; ++i) {
        const qint64 offset = directory.value(offsets, i);
        const qint64 count = withCounts ? directory.value(counts, i) : 0;
        if (offset < 0 || count < 0)
            return Chunks::Damaged;
        if (offset > bytes.size() || count > bytes.size() - offset)
            return Chunks::PastEnd;
    }
    return Chunks::Inside;
}

} // namespace

bool TiffHeader::recognises(const HeaderBytes& bytes)
{
    const QByteArray order = bytes.bytes(0, 2);
    if (order != "II" && order != "MM")
        return false;
    const qint64 version = bytes.number(2, 2, order == "MM");
    return version == classicVersion || version == bigTiffVersion;
}

ImageHeader TiffHeader::read(const HeaderBytes& bytes)
{
    using Verdict = ImageHeader::Verdict;
    const bool bigEndian = bytes.matches(0, "MM");
    const bool bigTiff = bytes.number(2, 2, bigEndian) == bigTiffVersion;
    qint64 directoryOffset = -1;
    qint64 headerBytes = 8;
    if (bigTiff) {
        // The size of offsets, always 8, and a zero.
        if (bytes.number(4, 2, bigEndian) != 8 || bytes.number(6, 2, bigEndian) != 0)
            return ImageHeader::refused(Verdict::Damaged, tiffName);
        directoryOffset = bytes.number(8, 8, bigEndian);
        headerBytes = 16;
    } else {
        directoryOffset = bytes.number(4, 4, bigEndian);
    }
    Directory directory(bytes, bigEndian);
    if (directoryOffset < headerBytes || !directory.read(directoryOffset, bigTiff))
        return ImageHeader::refused(Verdict::Damaged, tiffName);

    const qint64 width = directory.first(imageWidth, -1);
    const qint64 height = directory.first(imageLength, -1);
    const qint64 sampleBits = directory.first(bitsPerSample, 1);
    const qint64 samples = directory.first(samplesPerPixel, 1);
    const qint64 compression = directory.first(compressionTag, none);
    const qint64 largest = std::numeric_limits<int>::max();
    if (width <= 0 || height <= 0 || width > largest || height > largest || sampleBits <= 0
        || sampleBits > mostBitsPerSample || samples <= 0 || samples > mostSamplesPerPixel)
        return ImageHeader::refused(Verdict::Damaged, tiffName);

    qint64 ratio = 0;
    switch (compression) {
    case none: ratio = 1; break;
    case lzw: ratio = CodecBounds::tiffLzwRatio; break;
    case adobeDeflate:
    case deflate: ratio = CodecBounds::deflateRatio; break;
    case packBits: ratio = CodecBounds::packBitsRatio; break;
    case oldJpeg:
    case jpeg:
    case faxRle:
    case faxGroup3:
    case faxGroup4: break;
    default: return ImageHeader::refused(Verdict::CompressionRefused, tiffName, compressionName(compression));
    }

    const QSize size {int(width), int(height)};
    const bool tiled = directory.has(tileOffsets);
    switch (checkChunks(bytes, directory, tiled ? tileOffsets : stripOffsets,
                        tiled ? tileByteCounts : stripByteCounts)) {
    case Chunks::Damaged: return ImageHeader::refused(Verdict::Damaged, tiffName);
    case Chunks::PastEnd: return ImageHeader::dataPastEnd(tiffName, size);
    case Chunks::Inside: break;
    }

    // JPEG's Huffman codes take at least a bit per 8 x 8 block of the first
    // component. Fax codes have no floor worth the name (a white page is a
    // few bits a row): only the pixel limit bounds them.
    if (compression == jpeg || compression == oldJpeg) {
        const qint64 side = CodecBounds::jpegBlockSide;
        const qint64 blocks = CodecBounds::product((width + side - 1) / side, (height + side - 1) / side);
        return ImageHeader::readable("tiff", tiffName, size, blocks * CodecBounds::jpegLeastBitsPerBlock / 8);
    }
    if (compression == faxRle || compression == faxGroup3 || compression == faxGroup4)
        return ImageHeader::readable("tiff", tiffName, size, headerBytes);

    // Subsampled colour planes of YCbCr pictures may be as small as a
    // sixteenth of the luma plane: only the luma plane is counted for them.
    const qint64 countedSamples = directory.first(photometricInterpretation, 0) == yCbCr ? 1 : samples;
    const qint64 raw = directory.first(planarConfiguration, 1) == separatePlanes
        ? CodecBounds::product(countedSamples,
                               CodecBounds::product(height, CodecBounds::rowBytes(width, sampleBits)))
        : CodecBounds::product(height, CodecBounds::rowBytes(width, sampleBits * countedSamples));
    return ImageHeader::readable("tiff", tiffName, size, raw / ratio);
}
