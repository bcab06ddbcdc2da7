#include "engine/replacement/BoundaryEvidence.h"

#include <QPolygonF>
#include <QRect>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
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
// The middle width also measures how well the background predicts itself
// outside the region, from points this many baselines out.
constexpr std::size_t textureWidth = 1;
// Everything the comparisons read, blur included, lies this close to the
// region, in pixels of the scale compared at.
constexpr int reach = int(std::max(3 * stepWidths.back().half + 3 * stepWidths.back().blur,
                              5 * stepWidths[textureWidth].half + 3 * stepWidths[textureWidth].blur))
    + 2;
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
constexpr int outlineMargin = int(3 * normalBlur) + 2;
// Squared RGB error that sensor noise and compression make on their own, so
// that two flat photographs do not decide by their noise.
constexpr double errorFloor = 12.0;
// No single border point (a background edge that happens to run along the
// border, a highlight) may outweigh the rest.
constexpr double pointClip = 3.0;

// The fade: the difference is followed this far out along the normals at
// every so many border points, from this deep inside, and the fade ends where
// it has fallen to this share of the way from its value at the border to its
// level far out (the last quarter of the way read).
constexpr int fadeProbe = 48;
// Every pixel this far out, every other one beyond.
constexpr int fadeFineProbe = 16;
constexpr std::size_t fadeSpacing = 2;
constexpr double fadeDepth = 2.0;
constexpr double fadeEnd = 0.2;
// Edges that fade over at most this much are compared as they are; softer
// ones on textured ground at the scale of their fade, where they look hard
// and the texture is blurred away (up to this scale).
constexpr double hardFade = 1.0;
// A fade this short is a hard edge blurred by resampling, JPEG or a slight
// misalignment; compared at its scale the evidence of a small region is
// averaged away.
constexpr double softFade = 4.0;
constexpr double largestScale = 24.0;
// Ground whose own continuation error at the middle width (squared RGB)
// reaches this is textured: there a soft edge runs on more smoothly than the
// texture beside it, and only the fade's scale tells them apart. On smooth
// ground the narrow widths see a soft edge's ramp well.
constexpr double texturedGround = 20.0;
// A shadow darkens what lies under it and leaves its texture: inside the
// region the two photographs then correlate at least this much (grey levels,
// blurred as the middle width), and the region's border often follows the
// texture's own bright patches rather than the shadow's edge. There the
// photograph named as the holder must not be the clearly brighter one (by
// this factor of mean grey).
constexpr double sharedTexture = 0.8;
constexpr double clearlyBrighter = 1.15;

QImage as32Bit(const QImage& image)
{
    return image.depth() == 32 ? image : image.convertToFormat(QImage::Format_RGB32);
}

// The 32-bit image's pixels in rect as a matrix of four bytes a pixel (no copy).
cv::Mat bytesOf(const QImage& image, const QRect& rect)
{
    const cv::Mat whole(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
        size_t(image.bytesPerLine()));
    return whole(cv::Rect(rect.left(), rect.top(), rect.width(), rect.height()));
}

cv::Mat floatPixels(const cv::Mat& bytes)
{
    cv::Mat colour, pixels;
    cv::cvtColor(bytes, colour, cv::COLOR_BGRA2BGR);
    colour.convertTo(pixels, CV_32FC3);
    return pixels;
}

// The 32-bit image's pixel nearest to a position as float B, G, R.
cv::Vec3f nearestPixel(const QImage& image, const cv::Point2d& at)
{
    const int x = std::clamp(int(std::lround(at.x)), 0, image.width() - 1);
    const int y = std::clamp(int(std::lround(at.y)), 0, image.height() - 1);
    const QRgb p = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
    return cv::Vec3f(float(qBlue(p)), float(qGreen(p)), float(qRed(p)));
}

cv::Vec3f sample(const cv::Mat& pixels, const cv::Point2d& at)
{
    const int x0 = std::clamp(int(std::floor(at.x)), 0, pixels.cols - 1);
    const int y0 = std::clamp(int(std::floor(at.y)), 0, pixels.rows - 1);
    const int x1 = std::min(x0 + 1, pixels.cols - 1), y1 = std::min(y0 + 1, pixels.rows - 1);
    const float fx = float(std::clamp(at.x - x0, 0.0, 1.0)), fy = float(std::clamp(at.y - y0, 0.0, 1.0));
    const auto* top = pixels.ptr<cv::Vec3f>(y0);
    const auto* bottom = pixels.ptr<cv::Vec3f>(y1);
    return (top[x0] * (1 - fx) + top[x1] * fx) * (1 - fy) + (bottom[x0] * (1 - fx) + bottom[x1] * fx) * fy;
}

// Whether the two photographs differ at the point only as much as a view
// misaligned by up to reach would.
bool onlyMisaligned(const cv::Mat& main, const cv::Mat& view, const cv::Point2d& at, double reach)
{
    const cv::Vec3f reference = sample(main, at);
    for (double dy : { -reach, 0.0, reach }) {
        for (double dx : { -reach, 0.0, reach }) {
            const cv::Vec3f d = reference - sample(view, at + cv::Point2d(dx, dy));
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

// The region's outline: its border points with their outward normals and
// which pixels lie inside, in image coordinates.
class Outline {
public:
    Outline(const QImage& main, const cv::Mat& region, const QPoint& origin)
    {
        const cv::Rect nonzero = cv::boundingRect(region);
        box = QRect(origin.x() + nonzero.x, origin.y() + nonzero.y, nonzero.width, nonzero.height) & main.rect();
        if (box.isEmpty())
            return;
        frame = box.adjusted(-outlineMargin, -outlineMargin, outlineMargin, outlineMargin) & main.rect();
        // A frame of background around the region, so findContours never meets the array's edge.
        cv::Mat framed = cv::Mat::zeros(frame.height() + 2, frame.width() + 2, CV_8UC1);
        inside = framed(cv::Rect(1, 1, frame.width(), frame.height()));
        const QRect placed = QRect(origin, QSize(region.cols, region.rows)) & frame;
        cv::compare(region(cv::Rect(placed.left() - origin.x(), placed.top() - origin.y(), placed.width(),
                        placed.height())),
            0, inside(cv::Rect(placed.left() - frame.left(), placed.top() - frame.top(), placed.width(),
                   placed.height())),
            cv::CMP_NE);

        cv::Mat normalsX, normalsY;
        {
            cv::Mat smooth;
            inside.convertTo(smooth, CV_32F, 1.0 / 255);
            cv::GaussianBlur(smooth, smooth, cv::Size(0, 0), normalBlur);
            cv::Sobel(smooth, normalsX, CV_32F, 1, 0);
            cv::Sobel(smooth, normalsY, CV_32F, 0, 1);
        }
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(framed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, cv::Point(-1, -1));
        // On the border itself, half a pixel beyond the region's outermost pixels.
        for (const std::vector<cv::Point>& contour : contours) {
            for (std::size_t i = 0; i < contour.size(); i += borderSpacing) {
                const cv::Point p = contour[i];
                const double gx = normalsX.at<float>(p), gy = normalsY.at<float>(p);
                const double length = std::hypot(gx, gy);
                if (length < flatNormal)
                    continue;
                const cv::Point2d outward(-gx / length, -gy / length);
                points.push_back({ cv::Point2d(p.x + frame.left(), p.y + frame.top()) + 0.5 * outward, outward });
            }
        }
    }

    bool insideRegion(const cv::Point2d& at) const
    {
        const cv::Point p(int(std::lround(at.x)) - frame.left(), int(std::lround(at.y)) - frame.top());
        return p.x >= 0 && p.y >= 0 && p.x < inside.cols && p.y < inside.rows && inside.at<uchar>(p) != 0;
    }

    struct Point {
        cv::Point2d at;
        cv::Point2d outward;
    };
    // The region's bounding box in the image; empty when it lies beyond it.
    QRect box;
    QRect frame;
    // CV_8UC1 of frame's size, nonzero inside the region.
    cv::Mat inside;
    std::vector<Point> points;
};

// How far the difference of the two photographs fades out beyond the
// border: along each normal the difference is measured in the direction it
// has just inside (so that the texture a misalignment leaves averages out)
// and averaged over the border; the fade ends where that has fallen most of
// the way to its level far out (another exposure or a tint is no fade).
double fadeOf(const QImage& main, const QImage& view, const Outline& outline, const QPolygonF& viewShows)
{
    const QRect both = main.rect() & view.rect();
    std::array<double, fadeProbe + 1> sum {};
    std::array<int, fadeProbe + 1> count {};
    auto difference = [&](const cv::Point2d& p) { return nearestPixel(main, p) - nearestPixel(view, p); };
    auto readable = [&](const cv::Point2d& p) {
        return p.x >= both.left() && p.y >= both.top() && p.x <= both.right() && p.y <= both.bottom()
            && (viewShows.isEmpty() || viewShows.containsPoint(QPointF(p.x, p.y), Qt::OddEvenFill));
    };
    for (std::size_t i = 0; i < outline.points.size(); i += fadeSpacing) {
        const Outline::Point& point = outline.points[i];
        const cv::Point2d in = point.at - fadeDepth * point.outward;
        if (!readable(in) || !outline.insideRegion(in))
            continue;
        const cv::Vec3f inside = difference(in);
        const double length = cv::norm(inside);
        if (length < 1)
            continue;
        const cv::Vec3f direction = inside / float(length);
        for (int d = 0; d <= fadeProbe; d += d < fadeFineProbe ? 1 : 2) {
            const cv::Point2d p = point.at + double(d) * point.outward;
            if (!readable(p) || (d > 0 && outline.insideRegion(p)))
                break;
            sum[std::size_t(d)] += difference(p).dot(direction);
            ++count[std::size_t(d)];
        }
    }
    if (count[0] == 0)
        return 0;
    const double start = sum[0] / count[0];
    double farSum = 0;
    int farCount = 0;
    for (int d = fadeProbe * 3 / 4; d <= fadeProbe; ++d) {
        farSum += sum[std::size_t(d)];
        farCount += count[std::size_t(d)];
    }
    const double far = farCount > 0 ? farSum / farCount : 0;
    if (start <= far)
        return 0;
    const double end = far + fadeEnd * (start - far);
    for (int previous = 0, d = 1; d <= fadeProbe; previous = d, d += d < fadeFineProbe ? 1 : 2) {
        if (count[std::size_t(d)] == 0)
            return d;
        const double value = sum[std::size_t(d)] / count[std::size_t(d)];
        if (value <= end) {
            const double before = sum[std::size_t(previous)] / count[std::size_t(previous)];
            return previous + (d - previous) * (before > value ? (before - end) / (before - value) : 1.0);
        }
    }
    return fadeProbe;
}

// What the border points say at one step width.
struct Tally {
    double evidence = 0; // sum of the clipped log ratios, main error against view error
    int points = 0;
};

struct Comparison {
    std::array<Tally, stepWidths.size()> tallies {};
    // Median continuation error of the ground outside the region (middle width).
    double texture = 0;
    // Inside the region, blurred as the middle width: the correlation of the
    // two photographs' grey levels, and the view's mean grey against main's.
    double shared = 0;
    double viewBrightness = 1;
};

// The border compared with the photographs shrunk by scale (1: as they are);
// the widths are in pixels of the shrunk photographs.
Comparison compare(const QImage& mainImage, const QImage& viewImage, const Outline& outline, double scale,
                   const QPolygonF& viewShows)
{
    Comparison comparison;
    // Shrunk by whole pixels (averaging whole blocks), the widths and blurs
    // grow by what is left of the scale.
    const int shrink = std::max(1, int(scale));
    const double rest = scale / shrink;
    const int margin = int(std::ceil(reach * scale));
    QRect roi = outline.box.adjusted(-margin, -margin, margin, margin) & mainImage.rect();
    roi.setSize(QSize(roi.width() - roi.width() % shrink, roi.height() - roi.height() % shrink));
    const QRect usable = roi & viewImage.rect();
    if (usable.isEmpty())
        return comparison;
    cv::Mat mainBytes = bytesOf(mainImage, roi);
    cv::Mat viewBytes;
    // Beyond the view the nearest pixels stand in, only so that the blur has
    // something to read; no comparison point lies there.
    cv::copyMakeBorder(bytesOf(viewImage, usable), viewBytes, usable.top() - roi.top(),
        roi.bottom() - usable.bottom(), usable.left() - roi.left(), roi.right() - usable.right(),
        cv::BORDER_REPLICATE);
    if (shrink > 1) {
        const cv::Size shrunk(roi.width() / shrink, roi.height() / shrink);
        cv::resize(mainBytes, mainBytes, shrunk, 0, 0, cv::INTER_AREA);
        cv::resize(viewBytes, viewBytes, shrunk, 0, 0, cv::INTER_AREA);
    }
    const cv::Mat mainPixels = floatPixels(mainBytes);
    const cv::Mat viewPixels = floatPixels(viewBytes);
    // From image coordinates to the shrunk matrices'.
    auto local = [&](const cv::Point2d& p) {
        return cv::Point2d((p.x - roi.left() + 0.5) / shrink - 0.5, (p.y - roi.top() + 0.5) / shrink - 0.5);
    };
    auto shown = [&](const cv::Point2d& p) {
        return p.x >= usable.left() && p.y >= usable.top() && p.x <= usable.right() && p.y <= usable.bottom()
            && (viewShows.isEmpty() || viewShows.containsPoint(QPointF(p.x, p.y), Qt::OddEvenFill));
    };

    std::vector<double> ground;
    for (std::size_t w = 0; w < stepWidths.size(); ++w) {
        const double half = stepWidths[w].half * scale;
        cv::Mat main, view;
        cv::GaussianBlur(mainPixels, main, cv::Size(0, 0), stepWidths[w].blur * rest);
        cv::GaussianBlur(viewPixels, view, cv::Size(0, 0), stepWidths[w].blur * rest);
        Tally& tally = comparison.tallies[w];
        for (const Outline::Point& point : outline.points) {
            const cv::Point2d in = point.at - half * point.outward;
            const cv::Point2d out = point.at + half * point.outward;
            const cv::Point2d beyond = point.at + 3 * half * point.outward;
            if (!outline.insideRegion(in) || outline.insideRegion(out) || outline.insideRegion(beyond) || !shown(in)
                || !shown(out) || !shown(beyond) || onlyMisaligned(main, view, local(in), misalignmentReach / shrink))
                continue;
            const double mainError = continuationError(main, local(in), local(out), local(beyond));
            const double viewError = continuationError(view, local(in), local(out), local(beyond));
            tally.evidence += std::clamp(std::log((mainError + errorFloor) / (viewError + errorFloor)), -pointClip,
                pointClip);
            ++tally.points;
            const cv::Point2d further = point.at + 5 * half * point.outward;
            if (w == textureWidth && shown(further) && !outline.insideRegion(further)) {
                ground.push_back((continuationError(main, local(out), local(beyond), local(further))
                                     + continuationError(view, local(out), local(beyond), local(further)))
                    / 2);
            }
        }
        if (w != textureWidth)
            continue;
        if (!ground.empty()) {
            const auto middle = ground.begin() + std::ptrdiff_t(ground.size() / 2);
            std::nth_element(ground.begin(), middle, ground.end());
            comparison.texture = *middle;
        }
        if (shrink > 1)
            continue;
        // Grey levels inside the region (only the pixels both show).
        double n = 0, sumMain = 0, sumView = 0, mainSquares = 0, viewSquares = 0, products = 0;
        const QRect part = outline.frame & usable;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            const uchar* in = outline.inside.ptr<uchar>(y - outline.frame.top());
            const auto* m = main.ptr<cv::Vec3f>(y - roi.top());
            const auto* v = view.ptr<cv::Vec3f>(y - roi.top());
            for (int x = part.left(); x <= part.right(); ++x) {
                if (!in[x - outline.frame.left()])
                    continue;
                const cv::Vec3f& a = m[x - roi.left()];
                const cv::Vec3f& b = v[x - roi.left()];
                const double greyMain = a[0] + a[1] + a[2], greyView = b[0] + b[1] + b[2];
                n += 1;
                sumMain += greyMain;
                sumView += greyView;
                mainSquares += greyMain * greyMain;
                viewSquares += greyView * greyView;
                products += greyMain * greyView;
            }
        }
        if (n > 1 && sumMain > 0) {
            const double meanMain = sumMain / n, meanView = sumView / n;
            const double varianceMain = mainSquares / n - meanMain * meanMain;
            const double varianceView = viewSquares / n - meanView * meanView;
            const double covariance = products / n - meanMain * meanView;
            comparison.shared = varianceMain > 0 && varianceView > 0
                ? covariance / std::sqrt(varianceMain * varianceView)
                : 0;
            comparison.viewBrightness = meanView / meanMain;
        }
    }
    return comparison;
}

// The mean of the step widths' evidence per point; none when no width has
// enough points.
std::optional<double> scoreOf(const Comparison& comparison)
{
    double score = 0;
    int counted = 0;
    for (const Tally& tally : comparison.tallies) {
        if (tally.points < minimumSamples)
            continue;
        score += tally.evidence / tally.points;
        ++counted;
    }
    if (counted == 0)
        return std::nullopt;
    return score / counted;
}

Holder verdictOf(double score)
{
    if (score >= mainMargin)
        return Holder::Main;
    if (score <= -viewMargin)
        return Holder::View;
    return Holder::Unknown;
}

} // namespace

Judgement judge(const QImage& mainImage, const QImage& viewImage, const cv::Mat& region, const QPoint& origin,
                const QPolygon& viewShows)
{
    Judgement judgement;
    if (mainImage.isNull() || viewImage.isNull() || region.empty() || region.type() != CV_8UC1)
        return judgement;
    const QImage main = as32Bit(mainImage), view = as32Bit(viewImage);
    const Outline outline(main, region, origin);
    if (outline.box.isEmpty())
        return judgement;

    const QPolygonF shows(viewShows);
    judgement.fade = fadeOf(main, view, outline, shows);
    const Comparison asTheyAre = compare(main, view, outline, 1.0, shows);
    Comparison scaledComparison;
    const Comparison* compared = &asTheyAre;
    if (judgement.fade > hardFade && asTheyAre.texture >= texturedGround) {
        const double scale = std::min(judgement.fade / hardFade, largestScale);
        // Too thin for its fade: no point lies inside at that scale.
        if (std::min(outline.box.width(), outline.box.height()) < 2 * stepWidths.front().half * scale)
            return judgement;
        scaledComparison = compare(main, view, outline, scale, shows);
        compared = &scaledComparison;
    }
    const Comparison& comparison = *compared;

    judgement.samples = comparison.tallies.front().points;
    const std::optional<double> scaled = scoreOf(comparison);
    if (!scaled)
        return judgement;
    judgement.score = *scaled;
    // A short fade on busy ground may be a hard edge softened by resampling
    // or JPEG: where its own scale leaves the verdict open but leans the same
    // way, the border as it is decides.
    if (&comparison != &asTheyAre && verdictOf(judgement.score) == Holder::Unknown) {
        const std::optional<double> plain = scoreOf(asTheyAre);
        if (plain && *plain * judgement.score > 0 && verdictOf(*plain) != Holder::Unknown)
            judgement.score = *plain;
    }
    judgement.holder = verdictOf(judgement.score);
    // A shadow over a bright patch of texture: its border is the patch's own.
    if (asTheyAre.shared >= sharedTexture
        && ((judgement.holder == Holder::Main && asTheyAre.viewBrightness * clearlyBrighter <= 1)
            || (judgement.holder == Holder::View && asTheyAre.viewBrightness >= clearlyBrighter)))
        judgement.holder = Holder::Unknown;
    return judgement;
}

} // namespace BoundaryEvidence
