/*
 * Draws person-shaped holes, fills them with baseline methods and rates a fill against the
 * photograph beneath. score() works in two passes: it compares the output with the input outside
 * the hole, then with the truth on a box cropped around the hole, where the grey images, their
 * gradients and an SSIM map are averaged under masks. Nothing is kept between calls, so they can
 * come in any order. The images of one call must share one size, because boxes derived from the
 * hole index all of them.
 */
#include "FillComparison.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <opencv2/xphoto/inpainting.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace FillComparison {

// Body parts are placed in fractions of the figure's height in pixels, x from its centre line and
// y from the top of the head. With 1000 rows, height 0.5 and centreY 0.5, h is 500 and top is 250.
// Parts beyond the image are clipped by the drawing calls.
cv::Mat personMask(cv::Size size, double centreX, double centreY, double height, int people, unsigned seed)
{
    cv::Mat mask = cv::Mat::zeros(size, CV_8UC1);
    const double h = height * size.height;
    const double top = centreY * size.height - h / 2;
    const cv::Scalar on(255);
    auto length = [&](double v) { return int(std::lround(v * h)); };
    for (int person = 0; person < people; ++person) {
        // Neighbours stand 0.3 of a height apart, centred as a group: one person gets offset 0,
        // two get -0.15 h and +0.15 h.
        const double cx = centreX * size.width + (person - (people - 1) / 2.0) * 0.3 * h;
        auto at = [&](double x, double y) {
            return cv::Point(int(std::lround(cx + x * h)), int(std::lround(top + y * h)));
        };
        cv::ellipse(mask, at(0, 0.07), cv::Size(length(0.055), length(0.07)), 0, 0, 360, on, cv::FILLED);
        cv::ellipse(mask, at(0, 0.34), cv::Size(length(0.11), length(0.22)), 0, 0, 360, on, cv::FILLED);
        cv::rectangle(mask, at(-0.1, 0.17), at(0.1, 0.5), on, cv::FILLED);
        cv::line(mask, at(-0.12, 0.2), at(-0.15, 0.5), on, length(0.05));
        cv::line(mask, at(0.12, 0.2), at(0.16, 0.48), on, length(0.05));
        cv::line(mask, at(-0.05, 0.5), at(-0.07, 0.97), on, length(0.075));
        cv::line(mask, at(0.05, 0.5), at(0.08, 0.96), on, length(0.075));
    }
    // Irregular outline: blobs along the border.
    std::mt19937 random(seed);
    std::vector<cv::Point> border;
    cv::Mat edges;
    // The outline is collected before any blob is drawn, so blobs sit on the original figure and
    // do not grow out of each other.
    cv::Canny(mask, edges, 100, 200);
    cv::findNonZero(edges, border);
    // With no border, size() - 1 would wrap round to a huge index, so the range becomes 0 to 0 and
    // the loop below draws nothing.
    std::uniform_int_distribution<size_t> pick(0, border.empty() ? 0 : border.size() - 1);
    // The floors of 2 and 3 keep the lower bound from exceeding the upper on tiny figures, which
    // the distribution requires. At h = 400 the radii run from 2 to 10.
    std::uniform_int_distribution<int> radius(std::max(2, length(0.006)), std::max(3, length(0.025)));
    for (int i = 0; i < 40 && !border.empty(); ++i)
        cv::circle(mask, border[pick(random)], radius(random), on, cv::FILLED);
    return mask;
}

cv::Mat greyOf(const cv::Mat& colour)
{
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    grey.convertTo(grey, CV_32F);
    return grey;
}

void gradients(const cv::Mat& grey, cv::Mat& dx, cv::Mat& dy)
{
    // The kernel is not normalised: a ramp of one level per pixel gives 8, so gradient figures are
    // not plain levels.
    cv::Sobel(grey, dx, CV_32F, 1, 0);
    cv::Sobel(grey, dy, CV_32F, 0, 1);
}

double ssimOver(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask)
{
    // These come to 6.5025 and 58.5225 and keep the division defined where both images are black
    // or flat.
    const double c1 = std::pow(0.01 * 255, 2), c2 = std::pow(0.03 * 255, 2);
    auto blur = [](const cv::Mat& m) {
        cv::Mat out;
        cv::GaussianBlur(m, out, cv::Size(11, 11), 1.5);
        return out;
    };
    const cv::Mat muA = blur(a), muB = blur(b);
    // Variance is the mean of squares less the square of the mean. This needs float input, since
    // 8-bit products would saturate.
    const cv::Mat varA = blur(a.mul(a)) - muA.mul(muA), varB = blur(b.mul(b)) - muB.mul(muB);
    const cv::Mat covariance = blur(a.mul(b)) - muA.mul(muB);
    cv::Mat numerator = (2 * muA.mul(muB) + c1).mul(2 * covariance + c2);
    cv::Mat denominator = (muA.mul(muA) + muB.mul(muB) + c1).mul(varA + varB + c2);
    cv::Mat map;
    cv::divide(numerator, denominator, map);
    return cv::mean(map, mask)[0];
}

Scores score(const cv::Mat& truth, const cv::Mat& input, const cv::Mat& hole, const cv::Mat& output,
             const cv::Mat& mayChange)
{
    Scores scores;
    // Outside the hole, against what the method was given.
    cv::Mat difference;
    cv::absdiff(input, output, difference);
    std::vector<cv::Mat> channels;
    cv::split(difference, channels);
    // Taking the largest channel counts a pixel once, however many of its channels differ.
    cv::Mat most = cv::max(cv::max(channels[0], channels[1]), channels[2]);
    most.setTo(0, hole);
    if (!mayChange.empty())
        most.setTo(0, mayChange);
    scores.changedOutside = cv::countNonZero(most);
    double peak = 0;
    cv::minMaxLoc(most, nullptr, &peak);
    scores.largestChangeOutside = int(peak);

    // The rest on the hole's box with room for the windows.
    const int margin = 16;
    // Moving the corner by 16 and adding 32 to the size grows every side, then the image clips it:
    // x 10, width 50 becomes -6 to 76, then 0 to 76.
    const cv::Rect box = (cv::boundingRect(hole) - cv::Point(margin, margin) + cv::Size(2 * margin, 2 * margin))
        & cv::Rect(cv::Point(), hole.size());
    const cv::Mat holePart = hole(box);
    const cv::Mat truthGrey = greyOf(truth(box)), outputGrey = greyOf(output(box));
    cv::Mat inside, outerBand, innerBand;
    auto square = [](int reach) { return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 1, 2 * reach + 1)); };
    // The constant border counts as hole, so a hole cut off by the photograph's edge is not eroded
    // from that side. A hole too thin to survive leaves the mask empty and energyShare at 0.
    cv::erode(holePart, inside, square(energyInset), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    cv::Mat truthDx, truthDy, outDx, outDy, truthMagnitude, outMagnitude;
    gradients(truthGrey, truthDx, truthDy);
    gradients(outputGrey, outDx, outDy);
    cv::magnitude(truthDx, truthDy, truthMagnitude);
    cv::magnitude(outDx, outDy, outMagnitude);
    const double truthEnergy = cv::mean(truthMagnitude, inside)[0];
    scores.energyShare = truthEnergy > 0 ? cv::mean(outMagnitude, inside)[0] / truthEnergy : 0;
    scores.ssim = ssimOver(truthGrey, outputGrey, holePart);
    cv::dilate(holePart, outerBand, square(seamReach));
    cv::erode(holePart, innerBand, square(seamReach), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    const cv::Mat band = outerBand & ~innerBand;
    cv::Mat errorMagnitude;
    // Subtracting the vectors before taking the magnitude also catches an edge of the right
    // strength that runs the wrong way.
    cv::magnitude(outDx - truthDx, outDy - truthDy, errorMagnitude);
    scores.seam = cv::mean(errorMagnitude, band)[0];
    return scores;
}

// No method can know more than this of what the hole hid, short of the
// hidden texture itself.
cv::Mat referenceFill(const cv::Mat& truth, const cv::Mat& input, const cv::Mat& hole)
{
    const int margin = referenceShift + int(std::ceil(4 * referenceSigma));
    const cv::Rect box = (cv::boundingRect(hole) - cv::Point(margin, margin) + cv::Size(2 * margin, 2 * margin))
        & cv::Rect(cv::Point(), hole.size());
    cv::Mat part, moved, partLow, movedLow;
    truth(box).convertTo(part, CV_32F);
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, referenceShift, 0, 1, referenceShift);
    cv::warpAffine(part, moved, shift, part.size(), cv::INTER_NEAREST, cv::BORDER_REFLECT);
    cv::GaussianBlur(part, partLow, cv::Size(), referenceSigma);
    cv::GaussianBlur(moved, movedLow, cv::Size(), referenceSigma);
    cv::Mat made;
    // The sum stays in floats because the high frequencies are partly negative; the conversion
    // rounds and clamps to 0 to 255.
    cv::Mat(partLow + moved - movedLow).convertTo(made, CV_8U);
    cv::Mat output = input.clone();
    // Only hole pixels are copied, so the rest remains identical to the input.
    made.copyTo(output(box), hole(box));
    return output;
}

cv::Mat teleaFill(const cv::Mat& input, const cv::Mat& hole)
{
    cv::Mat output;
    cv::inpaint(input, hole, output, teleaRadius, cv::INPAINT_TELEA);
    return output;
}

cv::Mat fsrFill(const cv::Mat& input, const cv::Mat& hole)
{
    // xphoto marks the known pixels, not the missing ones.
    const cv::Mat known = hole == 0;
    cv::Mat output;
    cv::xphoto::inpaint(input, known, output, cv::xphoto::INPAINT_FSR_FAST);
    return output;
}

// 'inpaint [mask],patch_size,lookup_size,lookup_factor,lookup_increment,
// blend_size,blend_threshold', with the values of the example in its manual
// page (gmic(1), 'inpaint').
QStringList gmicCommand(const QString& gmic, const QString& input, const QString& hole, const QString& output)
{
    return { gmic, "-v", "-1", input, hole, "inpaint[0]", "[1],5,15,0.5,1,9,0", "output[0]", output };
}

} // namespace FillComparison
