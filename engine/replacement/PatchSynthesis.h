#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <functional>
#include <memory>

// Fills a hole in a photograph from the photograph's own known pixels, patch
// by patch, so that textures continue, straight edges run on through the
// hole and flat gradients stay smooth. What no view shows is made this way.
//
// Keeps its pyramids and fields between calls, so repeated fills reuse the
// memory; one object serves one thread at a time.
class PatchSynthesis {
public:
    using Progress = std::function<void(int percent)>;

    PatchSynthesis();
    ~PatchSynthesis();
    PatchSynthesis(const PatchSynthesis&) = delete;
    PatchSynthesis& operator=(const PatchSynthesis&) = delete;

    // The part of an image of imageSize around a hole with bounding box
    // holeBox whose known pixels a fill may copy: it grows with the hole, so
    // that a large hole finds enough texture and a small one stays fast.
    static QRect neighbourhood(const QRect& holeBox, const QSize& imageSize);

    // image: 32-bit (RGB32 or ARGB32). hole: CV_8UC1 of image's size,
    // nonzero where the pixel is unknown and must be made. avoid: empty or
    // CV_8UC1 of image's size, nonzero where a known pixel must never be
    // copied (another object that is being removed).
    //
    // Returns image with the hole's colours made (format, size and every
    // word outside the hole unchanged; the alpha byte kept). A null image
    // when cancelled, when the arguments do not meet the above, or when no
    // known pixel is left to copy from. Progress runs from 0 to 100; cancel
    // is polled often enough to stop within a few tens of milliseconds.
    QImage fill(const QImage& image, const cv::Mat& hole, const cv::Mat& avoid = cv::Mat(),
                const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr);

private:
    struct Scratch;
    std::unique_ptr<Scratch> scratch;
};
