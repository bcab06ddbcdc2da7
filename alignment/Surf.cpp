/*
 * Forwards detection and description to a cv::SIFT created with default settings, one per Surf.
 * The constructor leaves its parameters unnamed, so the values passed to create do not influence
 * the result.
 */
#include "alignment/Surf.h"

Surf::Surf(double, int, int, bool, bool)
    : sift(cv::SIFT::create())
{
}

cv::Ptr<Surf> Surf::create(double hessianThreshold, int nOctaves, int nOctaveLayers, bool extended, bool upright)
{
    return cv::makePtr<Surf>(hessianThreshold, nOctaves, nOctaveLayers, extended, upright);
}

void Surf::detectAndCompute(cv::InputArray image, cv::InputArray mask, std::vector<cv::KeyPoint>& keypoints,
                            cv::OutputArray descriptors, bool useProvidedKeypoints)
{
    sift->detectAndCompute(image, mask, keypoints, descriptors, useProvidedKeypoints);
}
