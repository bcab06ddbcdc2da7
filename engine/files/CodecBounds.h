#pragma once

#include <QtGlobal>

#include <limits>

// The best ratios the codecs of the readable formats can reach: a file
// claiming more pixels than its bytes can hold at these ratios is refused
// before a decoder allocates the picture.
namespace CodecBounds {

// Deflate (PNG, TIFF): a 258-byte repeat at distance 1 takes one bit for the
// length code and one for the distance code at best, 1032 bytes per byte.
constexpr qint64 deflateRatio = 1032;

// TIFF's LZW: codes are 9 to 12 bits and a code stands for at most 4096
// bytes, so at most 4096 bytes for every 9 bits.
constexpr qint64 tiffLzwRatio = 4096 * 8 / 9;

// PackBits (TIFF) repeats one byte at most 128 times for two bytes.
constexpr qint64 packBitsRatio = 64;

// GIF's LZW: a code stands for at most 4096 pixels (the table's size) and
// takes at least one bit more than the minimum code size the picture gives.
constexpr qint64 gifLzwPixelsPerCode = 4096;
constexpr int gifLeastCodeBits = 2;

// Huffman-coded JPEG: every 8 x 8 block of the full-resolution component
// needs at least a one-bit DC code, also in a progressive file, whose first
// scan holds the DC codes.
constexpr qint64 jpegBlockSide = 8;
constexpr qint64 jpegLeastBitsPerBlock = 1;

// Lossy WebP (VP8, always a key frame): the first partition codes every 16 x
// 16 macroblock's luma and chroma prediction modes with fixed probabilities,
// at least 0.8 bits each; one bit per macroblock is a safe floor. The decoder
// stops with an error when that partition ends early.
constexpr int vp8MacroblockSide = 16;
constexpr qint64 vp8LeastBitsPerMacroblock = 1;

// Lossless WebP (VP8L) has no floor of its own: a prefix code of a single
// symbol takes no bits, so one colour, or what transforms alone predict, is
// coded in a few bytes whatever the size. A picture with any real content
// pays at least one bit per symbol, and a symbol covers at most 4096 pixels
// (the longest backward reference, whose length alone adds 10 extra bits):
// 4096 pixels per 11 bits is the bound, which refuses the degenerate files.
constexpr qint64 vp8lPixelsPerSymbol = 4096;
constexpr qint64 vp8lLeastBitsPerSymbol = 11;

// a * b for sizes that hostile headers may make huge: the largest qint64
// instead of an overflow (both are at least 0).
inline qint64 product(qint64 a, qint64 b)
{
    const qint64 largest = std::numeric_limits<qint64>::max();
    return a != 0 && b > largest / a ? largest : a * b;
}

// a + b, the largest qint64 instead of an overflow (both are at least 0).
inline qint64 sum(qint64 a, qint64 b)
{
    const qint64 largest = std::numeric_limits<qint64>::max();
    return b > largest - a ? largest : a + b;
}

// The bytes of a row of pixels packed without padding.
inline qint64 rowBytes(qint64 width, qint64 bitsPerPixel)
{
    const qint64 bits = product(width, bitsPerPixel);
    return bits / 8 + (bits % 8 != 0 ? 1 : 0);
}

} // namespace CodecBounds
