#pragma once

#include "engine/alignment/ToneMatch.h"
#include "engine/pixels/ClippedLevels.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <memory>
#include <vector>

class ViewFile;

// One aligned view as the replacement engine reads it: its size, its outline
// in main-image coordinates and its pixels by rectangle. The window's views
// are warped in memory; the batch cleaner's are warped and tone matched only
// where the engine reads them, from their decoded pixels (in memory or, for
// any number of views in bounded memory, parked in temporary files). Reading
// is not thread-safe.
class SceneView {
public:
    virtual ~SceneView() = default;

    virtual QSize size() const = 0;
    virtual const std::vector<cv::Point2f>& outline() const = 0;
    // The view's pixels of rect (in main-image coordinates) into out, which
    // gets rect's size; what lies beyond the view is black. False when the
    // pixels cannot be read.
    virtual bool read(const QRect& rect, QImage* out) const = 0;
    // The image itself when the view is in memory, else null.
    virtual const QImage* image() const { return nullptr; }

    // How the user knows the view (its file's name), for messages.
    const QString& name() const { return label; }
    void setName(const QString& name) { label = name; }
    // Where its highlights may be burnt out (AlignedView::clipped).
    const ClippedLevels& clipped() const { return clippedLevels; }
    void setClipped(const ClippedLevels& levels) { clippedLevels = levels; }

    // A view in memory, borrowed.
    static std::unique_ptr<SceneView> inMemory(const QImage* image, std::vector<cv::Point2f> outline);
    // An aligned view parked in a file, borrowed.
    static std::unique_ptr<SceneView> inFile(ViewFile* file);
    // The view (32-bit, unwarped) warped by homography (view to main) and
    // brought to the main image's exposure by tone where it is read: the
    // same pixels as AlignmentPipeline's warp and tone match of the whole.
    static std::unique_ptr<SceneView> warped(const QImage& view, const cv::Mat& homography,
                                             const ToneMatch::Fit& tone);
    // The same from an unwarped view parked in a file, which it owns.
    static std::unique_ptr<SceneView> warped(std::unique_ptr<ViewFile> file, const cv::Mat& homography,
                                             const ToneMatch::Fit& tone);

private:
    QString label;
    ClippedLevels clippedLevels;
};
