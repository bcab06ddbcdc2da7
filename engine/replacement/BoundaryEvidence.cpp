#include "engine/replacement/BoundaryEvidence.h"

#include <QRect>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace BoundaryEvidence {
namespace {

// One comparison across the border: its two points lie half a baseline inside
// and outside, on images blurred to match, so that the wide one sees a soft
// edge whole and the narrow one a hard edge before texture blurs it away.
struct StepWidth {
    double half;
    double blur;
};
constexpr std::array<StepWidth, 3> stepWidths { { { 1.0, 0.7 }, { 2.0, 1.0 }, { 4.0, 2.0 } } };
// Everything the comparisons read, blur included, lies this close to the region.
constexpr int reach = int(3 * stepWidths.back().half + 3 * stepWidths.back().blur) + 2;
// Where the view, moved by up to this much, matches the main image within
// the tolerance (squared RGB, a little under the automatic tool's default
// threshold), the two differ only by misalignment there and the border point
// says nothing about an object.
constexpr double misalignmentReach = 1.0;
constexpr double misalignmentTolerance = 250.0;
// Border pixels between compared points; neighbours would only repeat each other.
constexpr int borderSpacing = 2;
// The outline is blurred this much before its normals are read, so a pixel
// staircase reads as the slope it stands for.
constexpr double normalBlur = 2.0;
constexpr double flatNormal = 1e-3;
// Squared RGB error that sensor noise and compression make on their own, so
// that two flat photographs do not decide by their noise.
constexpr double errorFloor = 12.0;
// No single border point (a background edge that happens to run along the
// border, a highlight) may outweigh the rest.
constexpr double pointClip = 3.0;

// The pixels of a 32-bit image inside rect as float B, G, R.
cv::Mat floatPixels(const QImage& image, const QRect& rect)
{
    cv::Mat pixels(rect.height(), rect.width(), CV_32FC3);
    for (int y = 0; y < rect.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(rect.top() + y)) + rect.left();
        auto* out = pixels.ptr<cv::Vec3f>(y);
        for (int x = 0; x < rect.width(); ++x)
            out[x] = cv::Vec3f(float(qBlue(row[x])), float(qGreen(row[x])), float(qRed(row[x])));
    }
    return pixels;
}

QImage as32Bit(const QImage& image)
{
    return image.depth() == 32 ? image : image.convertToFormat(QImage::Format_RGB32);
}

cv::Vec3f sample(const cv::Mat& pixels, const cv::Point2d& at)
{
    const int x0 = int(std::floor(at.x)), y0 = int(std::floor(at.y));
    const int x1 = std::min(x0 + 1, pixels.cols - 1), y1 = std::min(y0 + 1, pixels.rows - 1);
    const float fx = float(at.x - x0), fy = float(at.y - y0);
    const auto* top = pixels.ptr<cv::Vec3f>(y0);
    const auto* bottom = pixels.ptr<cv::Vec3f>(y1);
    return (top[x0] * (1 - fx) + top[x1] * fx) * (1 - fy) + (bottom[x0] * (1 - fx) + bottom[x1] * fx) * fy;
}

// Whether the two photographs differ at the point only as much as a slightly
// misaligned view would.
bool onlyMisaligned(const cv::Mat& main, const cv::Mat& view, const cv::Point2d& at)
{
    const cv::Vec3f reference = sample(main, at);
    for (double dy : { -misalignmentReach, 0.0, misalignmentReach }) {
        for (double dx : { -misalignmentReach, 0.0, misalignmentReach }) {
            const cv::Point2d moved(std::clamp(at.x + dx, 0.0, double(view.cols - 1)),
                std::clamp(at.y + dy, 0.0, double(view.rows - 1)));
            const cv::Vec3f d = reference - sample(view, moved);
            if (d.dot(d) < misalignmentTolerance)
                return true;
        }
    }
    return false;
}

// How badly the outside fails to predict the inside point: as a constant
// (texture, flat areas) or as a straight ramp (a smooth shading or a blurred
// background edge that merely runs on across the border), whichever fits.
double continuationError(const cv::Mat& pixels, const cv::Point2d& in, const cv::Point2d& out,
    const cv::Point2d& beyond)
{
    const cv::Vec3f inside = sample(pixels, in);
    const cv::Vec3f near = sample(pixels, out);
    const cv::Vec3f ramp = inside - (2 * near - sample(pixels, beyond));
    const cv::Vec3f step = inside - near;
    return double(std::min(step.dot(step), ramp.dot(ramp)));
}

// Everything one region's border needs, cut from the two photographs around it.
class Border {
public:
    Border(const QImage& main, const QImage& view, const cv::Mat& region, const QPoint& origin)
    {
        QRect box;
        {
            const cv::Rect nonzero = cv::boundingRect(region);
            box = QRect(origin.x() + nonzero.x, origin.y() + nonzero.y, nonzero.width, nonzero.height);
        }
        roi = box.adjusted(-reach, -reach, reach, reach) & main.rect();
        const QRect available = roi & view.rect();
        if (box.isEmpty() || (box & main.rect()).isEmpty() || available.isEmpty())
            return;

        mainPixels = floatPixels(main, roi);
        // Beyond the view the nearest pixels stand in, only so that the blur
        // has something to read; no comparison point lies there.
        cv::copyMakeBorder(floatPixels(view, available), viewPixels, available.top() - roi.top(),
            roi.bottom() - available.bottom(), available.left() - roi.left(), roi.right() - available.right(),
            cv::BORDER_REPLICATE);
        usable = cv::Rect(available.left() - roi.left(), available.top() - roi.top(), available.width(),
            available.height());

        // A frame of background around the region, so findContours never meets the array's edge.
        framed = cv::Mat::zeros(roi.height() + 2, roi.width() + 2, CV_8UC1);
        inside = framed(cv::Rect(1, 1, roi.width(), roi.height()));
        const QRect placed = QRect(origin, QSize(region.cols, region.rows)) & roi;
        cv::compare(region(cv::Rect(placed.left() - origin.x(), placed.top() - origin.y(), placed.width(),
                        placed.height())),
            0, inside(cv::Rect(placed.left() - roi.left(), placed.top() - roi.top(), placed.width(),
                   placed.height())),
            cv::CMP_NE);
    }

    bool empty() const { return mainPixels.empty(); }

    bool insideRegion(const cv::Point2d& at) const
    {
        const cv::Point p(int(std::lround(at.x)), int(std::lround(at.y)));
        return p.x >= 0 && p.y >= 0 && p.x < inside.cols && p.y < inside.rows && inside.at<uchar>(p) != 0;
    }

    // Both photographs show the point (the main image always does within the ROI).
    bool shown(const cv::Point2d& at) const
    {
        return at.x >= usable.x && at.y >= usable.y && at.x <= usable.x + usable.width - 1
            && at.y <= usable.y + usable.height - 1;
    }

    QRect roi;
    cv::Mat mainPixels;
    cv::Mat viewPixels;
    cv::Rect usable;
    cv::Mat framed;
    cv::Mat inside;
};

// What the border points say at one step width.
struct Tally {
    double evidence = 0; // sum of the clipped log ratios, main error against view error
    int points = 0;
};

} // namespace

Judgement judge(const QImage& mainImage, const QImage& viewImage, const cv::Mat& region, const QPoint& origin)
{
    Judgement judgement;
    if (mainImage.isNull() || viewImage.isNull() || region.empty() || region.type() != CV_8UC1)
        return judgement;
    const Border border(as32Bit(mainImage), as32Bit(viewImage), region, origin);
    if (border.empty())
        return judgement;

    cv::Mat normalsX, normalsY;
    {
        cv::Mat smooth;
        border.inside.convertTo(smooth, CV_32F, 1.0 / 255);
        cv::GaussianBlur(smooth, smooth, cv::Size(0, 0), normalBlur);
        cv::Sobel(smooth, normalsX, CV_32F, 1, 0);
        cv::Sobel(smooth, normalsY, CV_32F, 0, 1);
    }
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(border.framed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, cv::Point(-1, -1));

    // Outward normals at the sampled border points, on the border itself
    // (half a pixel beyond the region's outermost pixels).
    std::vector<std::pair<cv::Point2d, cv::Point2d>> points;
    for (const std::vector<cv::Point>& contour : contours) {
        for (std::size_t i = 0; i < contour.size(); i += borderSpacing) {
            const cv::Point p = contour[i];
            const double gx = normalsX.at<float>(p), gy = normalsY.at<float>(p);
            const double length = std::hypot(gx, gy);
            if (length < flatNormal)
                continue;
            const cv::Point2d outward(-gx / length, -gy / length);
            points.emplace_back(cv::Point2d(p) + 0.5 * outward, outward);
        }
    }

    std::array<Tally, stepWidths.size()> tallies;
    for (std::size_t w = 0; w < stepWidths.size(); ++w) {
        const StepWidth width = stepWidths[w];
        cv::Mat main, view;
        cv::GaussianBlur(border.mainPixels, main, cv::Size(0, 0), width.blur);
        cv::GaussianBlur(border.viewPixels, view, cv::Size(0, 0), width.blur);
        Tally& tally = tallies[w];
        for (const auto& [at, outward] : points) {
            const cv::Point2d in = at - width.half * outward;
            const cv::Point2d out = at + width.half * outward;
            const cv::Point2d beyond = at + 3 * width.half * outward;
            if (!border.insideRegion(in) || border.insideRegion(out) || border.insideRegion(beyond)
                || !border.shown(in) || !border.shown(out) || !border.shown(beyond)
                || onlyMisaligned(main, view, in))
                continue;
            const double mainError = continuationError(main, in, out, beyond);
            const double viewError = continuationError(view, in, out, beyond);
            tally.evidence += std::clamp(std::log((mainError + errorFloor) / (viewError + errorFloor)), -pointClip,
                pointClip);
            ++tally.points;
        }
    }

    double score = 0;
    int counted = 0;
    for (const Tally& tally : tallies) {
        if (tally.points < minimumSamples)
            continue;
        score += tally.evidence / tally.points;
        ++counted;
    }
    judgement.samples = tallies.front().points;
    if (counted == 0)
        return judgement;
    judgement.score = score / counted;
    if (judgement.score >= mainMargin)
        judgement.holder = Holder::Main;
    else if (judgement.score <= -viewMargin)
        judgement.holder = Holder::View;
    return judgement;
}

} // namespace BoundaryEvidence
