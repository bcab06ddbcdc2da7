/*
 * Builds a folder of picture files, sound and hostile, and the list of what a reader should make
 * of each. The helpers at the top make or alter bytes in memory; build() writes them through its
 * add lambda and records an entry with the expected size or refusal reason and a memory bound.
 * Encoded photographs are kept in variables so that they can also be cut or patched into damaged
 * ones. A FIFO, a folder and a device link are made straight in the folder and listed by another
 * lambda. What cannot be created gets no entry.
 */
#include "CorpusBuilder.h"

#include "ImageBombs.h"
#include "LeastBytesFiles.h"
#include "PhotoFiles.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <cerrno>
#include <cmath>
#include <random>

#include <sys/stat.h>

namespace {

// Hostile sizes: beyond the 250-megapixel limit, and below it but far more
// than a small file holds.
const QSize huge(65000, 65000);
// 225 million pixels, within the limit of 250 million, so where the size is the reason to refuse,
// it comes from comparing the claim with the file's length.
const QSize large(15000, 15000);
// Legal pictures: a photograph's size, and a large one of one colour that
// each codec compresses as well as it can.
const QSize photo(640, 480);
const QSize flat(3000, 2000);

// Smooth shading with fine noise, compressing as a photograph does.
QImage scene(const QSize& size)
{
    // A fixed seed, and below a remainder instead of a standard distribution, whose results may
    // differ between libraries: the same picture comes out on each run.
    std::mt19937 random(7);
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int noise = int(random() % 24);
            const int shade = int(96 + 80 * std::sin(x / 37.0) * std::cos(y / 23.0));
            row[x] = qRgb(qBound(0, shade + noise, 255), qBound(0, (x * 255) / size.width() + noise / 2, 255),
                          qBound(0, (y * 255) / size.height(), 255));
        }
    }
    return image;
}

QImage oneColour(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(qRgb(40, 90, 160));
    return image;
}

// Returns the encoded bytes. A quality of -1 means the writer's default; the meaning of
// compression depends on the format, so a negative one is not passed on at all.
QByteArray encode(const QImage& image, const char* format, int quality = -1, int compression = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (compression >= 0)
        writer.setCompression(compression);
    writer.write(image);
    return bytes;
}

// The JPEG without its Huffman table segments, as motion-JPEG frames come:
// the decoder takes the standard tables, which the writer used.
QByteArray withoutHuffmanTables(const QByteArray& jpeg)
{
    // The first two bytes are the start marker, which has no length; from there the walk goes
    // segment by segment.
    QByteArray result = jpeg.left(2);
    int at = 2;
    while (at + 4 <= jpeg.size()) {
        const uchar marker = uchar(jpeg.at(at + 1));
        // The length counts its own two bytes but not the two of the marker, so the next segment
        // begins 2 + length further on.
        const int length = qFromBigEndian<quint16>(jpeg.constData() + at + 2);
        // Scan data follows this header without a length, so the rest is copied as it is and the
        // walk ends.
        if (marker == 0xDA) {
            result += jpeg.mid(at);
            break;
        }
        if (marker != 0xC4)
            result += jpeg.mid(at, 2 + length);
        at += 2 + length;
    }
    return result;
}

// The BMP with its rows stored top-down (a negative height), same picture.
QByteArray topDown(const QByteArray& bmp, const QSize& size)
{
    QByteArray result = bmp;
    const int offset = qFromLittleEndian<quint32>(bmp.constData() + 10);
    // Rows are padded to a multiple of four bytes: 64 pixels take 192 and need none, 3 pixels
    // would take 9 and be stored in 12.
    const int stride = (size.width() * 3 + 3) / 4 * 4;
    // The negative height in two's complement: 48 becomes 0xFFFFFFD0, stored lowest byte first at
    // offset 22 as D0 FF FF FF.
    const quint32 height = quint32(-size.height());
    for (int i = 0; i < 4; ++i)
        result[22 + i] = char((height >> (8 * i)) & 0xFF);
    // Rows are read from the untouched bmp, not from result, where the upper half would already be
    // overwritten when the lower half is copied.
    for (int y = 0; y < size.height(); ++y)
        result.replace(offset + y * stride, stride, bmp.mid(offset + (size.height() - 1 - y) * stride, stride));
    return result;
}

QByteArray pngChunk(const char* type, const QByteArray& data)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(quint32(data.size()), bytes.data());
    // The checksum covers type and data but not the length, hence the separate body.
    const QByteArray body = QByteArray(type, 4) + data;
    QByteArray crc(4, '\0');
    qToBigEndian(ImageBombs::crc32(body.constData(), body.size()), crc.data());
    return bytes + body + crc;
}

// An MNG stream whose header claims the frame size.
QByteArray mng(const QSize& size)
{
    QByteArray header(28, '\0');
    qToBigEndian(quint32(size.width()), header.data());
    qToBigEndian(quint32(size.height()), header.data() + 4);
    qToBigEndian(quint32(1), header.data() + 8); // ticks per second
    return QByteArray("\x8AMNG\r\n\x1A\n", 8) + pngChunk("MHDR", header) + pngChunk("MEND", {});
}

// An icon file whose one entry is the PNG.
QByteArray icoHolding(const QByteArray& png)
{
    QByteArray bytes;
    ImageBombs::appendLittle(&bytes, 0, 2);
    ImageBombs::appendLittle(&bytes, 1, 2); // icon
    ImageBombs::appendLittle(&bytes, 1, 2); // one image
    bytes.append(QByteArray(4, '\0')); // 256 x 256, no palette
    ImageBombs::appendLittle(&bytes, 1, 2); // planes
    ImageBombs::appendLittle(&bytes, 32, 2); // bits per pixel
    ImageBombs::appendLittle(&bytes, quint32(png.size()), 4);
    // Offset of the PNG: 6 bytes of file header and 16 of this single entry.
    ImageBombs::appendLittle(&bytes, 6 + 16, 4);
    return bytes + png;
}

// An Apple icon set whose one entry (a 1024-pixel slot) is the PNG.
QByteArray icnsHolding(const QByteArray& png)
{
    QByteArray bytes("icns");
    bytes.append(QByteArray(4, '\0'));
    // Both lengths include their own 8-byte header: a PNG of 100 bytes gives 108 for the entry and
    // 116 for the file.
    qToBigEndian(quint32(8 + 8 + png.size()), bytes.data() + 4);
    QByteArray entry("ic10");
    entry.append(QByteArray(4, '\0'));
    qToBigEndian(quint32(8 + png.size()), entry.data() + 4);
    return bytes + entry + png;
}

QByteArray xbm(const QSize& size)
{
    return "#define bomb_width " + QByteArray::number(size.width()) + "\n#define bomb_height "
        + QByteArray::number(size.height()) + "\nstatic char bomb_bits[] = {\n0x00 };\n";
}

// An uncompressed 24-bit TGA header claiming the size, with pixels bytes after it.
QByteArray tga(const QSize& size, int pixels)
{
    QByteArray bytes(18, '\0');
    bytes[2] = 2; // true colour, uncompressed
    qToLittleEndian(quint16(size.width()), bytes.data() + 12);
    qToLittleEndian(quint16(size.height()), bytes.data() + 14);
    bytes[16] = 24;
    return bytes + QByteArray(pixels, '\x55');
}

// Appends codes of growing width, low bits first, as GIF packs them.
class CodeWriter {
public:
    // Fewer than 8 bits are left over between calls, so a code of up to 12 bits fits in the 32.
    // The code must not be wider than bits, as it is not masked. Writing 256 in 9 bits to an empty
    // writer emits a zero byte and keeps a single 1 bit, which becomes the lowest bit of the next
    // byte.
    void write(int code, int bits)
    {
        pending |= quint32(code) << pendingBits;
        pendingBits += bits;
        while (pendingBits >= 8) {
            bytes.append(char(pending & 0xFF));
            pending >>= 8;
            pendingBits -= 8;
        }
    }
    QByteArray finish()
    {
        // The last bits go out in a byte filled up with zeros above them; call this once, after
        // the last write.
        if (pendingBits > 0)
            bytes.append(char(pending & 0xFF));
        return bytes;
    }

private:
    QByteArray bytes;
    quint32 pending = 0;
    int pendingBits = 0;
};

} // namespace

// Codes the picture as an 8-bit grey GIF with LZW. The string matched so far is held as one code
// in current; while that string plus the next pixel is in the table it grows, otherwise its code
// is written and the longer string gets the next free number. The picture must hold at least one
// pixel. For pixels 5 5 5 the codes are 256, 5, 258, 257: the second and third pixel match the
// string just added.
QByteArray CorpusBuilder::gif(const QImage& picture)
{
    const int minimumCodeSize = 8;
    const int clear = 1 << minimumCodeSize;
    const int end = clear + 1;
    const int largestCode = 4095;

    QVector<uchar> pixels;
    pixels.reserve(picture.width() * picture.height());
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            pixels.append(uchar(qGray(picture.pixel(x, y))));

    CodeWriter codes;
    QHash<quint32, int> table;
    int codeSize = minimumCodeSize + 1;
    // Numbers 256 and 257 are taken by clear and end, so the first string added becomes 258.
    int lastCode = end;
    codes.write(clear, codeSize);
    int current = pixels.first();
    for (int i = 1; i < pixels.size(); ++i) {
        // A code of at most 12 bits above an 8-bit pixel: each pair gives a key of its own.
        const quint32 key = (quint32(current) << 8) | pixels.at(i);
        const auto found = table.constFind(key);
        if (found != table.constEnd()) {
            current = found.value();
            continue;
        }
        codes.write(current, codeSize);
        table.insert(key, ++lastCode);
        // When number 512 is given out, codes widen from 9 to 10 bits. The decoder builds its
        // table one entry behind and has just filled 511, so it widens at the same code.
        if (lastCode >= (1 << codeSize))
            ++codeSize;
        // Codes may not exceed 12 bits. At 4095 the clear code, still 12 bits wide, makes the
        // decoder forget its table, and both sides start again at 9 bits; current becomes a plain
        // pixel after this, so no old number is carried over.
        if (lastCode == largestCode) {
            codes.write(clear, codeSize);
            table.clear();
            codeSize = minimumCodeSize + 1;
            lastCode = end;
        }
        current = pixels.at(i);
    }
    // The string in hand when the pixels run out has not been written yet.
    codes.write(current, codeSize);
    codes.write(end, codeSize);
    const QByteArray data = codes.finish();

    QByteArray bytes("GIF89a");
    ImageBombs::appendLittle(&bytes, quint32(picture.width()), 2);
    ImageBombs::appendLittle(&bytes, quint32(picture.height()), 2);
    bytes.append(char(0xF7)); // a global table of 256 colours
    bytes.append(QByteArray(2, '\0'));
    // Palette entry n is grey n, so the grey values serve as indexes without a lookup.
    for (int grey = 0; grey < 256; ++grey)
        bytes.append(QByteArray(3, char(grey)));
    bytes.append(char(0x2C));
    ImageBombs::appendLittle(&bytes, 0, 4);
    ImageBombs::appendLittle(&bytes, quint32(picture.width()), 2);
    ImageBombs::appendLittle(&bytes, quint32(picture.height()), 2);
    bytes.append(char(0));
    bytes.append(char(minimumCodeSize));
    // Image data comes in blocks of at most 255 bytes, each led by its length; 600 bytes give 255,
    // 255 and 90. The zero byte after the loop ends them.
    for (int at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        bytes.append(char(block.size()));
        bytes += block;
    }
    bytes.append(char(0));
    return bytes + ';';
}

// The folder must exist and should be empty: ordinary files are overwritten, but a FIFO, folder or
// link already there cannot be made again and then goes unlisted. Entries are returned in the
// order they were added.
QVector<CorpusBuilder::Entry> CorpusBuilder::build(const QString& folder)
{
    QVector<Entry> entries;
    const QDir dir(folder);
    auto add = [&](const QString& format, const QString& attack, const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return static_cast<Entry*>(nullptr);
        Entry entry;
        entry.format = format;
        entry.attack = attack;
        entry.fileName = name;
        entries.append(entry);
        // Points into the vector and is valid only until the next append, so the callers use it at
        // once.
        return &entries.last();
    };
    auto legal = [&](const QString& format, const QString& attack, const QString& name, const QByteArray& bytes,
                     const QSize& size) {
        if (Entry* entry = add(format, attack, name, bytes)) {
            entry->readable = true;
            entry->size = size;
            entry->memoryBoundMb = legalMemoryMb;
        }
    };
    auto hostile = [&](const QString& format, const QString& attack, const QString& name, const QByteArray& bytes,
                       const QString& reason) {
        if (Entry* entry = add(format, attack, name, bytes)) {
            entry->reason = reason;
            entry->memoryBoundMb = hostileMemoryMb;
        }
    };
    // The text breaks off before the limit, so it is a part of a message and not a whole one.
    auto tooMany = [](const QSize& size) {
        return QStringLiteral("it claims %1 x %2 pixels, more than").arg(size.width()).arg(size.height());
    };
    auto tooShort = [](const QSize& size) {
        return QStringLiteral("too short for the %1 x %2 pixels").arg(size.width()).arg(size.height());
    };
    auto notSupported = [](const QString& format) { return QStringLiteral("the %1 format is not supported").arg(format); };
    auto compressed = [](const QString& format, const QString& compression) {
        return QStringLiteral("%1 files compressed with %2 are not supported").arg(format, compression);
    };
    const QString pastEnd = QStringLiteral("the pixel data runs past the end of the file");

    const QImage photoScene = scene(photo);
    const QImage flatScene = oneColour(flat);

    // JPEG
    const QByteArray jpegPhoto = encode(photoScene, "jpeg", 90);
    // A photo from a damaged card: the decoder shows what is there, the rest grey.
    legal("JPEG", "legal, cut off in its scans", "truncated.jpg", jpegPhoto.left(jpegPhoto.size() / 2), photo);
    legal("JPEG", "legal", "photo.jpg", jpegPhoto, photo);
    legal("JPEG", "legal, one colour at quality 1", "flat.jpg", encode(flatScene, "jpeg", 1), flat);
    legal("JPEG", "legal, motion-JPEG frame without Huffman tables", "mjpeg.jpg", withoutHuffmanTables(jpegPhoto),
          photo);
    hostile("JPEG", "claims 65000 x 65000", "huge.jpg", ImageBombs::jpeg(huge), tooMany(huge));
    hostile("JPEG", "claims 15000 x 15000", "large.jpg", ImageBombs::jpeg(large), tooShort(large));
    // 0xC9 is the frame marker of a JPEG with arithmetic coding; the coding is expected as the
    // reason and not the size.
    hostile("JPEG", "arithmetic coding claiming 15000 x 15000", "arithmetic.jpg", ImageBombs::jpeg(large, 0xC9),
            compressed("JPEG", "arithmetic coding"));
    QByteArray cutBomb = ImageBombs::jpeg(large);
    cutBomb.chop(2);
    hostile("JPEG", "cut off, claims 15000 x 15000", "cut-large.jpg", cutBomb, tooShort(large));

    // PNG
    const QByteArray pngPhoto = encode(photoScene, "png");
    legal("PNG", "legal", "photo.png", pngPhoto, photo);
    legal("PNG", "legal, one colour", "flat.png", encode(flatScene, "png", 0), flat);
    hostile("PNG", "claims 65000 x 65000", "huge.png", ImageBombs::png(huge), tooMany(huge));
    hostile("PNG", "claims 15000 x 15000", "large.png", ImageBombs::png(large), tooShort(large));
    hostile("PNG", "truncated in its data", "truncated.png", pngPhoto.left(pngPhoto.size() / 2),
            QStringLiteral("the picture data is damaged or incomplete"));
    // Marks the truncated PNG just added, so it has to stay directly behind that call.
    entries.last().decoderRefuses = true;

    // BMP
    const QSize small(64, 48);
    const QByteArray bmpPhoto = encode(photoScene, "bmp");
    legal("BMP", "legal", "photo.bmp", bmpPhoto, photo);
    // topDown expects 24 bits a pixel, which the BMP writer uses for this 32-bit image.
    legal("BMP", "legal, rows top-down", "topdown.bmp", topDown(encode(scene(small), "bmp"), small), small);
    hostile("BMP", "claims 15000 x 15000", "large.bmp", ImageBombs::bmp(large), tooShort(large));
    ImageBombs::BmpLayout layout;
    layout.topDown = true;
    hostile("BMP", "top-down, claims 15000 x 15000", "topdown-large.bmp", ImageBombs::bmp(large, layout),
            tooShort(large));
    // Back to the defaults, so that the previous file's change does not carry over.
    layout = {};
    layout.pixelOffset = 1000000;
    // The 2 x 2 size passes the pixel limit, leaving the offset as the thing to refuse.
    hostile("BMP", "pixel data offset past the end", "offset.bmp", ImageBombs::bmp(QSize(2, 2), layout), pastEnd);
    layout = {};
    layout.compression = 1;
    hostile("BMP", "run-length coded, claims 15000 x 15000", "rle.bmp", ImageBombs::bmp(large, layout),
            compressed("BMP", "RLE8"));
    hostile("BMP", "truncated", "truncated.bmp", bmpPhoto.left(bmpPhoto.size() / 2), tooShort(photo));

    // TIFF
    const QByteArray tiffPhoto = encode(photoScene, "tiff");
    legal("TIFF", "legal", "photo.tif", tiffPhoto, photo);
    legal("TIFF", "legal, one colour, LZW", "flat.tif", encode(flatScene, "tiff", -1, 1), flat);
    hostile("TIFF", "claims 65000 x 65000", "huge.tif", ImageBombs::tiff(huge), tooMany(huge));
    hostile("TIFF", "deflate, claims 15000 x 15000", "large.tif", ImageBombs::tiff(large, 8), tooShort(large));
    hostile("TIFF", "LZMA, claims 15000 x 15000", "lzma.tif", ImageBombs::tiff(large, 34925),
            compressed("TIFF", "LZMA"));
    hostile("TIFF", "ZSTD, claims 15000 x 15000", "zstd.tif", ImageBombs::tiff(large, 50000),
            compressed("TIFF", "ZSTD"));
    hostile("TIFF", "WebP, claims 15000 x 15000", "webp.tif", ImageBombs::tiff(large, 50001),
            compressed("TIFF", "WebP"));
    legal("TIFF", "legal, JPEG-compressed", "jpeg.tif", PhotoFiles::jpegTiff(photoScene), photo);
    hostile("TIFF", "JPEG, claims 15000 x 15000", "jpeg-large.tif", ImageBombs::tiff(large, 7), tooShort(large));
    // A fax page is bound by the pixel limit alone: white, it codes to a bit a row.
    legal("TIFF", "legal, fax page (CCITT Group 4), white A4", "fax.tif", PhotoFiles::faxTiff(QSize(2480, 3508)),
          QSize(2480, 3508));
    // The white A4 page shows why a length bound cannot apply: at a bit a row its 8.7 million
    // pixels take about 440 bytes. Only the pixel limit is left to refuse this one.
    hostile("TIFF", "fax page claiming 65000 x 65000", "fax-huge.tif", PhotoFiles::faxTiff(huge), tooMany(huge));
    hostile("TIFF", "strip past the end", "strip.tif", ImageBombs::tiff(QSize(16, 16), 1, 256), pastEnd);
    // The writer puts the directory after the strips: cut off, the header is gone.
    hostile("TIFF", "truncated", "truncated.tif", tiffPhoto.left(tiffPhoto.size() / 2),
            QStringLiteral("the TIFF header is damaged"));

    // WebP
    const QByteArray webpPhoto = encode(photoScene, "webp", 80);
    legal("WebP", "legal, lossy", "photo.webp", webpPhoto, photo);
    legal("WebP", "legal, lossless", "lossless.webp", encode(photoScene, "webp", 100), photo);
    legal("WebP", "legal, one colour, lossy at quality 1", "flat.webp", encode(flatScene, "webp", 1), flat);
    hostile("WebP", "lossy, 38 bytes claiming 15000 x 15000", "large.webp", ImageBombs::webpLossy(large),
            tooShort(large));
    hostile("WebP", "lossless, claims 15000 x 15000", "lossless-large.webp", ImageBombs::webpLossless(large),
            tooShort(large));
    // A lossless file that is one colour needs no bits per pixel: the bound refuses it.
    hostile("WebP", "lossless, one colour (no floor of its own)", "lossless-flat.webp",
            encode(flatScene, "webp", 100), tooShort(flat));
    hostile("WebP", "animation canvas 15000 x 15000", "canvas.webp", ImageBombs::webpAnimation(large),
            tooShort(large));
    // The sides of an animation's canvas are stored in 24 bits, those of a single WebP frame in
    // 14, so a claim of 65000 is possible only here.
    hostile("WebP", "animation canvas 65000 x 65000", "canvas-huge.webp", ImageBombs::webpAnimation(huge),
            tooMany(huge));
    hostile("WebP", "truncated", "truncated.webp", webpPhoto.left(webpPhoto.size() / 2), pastEnd);

    // GIF
    const QByteArray gifPhoto = gif(photoScene);
    legal("GIF", "legal", "photo.gif", gifPhoto, photo);
    legal("GIF", "legal, one colour", "flat.gif", gif(flatScene), flat);
    hostile("GIF", "29 bytes claiming 15000 x 15000", "large.gif", ImageBombs::gif(large, large), tooShort(large));
    // The single frame is tiny; the claim lies in the logical screen, which a decoder may allocate
    // whole.
    hostile("GIF", "logical screen 15000 x 15000, frame 1 x 1", "screen.gif", ImageBombs::gif(large, QSize(1, 1)),
            tooShort(large));
    hostile("GIF", "logical screen 65535 x 65535", "screen-huge.gif",
            ImageBombs::gif(QSize(65535, 65535), QSize(1, 1)), tooMany(QSize(65535, 65535)));
    hostile("GIF", "truncated in its data", "truncated.gif", gifPhoto.left(gifPhoto.size() / 2), pastEnd);

    // PNM
    QImage mono = photoScene.convertToFormat(QImage::Format_Mono);
    legal("PBM", "legal, binary", "photo.pbm", encode(mono, "pbm"), photo);
    const QByteArray pgmPhoto = encode(photoScene.convertToFormat(QImage::Format_Grayscale8), "pgm");
    legal("PGM", "legal, binary", "photo.pgm", pgmPhoto, photo);
    legal("PPM", "legal, binary", "photo.ppm", encode(photoScene, "ppm"), photo);
    legal("PBM", "legal, plain text", "plain.pbm", "P1\n# three by two\n3 2\n0 1 0\n1 0 1\n", QSize(3, 2));
    legal("PGM", "legal, plain text", "plain.pgm", "P2\n3 2\n255\n0 128 255\n255 128 0\n", QSize(3, 2));
    legal("PPM", "legal, plain text", "plain.ppm", "P3\n2 1\n255\n255 0 0  0 0 255\n", QSize(2, 1));
    hostile("PPM", "claims 15000 x 15000", "large.ppm", ImageBombs::ppm(large), tooShort(large));
    hostile("PGM", "truncated", "truncated.pgm", pgmPhoto.left(pgmPhoto.size() / 2), tooShort(photo));

    // HEIF: phones' HEIC and AVIF photos, from Debian's encoders.
    for (const QString suffix : {QStringLiteral("heic"), QStringLiteral("avif")}) {
        const QString format = suffix == QLatin1String("avif") ? QStringLiteral("AVIF") : QStringLiteral("HEIF");
        QString problem;
        // Without bytes from the encoder the three entries of this format are left out and the
        // loop goes on.
        const QByteArray phonePhoto = PhotoFiles::phoneFile(photoScene, suffix, PhotoFiles::phoneExif(), &problem);
        if (phonePhoto.isEmpty())
            continue;
        // avifenc turns the Exif orientation (a quarter turn) into irot and
        // imir boxes, which the decoder applies; heif-enc leaves it in the Exif.
        legal(format, "legal, a phone's layout", "photo." + suffix, phonePhoto,
              format == QLatin1String("AVIF") ? photo.transposed() : photo);
        hostile(format, "claims 65000 x 65000", "huge." + suffix, PhotoFiles::withStatedSize(phonePhoto, huge),
                tooMany(huge));
        hostile(format, "truncated", "truncated." + suffix, phonePhoto.left(phonePhoto.size() / 2), pastEnd);
    }

    // The tiled layout of phones' HEIC photos, and a grid whose description
    // claims a canvas its tiles and its ispe box do not.
    {
        QString problem;
        const QByteArray tiled = PhotoFiles::gridPhoneFile(photoScene, 256, PhotoFiles::phoneExif(), &problem);
        if (!tiled.isEmpty()) {
            legal("HEIF", "legal, a grid of 256-pixel tiles", "tiled.heic", tiled, photo);
            hostile("HEIF", "grid canvas 65000 x 65000", "grid-huge.heic", PhotoFiles::withGridCanvas(tiled, huge),
                    tooMany(huge));
        }
    }

    // Every readable format at its bounds, as the reader's own test has them.
    for (const LeastBytesFiles::File& file : LeastBytesFiles::files()) {
        if (Entry* entry = add(file.format, file.what, file.fileName, file.bytes)) {
            entry->reason = file.reason;
            // An empty reason means that the checks let the file through. The hostile memory bound
            // holds either way, so passing the checks does not earn a file the larger allowance of
            // the legal ones.
            entry->passesChecks = file.reason.isEmpty();
            entry->memoryBoundMb = hostileMemoryMb;
        }
    }

    // Formats outside the list, legal or not.
    const QImage icon = scene(QSize(32, 32));
    // The format is refused whatever the size: 65000 x 65000 would otherwise give the text of
    // tooMany.
    hostile("MNG", "claims 65000 x 65000", "huge.mng", mng(huge), notSupported("MNG"));
    hostile("ICO", "legal", "icon.ico", encode(icon, "ico"), notSupported("ICO"));
    hostile("ICO", "holds a PNG claiming 15000 x 15000", "bomb.ico", icoHolding(ImageBombs::png(large)),
            notSupported("ICO"));
    QByteArray cursor = encode(icon, "ico");
    // Byte 2 is the low byte of the type field: 1 is an icon, 2 a cursor.
    cursor[2] = 2; // the writer makes icons of cursors too
    hostile("CUR", "legal", "cursor.cur", cursor, notSupported("CUR"));
    hostile("ICNS", "legal", "icon.icns", encode(icon, "icns"), notSupported("ICNS"));
    hostile("ICNS", "holds a PNG claiming 15000 x 15000", "bomb.icns", icnsHolding(ImageBombs::png(large)),
            notSupported("ICNS"));
    hostile("XBM", "legal", "icon.xbm", encode(icon.convertToFormat(QImage::Format_Mono), "xbm"),
            notSupported("XBM"));
    hostile("XBM", "claims 15000 x 15000", "bomb.xbm", xbm(large), notSupported("XBM"));
    hostile("XPM", "legal", "icon.xpm", encode(icon, "xpm"), notSupported("XPM"));
    hostile("TGA", "legal", "icon.tga", tga(QSize(4, 4), 4 * 4 * 3), notSupported("TGA"));
    hostile("TGA", "claims 15000 x 15000", "bomb.tga", tga(large, 16), notSupported("TGA"));
    hostile("WBMP", "legal", "icon.wbmp", encode(icon.convertToFormat(QImage::Format_Mono), "wbmp"),
            notSupported("WBMP"));
    // The suffix promises a JPEG; the bytes must decide.
    hostile("text", "not a picture", "notes.jpg", "plain text, not a picture\n",
            QStringLiteral("it is not a picture, or of a format the program does not know"));

    // What is not a regular file, under picture names.
    auto special = [&](const QString& format, const QString& attack, const QString& name, const QString& reason) {
        // Unlike add, this writes nothing: the object is made in the condition before the call,
        // and only success lists it.
        Entry entry;
        entry.format = format;
        entry.attack = attack;
        entry.fileName = name;
        entry.reason = reason;
        entry.memoryBoundMb = hostileMemoryMb;
        entries.append(entry);
    };
    // A plain open of a FIFO for reading waits until someone writes, so a reader has to look at
    // the kind of file before it opens it.
    if (::mkfifo(QFile::encodeName(dir.filePath("fifo.jpg")).constData(), 0600) == 0)
        special("FIFO", "named x.jpg, no writer", "fifo.jpg", QStringLiteral("it is not a regular file"));
    if (dir.mkdir("folder.jpg"))
        special("folder", "named x.jpg", "folder.jpg", QStringLiteral("it is a folder"));
    // /dev/zero gives zeros without end, so reading to the end of the file would not finish; only
    // the link's name looks like a picture.
    if (QFile::exists("/dev/zero") && QFile::link("/dev/zero", dir.filePath("device.png")))
        special("device", "link to /dev/zero named x.png", "device.png", QStringLiteral("it is not a regular file"));
    return entries;
}
