#pragma once

#include "engine/pixels/ClippedLevels.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <opencv2/core/types.hpp>

#include <memory>
#include <vector>

class ViewFile;

// One aligned view as the replacement engine reads it: its size, its outline
// in main-image coordinates and its pixels by rectangle. The window's views
// are in memory; the batch cleaner's wait in temporary files, so that any
// number of them fit in bounded memory.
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
    // A view parked in a file, borrowed.
    static std::unique_ptr<SceneView> inFile(ViewFile* file);

private:
    QString label;
    ClippedLevels clippedLevels;
};
