#include "engine/files/GifHeader.h"

#include "engine/files/CodecBounds.h"

namespace {

const QString gifName = QStringLiteral("GIF");

constexpr qint64 screenDescriptorEnd = 13;
constexpr qint64 imageDescriptorBytes = 10;
constexpr int extensionIntroducer = 0x21;
constexpr int imageSeparator = 0x2C;
constexpr int trailer = 0x3B;
constexpr int colourTableFlag = 0x80;
// The decoder's codes are at most 12 bits, so the minimum code size is at most 11.
constexpr int largestMinimumCodeSize = 11;

// The bytes of the colour table that the flags of a descriptor announce.
qint64 colourTableBytes(int flags)
{
    return (flags & colourTableFlag) ? 3 * (qint64(2) << (flags & 7)) : 0;
}

// The offset past the data sub-blocks starting at offset (past their
// terminator); -1 when the file ends first.
qint64 skipSubBlocks(const HeaderBytes& bytes, qint64 offset)
{
    for (;;) {
        const int length = bytes.byte(offset);
        if (length < 0)
            return -1;
        offset += 1 + length;
        if (length == 0)
            return offset;
    }
}

} // namespace

bool GifHeader::recognises(const HeaderBytes& bytes)
{
    return bytes.matches(0, "GIF87a") || bytes.matches(0, "GIF89a");
}

ImageHeader GifHeader::read(const HeaderBytes& bytes)
{
    using Verdict = ImageHeader::Verdict;
    const QSize screen(int(bytes.little16(6)), int(bytes.little16(8)));
    const int screenFlags = bytes.byte(10);
    if (screenFlags < 0)
        return ImageHeader::refused(Verdict::Damaged, gifName);
    qint64 offset = screenDescriptorEnd + colourTableBytes(screenFlags);
    for (;;) {
        const int block = bytes.byte(offset);
        if (block < 0)
            return ImageHeader::dataPastEnd(gifName, screen);
        if (block == extensionIntroducer) {
            offset = skipSubBlocks(bytes, offset + 2);
            if (offset < 0)
                return ImageHeader::dataPastEnd(gifName, screen);
            continue;
        }
        if (block != imageSeparator)
            return ImageHeader::refused(Verdict::Damaged, gifName);
        break;
    }

    const QSize frame(int(bytes.little16(offset + 5)), int(bytes.little16(offset + 7)));
    const int frameFlags = bytes.byte(offset + 9);
    if (frameFlags < 0)
        return ImageHeader::dataPastEnd(gifName, screen);
    offset += imageDescriptorBytes + colourTableBytes(frameFlags);
    const int minimumCodeSize = bytes.byte(offset);
    if (minimumCodeSize < 0)
        return ImageHeader::dataPastEnd(gifName, screen);
    // Without a logical screen the decoder makes the picture the frame's size.
    const QSize picture = screen.isEmpty() ? frame : screen;
    // The one of the two with more pixels is what the file claims, and it is
    // held to the codec's best ratio: a small first frame on a large screen
    // (left in the background colour) is legal but no real file's case.
    const QSize claimed = qint64(frame.width()) * frame.height() > qint64(picture.width()) * picture.height()
        ? frame
        : picture;
    if (frame.isEmpty() || minimumCodeSize > largestMinimumCodeSize)
        return ImageHeader::refused(Verdict::Damaged, gifName);
    const qint64 dataStart = offset + 1;
    if (skipSubBlocks(bytes, dataStart) < 0)
        return ImageHeader::dataPastEnd(gifName, claimed);

    const qint64 codeBits = qMax(CodecBounds::gifLeastCodeBits, minimumCodeSize + 1);
    const qint64 pixels = qint64(claimed.width()) * claimed.height();
    const qint64 codes = (pixels + CodecBounds::gifLzwPixelsPerCode - 1) / CodecBounds::gifLzwPixelsPerCode;
    return ImageHeader::readable("gif", gifName, claimed, dataStart + codes * codeBits / 8);
}
