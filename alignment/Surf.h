/*
 * Presents cv::SIFT as a cv::Feature2D under the Surf interface.
 */
#pragma once

#include <opencv2/features2d.hpp>

// TEMP stand-in with the interface of our SURF, wrapping cv::SIFT, until the
// real detector is merged.
class Surf : public cv::Feature2D {
public:
    Surf(double hessianThreshold = 100, int nOctaves = 4, int nOctaveLayers = 3, bool extended = false,
         bool upright = false);
    static cv::Ptr<Surf> create(double hessianThreshold = 100, int nOctaves = 4, int nOctaveLayers = 3,
                                bool extended = false, bool upright = false);

    // The base class's detect and compute both end up here, compute with useProvidedKeypoints set,
    // so this one override serves both.
    void detectAndCompute(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                          cv::OutputArray descriptors, bool useProvidedKeypoints = false) override;
    // These three describe SIFT's output, 128 floats compared by Euclidean distance, and must
    // change together with the wrapped detector.
    int descriptorSize() const override { return 128; }
    int descriptorType() const override { return CV_32F; }
    int defaultNorm() const override { return cv::NORM_L2; }

private:
    cv::Ptr<cv::SIFT> sift;
};
