#include "engine/files/PngHeader.h"

#include "engine/files/CodecBounds.h"

#include <limits>

namespace {

const QString pngName = QStringLiteral("PNG");
// The signature and the header chunk: length, type, 13 bytes, checksum.
constexpr qint64 signatureAndHeaderBytes = 8 + 25;

// The samples per pixel of a colour type, and whether the bit depth fits it; 0 for a bad pair.
int channelsOf(int colourType, int depth)
{
    const bool anyDepth = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    const bool wholeBytes = depth == 8 || depth == 16;
    switch (colourType) {
    case 0: return anyDepth ? 1 : 0;
    case 2: return wholeBytes ? 3 : 0;
    case 3: return anyDepth && depth <= 8 ? 1 : 0;
    case 4: return wholeBytes ? 2 : 0;
    case 6: return wholeBytes ? 4 : 0;
    default: return 0;
    }
}

} // namespace

bool PngHeader::recognises(const HeaderBytes& bytes)
{
    return bytes.matches(0, QByteArray("\x89PNG\r\n\x1a\n", 8));
}

ImageHeader PngHeader::read(const HeaderBytes& bytes)
{
    if (bytes.big32(8) != 13 || !bytes.matches(12, "IHDR"))
        return ImageHeader::refused(ImageHeader::Verdict::Damaged, pngName);
    const qint64 width = bytes.big32(16);
    const qint64 height = bytes.big32(20);
    const int depth = bytes.byte(24);
    const int channels = channelsOf(bytes.byte(25), depth);
    const qint64 largest = std::numeric_limits<int>::max();
    if (width <= 0 || height <= 0 || width > largest || height > largest || channels == 0)
        return ImageHeader::refused(ImageHeader::Verdict::Damaged, pngName);
    // Each row starts with its filter byte; interlacing only adds more.
    const qint64 raw = CodecBounds::product(height, 1 + CodecBounds::rowBytes(width, depth * channels));
    return ImageHeader::readable("png", pngName, QSize(int(width), int(height)),
                                 signatureAndHeaderBytes + raw / CodecBounds::deflateRatio);
}
