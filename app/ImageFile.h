#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <exiv2/exiv2.hpp>

// Reading pictures for editing and writing the result, without any window:
// the main window and the command-line tools share it.
namespace ImageFile {

// The image in a format the 32-bit pixel routines take: RGB32, or ARGB32 when
// it has alpha (greyscale, 24-bit, 1-bit, 64-bit and premultiplied images are
// converted). A palette image (Indexed8) is returned as it is: the main image
// and the views treat it differently.
QImage toPixelFormat(const QImage& image);

// As toPixelFormat, and a palette image becomes RGB32 too; *wasIndexed8 tells
// whether it was one, so that saving can make it a palette image again.
QImage toEditable(const QImage& image, bool* wasIndexed8);

// The working image as it goes to a file: a palette image again when the
// opened picture was one.
QImage forSaving(const QImage& working, bool wasIndexed8);

// Reads a picture (format detected from its content) and converts it with
// toEditable; a null image when it cannot be read.
QImage loadEditable(const QString& fileName, bool* wasIndexed8);

// The writer format that the suffix of fileName names, lower case; empty when
// no image writer takes it.
QByteArray formatForSuffix(const QString& fileName);

// Writes the image in the format of the name's suffix with the given quality,
// the Exif block included when the format takes one. The picture is written
// to a temporary file next to the target, which replaces the target only when
// it is complete: on failure the old file is untouched and no partial file is
// left. Returns false when the picture could not be written; an Exif block
// that cannot be added is no failure.
bool save(const QImage& image, const QString& fileName, int quality, const Exiv2::ExifData& exif);

} // namespace ImageFile
