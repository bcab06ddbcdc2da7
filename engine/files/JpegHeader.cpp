#include "engine/files/JpegHeader.h"

#include "engine/files/CodecBounds.h"

#include <QCoreApplication>

namespace {

const QString jpegName = QStringLiteral("JPEG");

enum Marker {
    startOfImage = 0xD8,
    endOfImage = 0xD9,
    startOfScan = 0xDA,
    firstRestart = 0xD0,
    lastRestart = 0xD7,
    temporary = 0x01,
    defineHuffmanTables = 0xC4,
    jpegExtension = 0xC8,
    defineArithmeticConditioning = 0xCC,
};

bool isStandalone(int marker)
{
    return marker == temporary || (marker >= firstRestart && marker <= lastRestart);
}

// Start-of-frame markers: 0xC0 to 0xCF but for the three table markers among them.
bool isStartOfFrame(int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != defineHuffmanTables && marker != jpegExtension
        && marker != defineArithmeticConditioning;
}

// The coding a frame marker announces, empty for the Huffman-coded
// baseline, extended and progressive frames the decoder takes.
QString unsupportedCoding(int marker)
{
    switch (marker) {
    case 0xC0:
    case 0xC1:
    case 0xC2: return {};
    case 0xC9:
    case 0xCA: return QCoreApplication::translate("ImageHeader", "算术编码");
    case 0xC3:
    case 0xCB: return QCoreApplication::translate("ImageHeader", "无损编码");
    default: return QCoreApplication::translate("ImageHeader", "分层编码");
    }
}

// The offset just past the marker starting at offset (0xFF, fill bytes, the
// code); *marker gets the code, -1 when the file ends or no marker is there.
qint64 skipMarker(const HeaderBytes& bytes, qint64 offset, int* marker)
{
    *marker = -1;
    if (bytes.byte(offset) != 0xFF)
        return offset;
    int code = 0xFF;
    while (code == 0xFF)
        code = bytes.byte(++offset);
    *marker = code;
    return offset + 1;
}

// Whether the entropy-coded data from offset on, and the segments between
// scans, end with an end-of-image marker before the file does; false for a
// segment that breaks off or claims a length that cannot be.
enum class ScanEnd { EndOfImage, FileEnds, Damaged };
ScanEnd findEndOfImage(const HeaderBytes& bytes, qint64 offset)
{
    for (;;) {
        const qint64 at = bytes.find(char(0xFF), offset);
        if (at < 0)
            return ScanEnd::FileEnds;
        int marker = 0;
        const qint64 next = skipMarker(bytes, at, &marker);
        if (marker < 0)
            return ScanEnd::FileEnds;
        if (marker == endOfImage)
            return ScanEnd::EndOfImage;
        // A stuffed zero byte or a restart marker inside the data.
        if (marker == 0x00 || isStandalone(marker)) {
            offset = next;
            continue;
        }
        if (marker == startOfImage)
            return ScanEnd::Damaged;
        // Tables, comments or the next scan of a progressive file.
        const qint64 length = bytes.big16(next);
        if (length < 0)
            return ScanEnd::FileEnds;
        if (length < 2)
            return ScanEnd::Damaged;
        offset = next + length;
    }
}

} // namespace

bool JpegHeader::recognises(const HeaderBytes& bytes)
{
    return bytes.matches(0, QByteArray("\xFF\xD8\xFF", 3));
}

ImageHeader JpegHeader::read(const HeaderBytes& bytes)
{
    using Verdict = ImageHeader::Verdict;
    QSize size;
    qint64 offset = 2;
    for (;;) {
        int marker = 0;
        const qint64 next = skipMarker(bytes, offset, &marker);
        if (marker < 0)
            return bytes.byte(offset) == 0xFF || bytes.byte(offset) < 0
                ? ImageHeader::dataPastEnd(jpegName, size)
                : ImageHeader::refused(Verdict::Damaged, jpegName);
        offset = next;
        if (isStandalone(marker))
            continue;
        if (marker == endOfImage || marker == startOfImage)
            return ImageHeader::refused(Verdict::Damaged, jpegName);
        const qint64 length = bytes.big16(offset);
        if (length < 0)
            return ImageHeader::dataPastEnd(jpegName, size);
        if (length < 2)
            return ImageHeader::refused(Verdict::Damaged, jpegName);
        if (isStartOfFrame(marker)) {
            if (size.isValid())
                return ImageHeader::refused(Verdict::Damaged, jpegName);
            const QString coding = unsupportedCoding(marker);
            if (!coding.isEmpty())
                return ImageHeader::refused(Verdict::CompressionRefused, jpegName, coding);
            const qint64 height = bytes.big16(offset + 3);
            const qint64 width = bytes.big16(offset + 5);
            // A height of 0 leaves it to a later marker, which the decoder does not take.
            if (length < 8 || height <= 0 || width <= 0)
                return ImageHeader::refused(Verdict::Damaged, jpegName);
            size = QSize(int(width), int(height));
        } else if (marker == startOfScan) {
            if (!size.isValid())
                return ImageHeader::refused(Verdict::Damaged, jpegName);
            // A file cut off in its scans (a photo from a damaged card) is
            // decoded as far as it goes, the rest grey; the floor below
            // still holds it to the bytes such a picture needs.
            if (findEndOfImage(bytes, offset + length) == ScanEnd::Damaged)
                return ImageHeader::refused(Verdict::Damaged, jpegName);
            const qint64 side = CodecBounds::jpegBlockSide;
            const qint64 blocks = ((size.width() + side - 1) / side) * ((size.height() + side - 1) / side);
            return ImageHeader::readable("jpeg", jpegName, size,
                                         blocks * CodecBounds::jpegLeastBitsPerBlock / 8);
        }
        offset += length;
    }
}
