#pragma once

#include "engine/files/HeaderBytes.h"
#include "engine/files/ImageHeader.h"

// The frame header of a JPEG file, and its scans up to the end-of-image
// marker: a file that ends inside its scans lacks pixel data, which the
// decoder would paint grey with no more than a warning.
class JpegHeader {
public:
    static bool recognises(const HeaderBytes& bytes);
    static ImageHeader read(const HeaderBytes& bytes);
};
