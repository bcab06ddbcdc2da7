#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QtEndian>

// Small files whose headers claim far more pixels than they hold, made the
// way a hostile file is: a real picture with its size fields rewritten, or a
// bare header followed by a few bytes.
namespace ImageBombs {

inline QByteArray encoded(const char* format)
{
    QImage image(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, qRgb(x * 16, y * 16, (x * y) % 256));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline void putBig16(QByteArray* bytes, int at, quint16 value)
{
    qToBigEndian(value, bytes->data() + at);
}

inline void putBig32(QByteArray* bytes, int at, quint32 value)
{
    qToBigEndian(value, bytes->data() + at);
}

// A real JPEG whose frame header claims the size; frameMarker replaces the
// marker of that header (0xC9 announces arithmetic coding).
inline QByteArray jpeg(const QSize& size, uchar frameMarker = 0xC0)
{
    QByteArray bytes = encoded("JPG");
    for (int at = 2; at + 9 < bytes.size();) {
        const uchar marker = uchar(bytes.at(at + 1));
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            bytes[at + 1] = char(frameMarker);
            putBig16(&bytes, at + 5, quint16(size.height()));
            putBig16(&bytes, at + 7, quint16(size.width()));
            break;
        }
        at += 2 + qFromBigEndian<quint16>(bytes.constData() + at + 2);
    }
    return bytes;
}

inline quint32 crc32(const char* data, int length)
{
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < length; ++i) {
        crc ^= uchar(data[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A real PNG whose header chunk claims the size, its checksum mended.
inline QByteArray png(const QSize& size)
{
    QByteArray bytes = encoded("PNG");
    putBig32(&bytes, 16, quint32(size.width()));
    putBig32(&bytes, 20, quint32(size.height()));
    putBig32(&bytes, 29, crc32(bytes.constData() + 12, 17));
    return bytes;
}

// An 8-bit grey TIFF header (one strip) followed by eight bytes of data; the
// strip claims stripBytes of them.
inline QByteArray tiff(const QSize& size, quint16 compression = 1, quint32 stripBytes = 8)
{
    struct Entry {
        quint16 tag;
        quint16 type;
        quint32 value;
    };
    const Entry entries[] = {
        {256, 4, quint32(size.width())}, {257, 4, quint32(size.height())}, {258, 3, 8},
        {259, 3, compression},           {262, 3, 1},                      {273, 4, 8 + 2 + 9 * 12 + 4},
        {277, 3, 1},                     {278, 4, quint32(size.height())}, {279, 4, stripBytes},
    };
    QByteArray bytes("II*\0", 4);
    auto put16 = [&bytes](quint16 value) { bytes.append(reinterpret_cast<const char*>(&value), 2); };
    auto put32 = [&bytes](quint32 value) { bytes.append(reinterpret_cast<const char*>(&value), 4); };
    put32(qToLittleEndian(quint32(8)));
    put16(qToLittleEndian(quint16(9)));
    for (const Entry& entry : entries) {
        put16(qToLittleEndian(entry.tag));
        put16(qToLittleEndian(entry.type));
        put32(qToLittleEndian(quint32(1)));
        if (entry.type == 3) {
            put16(qToLittleEndian(quint16(entry.value)));
            put16(0);
        } else {
            put32(qToLittleEndian(entry.value));
        }
    }
    put32(0);
    return bytes + QByteArray(8, '\x40');
}

struct BmpLayout {
    bool topDown = false;
    quint32 pixelOffset = 54;
    quint32 compression = 0;
};

// A 24-bit BMP header followed by sixteen bytes of data: uncompressed and
// bottom-up unless the layout says otherwise.
inline QByteArray bmp(const QSize& size, const BmpLayout& layout = {})
{
    QByteArray bytes("BM");
    auto put = [&bytes](quint32 value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.append(char((value >> (8 * i)) & 0xFF));
    };
    put(54 + 16, 4); // file size
    put(0, 4);
    put(layout.pixelOffset, 4);
    put(40, 4); // information header size
    put(quint32(size.width()), 4);
    put(layout.topDown ? quint32(-size.height()) : quint32(size.height()), 4);
    put(1, 2); // planes
    put(24, 2); // bits per pixel
    put(layout.compression, 4);
    put(16, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    return bytes + QByteArray(16, '\0');
}

// A binary PPM header followed by ten bytes.
inline QByteArray ppm(const QSize& size)
{
    return QByteArray("P6\n") + QByteArray::number(size.width()) + ' ' + QByteArray::number(size.height())
        + "\n255\n" + QByteArray(10, '\0');
}

inline void appendLittle(QByteArray* bytes, quint64 value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes->append(char((value >> (8 * i)) & 0xFF));
}

// A GIF without colour tables whose logical screen and first frame claim the
// sizes, its data a single pixel: clear, 0, end (3-bit codes).
inline QByteArray gif(const QSize& screen, const QSize& frame)
{
    QByteArray bytes("GIF89a");
    appendLittle(&bytes, quint32(screen.width()), 2);
    appendLittle(&bytes, quint32(screen.height()), 2);
    bytes.append(QByteArray("\0\0\0", 3)); // no global colour table
    bytes.append(char(0x2C));
    appendLittle(&bytes, 0, 4); // frame position
    appendLittle(&bytes, quint32(frame.width()), 2);
    appendLittle(&bytes, quint32(frame.height()), 2);
    bytes.append(char(0)); // no local colour table
    bytes.append(char(2)); // minimum code size
    // Codes 4, 0, 5 packed from the low bits: 100 000 101.
    bytes.append(QByteArray("\x02\x44\x01\x00", 4));
    return bytes + ';';
}

// A RIFF file of the WebP kind holding the chunks.
inline QByteArray riff(const QByteArray& chunks)
{
    QByteArray bytes("RIFF");
    appendLittle(&bytes, quint32(4 + chunks.size()), 4);
    return bytes + "WEBP" + chunks;
}

inline QByteArray chunk(const char* type, const QByteArray& payload)
{
    QByteArray bytes(type, 4);
    appendLittle(&bytes, quint32(payload.size()), 4);
    bytes += payload;
    if (payload.size() % 2)
        bytes += '\0';
    return bytes;
}

// A lossy WebP key frame header claiming the size, with eight bytes of first partition.
inline QByteArray webpLossy(const QSize& size)
{
    QByteArray frame;
    const quint32 firstPartition = 8;
    appendLittle(&frame, (firstPartition << 5) | (1u << 4), 3); // key frame, shown
    frame.append(QByteArray("\x9D\x01\x2A", 3));
    appendLittle(&frame, quint32(size.width()), 2);
    appendLittle(&frame, quint32(size.height()), 2);
    frame.append(QByteArray(int(firstPartition), '\0'));
    return riff(chunk("VP8 ", frame));
}

// A lossless WebP header claiming the size, followed by a few bytes.
inline QByteArray webpLossless(const QSize& size)
{
    QByteArray stream(1, char(0x2F));
    appendLittle(&stream, quint32(size.width() - 1) | (quint32(size.height() - 1) << 14), 4);
    stream.append(QByteArray(6, '\0'));
    return riff(chunk("VP8L", stream));
}

// An animated WebP whose canvas claims the size, its one frame a real 16 x 16
// picture.
inline QByteArray webpAnimation(const QSize& canvas)
{
    const QByteArray still = encoded("WEBP");
    const QByteArray bitstream = still.mid(12); // the image chunk after the RIFF header
    QByteArray header;
    header.append(char(0x02)); // animation
    header.append(QByteArray(3, '\0'));
    appendLittle(&header, quint32(canvas.width() - 1), 3);
    appendLittle(&header, quint32(canvas.height() - 1), 3);
    QByteArray animation;
    appendLittle(&animation, 0, 4); // background colour
    appendLittle(&animation, 0, 2); // loop forever
    QByteArray frame;
    appendLittle(&frame, 0, 6); // position
    appendLittle(&frame, 15, 3);
    appendLittle(&frame, 15, 3);
    appendLittle(&frame, 100, 3); // duration
    frame.append(char(0));
    frame += bitstream;
    return riff(chunk("VP8X", header) + chunk("ANIM", animation) + chunk("ANMF", frame));
}

} // namespace ImageBombs
