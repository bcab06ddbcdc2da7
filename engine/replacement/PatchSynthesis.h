#pragma once

#include <QImage>
#include <QRect>
#include <QSize>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// Fills a hole in a photograph from the photograph's own known pixels, patch
// by patch, so that textures continue, straight edges run on through the
// hole and flat gradients stay smooth. What no view shows is made this way.
//
// The method is Wexler, Shechtman and Irani's completion ("Space-Time
// Completion of Video", 2007): coarse to fine over a pyramid, each level
// alternates finding for every patch that overlaps the hole its most
// similar patch of known pixels and making each hole pixel from the patches
// that cover it. The most similar patches are found by PatchMatch (Barnes,
// Shechtman, Finkelstein and Goldman 2009), see NearestPatchField. Where it
// departs from them, each measured on tandrel-fill-quality's real holes:
// - a hole pixel takes the colour of the single best covering patch (the
//   highest Wexler weight: similar, and near the known border) instead of
//   the weighted mean on every level; the mean blurs, and a blurred estimate
//   draws the next search towards flat sources, so texture drained away;
// - the coarsest level starts grown from its border pixel by pixel (Efros
//   and Leung 1999) instead of from noise or a smooth fill, for the same
//   reason;
// - a fourth channel beside the colour holds how much the fine texture under
//   a pixel varies, so that a shrunk blurred area does not pass for a shrunk
//   sharp one of the same mean colour;
// - the coarser levels, which lay out what goes where, compare 9 x 9
//   patches, the finest 7 x 7: the larger context keeps a leaf out of the
//   sky, the smaller one keeps the fine texture;
// - a finer level first votes with the field taken from the level below and
//   only then searches (with a small radius on the larger levels); the
//   finest level searches once within a few pixels and votes twice;
// - a coarse pixel is known only if every pixel under it is, so no patch
//   that touches the hole or an avoided pixel is ever a source on any level;
// - where two copies meet inside the hole on the finest level, only their
//   local mean brightness ramps from one to the other (each pixel keeps its
//   own copy's texture); best-patch copies otherwise meet in steps, edges
//   the photograph never had, and averaging the copies themselves, as
//   Wexler's vote does, blurs a fine grain;
// - at the end the mismatch on the hole's border is spread over the hole in
//   the gradient domain (PoissonBlend), which removes the seam;
// - the random search runs bands of rows in parallel whose propagation stays
//   within the band, so the result depends on the seed alone.
//
// Keeps its pyramids and fields between calls, so repeated fills reuse the
// memory; one object serves one thread at a time.
class PatchSynthesis {
public:
    using Progress = std::function<void(int percent)>;

    struct Options {
        int patchRadius = 3; // 7 x 7 patches
        // On the coarser levels, which lay out what goes where.
        int coarsePatchRadius = 4;
        // The coarsest level: no hole pixel more than this from a known one.
        int coarsestHoleDepth = 3;
        // A coarser level needs at least this many source patches, and this
        // many for each patch it makes.
        int minimumSources = 48;
        double sourcesPerTarget = 3;
        // Expectation-maximisation rounds on the coarsest level; they fall
        // by one per level towards the finest, to no fewer than two.
        int coarsestRounds = 6;
        // How much the fine texture under a pixel counts next to its colour
        // (see markFineTexture).
        double textureWeight = 8.0;
        // Sources each pixel of the coarsest level tries as it is grown.
        int growCandidates = 512;
        int searchIterations = 2; // propagation and random search per round
        // Levels up to this size search the whole level at random; larger
        // ones only within refineRadius of the source found so far.
        int wholeLevelSearchSide = 160;
        int refineRadius = 12;
        int finestRounds = 1;
        int finestSearchIterations = 1;
        int finestSearchRadius = 4;
        // Wexler's weights: a patch counts less the farther its centre lies
        // from a known pixel (confidenceBase ^ -distance) and the less it
        // resembles its source (a Gaussian whose width is the distance at
        // this share of the patches).
        double confidenceBase = 1.3;
        double similarityShare = 0.75;
        bool finestTakesBestPatch = true;
        bool coarseTakesBestPatch = true;
        // Where copies meet inside the hole, the light ramps from one to the
        // other over this many pixels on either side of their seam (0: not
        // at all); a copy's light is the mean of the known pixels in a box
        // of seamMeanSide around the pixel copied, wide enough that a grain
        // averages out.
        int seamFeather = 4;
        int seamMeanSide = 11;
        // Spread the difference on the hole's border over a band of the
        // hole this wide.
        bool blendSeams = true;
        int seamBandWidth = 24;
        std::uint64_t seed = 0x5eed'7a4d'1e11ull;
    };

    PatchSynthesis();
    explicit PatchSynthesis(const Options& options);
    ~PatchSynthesis();
    PatchSynthesis(const PatchSynthesis&) = delete;
    PatchSynthesis& operator=(const PatchSynthesis&) = delete;

    // The part of an image of imageSize around a hole with bounding box
    // holeBox whose known pixels a fill may copy: it grows with the hole, so
    // that a large hole finds enough texture and a small one stays fast.
    static QRect neighbourhood(const QRect& holeBox, const QSize& imageSize);

    // image: 32-bit (RGB32 or ARGB32). hole: CV_8UC1 of image's size,
    // nonzero where the pixel is unknown and must be made. avoid: empty or
    // CV_8UC1 of image's size, nonzero where a known pixel must never be
    // copied (another object that is being removed).
    //
    // Returns image with the hole's colours made (format, size and every
    // word outside the hole unchanged; the alpha byte kept). A null image
    // when cancelled, when the arguments do not meet the above, or when no
    // known pixel is left to copy from. Progress runs from 0 to 100; cancel
    // is polled often enough to stop within a few tens of milliseconds.
    //
    // Only neighbourhood() of the hole's bounding box is read; the same
    // input and options give the same result.
    QImage fill(const QImage& image, const cv::Mat& hole, const cv::Mat& avoid = cv::Mat(),
                const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr);

private:
    struct Scratch;
    Options options;
    std::unique_ptr<Scratch> scratch;
};
