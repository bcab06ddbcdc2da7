#pragma once

#include "engine/files/HeaderBytes.h"

#include <QIODevice>
#include <QString>

// Names the picture formats outside the readable list from the content, so
// that a refusal can say which format it was: by their signatures, by a
// plausible TGA header (which has none), and last by asking the toolkit's
// image plug-ins, which only look at the first bytes.
class UnlistedFormat {
public:
    // The format's usual name ("MNG", "ICO", ...); empty when nothing knows
    // the content. The device must stand at the picture's start, where bytes
    // begin too; it is left there.
    static QString name(const HeaderBytes& bytes, QIODevice* device);
};
