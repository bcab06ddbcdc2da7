#include "engine/files/ExifBlock.h"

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

// HEIF's decoders turn the picture as its irot and imir boxes say, and the
// Exif orientation repeats that turn: kept, it would turn the saved
// picture a second time.
void dropOrientationOfTurnedPictures(const Exiv2::Image& image, Exiv2::ExifData* exif)
{
    if (image.imageType() != Exiv2::ImageType::bmff)
        return;
    const auto orientation = exif->findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (orientation != exif->end())
        exif->erase(orientation);
}

} // namespace

Exiv2::ExifData read(const QString& fileName)
{
    prepareLibrary();
    // An absolute local path: the library treats "-" as standard input and
    // "http://..." as an address.
    const std::string path = QFile::encodeName(QFileInfo(fileName).absoluteFilePath()).toStdString();
    try {
        auto image = Exiv2::ImageFactory::open(path, false);
        if (!image.get())
            return {};
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        dropOrientationOfTurnedPictures(*image, &exif);
        return exif;
    } catch (const Exiv2::AnyError&) {
    } catch (const std::exception&) {
    }
    return {};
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
