/*
 * Cuts a 32-bit image into bands of whole rows and converts each band to or from a PNG in memory.
 * Both directions work out a band's rows from the block's size alone, so decode needs a block of
 * the size that was encoded. encode picks RGB or RGBA by scanning the alpha bytes, and libpng then
 * pushes its output through writeBytes; decode feeds it through readBytes. An error inside libpng
 * jumps from failQuietly to the setjmp in encodeRows or decodeRows, which frees the libpng structs
 * and returns false.
 */
#include "canvas/PngStrips.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The fastest to encode and decode of the settings tried that stay within a
// fifth of the smallest file.
constexpr int CompressionLevel = 1;
// Up stores each byte as its difference from the one above, and a PNG's first row counts the row
// above as zeros, so a band needs nothing from its neighbour.
constexpr int RowFilter = PNG_FILTER_UP;

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
// The word 0xAARRGGBB lies in memory as B, G, R, A.
constexpr int AlphaByte = 3;
#else
constexpr int AlphaByte = 0;
#endif

struct Output {
    QByteArray* bytes;
};

void writeBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* output = static_cast<Output*>(png_get_io_ptr(png));
    // An exception must not unwind through libpng's C frames, so it is turned into a libpng error
    // here.
    try {
        output->bytes->append(reinterpret_cast<const char*>(data), int(length));
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

// With a null flush callback libpng would fall back on its own, which takes the io pointer for a
// FILE.
void flushNothing(png_structp) { }

struct Input {
    const char* data;
    qint64 length;
    qint64 at;
};

void readBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* input = static_cast<Input*>(png_get_io_ptr(png));
    // Compared with what is left, before anything is copied: with 90 of 100 bytes consumed, a
    // request for 11 fails and at stays at 90.
    if (qint64(length) > input->length - input->at)
        png_error(png, "short band");
    std::memcpy(data, input->data + input->at, length);
    input->at += qint64(length);
}

// A damaged band is refused without a word on the console.
void failQuietly(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) { }

// No C++ object with a destructor lives in the two functions below: libpng
// leaves them by longjmp on an error.

// The pixel bytes as they lie in memory, opaque alpha bytes dropped when asked.
void setMemoryLayout(png_structp png, bool opaque, bool reading)
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png_set_bgr(png);
    // Writing, the filler setting drops the fourth byte of each pixel; reading, it puts 0xff
    // there, which restores the word exactly.
    if (opaque)
        png_set_filler(png, reading ? 0xff : 0, PNG_FILLER_AFTER);
#else
    png_set_swap_alpha(png);
    if (opaque)
        png_set_filler(png, reading ? 0xff : 0, PNG_FILLER_BEFORE);
#endif
}

bool encodeRows(const QImage& block, int top, int rows, bool opaque, QByteArray* bytes)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, failQuietly, ignoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    // Any libpng error raised further down returns here with a nonzero value. png and info are not
    // assigned after this point, so they still hold what has to be freed.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    Output output { bytes };
    png_set_write_fn(png, &output, writeBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(block.width()), png_uint_32(rows), 8,
                 opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, CompressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, RowFilter);
    png_write_info(png, info);
    // Must follow png_write_info: when writing, png_set_filler looks at the colour type, which
    // libpng takes over only with the header.
    setMemoryLayout(png, opaque, false);
    for (int y = 0; y < rows; ++y)
        png_write_row(png, const_cast<png_bytep>(block.constScanLine(top + y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool decodeRows(Input* input, QImage* block, int top, int rows)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failQuietly, ignoreWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, input, readBytes);
    png_read_info(png, info);
    const int colourType = png_get_color_type(png, info);
    // Checked before any row is written: a wider image would run past the end of the scan line,
    // and an interlaced one would need several passes.
    if (png_get_image_width(png, info) != png_uint_32(block->width())
        || png_get_image_height(png, info) != png_uint_32(rows) || png_get_bit_depth(png, info) != 8
        || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE
        || (colourType != PNG_COLOR_TYPE_RGB && colourType != PNG_COLOR_TYPE_RGB_ALPHA)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    setMemoryLayout(png, colourType == PNG_COLOR_TYPE_RGB, true);
    png_read_update_info(png, info);
    for (int y = 0; y < rows; ++y)
        png_read_row(png, block->scanLine(top + y), nullptr);
    // Reads on to the closing chunk, so data cut off after the last row fails too. On failure the
    // band's rows may already be overwritten.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool allOpaque(const QImage& block, int top, int rows)
{
    const int bytes = block.width() * 4;
    for (int y = top; y < top + rows; ++y) {
        const uchar* row = block.constScanLine(y);
        for (int x = AlphaByte; x < bytes; x += 4) {
            if (row[x] != 0xff)
                return false;
        }
    }
    return true;
}

} // namespace

int PngStrips::rowsPerStrip(const QImage& block)
{
    // For a width of 1000 a row takes 4000 bytes and a band gets 4194304 / 4000 = 1048 rows. The
    // lower limits prevent a division by zero and a band without rows.
    const qint64 rowBytes = std::max<qint64>(1, qint64(block.width()) * 4);
    return int(std::max<qint64>(1, StripBytes / rowBytes));
}

int PngStrips::stripCount(const QImage& block)
{
    if (block.isNull())
        return 0;
    const int rows = rowsPerStrip(block);
    // Rounds up: 3000 rows in bands of 1048 make 3 bands, the last with 904 rows.
    return (block.height() + rows - 1) / rows;
}

QByteArray PngStrips::encode(const QImage& block, int strip)
{
    if (block.depth() != 32 || strip < 0 || strip >= stripCount(block))
        return {};
    const int top = strip * rowsPerStrip(block);
    const int rows = std::min(rowsPerStrip(block), block.height() - top);
    QByteArray bytes;
    try {
        // Photographs compress to about a fifth: start there.
        bytes.reserve(int(std::min<qint64>(qint64(block.width()) * rows, 1 << 30)));
    } catch (const std::bad_alloc&) {
        return {};
    }
    // A partly written PNG is dropped, so an empty result is the one sign of failure.
    if (!encodeRows(block, top, rows, allOpaque(block, top, rows), &bytes))
        return {};
    return bytes;
}

bool PngStrips::decode(const char* data, qint64 length, QImage* block, int strip)
{
    if (!block || block->depth() != 32 || strip < 0 || strip >= stripCount(*block))
        return false;
    const int top = strip * rowsPerStrip(*block);
    const int rows = std::min(rowsPerStrip(*block), block->height() - top);
    Input input { data, length, 0 };
    return decodeRows(&input, block, top, rows);
}
