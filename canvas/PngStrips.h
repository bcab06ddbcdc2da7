#pragma once

#include <QByteArray>
#include <QImage>

// An undo block as a run of complete PNG files, one per band of rows, so that
// the bands can be encoded and decoded on all cores at once and each band read
// back on its own. The settings favour speed over size: deflate level 1 and
// the Up filter encode a photograph about eight times as fast as the
// toolkit's PNG writer at its defaults, into a file about 1.2 times as large,
// and decode it twice as fast (docs/benchmarks.md). Every 32-bit word comes
// back exactly: a band whose alpha bytes are all opaque is stored as RGB, any
// other as RGBA.
class PngStrips {
public:
    // Rows per band: about StripBytes of pixels, at least one row.
    static int rowsPerStrip(const QImage& block);
    static int stripCount(const QImage& block);

    // The band as one PNG file; empty when the block is not 32-bit or memory ran out.
    static QByteArray encode(const QImage& block, int strip);
    // Decodes one band's PNG into its rows of block; false when the data is
    // not this band of a block of block's width.
    static bool decode(const char* data, qint64 length, QImage* block, int strip);

private:
    static constexpr qint64 StripBytes = 4 << 20;
};
