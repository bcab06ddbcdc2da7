/*
 * Paints one owned image at a zoom factor and converts between image and widget pixels. Painting
 * and both conversions share the zoom and the centring offsets, which depend on the widget's size.
 * setZoomFactor() sets zoom and size together; setImage() changes neither, so the minimum size
 * fits a new image only after the next setZoomFactor().
 */
#include "viewer/ImageViewer.h"

#include <QPainter>
#include <QStyleOption>

#include <cmath>

ImageViewer::ImageViewer(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StaticContents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

ImageViewer::~ImageViewer() = default;

void ImageViewer::setImage(QImage* newImage)
{
    if (newImage != image.get()) // handing over the current image again must not destroy it
        image.reset(newImage);
    if (image)
        update();
}

void ImageViewer::setZoomFactor(float factor)
{
    // The old minimum has to go first, as Qt would not let resize() shrink the widget below it.
    setMinimumSize(0, 0);
    if (!image) {
        resize(0, 0);
        update();
        return;
    }
    zoom = qBound(MinZoom, factor, MaxZoom);
    if (auto* parent = parentWidget())
        resize(parent->size());
    // A minimum above the current size enlarges the widget: 1000 pixels at zoom 2 in an 800 pixel
    // parent give 800, then 2000.
    setMinimumSize(int(float(image->width()) * zoom), int(float(image->height()) * zoom));
    emit zoomFactorChanged(zoom);
    update();
}

float ImageViewer::offsetX() const
{
    if (!image)
        return 0.0f;
    const float scaled = float(image->width()) * zoom;
    const float widgetWidth = float(width());
    // A 400 pixel image at zoom 0.5 in a 300 pixel widget gives (300 - 200) * 0.5 = 50.
    return widgetWidth > scaled ? (widgetWidth - scaled) * 0.5f : 0.0f;
}

float ImageViewer::offsetY() const
{
    if (!image)
        return 0.0f;
    const float scaled = float(image->height()) * zoom;
    const float widgetHeight = float(height());
    return widgetHeight > scaled ? (widgetHeight - scaled) * 0.5f : 0.0f;
}

QPoint ImageViewer::imageToWidget(const QPoint& p) const
{
    if (!image)
        return {0, 0};
    const float x = float(p.x()) * zoom + offsetX();
    const float y = float(p.y()) * zoom + offsetY();
    // Rounding up offsets the truncation in widgetToImage(): at zoom 1.5 without an offset, pixel
    // 1 maps to 1.5, then 2, and 2 / 1.5 leads back to 1.
    return {int(float(std::ceil(double(x)))), int(float(std::ceil(double(y))))};
}

QRect ImageViewer::imageToWidget(const QRect& r) const
{
    return QRect(imageToWidget(r.topLeft()), imageToWidget(r.bottomRight()));
}

QPoint ImageViewer::widgetToImage(const QPoint& p) const
{
    if (!image)
        return {0, 0};
    const int x = int((float(p.x()) - offsetX()) / zoom);
    const int y = int((float(p.y()) - offsetY()) / zoom);
    return {qBound(0, x, image->width() - 1), qBound(0, y, image->height() - 1)};
}

void ImageViewer::clipToImage(QRect& r) const
{
    if (!image) {
        r = QRect(); // nothing to clip to: nothing may be touched
        return;
    }
    // A rectangle wholly outside comes out invalid: left 120, right 150 on a 100 pixel image ends
    // with right 99.
    const QRect bounds = image->rect();
    if (r.left() < bounds.left())
        r.setLeft(bounds.left());
    if (r.top() < bounds.top())
        r.setTop(bounds.top());
    if (r.right() > bounds.right())
        r.setRight(bounds.right());
    if (r.bottom() > bounds.bottom())
        r.setBottom(bounds.bottom());
}

void ImageViewer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // A QWidget subclass has to draw this primitive itself for a style sheet background to show.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (!image)
        return;

    const float scaledWidth = float(image->width()) * zoom;
    const float scaledHeight = float(image->height()) * zoom;
    const bool centred = float(width()) > scaledWidth || float(height()) > scaledHeight;
    const int offX = int(offsetX());
    const int offY = int(offsetY());

    painter.save();
    painter.translate(offX, offY);
    painter.scale(zoom, zoom);
    painter.drawImage(0, 0, *image);
    painter.restore();

    if (centred) {
        painter.setPen(Qt::black);
        // The right line falls on offX + scaledWidth, just past the image.
        painter.drawRect(offX - 1, offY - 1, int(scaledWidth + 1), int(scaledHeight + 1));
    }
}

void ImageViewer::resizeEvent(QResizeEvent*)
{
    // Centring moves the image on a resize, so the newly exposed strips that WA_StaticContents
    // limits painting to are not enough.
    update();
}
