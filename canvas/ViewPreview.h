#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QRect>

// What an edit would look like: the part `source` of the working image with
// a hole of `shape` (in preview coordinates), the view showing through it,
// drawn at `size`.
QPixmap viewThroughShape(const QImage& image, const QImage& view, const QRect& source, const QSize& size,
                         const QPainterPath& shape);
