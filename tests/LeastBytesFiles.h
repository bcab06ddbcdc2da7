#pragma once

#include "ImageBombs.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QVector>

// Files of every readable format at the bounds the reader holds a claimed
// picture to before decoding: exactly as long as the best ratio of the
// format's codec allows for the pixels claimed (accepted) and a byte shorter
// (refused), and claims at the pixel cap (refused for their few bytes only)
// and a row over it (refused for their size). The least sizes are worked out
// here by hand from each codec's best case, not taken from the reader.
namespace LeastBytesFiles {

struct File {
    QString format; // "GIF", ...
    QString what; // the case, for a row name
    QString fileName;
    QByteArray bytes;
    // A part of the refusal's message (English); empty: the checks made
    // before decoding pass.
    QString reason;
};

inline QByteArray padded(QByteArray bytes, int size)
{
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

inline QByteArray pnm(const char* kind, const QSize& size, bool withLargest)
{
    return QByteArray(kind) + '\n' + QByteArray::number(size.width()) + ' ' + QByteArray::number(size.height())
        + (withLargest ? "\n255\n" : "\n");
}

inline QString tooShort(const QSize& size)
{
    return QStringLiteral("too short for the %1 x %2 pixels").arg(size.width()).arg(size.height());
}

inline QString tooMany(const QSize& size)
{
    return QStringLiteral("it claims %1 x %2 pixels, more than").arg(size.width()).arg(size.height());
}

inline QVector<File> files()
{
    QVector<File> list;
    // header padded with zeros to least bytes, and to a byte less.
    auto bound = [&list](const QString& format, const QString& what, const QString& name, const QByteArray& header,
                         const QSize& claimed, int least) {
        list.append({ format, QStringLiteral("%1, %2 bytes: the least").arg(what).arg(least), "least-" + name,
                      padded(header, least), QString() });
        list.append({ format, QStringLiteral("%1, %2 bytes: a byte short").arg(what).arg(least - 1), "short-" + name,
                      padded(header, least - 1), tooShort(claimed) });
    };
    // At the cap a claim passes it and is refused for its bytes; a row more is refused for its size.
    auto cap = [&list](const QString& format, const QString& what, const QString& name, const QByteArray& atCap,
                       const QSize& limit, const QByteArray& overCap, const QSize& over) {
        list.append({ format,
                      QStringLiteral("%1%2 x %3: at the pixel cap").arg(what).arg(limit.width()).arg(limit.height()),
                      "cap-" + name, atCap, tooShort(limit) });
        list.append({ format,
                      QStringLiteral("%1%2 x %3: over the pixel cap").arg(what).arg(over.width()).arg(over.height()),
                      "over-" + name, overCap, tooMany(over) });
    };

    const QSize square(2048, 2048); // 4194304 pixels
    const QSize strip(100, 10);
    const QSize padRow(101, 10);
    const QSize limit(25000, 10000), over(25000, 10001);
    // WebP's fields stop at 16383.
    const QSize webpLimit(15625, 16000), webpOver(15625, 16001);

    // GIF: 3-bit codes (minimum code size 2) of at most 4096 pixels each:
    // 1024 codes, 384 bytes after the 24 bytes of the headers.
    bound("GIF", "2048 x 2048", "2048.gif", ImageBombs::gif(square, square), square, 24 + 384);
    bound("GIF", "logical screen 2048 x 2048 over a 1 x 1 frame", "screen.gif", ImageBombs::gif(square, QSize(1, 1)),
          square, 24 + 384);
    cap("GIF", "", "gif", ImageBombs::gif(limit, QSize(1, 1)), limit, ImageBombs::gif(over, QSize(1, 1)), over);

    // BMP, 24 bits: rows of 300 bytes, or 303 padded to 304 but for the
    // last, after 54 bytes of headers.
    bound("BMP", "100 x 10", "100.bmp", ImageBombs::bmp(strip), strip, 54 + 10 * 300);
    bound("BMP", "101 x 10, padded rows", "101.bmp", ImageBombs::bmp(padRow), padRow, 54 + 9 * 304 + 303);
    ImageBombs::BmpLayout topDown;
    topDown.topDown = true;
    bound("BMP", "101 x 10, rows top-down", "topdown.bmp", ImageBombs::bmp(padRow, topDown), padRow,
          54 + 9 * 304 + 303);
    cap("BMP", "", "bmp", ImageBombs::bmp(limit), limit, ImageBombs::bmp(over), over);

    // JPEG: a bit for each of the 65536 blocks of 8 x 8.
    bound("JPEG", "2048 x 2048", "2048.jpg", ImageBombs::jpeg(square), square, 65536 / 8);
    cap("JPEG", "", "jpg", ImageBombs::jpeg(limit), limit, ImageBombs::jpeg(over), over);

    // PNG, 8-bit RGB: 2048 rows of a filter byte and 6144 bytes, deflated at
    // most 1032 to 1, after the signature and the header chunk (33 bytes).
    bound("PNG", "2048 x 2048", "2048.png", ImageBombs::png(square), square, 33 + 2048 * 6145 / 1032);
    cap("PNG", "", "png", ImageBombs::png(limit), limit, ImageBombs::png(over), over);

    // TIFF, 8-bit grey: 4194304 bytes of samples, as they are, deflated (1032
    // to 1), LZW-coded (4096 bytes for 9 bits) or PackBits-coded (64 to 1).
    bound("TIFF", "100 x 10, uncompressed", "100.tif", ImageBombs::tiff(strip), strip, 1000);
    bound("TIFF", "2048 x 2048, deflate", "deflate.tif", ImageBombs::tiff(square, 8), square, 4194304 / 1032);
    bound("TIFF", "2048 x 2048, LZW", "lzw.tif", ImageBombs::tiff(square, 5), square, 4194304 * 9 / 32768);
    bound("TIFF", "2048 x 2048, PackBits", "packbits.tif", ImageBombs::tiff(square, 32773), square, 4194304 / 64);
    cap("TIFF", "", "tif", ImageBombs::tiff(limit), limit, ImageBombs::tiff(over), over);

    // WebP: the bitstream starts after 20 bytes. Lossy: its 10-byte header,
    // then a bit for each of the 16384 macroblocks. Lossless: its 5-byte
    // header, then 11 bits for each 4096 pixels.
    bound("WebP", "lossy 2048 x 2048", "lossy.webp", ImageBombs::webpLossy(square), square, 20 + 10 + 16384 / 8);
    bound("WebP", "lossless 2048 x 2048", "lossless.webp", ImageBombs::webpLossless(square), square,
          20 + 5 + 1024 * 11 / 8);
    cap("WebP", "lossy ", "lossy.webp", ImageBombs::webpLossy(webpLimit), webpLimit,
        ImageBombs::webpLossy(webpOver), webpOver);
    cap("WebP", "lossless ", "lossless.webp", ImageBombs::webpLossless(webpLimit), webpLimit,
        ImageBombs::webpLossless(webpOver), webpOver);

    // PNM: the header, then a byte a sample (PPM, PGM) or a bit a pixel,
    // each row starting on a byte (PBM).
    bound("PPM", "100 x 10", "100.ppm", pnm("P6", strip, true), strip, 14 + 3000);
    bound("PGM", "100 x 10", "100.pgm", pnm("P5", strip, true), strip, 14 + 1000);
    bound("PBM", "100 x 10", "100.pbm", pnm("P4", strip, false), strip, 10 + 10 * 13);
    cap("PPM", "", "ppm", pnm("P6", limit, true), limit, pnm("P6", over, true), over);
    return list;
}

} // namespace LeastBytesFiles
