/*
 * Layers the preview in one pixmap: the image, then a transparent hole, then the view underneath,
 * visible only where the image no longer covers it.
 */
#include "canvas/ViewPreview.h"

#include <QPainter>

QPixmap viewThroughShape(const QImage& image, const QImage& view, const QRect& source, const QSize& size,
                         const QPainterPath& shape)
{
    QPixmap preview(size);
    preview.fill(Qt::transparent);
    const QRect target(QPoint(0, 0), size);
    QPainter painter(&preview);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.drawImage(target, image, source);
    painter.setBrush(Qt::transparent);
    painter.setPen(Qt::NoPen);
    // Source mode replaces the image's pixels with the brush's transparency; ordinary blending
    // would leave them unchanged.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPath(shape);
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOver);
    painter.drawImage(target, view, source);
    return preview;
}
