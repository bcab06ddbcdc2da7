#pragma once

#include "engine/files/HeaderBytes.h"
#include "engine/files/ImageHeader.h"

// The first image directory of a TIFF or BigTIFF file. Compressions without
// a known best ratio (LZMA, ZSTD, WebP, JBIG, ...) are refused, but for the
// fax codes, which only the pixel limit bounds; every strip or tile must lie
// inside the file.
class TiffHeader {
public:
    static bool recognises(const HeaderBytes& bytes);
    static ImageHeader read(const HeaderBytes& bytes);
};
