/*
 * Switches on the pixel format so that images the pixel routines can already read pass through
 * unconverted, null images included, and convertToFormat runs only where it is needed.
 */
#include "alignment/ViewImageFormat.h"

QImage toWorkingFormat(const QImage& image, bool convertPalette)
{
    switch (image.format()) {
    case QImage::Format_Invalid:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return image;
    case QImage::Format_Indexed8:
        if (!convertPalette)
            return image;
        return image.convertToFormat(QImage::Format_RGB32);
    default:
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
}
