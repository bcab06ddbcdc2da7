/*
 * Makes pairs of photographs of one place with known answers: a main image and a view of the same
 * background, each with its own pasted passers-by, plus masks saying where they stand. A recipe
 * picks the background photo, the kind of edge, the exposure and the seed. build loads the
 * background twice over, asks shapeAndPlace for an outline and a free spot, and lets paste blend
 * in a piece of another photo and mark the mask. Only then is the view shifted, re-exposed, given
 * noise, passed through JPEG and matched in tone to the main image. One generator runs through the
 * shapes, places, cuts and channel gains, so an extra draw changes what follows it.
 */
#include "bench/OneViewScenes.h"

#include "engine/alignment/MatConversion.h"

#include <QDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

namespace OneViewScenes {
namespace {

// build tries twice this many passers-by, even turns for the main image and odd ones for the view.
// One that finds no free spot is left out, so a photograph can end up with fewer.
constexpr int objectsPerPhotograph = 2;
// Passer-by heights against the image's height.
constexpr double smallestObject = 0.02;
// In an image 3000 pixels high, heights run from 60 to 450 pixels.
constexpr double largestObject = 0.15;
// A soft edge fades over this many pixels; a hard one is only antialiased.
constexpr double softestEdge = 8;
// Soft fades are in plain pixels whatever the image size, unlike faded ones.
constexpr double gentlestSoftEdge = 3;
// A faded edge fades over this many pixels at 24 megapixels, in proportion at other sizes.
constexpr double fadedReferenceMegapixels = 24;
constexpr double shortestFade = 20;
// At 6 megapixels the scale is sqrt(6 / 24) = 0.5, so fades run from 10 to 30 pixels there.
constexpr double longestFade = 60;
// A Gaussian fades over about four sigma.
constexpr double fadeInSigmas = 4;
// Motion blurs along a direction this far from the horizontal at most (radians).
constexpr double steepestMotion = 0.5;
// A shadow keeps this share of the light at its darkest.
constexpr double darkestShadow = 0.45;
constexpr double palestShadow = 0.65;
// Free space kept between two passers-by, against the larger one's height, and at least in pixels.
constexpr double objectSpacing = 0.3;
// The pixel minimum decides for passers-by under 80 pixels high, as 0.3 * 80 = 24.
constexpr int objectGap = 24;
constexpr int placementTries = 400;
// How the view's camera differs.
constexpr double channelGainSpread = 0.02;
// Standard deviation in 8-bit brightness levels.
constexpr double sensorNoise = 1.5;
constexpr int jpegQuality = 90;
// Blobs: the narrowest against the tallest, and how far the outline wobbles
// around a circle (share of the radius per harmonic).
constexpr double narrowestBlob = 0.6;
// Four harmonics add at most 4 * 0.12 = 0.48 to or from the base radius of 0.8, so the radius
// stays positive and the outline keeps going round its centre.
constexpr double blobWobble = 0.12;
// Share of passers-by drawn as blobs rather than standing figures.
constexpr double blobShare = 0.5;
// The tone match fits again on this share of the pixels that fit best, as a robust fit would.
constexpr double toneKeptShare = 0.8;
// Only view values from 9 to 246 enter the fit; those nearer the ends may have been clipped and
// would bend the line.
constexpr int toneClipMargin = 8;

// The photographs passers-by are cut from; never the scene's own background.
constexpr std::array<const char*, 7> donors { "Picture_1A_by_freespace.jpg", "Wine_by_Jakkub_Mede.jpg",
    "seeding_by_Clements_Engelhardt.jpg", "umang_by_Abhishek_Mudgal.jpg", "sunset_by_Aitzol_Berasategi.jpg",
    "friends_by_Aitzol_Berasategi.jpg", "Dragonfly_by_Bolly.jpg" };

// Gives an empty matrix when the photo can't be read; build turns that into no scene.
cv::Mat loadScaled(const QString& folder, const char* name, double megapixels)
{
    cv::Mat photo = cv::imread(QDir(folder).filePath(name).toStdString(), cv::IMREAD_COLOR);
    if (photo.empty())
        return photo;
    // The root is there because the factor applies to both sides: a 6000 x 4000 photo asked for at
    // 6 megapixels gets sqrt(6 / 24) = 0.5 and becomes 3000 x 2000.
    const double factor = std::sqrt(megapixels * 1e6 / (double(photo.cols) * photo.rows));
    cv::resize(photo, photo, cv::Size(), factor, factor, factor < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    return photo;
}

QImage toImage(const cv::Mat& bgr)
{
    QImage image(bgr.cols, bgr.rows, QImage::Format_RGB32);
    writeBgrMat(bgr, image);
    return image;
}

// An irregular closed outline of about the given height, drawn antialiased into a byte mask.
void drawBlob(cv::Mat& mask, double height, std::mt19937& random)
{
    std::uniform_real_distribution<double> unit(0, 1);
    // Squeezes the width only, to between 0.6 and 1 of the round outline.
    const double squash = narrowestBlob + (1 - narrowestBlob) * unit(random);
    std::array<double, 4> amplitude {}, phase {};
    for (std::size_t k = 0; k < amplitude.size(); ++k) {
        amplitude[k] = blobWobble * unit(random);
        phase[k] = 2 * CV_PI * unit(random);
    }
    const cv::Point2d centre(mask.cols / 2.0, mask.rows / 2.0);
    std::vector<cv::Point> outline;
    constexpr int corners = 96;
    // Corners are passed in sixteenths of a pixel, so 100.5 becomes 1608. fillPoly must get the
    // same number of bits, or the outline lands at the wrong scale.
    constexpr int subpixelBits = 4;
    for (int i = 0; i < corners; ++i) {
        const double angle = 2 * CV_PI * i / corners;
        double radius = 0.8;
        // The harmonics start at the second: a first one would mostly move the blob sideways
        // instead of changing its shape.
        for (std::size_t k = 0; k < amplitude.size(); ++k)
            radius += amplitude[k] * std::cos(double(k + 2) * angle + phase[k]);
        // Without wobble the radius is 0.8 / 2.4, a third of the height; at the widest wobble it
        // is 1.28 / 2.4, about 0.53 of it.
        radius *= height / 2.4;
        const cv::Point2d p = centre + cv::Point2d(squash * radius * std::cos(angle), radius * std::sin(angle));
        outline.emplace_back(int(p.x * (1 << subpixelBits)), int(p.y * (1 << subpixelBits)));
    }
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>> { outline }, cv::Scalar(255), cv::LINE_AA,
        subpixelBits);
}

// An upright rounded figure: head, body, two legs, in proportions of the height.
void drawFigure(cv::Mat& mask, double height)
{
    const cv::Point2d top((mask.cols) / 2.0, (mask.rows - height) / 2.0);
    // x counts from the figure's middle line and y down from its top, both as shares of the
    // height.
    auto at = [&](double x, double y) { return cv::Point(int(top.x + x * height), int(top.y + y * height)); };
    // At least one pixel, because OpenCV rejects a line of thickness 0, which truncation would
    // give for very small figures.
    auto length = [&](double l) { return std::max(1, int(l * height)); };
    const cv::Scalar on(255);
    // The parts overlap so that no gap opens between them: the head ends at 0.17 where the body
    // has begun at 0.16, and the legs start at 0.55 inside a body that ends at 0.60.
    cv::circle(mask, at(0, 0.09), length(0.08), on, cv::FILLED, cv::LINE_AA);
    cv::ellipse(mask, at(0, 0.38), cv::Size(length(0.16), length(0.22)), 0, 0, 360, on, cv::FILLED, cv::LINE_AA);
    cv::line(mask, at(-0.06, 0.55), at(-0.07, 0.93), on, length(0.09), cv::LINE_AA);
    cv::line(mask, at(0.06, 0.55), at(0.07, 0.93), on, length(0.09), cv::LINE_AA);
}

// How a faded passer-by came to be faded.
enum class Fade { Focus, Motion, Shadow, kinds };

// What shapeAndPlace hands to paste. At most one of blur and shadow is set; hard and soft edges
// leave both unset, and the donor's texture is then used as it is.
struct Placed {
    cv::Rect box;
    cv::Mat alpha; // CV_32F, the box's size
    // The passer-by's own texture is blurred by this (CV_32F, sums to 1) when not empty.
    cv::Mat blur;
    // A shadow darkens what lies under it to this share instead of covering it; 0: no shadow.
    double shadow = 0;
};

// A straight smear of the given length and direction, as a moving passer-by leaves.
cv::Mat motionKernel(double length, double angle)
{
    // An odd side gives the kernel a middle pixel, so the smear doesn't shift the shape. A length
    // of 25 gives half = 13 and a 27 x 27 kernel.
    const int half = int(std::ceil(length / 2));
    cv::Mat kernel = cv::Mat::zeros(2 * half + 1, 2 * half + 1, CV_32F);
    const cv::Point2d along(std::cos(angle) * length / 2, std::sin(angle) * length / 2);
    constexpr int subpixelBits = 4;
    auto fixed = [](const cv::Point2d& p) {
        return cv::Point(int(std::lround(p.x * (1 << subpixelBits))), int(std::lround(p.y * (1 << subpixelBits))));
    };
    const cv::Point2d centre(half, half);
    cv::line(kernel, fixed(centre - along), fixed(centre + along), cv::Scalar(1), 1, cv::LINE_AA, subpixelBits);
    // Weights that sum to 1 keep the texture's brightness and hold the alpha between 0 and 1.
    return kernel / cv::sum(kernel)[0];
}

// One passer-by: its soft-edged alpha in a box free of the others.
std::optional<Placed> shapeAndPlace(cv::Size image, int usableWidth, Edge edge, std::vector<cv::Rect>& taken,
    std::mt19937& random)
{
    std::uniform_real_distribution<double> unit(0, 1);
    const double height = image.height * (smallestObject + (largestObject - smallestObject) * unit(random));
    // Stays 0 for a hard edge, which then gets no blur and only the 4 spare pixels of padding.
    double fade = 0;
    Fade kind = Fade::Focus;
    if (edge == Edge::Soft) {
        fade = gentlestSoftEdge + (softestEdge - gentlestSoftEdge) * unit(random);
    } else if (edge == Edge::Faded) {
        const double scale = std::sqrt(double(image.area()) / (fadedReferenceMegapixels * 1e6));
        fade = scale * (shortestFade + (longestFade - shortestFade) * unit(random));
        // Truncation gives the three kinds equal shares: 0.7 * 3 = 2.1 becomes 2, Shadow. The min
        // guards against a draw that rounds up to 1. A new kind has to stand before kinds to be
        // drawn.
        kind = Fade(std::min(int(unit(random) * int(Fade::kinds)), int(Fade::kinds) - 1));
    }
    // Leaves room for the fade to run out beyond the outline instead of being cut off straight at
    // the box. A height of 300 with a fade of 40 gives pad 44 and side 388.
    const int pad = int(fade) + 4;
    const int side = int(height) + 2 * pad;
    cv::Mat mask = cv::Mat::zeros(side, side, CV_8UC1);
    if (unit(random) < blobShare)
        drawBlob(mask, height, random);
    else
        drawFigure(mask, height);
    Placed placed;
    // Drawn in bytes first because OpenCV antialiases only 8-bit images; the blurs and the
    // blending need fractions from 0 to 1.
    mask.convertTo(placed.alpha, CV_32F, 1.0 / 255);
    if (edge == Edge::Soft) {
        cv::GaussianBlur(placed.alpha, placed.alpha, cv::Size(0, 0), fade / 4);
    } else if (edge == Edge::Faded) {
        if (kind == Fade::Motion) {
            // The direction falls evenly between -0.5 and 0.5 radians. The same kernel smears the
            // outline here and the texture in paste, so both look moved alike.
            placed.blur = motionKernel(fade, steepestMotion * (2 * unit(random) - 1));
            // Outside the box the alpha counts as 0, so nothing is reflected back in at the
            // border.
            cv::filter2D(placed.alpha, placed.alpha, CV_32F, placed.blur, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        } else {
            const double sigma = fade / fadeInSigmas;
            cv::GaussianBlur(placed.alpha, placed.alpha, cv::Size(0, 0), sigma);
            if (kind == Fade::Focus) {
                // Reaches three sigma to each side of a middle pixel: sigma 10 gives 61.
                const int size = 2 * int(std::ceil(3 * sigma)) + 1;
                const cv::Mat line = cv::getGaussianKernel(size, sigma, CV_32F);
                // A column that sums to 1 times its own transpose gives a square Gaussian that
                // also sums to 1, matching the blur just applied to the alpha.
                placed.blur = line * line.t();
            } else {
                placed.shadow = darkestShadow + (palestShadow - darkestShadow) * unit(random);
            }
        }
    }

    // A passer-by 300 pixels high keeps 90 pixels clear around it, one of 60 pixels keeps 24.
    const int gap = std::max(objectGap, int(objectSpacing * height));
    for (int attempt = 0; attempt < placementTries; ++attempt) {
        // The whole box stays in the left part that the cropped view still shows, for passers-by
        // of the main image too. This relies on side being smaller than usableWidth and the
        // image's height.
        const cv::Rect box(int(unit(random) * (usableWidth - side)), int(unit(random) * (image.height - side)),
            side, side);
        // May reach outside the image; it is only compared with other boxes and not used to
        // address pixels.
        const cv::Rect spaced(box.x - gap, box.y - gap, box.width + 2 * gap, box.height + 2 * gap);
        if (std::none_of(taken.begin(), taken.end(), [&](const cv::Rect& r) { return (r & spaced).area() > 0; })) {
            // The list is shared by both photographs, so a passer-by in one never covers the same
            // spot as one in the other. Behind each of them the other photograph shows background.
            taken.push_back(box);
            placed.box = box;
            return placed;
        }
    }
    // The caller goes on without this passer-by, but its random draws are spent.
    return std::nullopt;
}

// Blends one passer-by into the photo and marks it in truth. Marks are only added, so several
// passers-by can share a mask.
void paste(cv::Mat& photo, const Placed& object, const cv::Mat& donor, cv::Mat& truth, std::mt19937& random)
{
    // Both bounds are included, so the donor must be at least as large as the box; at equal width
    // the only offset is 0.
    std::uniform_int_distribution<int> x(0, donor.cols - object.box.width);
    std::uniform_int_distribution<int> y(0, donor.rows - object.box.height);
    const cv::Mat cut = donor(cv::Rect(x(random), y(random), object.box.width, object.box.height));
    cv::Mat target = photo(object.box);
    // Shares the donor's pixels. Size and type match, so the shadow and blur results below are
    // written into the donor itself; build loads a donor afresh for each passer-by, and a reused
    // one would come back altered.
    cv::Mat texture = cut;
    if (object.shadow > 0)
        target.convertTo(texture, CV_8UC3, object.shadow);
    else if (!object.blur.empty())
        cv::filter2D(cut, texture, -1, object.blur, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
    for (int r = 0; r < target.rows; ++r) {
        auto* out = target.ptr<cv::Vec3b>(r);
        const auto* in = texture.ptr<cv::Vec3b>(r);
        const auto* a = object.alpha.ptr<float>(r);
        auto* known = truth.ptr<uchar>(object.box.y + r) + object.box.x;
        for (int c = 0; c < target.cols; ++c) {
            if (a[c] <= 0)
                continue;
            // For a shadow, the texture is the darkened photo: a pixel of 200 at share 0.5 gives
            // 100, and with alpha 0.5 the result is 150.
            for (int k = 0; k < 3; ++k)
                out[c][k] = cv::saturate_cast<uchar>(out[c][k] * (1 - a[c]) + in[c][k] * a[c]);
            // The mask takes the half-covered line as the edge. Fainter pixels outside it are
            // changed in the photo but not marked.
            if (a[c] >= 0.5f)
                known[c] = 255;
        }
    }
}

// Per channel, the least-squares line from the view to the main image, fitted
// again on the pixels that fit best, so the passers-by barely pull it.
void matchTone(cv::Mat& view, const cv::Mat& main)
{
    // Separate lines per channel also take out the white balance that build puts into the view.
    for (int channel = 0; channel < 3; ++channel) {
        std::vector<std::pair<float, float>> pairs;
        for (int y = 0; y < view.rows; ++y) {
            const auto* v = view.ptr<cv::Vec3b>(y);
            const auto* m = main.ptr<cv::Vec3b>(y);
            for (int x = 0; x < view.cols; ++x) {
                if (v[x][channel] > toneClipMargin && v[x][channel] < 255 - toneClipMargin)
                    pairs.emplace_back(float(v[x][channel]), float(m[x][channel]));
            }
        }
        // Too few usable pixels for a line: the channel stays as it is.
        if (pairs.size() < 2)
            continue;
        double gain = 1, offset = 0;
        // The first pass fits the pairs as collected, the second only those nearest to the first
        // line.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                auto residual = [&](const std::pair<float, float>& p) {
                    return std::abs(p.second - (gain * p.first + offset));
                };
                // Of 1000 pairs 800 stay. Starting from at least two pairs, at least one is left,
                // so n below is not 0.
                const auto kept = pairs.begin() + std::ptrdiff_t(toneKeptShare * double(pairs.size()));
                // Splits the pairs around the limit without sorting them, which is enough because
                // the sums don't depend on order. The residuals need the first pass's gain and
                // offset, so this has to run before they are replaced.
                std::nth_element(pairs.begin(), kept, pairs.end(),
                    [&](const auto& a, const auto& b) { return residual(a) < residual(b); });
                pairs.erase(kept, pairs.end());
            }
            double sv = 0, sm = 0, svv = 0, svm = 0;
            for (const auto& [v, m] : pairs) {
                sv += v;
                sm += m;
                svv += double(v) * v;
                svm += double(v) * m;
            }
            const double n = double(pairs.size());
            // Zero when the view's values are the same throughout; the gain then stays 1 and only
            // the offset corrects.
            const double spread = svv - sv * sv / n;
            gain = spread > 0 ? (svm - sv * sm / n) / spread : 1;
            // Puts the line through both means. Pairs (100, 110) and (200, 230) give spread 5000,
            // gain 6000 / 5000 = 1.2 and offset (340 - 360) / 2 = -10.
            offset = (sm - gain * sv) / n;
        }
        // The line is applied to the whole channel, including the near-clipped pixels left out of
        // the fit.
        for (int y = 0; y < view.rows; ++y) {
            auto* v = view.ptr<cv::Vec3b>(y);
            for (int x = 0; x < view.cols; ++x)
                v[x][channel] = cv::saturate_cast<uchar>(gain * v[x][channel] + offset);
        }
    }
}

} // namespace

// The list is made on the first call and lives until the program ends, so the recipe pointer in a
// Scene stays valid. No two entries share a seed; changing one gives that scene other passers-by
// and other noise.
const std::vector<Recipe>& recipes()
{
    // Bright backgrounds get a darker view: a brighter one would clip what the
    // main image still shows, and no tone match brings that back.
    static const std::vector<Recipe> list = {
        { "leaves-hard", "Dragonfly_by_Bolly.jpg", Backdrop::Textured, Edge::Hard, 11, 1.08, -6 },
        { "leaves-soft-shift", "Dragonfly_by_Bolly.jpg", Backdrop::Textured, Edge::Soft, 12, 0.93, 8, 0.5 },
        { "leaves-hard-shift1", "Dragonfly_by_Bolly.jpg", Backdrop::Textured, Edge::Hard, 31, 1.0, 0, 1.0 },
        { "forest-hard-shift", "life_by_Aitzol_Berasategi.jpg", Backdrop::Textured, Edge::Hard, 13, 0.9, 10, 0.3 },
        { "forest-soft", "life_by_Aitzol_Berasategi.jpg", Backdrop::Textured, Edge::Soft, 14, 1.1, -10 },
        { "forest-soft-shift1", "life_by_Aitzol_Berasategi.jpg", Backdrop::Textured, Edge::Soft, 32, 1.05, 4, 1.0 },
        { "facade-hard", "friends_by_Aitzol_Berasategi.jpg", Backdrop::Textured, Edge::Hard, 15, 0.95, -4 },
        { "facade-soft-shift", "friends_by_Aitzol_Berasategi.jpg", Backdrop::Textured, Edge::Soft, 16, 1.04, 6,
            0.7 },
        { "grass-soft", "aitzgorri_by_Aitzol_Berasategi.jpg", Backdrop::Textured, Edge::Soft, 17, 0.92, 3 },
        { "grass-hard-shift", "aitzgorri_by_Aitzol_Berasategi.jpg", Backdrop::Textured, Edge::Hard, 33, 1.06, -8,
            0.6 },
        { "mountain-hard-narrow", "picosdeeuropa_by_Aitzol_Berasategi.jpg", Backdrop::Textured, Edge::Hard, 18, 1.0,
            5, 0, 0.8 },
        { "concrete-hard", "Picture_0B_by_freespace.jpg", Backdrop::Textured, Edge::Hard, 19, 0.97, 10 },
        { "pattern-soft", "analogpattern_by_Peter_Nerlich.jpg", Backdrop::Textured, Edge::Soft, 20, 1.1, 0 },
        { "sky-hard", "Bridge_by_Sander_Klootwijk.jpg", Backdrop::Flat, Edge::Hard, 21, 0.94, 7 },
        { "sky-soft-shift", "Bridge_by_Sander_Klootwijk.jpg", Backdrop::Flat, Edge::Soft, 22, 0.9, -5, 0.5 },
        { "white-hard", "free_by_Peter_Nerlich.jpg", Backdrop::Flat, Edge::Hard, 23, 0.9, 2 },
        { "white-soft", "free_by_Peter_Nerlich.jpg", Backdrop::Flat, Edge::Soft, 24, 0.95, -10 },
        { "wall-soft", "greentock_by_Peter_Nerlich.jpg", Backdrop::Flat, Edge::Soft, 25, 0.92, 0 },
        { "wall-hard-shift", "greentock_by_Peter_Nerlich.jpg", Backdrop::Flat, Edge::Hard, 34, 0.97, -3, 0.8 },
        { "dusk-hard-shift", "sunset_by_Aitzol_Berasategi.jpg", Backdrop::Flat, Edge::Hard, 26, 1.02, -7, 0.4 },
        // Edges that fade over 20-60 px at 24 megapixels; some scenes at 6 megapixels.
        { "leaves-faded", "Dragonfly_by_Bolly.jpg", Backdrop::Textured, Edge::Faded, 41, 1.05, -4 },
        { "forest-faded-shift", "life_by_Aitzol_Berasategi.jpg", Backdrop::Textured, Edge::Faded, 42, 0.94, 6, 0.5 },
        { "facade-faded", "friends_by_Aitzol_Berasategi.jpg", Backdrop::Textured, Edge::Faded, 43, 1.03, -3 },
        { "grass-faded-6mp", "aitzgorri_by_Aitzol_Berasategi.jpg", Backdrop::Textured, Edge::Faded, 44, 0.95, 4, 0,
            1, 6 },
        { "concrete-faded-shift", "Picture_0B_by_freespace.jpg", Backdrop::Textured, Edge::Faded, 45, 1.0, 5, 0.4 },
        { "pattern-faded-6mp", "analogpattern_by_Peter_Nerlich.jpg", Backdrop::Textured, Edge::Faded, 46, 1.08, -2,
            0.3, 1, 6 },
        { "sky-faded", "Bridge_by_Sander_Klootwijk.jpg", Backdrop::Flat, Edge::Faded, 47, 0.92, 5 },
        { "white-faded-6mp", "free_by_Peter_Nerlich.jpg", Backdrop::Flat, Edge::Faded, 48, 0.93, -6, 0, 1, 6 },
        { "wall-faded-shift", "greentock_by_Peter_Nerlich.jpg", Backdrop::Flat, Edge::Faded, 49, 0.96, 2, 0.5 },
        { "dusk-faded", "sunset_by_Aitzol_Berasategi.jpg", Backdrop::Flat, Edge::Faded, 50, 1.02, -5 },
    };
    return list;
}

// The sub-folder is added to the variable's path as well as to the default one. Nothing checks
// that it exists; a missing photo shows up later as an empty result from build.
QString photoFolder()
{
    const QString cache = qEnvironmentVariableIsSet("TANDREL_PHOTO_CACHE")
        ? qEnvironmentVariable("TANDREL_PHOTO_CACHE")
        : QDir::home().filePath(".cache/tandrel/photos");
    return QDir(cache).filePath("usr/share/backgrounds");
}

// Gives no scene when the background or a donor can't be read. The scene points to the recipe
// instead of copying it, so the recipe must outlive it.
std::optional<Scene> build(const Recipe& recipe, const QString& folder)
{
    const cv::Mat background = loadScaled(folder, recipe.background, recipe.megapixels);
    if (background.empty())
        return std::nullopt;
    std::mt19937 random(recipe.seed);
    std::vector<const char*> sources;
    for (const char* donor : donors) {
        // Made into a string to compare the names' text; two plain pointers would compare
        // addresses.
        if (std::string(donor) != recipe.background)
            sources.push_back(donor);
    }
    std::shuffle(sources.begin(), sources.end(), random);

    Scene scene;
    scene.recipe = &recipe;
    // Deep copies, so pasting into one photograph leaves the other untouched.
    cv::Mat main = background.clone();
    cv::Mat view = background.clone();
    scene.mainObjects = cv::Mat::zeros(background.size(), CV_8UC1);
    scene.viewObjects = cv::Mat::zeros(background.size(), CV_8UC1);
    scene.shadows = cv::Mat::zeros(background.size(), CV_8UC1);
    const int usableWidth = int(recipe.viewWidth * background.cols);
    std::vector<cv::Rect> taken;
    for (int i = 0; i < 2 * objectsPerPhotograph; ++i) {
        // At least six donors remain for four turns, so each turn has its own; the remainder only
        // matters if objectsPerPhotograph grows.
        const cv::Mat donor = loadScaled(folder, sources[std::size_t(i) % sources.size()], recipe.megapixels);
        if (donor.empty())
            return std::nullopt;
        const std::optional<Placed> object = shapeAndPlace(background.size(), usableWidth, recipe.edge, taken, random);
        if (!object)
            continue;
        const bool inMain = i % 2 == 0;
        paste(inMain ? main : view, *object, donor, inMain ? scene.mainObjects : scene.viewObjects, random);
        // One mask collects the shadows of both photographs, cut at the same half alpha as the
        // masks paste fills, where they are marked too.
        if (object->shadow > 0)
            scene.shadows(object->box).setTo(255, object->alpha >= 0.5f);
    }

    // Runs after pasting so that the passers-by move with their background. A shift of 0.5 moves
    // the view 0.5 pixels right and 0.3 down. viewObjects keeps the position from before, at most
    // 1 pixel across and 0.6 down for the listed recipes. Without a shift the view is spared the
    // interpolation.
    if (recipe.shift != 0) {
        const cv::Matx23d move(1, 0, recipe.shift, 0, 1, 0.6 * recipe.shift);
        cv::warpAffine(view, view, move, view.size(), cv::INTER_CUBIC, cv::BORDER_REFLECT);
    }
    std::uniform_real_distribution<double> spread(-1, 1);
    cv::Mat exposed;
    // Floats hold gain, offset and noise without rounding or clipping in between; that happens
    // once, on the way back to bytes.
    view.convertTo(exposed, CV_32FC3);
    // A touch of another white balance on top of the exposure.
    const double gain = recipe.gain;
    // Each channel strays by up to 2 percent: a gain of 0.9 becomes 0.882 to 0.918.
    const cv::Scalar channelGains(gain * (1 + channelGainSpread * spread(random)),
        gain * (1 + channelGainSpread * spread(random)), gain * (1 + channelGainSpread * spread(random)));
    cv::multiply(exposed, channelGains, exposed);
    exposed += cv::Scalar::all(recipe.offset);
    cv::Mat noise(exposed.size(), CV_32FC3);
    // The noise has a generator of its own, so it doesn't depend on how many draws the placing
    // used.
    cv::RNG noiseRandom(recipe.seed);
    noiseRandom.fill(noise, cv::RNG::NORMAL, 0, sensorNoise);
    exposed += noise;
    exposed.convertTo(view, CV_8UC3);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", view, jpeg, { cv::IMWRITE_JPEG_QUALITY, jpegQuality });
    // Through JPEG and back in memory, so the view carries compression errors that the main image
    // lacks.
    view = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    // Comes after the noise and compression, so it fits the view as it will be compared, and while
    // both images still have the same size.
    matchTone(view, main);

    scene.main = toImage(main);
    // Cropped on the right only, so the same column means the same place in both images. The main
    // image and the masks keep the full width.
    scene.view = toImage(view(cv::Rect(0, 0, usableWidth, view.rows)));
    return scene;
}

const char* nameOf(Backdrop backdrop)
{
    return backdrop == Backdrop::Textured ? "textured" : "flat";
}

const char* nameOf(Edge edge)
{
    // Without a default label a compiler can warn about an Edge added later, which would otherwise
    // be reported as faded.
    switch (edge) {
    case Edge::Hard:
        return "hard";
    case Edge::Soft:
        return "soft";
    case Edge::Faded:
        break;
    }
    return "faded";
}

} // namespace OneViewScenes
