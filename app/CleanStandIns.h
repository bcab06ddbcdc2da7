#pragma once

// TEMP stand-ins for the shared core (document loading and saving, and
// compose) until their branches are merged; BatchCleaner reaches them only
// through these names.

#include "alignment/AlignedView.h"

#include <QImage>
#include <QList>
#include <QPolygon>
#include <QString>

#include <exiv2/exiv2.hpp>

namespace CleanStandIns {

struct Loaded {
    QImage image;
    bool wasIndexed8 = false;
};
bool loadImage(const QString& path, bool convertPalette, Loaded* loaded, QString* error);
Exiv2::ExifData readExif(const QString& path);
bool saveImage(const QImage& image, bool wasIndexed8, const QString& path, int quality, const Exiv2::ExifData& exif,
               QString* error);

void compose(QImage* image, const QImage* view, const QImage* mask, const QRect& rect, const QPolygon& clip);

} // namespace CleanStandIns
