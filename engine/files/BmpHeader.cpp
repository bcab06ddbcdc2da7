/*
 * Checks a BMP's headers and works out how far its pixel data must reach before anything is
 * decoded. read takes the fields from fixed offsets, refuses impossible values, then refused
 * compressions, and finally computes the end of the pixels with saturating arithmetic, so huge
 * claimed sizes cannot wrap to small ones.
 */
#include "engine/files/BmpHeader.h"

#include "engine/files/CodecBounds.h"

#include <QCoreApplication>

#include <limits>

namespace {

const QString bmpName = QStringLiteral("BMP");
constexpr qint64 fileHeaderBytes = 14;
// The OS/2 1.x information header, with 16-bit sizes.
constexpr qint64 coreHeaderBytes = 12;
// The Windows information header and its longer successors.
constexpr qint64 infoHeaderBytes = 40;
// Rows are padded to whole 32-bit words.
constexpr qint64 rowAlignment = 4;

enum Compression {
    uncompressed = 0,
    runLength8 = 1,
    runLength4 = 2,
    bitFields = 3,
    embeddedJpeg = 4,
    embeddedPng = 5,
    alphaBitFields = 6,
};

QString compressionName(qint64 compression)
{
    switch (compression) {
    case runLength8: return QStringLiteral("RLE8");
    case runLength4: return QStringLiteral("RLE4");
    case embeddedJpeg: return QStringLiteral("JPEG");
    case embeddedPng: return QStringLiteral("PNG");
    default: return QCoreApplication::translate("ImageHeader", "编号 %1 的方法").arg(compression);
    }
}

// Reinterprets an unsigned 32-bit field as two's complement: 0xFFFFFFFE becomes -2. A value that
// is already negative passes unchanged.
qint64 signed32(qint64 value)
{
    return value >= 0x80000000LL ? value - 0x100000000LL : value;
}

} // namespace

bool BmpHeader::recognises(const HeaderBytes& bytes)
{
    return bytes.matches(0, "BM");
}

ImageHeader BmpHeader::read(const HeaderBytes& bytes)
{
    using Verdict = ImageHeader::Verdict;
    const qint64 dataOffset = bytes.little32(10);
    const qint64 infoSize = bytes.little32(14);
    // These stay at -1 when the header size is neither 12 nor at least 40, which the range check
    // below then reports as damaged.
    qint64 width = -1;
    qint64 height = -1;
    qint64 bitsPerPixel = -1;
    qint64 compression = uncompressed;
    // This short header has no compression field, so the default of uncompressed stands.
    if (infoSize == coreHeaderBytes) {
        width = bytes.little16(18);
        height = bytes.little16(20);
        bitsPerPixel = bytes.little16(24);
    } else if (infoSize >= infoHeaderBytes) {
        width = signed32(bytes.little32(18));
        // A negative height stores the rows top-down.
        height = qAbs(signed32(bytes.little32(22)));
        bitsPerPixel = bytes.little16(28);
        compression = bytes.little32(30);
    }
    const bool knownDepth = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16
        || bitsPerPixel == 24 || bitsPerPixel == 32;
    // Both sides must fit the int of QSize. A height field of 0x80000000 becomes 2147483648 in 64
    // bits, one too many, and is refused.
    const qint64 largest = std::numeric_limits<int>::max();
    if (dataOffset < 0 || width <= 0 || height <= 0 || width > largest || height > largest || !knownDepth
        || compression < 0)
        return ImageHeader::refused(Verdict::Damaged, bmpName);
    // The bit field kinds pass because their masks only say how a pixel's bits are divided; the
    // rows keep their plain size.
    if (compression != uncompressed && compression != bitFields && compression != alphaBitFields)
        return ImageHeader::refused(Verdict::CompressionRefused, bmpName, compressionName(compression));

    const QSize size {int(width), int(height)};
    // The pixels start at the offset the file header gives, never inside the headers.
    const qint64 pixelStart = qMax(dataOffset, fileHeaderBytes + infoSize);
    if (pixelStart >= bytes.size())
        return ImageHeader::dataPastEnd(bmpName, size);
    // Five pixels of 24 bits take 15 bytes, padded to a stride of 16. With three rows that is 2 *
    // 16 + 15 = 47 bytes, so pixels starting at 54 end at 101.
    const qint64 row = CodecBounds::rowBytes(width, bitsPerPixel);
    const qint64 stride = (row + rowAlignment - 1) / rowAlignment * rowAlignment;
    // The last row need not be padded.
    const qint64 pixels = CodecBounds::sum(CodecBounds::product(stride, height - 1), row);
    return ImageHeader::readable("bmp", bmpName, size, CodecBounds::sum(pixelStart, pixels));
}
