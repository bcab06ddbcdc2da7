#pragma once

#include <opencv2/features2d.hpp>

#include <vector>

// Speeded-Up Robust Features (Bay, Ess, Tuytelaars, Van Gool, CVIU 2008):
// blob detection with box-filter approximations of the Hessian on an integral
// image, and descriptors of Haar wavelet responses. Detected positions are
// finally refined on a Gaussian Hessian at each point's scale, which makes
// them repeat far more precisely under rotation and scaling.
//
// Input: an 8-bit image, grey or BGR/BGRA (converted to grey).
// Keypoints: pt is the sub-pixel position; size the side in pixels of the box
// filter matching the point, interpolated between filter sizes (the finest
// filter is 9; the point's scale s is size * 1.2 / 9); response the
// interpolated peak of det = Dxx * Dyy - 0.81 * Dxy^2, each derivative being
// the weighted sum (1, -2, 1 or 1, -1, -1, 1) of its lobes' box means (lobe
// sum / lobe area) on 8-bit intensities: the scale the usual SURF thresholds
// (100 to 1000) are stated on, and a sample is a candidate when its det
// exceeds the threshold; octave the octave index; class_id 1 for a dark blob on a
// bright ground (positive Laplacian), 0 for a bright blob; angle the dominant
// orientation in degrees (-1 for points detected upright). Given keypoints
// that carry an angle are described in that direction; those with angle -1
// get ours unless upright.
// Descriptors: one CV_32F row of 64 (128 extended) values per keypoint, unit
// length; keypoints for which nothing can be measured are dropped, so rows and
// keypoints stay in step.
class Surf : public cv::Feature2D {
public:
    // nOctaves is kept within 1 to 16 and nOctaveLayers within 1 to 64.
    explicit Surf(double hessianThreshold = 100, int nOctaves = 4, int nOctaveLayers = 3,
                  bool extended = false, bool upright = false);

    static cv::Ptr<Surf> create(double hessianThreshold = 100, int nOctaves = 4, int nOctaveLayers = 3,
                                bool extended = false, bool upright = false);

    double hessianThreshold() const { return threshold; }
    int nOctaves() const { return octaves; }
    int nOctaveLayers() const { return octaveLayers; }
    bool extended() const { return extendedDescriptor; }
    bool upright() const { return uprightDescriptor; }

    using cv::Feature2D::compute;
    using cv::Feature2D::detect;
    void detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                cv::InputArray mask = cv::noArray()) override;
    // Unlike the base class, an empty image also empties the keypoints.
    void compute(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                 cv::OutputArray descriptors) override;
    void detectAndCompute(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                          cv::OutputArray descriptors, bool useProvidedKeypoints = false) override;

    int descriptorSize() const override { return extendedDescriptor ? 128 : 64; }
    int descriptorType() const override { return CV_32F; }
    int defaultNorm() const override { return cv::NORM_L2; }
    cv::String getDefaultName() const override { return "Tandrel.Surf"; }
    bool empty() const override { return false; }

private:
    double threshold;
    int octaves;
    int octaveLayers;
    bool extendedDescriptor;
    bool uprightDescriptor;
};
