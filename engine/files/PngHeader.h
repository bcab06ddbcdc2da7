#pragma once

#include "engine/files/HeaderBytes.h"
#include "engine/files/ImageHeader.h"

// The header chunk of a PNG file.
class PngHeader {
public:
    static bool recognises(const HeaderBytes& bytes);
    static ImageHeader read(const HeaderBytes& bytes);
};
