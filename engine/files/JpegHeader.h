#pragma once

#include "engine/files/HeaderBytes.h"
#include "engine/files/ImageHeader.h"

// The frame header of a JPEG file, and its scans up to the end-of-image
// marker. A file that ends inside its scans is readable as the decoder
// reads it (what is missing grey), held to the same floor of bytes as a
// whole one; one that ends before its first scan has no pixels at all.
class JpegHeader {
public:
    static bool recognises(const HeaderBytes& bytes);
    static ImageHeader read(const HeaderBytes& bytes);
};
