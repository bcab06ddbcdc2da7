#pragma once

#include "engine/files/HeaderBytes.h"
#include "engine/files/ImageHeader.h"

// The logical screen and the first frame of a GIF file. The decoder paints
// the frame on a picture of the screen's size, so both sizes count; the
// frame's data blocks must end inside the file, or the decoder would show
// the part it got.
class GifHeader {
public:
    static bool recognises(const HeaderBytes& bytes);
    static ImageHeader read(const HeaderBytes& bytes);
};
