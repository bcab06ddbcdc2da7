#pragma once

// TEMP stand-ins for the shared core (document loading and saving, the
// alignment pipeline, the candidate finder and compose) until their branches
// are merged; BatchCleaner reaches them only through these names.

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
bool loadImage(const QString& path, Loaded* loaded, QString* error);
Exiv2::ExifData readExif(const QString& path);
bool saveImage(const QImage& image, bool wasIndexed8, const QString& path, int quality, const Exiv2::ExifData& exif,
               QString* error);

struct AlignResult {
    bool aligned = false;
    int goodMatches = 0;
    QString error;
};
AlignResult align(AlignedView& view, const QImage& main, FeatureCache& cache);

QList<QPolygon> findCandidates(const QImage& main, const QImage& view, const QPolygon& outline, int squaredThreshold);

void compose(QImage* image, const QImage* view, const QImage* mask, const QRect& rect, const QPolygon& clip);

} // namespace CleanStandIns
