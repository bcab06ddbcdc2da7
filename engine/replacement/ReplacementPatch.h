#pragma once

#include <QImage>
#include <QRect>

#include <opencv2/core/mat.hpp>

// The replacement of one region, ready to be written: the words of the
// pixels it changes and where. What a preview shows is what applying writes.
struct ReplacementPatch {
    // In image coordinates.
    QRect rect;
    // rect's size, the image's format: the new words (inside the mask).
    QImage pixels;
    // CV_8UC1 of rect's size, 255 where the pixel is replaced.
    cv::Mat mask;
    // Of the mask's pixels, how many were made from the photo's own
    // surroundings; the others come from the views.
    qint64 synthesised = 0;

    bool isEmpty() const { return rect.isEmpty() || pixels.isNull(); }

    // Writes the patch into image; returns how many pixels changed their word.
    qint64 apply(QImage* image) const;
    // image's part rect with the patch in it, as it will look.
    QImage preview(const QImage& image) const;
};
