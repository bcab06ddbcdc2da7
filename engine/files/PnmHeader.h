#pragma once

#include "engine/files/HeaderBytes.h"
#include "engine/files/ImageHeader.h"

// The header of a portable bitmap, grey map or pixmap (P1 to P6), plain
// text or binary. Binary pixels are stored raw, so they must all be in the
// file; plain text needs at least a character for each sample.
class PnmHeader {
public:
    static bool recognises(const HeaderBytes& bytes);
    static ImageHeader read(const HeaderBytes& bytes);
};
