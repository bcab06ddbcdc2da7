/*
 * Names an image format from a file's content, going from firm evidence to weak. Fixed signatures
 * are compared first, then the icon header, the SVG text and the TGA header, and the first match
 * decides. Only when all of these fail is Qt's own detection asked, through the device instead of
 * the header bytes.
 */
#include "engine/files/UnlistedFormat.h"

#include <QImageReader>

namespace {

struct Signature {
    qint64 offset;
    QByteArray bytes;
    const char* name;
};

// Entries containing zero bytes need the explicit length, since a plain literal would end at the
// first zero.
const Signature signatures[] = {
    {0, QByteArray("\x8AMNG\r\n\x1A\n", 8), "MNG"},
    {0, QByteArray("\x8BJNG\r\n\x1A\n", 8), "JNG"},
    {0, "icns", "ICNS"},
    {0, "8BPS", "PSD"},
    {0, "/* XPM */", "XPM"},
    {0, "! XPM2", "XPM"},
    {0, "#define", "XBM"},
    {0, QByteArray("\0\0\0\x0CjP  \r\n\x87\n", 12), "JPEG 2000"},
    {0, QByteArray("\xFF\x4F\xFF\x51", 4), "JPEG 2000"},
    {0, QByteArray("\xFF\x0A", 2), "JPEG XL"},
    {0, QByteArray("\0\0\0\x0CJXL \r\n\x87\n", 12), "JPEG XL"},
    {0, QByteArray("v/1\x01", 4), "OpenEXR"},
    {0, "DDS ", "DDS"},
    {0, "qoif", "QOI"},
    {0, "P7\n", "PAM"},
};

// The reserved word, the type (1 icon, 2 cursor) and at least one image.
QString iconName(const HeaderBytes& bytes)
{
    // Bytes 00 00 01 00 02 00 give reserved 0, type 1 and two images: ICO.
    if (bytes.little16(0) != 0 || bytes.little16(4) <= 0)
        return {};
    switch (bytes.little16(2)) {
    case 1: return QStringLiteral("ICO");
    case 2: return QStringLiteral("CUR");
    default: return {};
    }
}

// A TGA header that makes sense: a colour map type of 0 or 1, a known image
// type, a size and a known pixel depth; or the footer of a TGA 2.0 file.
bool looksLikeTga(const HeaderBytes& bytes)
{
    // The 18 bytes include the closing zero; the size check keeps the offset from going negative.
    const QByteArray footer("TRUEVISION-XFILE.\0", 18);
    if (bytes.size() >= footer.size() && bytes.matches(bytes.size() - footer.size(), footer))
        return true;
    const int colourMapType = bytes.byte(1);
    const int imageType = bytes.byte(2);
    const int depth = bytes.byte(16);
    const bool knownType = imageType == 1 || imageType == 2 || imageType == 3 || imageType == 9 || imageType == 10
        || imageType == 11;
    const bool knownDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return (colourMapType == 0 || colourMapType == 1) && knownType && knownDepth && bytes.little16(12) > 0
        && bytes.little16(14) > 0;
}

bool looksLikeSvg(const HeaderBytes& bytes)
{
    const QByteArray start = bytes.bytes(0, int(qMin<qint64>(bytes.size(), 1024))).trimmed();
    // An XML declaration or doctype alone is not enough: the svg element must also open within the
    // first 1024 bytes.
    return (start.startsWith("<?xml") || start.startsWith("<svg") || start.startsWith("<!DOCTYPE svg"))
        && start.contains("<svg");
}

} // namespace

QString UnlistedFormat::name(const HeaderBytes& bytes, QIODevice* device)
{
    for (const Signature& signature : signatures)
        if (bytes.matches(signature.offset, signature.bytes))
            return QString::fromLatin1(signature.name);
    // Must precede the TGA test: an icon's second and third bytes, 0 and 1, also pass as a TGA
    // colour map type and image type.
    const QString icon = iconName(bytes);
    if (!icon.isEmpty())
        return icon;
    if (looksLikeSvg(bytes))
        return QStringLiteral("SVG");
    if (looksLikeTga(bytes))
        return QStringLiteral("TGA");
    // The caller gets the device back at the position it had; an unknown format gives an empty
    // name.
    const qint64 start = device->pos();
    const QByteArray format = QImageReader::imageFormat(device);
    device->seek(start);
    return QString::fromLatin1(format).toUpper();
}
