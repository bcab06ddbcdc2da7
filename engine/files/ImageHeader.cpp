/*
 * Turns the leading bytes of a device into one verdict. The parsers in the table are asked in
 * order, and the first that recognises the bytes supplies the whole result, a refusal included.
 * When none does, the content is named by a wider probe, and that name decides between damaged,
 * refused and the default Unrecognised. The factories at the end set the fields that belong to a
 * verdict and leave the others at their defaults.
 */
#include "engine/files/ImageHeader.h"

#include "engine/files/BmpHeader.h"
#include "engine/files/GifHeader.h"
#include "engine/files/HeaderBytes.h"
#include "engine/files/HeifHeader.h"
#include "engine/files/JpegHeader.h"
#include "engine/files/PngHeader.h"
#include "engine/files/PnmHeader.h"
#include "engine/files/TiffHeader.h"
#include "engine/files/UnlistedFormat.h"
#include "engine/files/WebpHeader.h"

namespace {

struct ListedFormat {
    bool (*recognises)(const HeaderBytes&);
    ImageHeader (*read)(const HeaderBytes&);
};

const ListedFormat listedFormats[] = {
    {JpegHeader::recognises, JpegHeader::read}, {PngHeader::recognises, PngHeader::read},
    {TiffHeader::recognises, TiffHeader::read}, {BmpHeader::recognises, BmpHeader::read},
    {WebpHeader::recognises, WebpHeader::read}, {GifHeader::recognises, GifHeader::read},
    {PnmHeader::recognises, PnmHeader::read}, {HeifHeader::recognises, HeifHeader::read},
};

// The names the image plug-ins give the listed formats: content they take
// for one of them that its own parser does not recognise is damaged.
QString listedName(const QString& pluginName)
{
    const QString lower = pluginName.toLower();
    if (lower == "jpeg" || lower == "jpg")
        return QStringLiteral("JPEG");
    if (lower == "tif" || lower == "tiff")
        return QStringLiteral("TIFF");
    if (lower == "webp")
        return QStringLiteral("WebP");
    if (lower == "heif" || lower == "heic")
        return QStringLiteral("HEIF");
    if (lower == "avif")
        return QStringLiteral("AVIF");
    if (lower == "png" || lower == "bmp" || lower == "gif" || lower == "pbm" || lower == "pgm" || lower == "ppm")
        return pluginName.toUpper();
    // Empty means not listed, which read() relies on to tell a foreign format from a damaged
    // listed one.
    return {};
}

} // namespace

ImageHeader ImageHeader::read(QIODevice* device)
{
    // The default header is Unrecognised, with an invalid size and a floor of 0 bytes.
    if (!device)
        return {};
    const qint64 start = device->pos();
    const HeaderBytes bytes(device);
    ImageHeader header;
    bool found = false;
    for (const ListedFormat& format : listedFormats) {
        if (format.recognises(bytes)) {
            header = format.read(bytes);
            found = true;
            break;
        }
    }
    if (!found) {
        // The probe must start at the picture, wherever the parsers' reading left the device.
        device->seek(start);
        const QString name = UnlistedFormat::name(bytes, device);
        const QString listed = listedName(name);
        // A plug-in name "jpg" gives Damaged with "JPEG", while "mng" gives FormatRefused with the
        // name as it came.
        if (!listed.isEmpty())
            header = refused(Verdict::Damaged, listed);
        else if (!name.isEmpty())
            header = refused(Verdict::FormatRefused, name);
    }
    // ImageFile hands the same device to QImageReader next, which reads from the current position.
    device->seek(start);
    return header;
}

ImageHeader ImageHeader::readable(const QByteArray& readerFormat, const QString& name, const QSize& size,
                                  qint64 leastBytes)
{
    ImageHeader header;
    header.verdictValue = Verdict::Readable;
    header.readerFormatValue = readerFormat;
    header.nameValue = name;
    header.sizeValue = size;
    header.leastBytesValue = leastBytes;
    return header;
}

ImageHeader ImageHeader::refused(Verdict verdict, const QString& name, const QString& detail)
{
    ImageHeader header;
    header.verdictValue = verdict;
    header.nameValue = name;
    header.detailValue = detail;
    return header;
}

// The size is kept so that claimProblem can report too many pixels before it reports the missing
// data.
ImageHeader ImageHeader::dataPastEnd(const QString& name, const QSize& size)
{
    ImageHeader header = refused(Verdict::DataPastEnd, name);
    header.sizeValue = size;
    return header;
}
