#include "engine/files/PnmHeader.h"

#include "engine/files/CodecBounds.h"

#include <limits>

namespace {

// Header fields are short; comments between them may be long, but not this long.
constexpr qint64 longestHeader = 1024 * 1024;
constexpr qint64 largestSample = 65535;

bool isSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads the decimal number after whitespace and comments from *offset on,
// leaving *offset just past its digits; -1 when there is none or it passes
// the largest int.
qint64 readNumber(const HeaderBytes& bytes, qint64* offset)
{
    int c = bytes.byte(*offset);
    while (c >= 0 && *offset < longestHeader && (isSpace(c) || c == '#')) {
        if (c == '#') {
            while (c >= 0 && c != '\n' && c != '\r')
                c = bytes.byte(++*offset);
        } else {
            c = bytes.byte(++*offset);
        }
    }
    if (c < '0' || c > '9')
        return -1;
    qint64 value = 0;
    while (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int>::max())
            return -1;
        c = bytes.byte(++*offset);
    }
    return value;
}

} // namespace

bool PnmHeader::recognises(const HeaderBytes& bytes)
{
    const int kind = bytes.byte(1);
    return bytes.byte(0) == 'P' && kind >= '1' && kind <= '6' && isSpace(bytes.byte(2));
}

ImageHeader PnmHeader::read(const HeaderBytes& bytes)
{
    const char kind = char(bytes.byte(1));
    const bool bitmap = kind == '1' || kind == '4';
    const bool colour = kind == '3' || kind == '6';
    const bool binary = kind >= '4';
    const QString name = bitmap ? QStringLiteral("PBM") : colour ? QStringLiteral("PPM") : QStringLiteral("PGM");
    const QByteArray readerFormat = name.toLower().toLatin1();

    qint64 offset = 2;
    const qint64 width = readNumber(bytes, &offset);
    const qint64 height = readNumber(bytes, &offset);
    const qint64 largest = bitmap ? 1 : readNumber(bytes, &offset);
    if (width <= 0 || height <= 0 || largest <= 0 || largest > largestSample)
        return ImageHeader::refused(ImageHeader::Verdict::Damaged, name);
    // A single whitespace character ends the header.
    const qint64 dataStart = offset + 1;

    const QSize size {int(width), int(height)};
    const qint64 pixels = CodecBounds::product(width, height);
    const qint64 channels = colour ? 3 : 1;
    qint64 data = 0;
    if (kind == '4')
        data = CodecBounds::product(height, CodecBounds::rowBytes(width, 1));
    else if (binary)
        data = CodecBounds::product(pixels, channels * (largest > 255 ? 2 : 1));
    else if (bitmap)
        data = pixels; // the digits of a plain bitmap need no separators
    else
        data = CodecBounds::product(CodecBounds::product(pixels, channels), 2) - 1; // a digit and a separator each
    return ImageHeader::readable(readerFormat, name, size, CodecBounds::sum(dataStart, data));
}
