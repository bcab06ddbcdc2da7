#pragma once

#include "engine/files/HeaderBytes.h"
#include "engine/files/ImageHeader.h"

// The file and information headers of a BMP file. Only uncompressed pixels
// are read: run-length coding may stop anywhere and leave the rest of a
// picture of any size blank, so it has no floor on the bytes it needs.
class BmpHeader {
public:
    static bool recognises(const HeaderBytes& bytes);
    static ImageHeader read(const HeaderBytes& bytes);
};
