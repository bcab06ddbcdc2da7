#pragma once

#include <QByteArray>
#include <QString>

#include <exiv2/exiv2.hpp>

// The Exif block carried from an opened picture into the saved one. The
// metadata library's failures never reach the caller: metadata is optional.
namespace ExifBlock {

// The Exif block of a file; empty when it has none or it cannot be read.
Exiv2::ExifData read(const QString& fileName);

// The encoded picture with the Exif block written into it, less its embedded
// thumbnail (a preview of the unedited picture); the bytes as given when the
// block is empty, the format takes no Exif (BMP) or writing fails.
QByteArray embed(const QByteArray& encoded, const Exiv2::ExifData& exif);

} // namespace ExifBlock
