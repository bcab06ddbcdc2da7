#pragma once

#include "engine/files/HeaderBytes.h"
#include "engine/files/ImageHeader.h"

// The RIFF container of a WebP file and the header of its first bitstream,
// lossy (VP8) or lossless (VP8L), also inside the extended format (VP8X),
// whose canvas is the size of the picture the decoder makes.
class WebpHeader {
public:
    static bool recognises(const HeaderBytes& bytes);
    static ImageHeader read(const HeaderBytes& bytes);
};
