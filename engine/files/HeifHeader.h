#pragma once

#include "engine/files/HeaderBytes.h"
#include "engine/files/ImageHeader.h"

// The boxes of a HEIF file (HEIC from phones, AVIF) that say what its
// primary image is: the item's type, its size (the ispe property, turned by
// irot; a grid's own output size), the picture sizes the HEVC sequence
// parameter sets give the decoder, and where every item's data lies, which
// must be inside the file. The codecs have no floor on their bytes (a flat
// picture codes to almost nothing): only the pixel limit bounds them.
class HeifHeader {
public:
    static bool recognises(const HeaderBytes& bytes);
    static ImageHeader read(const HeaderBytes& bytes);
    // The Exif item's TIFF data (from its "II" or "MM" on); empty when the
    // file has none.
    static QByteArray exifBlock(const HeaderBytes& bytes);
};
