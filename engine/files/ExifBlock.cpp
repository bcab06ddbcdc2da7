#include "engine/files/ExifBlock.h"

#include "engine/files/HeaderBytes.h"
#include "engine/files/HeifHeader.h"

#include <QFile>
#include <QFileInfo>

#include <exception>
#include <limits>

namespace ExifBlock {

namespace {

// The program keeps no log, and damaged files make the library chatty.
// HEIF and AVIF files are read only once the library is told to.
void prepareLibrary()
{
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::enableBMFF(true);
}

bool isHeif(const QString& fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) && HeifHeader::recognises(HeaderBytes(&file));
}

// The library finds the Exif item of a HEIF file only where its item
// locations have the layout it expects (libheif writes another one as soon
// as an image is smaller than 64 pixels, a thumbnail for one): the item is
// found here and only its TIFF data left to the library.
Exiv2::ExifData readHeifItem(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const HeaderBytes bytes(&file);
    const QByteArray tiff = HeifHeader::exifBlock(bytes);
    Exiv2::ExifData exif;
    if (tiff.isEmpty())
        return exif;
    Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(tiff.constData()), uint32_t(tiff.size()));
    return exif;
}

} // namespace

Exiv2::ExifData read(const QString& fileName)
{
    prepareLibrary();
    // An absolute local path: the library treats "-" as standard input and
    // "http://..." as an address.
    const std::string path = QFile::encodeName(QFileInfo(fileName).absoluteFilePath()).toStdString();
    Exiv2::ExifData exif;
    try {
        auto image = Exiv2::ImageFactory::open(path, false);
        if (!image.get())
            return {};
        image->readMetadata();
        exif = image->exifData();
    } catch (const Exiv2::AnyError&) {
    } catch (const std::exception&) {
    }
    try {
        // HEIF's decoders turn the picture as its irot and imir boxes say,
        // and the Exif orientation repeats that turn: kept, it would turn
        // the saved picture a second time.
        const bool heif = isHeif(fileName);
        if (exif.empty() && heif)
            exif = readHeifItem(fileName);
        const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (heif && orientation != exif.end())
            exif.erase(orientation);
    } catch (const Exiv2::AnyError&) {
        return {};
    } catch (const std::exception&) {
        return {};
    }
    return exif;
}

QByteArray embed(const QByteArray& encoded, const Exiv2::ExifData& exif)
{
    if (exif.empty() || encoded.isEmpty())
        return encoded;
    prepareLibrary();
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(encoded.constData()),
                                               long(encoded.size()));
        if (!image.get())
            return encoded;
        // The embedded preview would still show the picture before its edits.
        Exiv2::ExifData edited = exif;
        Exiv2::ExifThumb(edited).erase();
        image->setExifData(edited);
        image->writeMetadata();

        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0)
            return encoded;
        const size_t size = io.size();
        if (size == 0 || size > size_t(std::numeric_limits<int>::max()))
            return encoded;
        QByteArray result(int(size), Qt::Uninitialized);
        io.seek(0L, Exiv2::BasicIo::beg);
        const long got = io.read(reinterpret_cast<Exiv2::byte*>(result.data()), long(size));
        io.close();
        return got == long(size) ? result : encoded;
    } catch (const Exiv2::AnyError&) {
    } catch (const std::exception&) {
    }
    return encoded;
}

} // namespace ExifBlock
