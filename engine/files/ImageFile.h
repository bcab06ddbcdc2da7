#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QImage>
#include <QSize>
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

// A view in the main image's pixel format (RGB32 or ARGB32), as the
// command-line tools take any view: palette and grey images are expanded,
// alpha is laid over white for an opaque main image and kept for one with
// alpha. (The window refuses a view of another format instead.)
QImage toFormatOf(const QImage& view, QImage::Format mainFormat);

// The working image as it goes to a file: a palette image again when the
// opened picture was one.
QImage forSaving(const QImage& working, bool wasIndexed8);

// The most pixels a picture may claim. Far beyond any camera, and low enough
// that a 64-bit-per-pixel reading of it still fits in memory.
constexpr qint64 maxPixels = 250'000'000;

// Whether a picture of this size may be read at all.
bool pixelCountAllowed(const QSize& size);

// The fewest bytes a file starting with this header can have when it really
// holds the pixels it claims: the pixel data of uncompressed formats, the
// best ratio of the codec for compressed ones (see ImageHeader). 0 when the
// header is not one read() takes. The device is read from its current
// position and left there.
qint64 leastFileSize(QIODevice* device);

// Reads a picture of one of the readable formats (JPEG, PNG, BMP, TIFF, WebP,
// GIF's first frame, PNM, HEIF's HEIC and AVIF), known from its content. Only regular files are
// opened. Its header is parsed first: a size above maxPixels, a file too
// short for the pixels it claims, pixel data past the end of the file or a
// compression without a known floor is refused before any pixel memory is
// taken, and so is every other format. The picture is then decoded by the
// image reader of that format alone. A null image when the picture cannot be
// read; *error then says why.
QImage read(const QString& fileName, QString* error = nullptr);

// Why read() would refuse the file without decoding it (it cannot be opened,
// is not a regular file, is of another format, claims too many pixels or
// more than it holds); empty when it looks readable.
QString readProblem(const QString& fileName);

// The file name patterns of the readable formats, for open dialogs.
QString readablePatterns();

// Reads a picture as read() does and converts it with toEditable; a null
// image when it cannot be read.
QImage loadEditable(const QString& fileName, bool* wasIndexed8, QString* error = nullptr);

// The writer format that the suffix of fileName names, lower case; empty when
// no image writer takes it.
QByteArray formatForSuffix(const QString& fileName);

// Why the format of fileName's suffix cannot hold a picture of this size
// (icons stop at 256 pixels, JPEG at 65500); empty when it can.
QString formatSizeProblem(const QString& fileName, const QSize& size);

// Why fileName cannot be written, checked before any work: it must name a
// regular file (a symbolic link is followed to see what it names) or a new
// name in an existing folder. A folder, a FIFO, a device or a socket, a link
// to one of those, or a folder that does not exist or is no folder is
// refused. Empty when it may be written.
QString outputProblem(const QString& fileName);

// Writes the image in the format of the name's suffix with the given quality,
// the Exif block included when the format takes one. The picture is encoded
// completely first and then written by writeReplacing. Returns false when
// the picture could not be written, *error saying why; an Exif block that
// cannot be added is no failure.
bool save(const QImage& image, const QString& fileName, int quality, const Exiv2::ExifData& exif,
          QString* error = nullptr);

// Puts bytes into fileName through a temporary file next to it, which
// replaces the target only when it is complete: on failure the old file is
// untouched and no partial file is left. A symbolic link is written through.
// The target is checked with outputProblem first. The temporary file is
// named ".<name>.tandrel-XXXXXXXX.tmp"; such files of the same target left by
// a save that was killed are removed once they are older than
// staleTemporaryAgeSeconds.
// Only when the folder takes no new file but the target is a writable file is
// it overwritten in place, its old bytes put back if that fails. *error gets
// the reason for a failure, in the words of SystemReason.
bool writeReplacing(const QString& fileName, const QByteArray& bytes, QString* error = nullptr);

// Our temporary outputs beside a target untouched for this long belong to
// no save still under way: each write of one touches it far more often.
constexpr qint64 staleTemporaryAgeSeconds = 10 * 60;

// The name pattern of writeReplacing's temporary files for fileName, as a
// regular expression matching a whole file name; exposed for tests.
QString temporaryNamePattern(const QString& fileName);

// For tests run with privileges that no folder refuses: when set, creating
// the temporary file fails as in a folder without write permission.
void setTemporaryFilesRefusedForTesting(bool refused);

} // namespace ImageFile
