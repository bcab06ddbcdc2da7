#pragma once

#include <QStringList>

#include <opencv2/core/mat.hpp>

// What the fill measuring programs share: the person-shaped holes, the
// scores of a fill against the truth, the reference fill made from the
// truth itself, and the fills people would use instead (OpenCV's Telea,
// xphoto's FSR_FAST, G'MIC's patch-based inpaint). Images are CV_8UC3 (BGR),
// holes CV_8UC1, nonzero where filled.
namespace FillComparison {

// The texture energy is measured this far inside the hole's border, the
// seam within this distance on either side of it.
constexpr int energyInset = 5;
constexpr int seamReach = 3;
constexpr double teleaRadius = 3;
// G'MIC takes minutes a hole; a run past this is a timeout.
constexpr int gmicSeconds = 300;
// The reference fill: the truth's own texture, moved this far, on the
// truth's low frequencies (a Gaussian of this sigma).
constexpr int referenceShift = 8;
constexpr double referenceSigma = 8;

struct Scores {
    // The mean gradient magnitude inside the hole, as a share of the truth's.
    double energyShare = 0;
    // Mean SSIM of the grey images over the hole.
    double ssim = 0;
    // The mean gradient error (result - truth) across the hole's border.
    double seam = 0;
    // Pixels outside the hole (and outside what may change) that differ from
    // the input, and the largest difference in levels.
    long long changedOutside = 0;
    int largestChangeOutside = 0;
};

// Head, torso, arms and two legs (people of them side by side), a little
// irregular, as a marker would paint them around a person: centre and
// height as shares of size.
cv::Mat personMask(cv::Size size, double centreX, double centreY, double height, int people, unsigned seed);

// output's fill of hole against truth; input is what the method was given.
// mayChange (empty or CV_8UC1): pixels outside the hole that are not
// counted as changed.
Scores score(const cv::Mat& truth, const cv::Mat& input, const cv::Mat& hole, const cv::Mat& output,
             const cv::Mat& mayChange = cv::Mat());

// What a fill would score that got everything right but the exact place of
// the fine texture: inside the hole the truth's low frequencies plus its
// high frequencies from referenceShift pixels down and to the right.
cv::Mat referenceFill(const cv::Mat& truth, const cv::Mat& input, const cv::Mat& hole);

// The grey image as floats, and its Sobel gradients.
cv::Mat greyOf(const cv::Mat& colour);
void gradients(const cv::Mat& grey, cv::Mat& dx, cv::Mat& dy);
// Mean SSIM of two grey float images over mask (Wang et al. 2004: Gaussian
// window of 1.5 pixels, K1 = 0.01, K2 = 0.03).
double ssimOver(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask);

// The baselines.
cv::Mat teleaFill(const cv::Mat& input, const cv::Mat& hole);
cv::Mat fsrFill(const cv::Mat& input, const cv::Mat& hole);
// G'MIC 2.9.4's patch-based inpaint of input's (a file's) hole into output.
QStringList gmicCommand(const QString& gmic, const QString& input, const QString& hole, const QString& output);

} // namespace FillComparison
