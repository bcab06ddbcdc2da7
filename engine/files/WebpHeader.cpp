#include "engine/files/WebpHeader.h"

#include "engine/files/CodecBounds.h"

namespace {

const QString webpName = QStringLiteral("WebP");

constexpr qint64 riffHeaderBytes = 12;
constexpr qint64 chunkHeaderBytes = 8;
// Frame tag (3 bytes), start code (3 bytes), width and height (2 bytes each).
constexpr qint64 vp8HeaderBytes = 10;
// Signature byte and the 32 bits of sizes, alpha flag and version.
constexpr qint64 vp8lHeaderBytes = 5;
constexpr int vp8lSignature = 0x2F;
// Flags, reserved bytes, canvas width and height less one (24 bits each).
constexpr qint64 vp8xHeaderBytes = 10;
// Position, size less one, duration (24 bits each) and flags.
constexpr qint64 frameHeaderBytes = 16;

// What the first bitstream says: its size and the fewest bytes from the start
// of the file that hold the given picture size at its codec's best ratio.
struct Bitstream {
    enum class State { Found, Missing, PastEnd, Damaged } state = State::Missing;
    QSize size;
    bool lossless = false;
    qint64 start = 0;

    qint64 leastBytes(const QSize& picture) const
    {
        if (lossless) {
            const qint64 pixels = qint64(picture.width()) * picture.height();
            const qint64 symbols = (pixels + CodecBounds::vp8lPixelsPerSymbol - 1) / CodecBounds::vp8lPixelsPerSymbol;
            return start + vp8lHeaderBytes + symbols * CodecBounds::vp8lLeastBitsPerSymbol / 8;
        }
        const qint64 side = CodecBounds::vp8MacroblockSide;
        const qint64 macroblocks = ((picture.width() + side - 1) / side) * ((picture.height() + side - 1) / side);
        return start + vp8HeaderBytes + macroblocks * CodecBounds::vp8LeastBitsPerMacroblock / 8;
    }
};

qint64 little24(const HeaderBytes& bytes, qint64 offset)
{
    return bytes.number(offset, 3, false);
}

// The bitstream whose chunk payload starts at offset and holds length bytes.
Bitstream parseBitstream(const HeaderBytes& bytes, const QByteArray& type, qint64 offset, qint64 length)
{
    Bitstream stream;
    stream.start = offset;
    if (length > bytes.size() - offset)
        stream.state = Bitstream::State::PastEnd;
    if (type == "VP8 ") {
        const qint64 tag = little24(bytes, offset);
        const qint64 width = bytes.little16(offset + 6);
        const qint64 height = bytes.little16(offset + 8);
        if (tag < 0 || height < 0) {
            stream.state = Bitstream::State::PastEnd;
            return stream;
        }
        const bool keyFrame = (tag & 1) == 0;
        const qint64 firstPartition = tag >> 5;
        // The upper two bits of each size are a scaling hint.
        stream.size = QSize(int(width & 0x3FFF), int(height & 0x3FFF));
        if (!keyFrame || !bytes.matches(offset + 3, QByteArray("\x9D\x01\x2A", 3)) || stream.size.isEmpty()
            || length < vp8HeaderBytes) {
            stream.state = Bitstream::State::Damaged;
            return stream;
        }
        if (firstPartition > length - vp8HeaderBytes)
            stream.state = Bitstream::State::PastEnd;
    } else {
        const qint64 bits = bytes.little32(offset + 1);
        if (bits < 0) {
            stream.state = Bitstream::State::PastEnd;
            return stream;
        }
        stream.lossless = true;
        stream.size = QSize(int(bits & 0x3FFF) + 1, int((bits >> 14) & 0x3FFF) + 1);
        if (bytes.byte(offset) != vp8lSignature || (bits >> 29) != 0 || length < vp8lHeaderBytes) {
            stream.state = Bitstream::State::Damaged;
            return stream;
        }
    }
    if (stream.state == Bitstream::State::Missing)
        stream.state = Bitstream::State::Found;
    return stream;
}

// The first bitstream among the chunks from offset to end, looking into the
// first animation frame.
Bitstream findBitstream(const HeaderBytes& bytes, qint64 offset, qint64 end)
{
    while (offset < end) {
        const QByteArray type = bytes.bytes(offset, 4);
        const qint64 length = bytes.little32(offset + 4);
        if (length < 0) {
            Bitstream pastEnd;
            pastEnd.state = Bitstream::State::PastEnd;
            return pastEnd;
        }
        const qint64 payload = offset + chunkHeaderBytes;
        if (type == "VP8 " || type == "VP8L")
            return parseBitstream(bytes, type, payload, length);
        if (type == "ANMF")
            return findBitstream(bytes, payload + frameHeaderBytes, qMin(end, payload + length));
        // Chunks are padded to an even length.
        offset = payload + length + (length & 1);
    }
    Bitstream missing;
    missing.state = offset > bytes.size() ? Bitstream::State::PastEnd : Bitstream::State::Missing;
    return missing;
}

} // namespace

bool WebpHeader::recognises(const HeaderBytes& bytes)
{
    return bytes.matches(0, "RIFF") && bytes.matches(8, "WEBP");
}

ImageHeader WebpHeader::read(const HeaderBytes& bytes)
{
    using Verdict = ImageHeader::Verdict;
    const QByteArray first = bytes.bytes(riffHeaderBytes, 4);
    QSize canvas;
    Bitstream stream;
    if (first == "VP8X") {
        const qint64 payload = riffHeaderBytes + chunkHeaderBytes;
        const qint64 length = bytes.little32(riffHeaderBytes + 4);
        const qint64 width = little24(bytes, payload + 4);
        const qint64 height = little24(bytes, payload + 7);
        if (length < vp8xHeaderBytes || width < 0 || height < 0)
            return ImageHeader::refused(Verdict::Damaged, webpName);
        canvas = QSize(int(width + 1), int(height + 1));
        stream = findBitstream(bytes, payload + length + (length & 1), bytes.size() + 1);
    } else if (first == "VP8 " || first == "VP8L") {
        stream = findBitstream(bytes, riffHeaderBytes, bytes.size() + 1);
        canvas = stream.size;
    } else {
        return ImageHeader::refused(Verdict::Damaged, webpName);
    }

    // The one of canvas and bitstream with more pixels is what the file claims.
    const QSize claimed = qint64(stream.size.width()) * stream.size.height() > qint64(canvas.width()) * canvas.height()
        ? stream.size
        : canvas;
    switch (stream.state) {
    case Bitstream::State::Missing:
    case Bitstream::State::PastEnd: return ImageHeader::dataPastEnd(webpName, claimed);
    case Bitstream::State::Damaged: return ImageHeader::refused(Verdict::Damaged, webpName);
    case Bitstream::State::Found: break;
    }
    return ImageHeader::readable("webp", webpName, claimed, stream.leastBytes(claimed));
}
