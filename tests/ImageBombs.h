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

// A real JPEG whose frame header claims the size.
inline QByteArray jpeg(const QSize& size)
{
    QByteArray bytes = encoded("JPG");
    for (int at = 2; at + 9 < bytes.size();) {
        const uchar marker = uchar(bytes.at(at + 1));
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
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

// An 8-bit grey TIFF header (one strip) followed by eight bytes of data.
inline QByteArray tiff(const QSize& size, quint16 compression = 1)
{
    struct Entry {
        quint16 tag;
        quint16 type;
        quint32 value;
    };
    const Entry entries[] = {
        {256, 4, quint32(size.width())}, {257, 4, quint32(size.height())}, {258, 3, 8},
        {259, 3, compression},           {262, 3, 1},                      {273, 4, 8 + 2 + 9 * 12 + 4},
        {277, 3, 1},                     {278, 4, quint32(size.height())}, {279, 4, 8},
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

// An uncompressed 24-bit BMP header followed by sixteen bytes of data.
inline QByteArray bmp(const QSize& size)
{
    QByteArray bytes("BM");
    auto put = [&bytes](quint32 value, int count) {
        for (int i = 0; i < count; ++i)
            bytes.append(char((value >> (8 * i)) & 0xFF));
    };
    put(54 + 16, 4); // file size
    put(0, 4);
    put(54, 4); // pixel data offset
    put(40, 4); // information header size
    put(quint32(size.width()), 4);
    put(quint32(size.height()), 4);
    put(1, 2); // planes
    put(24, 2); // bits per pixel
    put(0, 4); // uncompressed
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

} // namespace ImageBombs
