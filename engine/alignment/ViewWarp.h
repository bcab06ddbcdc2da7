#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <opencv2/core/mat.hpp>

#include <vector>

// Brings a view's pixels into the main image's geometry through its
// homography, any rectangle of the result at a time: every pixel is found by
// the same arithmetic wherever the rectangle lies, so that pieces put
// together equal the whole warp bit for bit. Bilinear, in fixed point on a
// 1/32-pixel grid; black and opaque where no view pixel maps. The warped
// image has the view's own size.
class ViewWarp {
public:
    // The coordinates of one rectangle of the result in the view: what the
    // warp reads (with a pixel or two more, clipped to the view; empty when
    // nothing) and, per pixel, where it reads it. Kept by the caller so that its buffers serve the
    // next rectangle.
    struct Plan {
        QRect target;
        QRect source;
        // CV_16SC2 whole view pixels from source's corner, CV_16UC1 their
        // 1/32 fractions.
        cv::Mat pixels;
        cv::Mat fractions;
    };

    ViewWarp() = default;
    // homography: view to main, 3x3; viewSize: the view's (and the warped image's) size.
    ViewWarp(const cv::Mat& homography, const QSize& viewSize);

    bool isValid() const { return valid; }
    QSize size() const { return viewSize; }

    // Where the pixels of target (within the warped image) come from.
    void plan(const QRect& target, Plan* plan) const;
    // The warped pixels of plan.target into out at offset (out is 32-bit and
    // holds the rectangle there) from source: 32-bit pixels of the view,
    // its top-left one at origin in the view, holding at least plan.source.
    static void apply(const Plan& plan, const QImage& source, const QPoint& origin, QImage* out, const QPoint& offset);

    // The whole warp of a 32-bit view, in a new image of its size.
    QImage warpWhole(const QImage& view) const;
    // The warped pixels at (x, y) for every x of xs, from the whole view.
    void sampleRow(const QImage& view, int y, const std::vector<int>& xs, std::vector<quint32>* words) const;

private:
    // Where the warp reads the pixel (x, y): whole view pixels and their
    // fraction index. The one arithmetic of every path.
    void mapPixel(double x, double y, int* column, int* row, ushort* fraction) const;
    void mapRow(int y, int firstX, int count, const QPoint& corner, short* pixels, ushort* fractions) const;
    // The view's pixels the warp of target reads, and perhaps a few more.
    QRect sourceOf(const QRect& target) const;

    bool valid = false;
    QSize viewSize;
    // Main to view, row-major.
    double inverse[9] = {};
};
