#pragma once

#include "engine/pixels/ClippedLevels.h"

#include <QImage>

#include <opencv2/core.hpp>

#include <memory>
#include <vector>

// One further photograph of the scene: its pixels (aligned in place once the
// alignment succeeds) and its four corners in main-image coordinates, in the
// order top-left, top-right, bottom-right, bottom-left.
struct AlignedView {
    std::unique_ptr<QImage> image = std::make_unique<QImage>();
    std::vector<cv::Point2f> outline = std::vector<cv::Point2f>(4);
    // Where its highlights may be burnt out, at the main image's exposure.
    ClippedLevels clipped;
};

// SURF features of the downscaled main image, and its grey copy at the
// refinement's working resolution, computed once per document.
struct FeatureCache {
    std::vector<cv::KeyPoint> mainKeypoints;
    cv::Mat mainDescriptors;
    double mainScale = 1.0;
    // Shrunk by the integer factor mainWorkingFactor (0: not made yet).
    cv::Mat mainWorkingGray;
    int mainWorkingFactor = 0;

    bool isEmpty() const { return mainDescriptors.empty(); }
    void clear()
    {
        mainKeypoints.clear();
        mainDescriptors.release();
        mainScale = 1.0;
        mainWorkingGray.release();
        mainWorkingFactor = 0;
    }
};
