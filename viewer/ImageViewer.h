#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>

// Shows one image at a zoom factor, centred while the scaled image is smaller
// than the widget, and maps points between image and widget coordinates.
class ImageViewer : public QWidget {
    Q_OBJECT
public:
    static constexpr float MinZoom = 0.125f;
    static constexpr float MaxZoom = 8.0f;

    explicit ImageViewer(QWidget* parent = nullptr);
    ~ImageViewer() override;

    // Takes ownership; the previous image is destroyed.
    void setImage(QImage* image);
    void setZoomFactor(float factor);

    float zoomFactor() const { return zoom; }
    QImage* currentImage() const { return image.get(); }

    QPoint imageToWidget(const QPoint& p) const;
    QRect imageToWidget(const QRect& r) const;
    // Clamped to the image.
    QPoint widgetToImage(const QPoint& p) const;
    // Clamps r to the image rectangle; with no image r becomes null.
    void clipToImage(QRect& r) const;

    // Centring offsets in float, zero where the scaled image is not smaller.
    float offsetX() const;
    float offsetY() const;

signals:
    void zoomFactorChanged(float factor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Lets the canvas park and swap its working image.
    std::unique_ptr<QImage>& imageSlot() { return image; }

private:
    float zoom = 1.0f;
    std::unique_ptr<QImage> image;
};
