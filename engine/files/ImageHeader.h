#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QSize>
#include <QString>

// What a picture file's own header says, parsed from its bytes before any
// decoder sees them: which of the readable formats it is, the size it claims
// and the fewest bytes that can hold that many pixels; or why it is not read.
//
// The readable formats are a closed list, each parsed by its own class:
// JPEG, PNG, BMP, TIFF, WebP, GIF (first frame), PNM (pbm, pgm, ppm) and
// HEIF (HEIC and AVIF).
class ImageHeader {
public:
    enum class Verdict {
        // One of the readable formats, with a header that can be decoded.
        Readable,
        // Nothing known from the content.
        Unrecognised,
        // A picture format outside the list; name() says which.
        FormatRefused,
        // A readable format whose compression has no known floor on the
        // bytes it needs; detail() names the compression.
        CompressionRefused,
        // The header cannot be parsed or contradicts itself.
        Damaged,
        // The pixel data the header announces runs past the end of the file.
        DataPastEnd,
    };

    // Parses the picture starting at the device's current position, where
    // the device is left.
    static ImageHeader read(QIODevice* device);

    static ImageHeader readable(const QByteArray& readerFormat, const QString& name, const QSize& size,
                                qint64 leastBytes);
    static ImageHeader refused(Verdict verdict, const QString& name, const QString& detail = {});
    static ImageHeader dataPastEnd(const QString& name, const QSize& size);

    Verdict verdict() const { return verdictValue; }
    // The format as people know it: "JPEG", "MNG", ...
    QString name() const { return nameValue; }
    // The key of the image reader that decodes it ("jpeg", "pgm", ...).
    QByteArray readerFormat() const { return readerFormatValue; }
    // The compression a CompressionRefused header uses.
    QString detail() const { return detailValue; }
    // The size of the picture the decoder makes; invalid when unknown.
    QSize size() const { return sizeValue; }
    // The fewest bytes, counted from the start of the picture, that can hold
    // the claimed pixels; 0 when not Readable.
    qint64 leastBytes() const { return leastBytesValue; }

private:
    Verdict verdictValue = Verdict::Unrecognised;
    QString nameValue;
    QByteArray readerFormatValue;
    QString detailValue;
    QSize sizeValue;
    qint64 leastBytesValue = 0;
};
