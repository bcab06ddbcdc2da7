#pragma once

#include <QImage>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

// A homography lines up one plane of the scene. Where the scene steps in
// depth, an aligned view's background lies a few pixels off the main photo's
// near the step, and pixels taken from there show the step's edges twice.
//
// The correction measures that leftover displacement in a ring just outside
// the region, where both photographs show the background: small textured
// patches of the main photo, each matched in the view to a fraction of a
// pixel, and per cell of the ring the median of the patches that matched well
// there and in the cells around it. Across the region the displacement is the
// membrane spanned by the ring's cells (harmonic, so it runs smoothly from one
// side to the other), and the view's pixels are taken through it. A ring that
// does not surely move by a tenth of a pixel (beyond what the patches'
// scatter allows) leaves the view exactly as it was.
class ParallaxCorrection {
public:
    struct Options {
        // Off: views are always taken as they are.
        bool enabled = true;
        // The ring begins this far outside the region (past the faint edge
        // of the object) and is this wide.
        int ringGap = 3;
        int ringWidth = 16;
        // The patches matched are this many pixels square (odd), both
        // photographs first smoothed by a Gaussian of this sigma: what the
        // sensor's noise and the warp's resampling leave differs there least.
        int patchSize = 11;
        double smoothing = 1.0;
        // The ring is sampled every this many pixels in both directions.
        int sampleStep = 2;
        // A patch needs this much texture in its weakest direction (mean
        // squared gradient, levels per pixel) to tell where it lies.
        double leastTexture = 0.3;
        // A displacement larger than this is no depth step but a mismatch.
        double largestShift = 12.0;
        // When no cell of the ring surely moves this far, the view is left
        // alone. Surely: by more than this many standard errors of the
        // cell's median.
        double leastShift = 0.1;
        double confidence = 3.0;
        // The ring is summed up in cells this many pixels square; the
        // membrane is spanned on their grid.
        int cellSize = 24;
        // A cell with fewer well-matched patches than this tells nothing,
        // nor one whose neighbourhood (the cell and its eight neighbours)
        // holds fewer than twice as many.
        int leastSamples = 12;
        // Per cell, the most textured patches are searched whole pixel by
        // whole pixel for the starting point of the others. The difference
        // at a patch's best offset must stay below this share of the least
        // difference two or more pixels away: a repeating pattern, which
        // matches itself a period off, tells nothing.
        int seedsPerCell = 3;
        double uniqueness = 0.6;
        // A patch whose remaining difference after matching (root mean
        // square) exceeds this share of its own contrast did not match.
        double worstMismatch = 0.7;
        // The refinement of a patch ends after this many steps or with a
        // step shorter than settledStep pixels.
        int refineSteps = 10;
        double settledStep = 0.01;
        // How the view's pixels are resampled.
        int interpolation = cv::INTER_CUBIC;
    };

    // One cell of the ring: where its matched patches lie (their mean, in
    // tile coordinates) and how far the view has them and those of the cells
    // around it moved (the median): the view shows at p + shift what the
    // main photo shows at p.
    struct Anchor {
        cv::Point2f at;
        cv::Point2f shift;
        int samples = 0;
        // The standard error of shift, from the patches' scatter.
        double uncertainty = 0;
    };

    struct Measurement {
        std::vector<Anchor> anchors;
        // The longest shift some anchor has beyond its uncertainty, pixels.
        double surest = 0;
    };

    ParallaxCorrection();
    explicit ParallaxCorrection(const Options& options);

    const Options& options() const { return settings; }

    // The ring's displacement between main and view, tiles of one size
    // (32-bit). covered: CV_8UC1, nonzero where the view holds real pixels.
    // region: CV_8UC1, nonzero inside the region. ignored: CV_8UC1 or empty,
    // nonzero where the ring tells nothing (other regions).
    Measurement measure(const QImage& main, const QImage& view, const cv::Mat& covered, const cv::Mat& region,
                        const cv::Mat& ignored) const;

    // CV_32FC2 of size: the displacement at every pixel, the anchors' cells
    // held and the membrane spanned between them; zero without anchors.
    cv::Mat field(const Measurement& measurement, cv::Size size) const;

    // Takes the view's pixels (and covered, which then marks only pixels
    // resampled wholly from real ones) through the ring's displacement.
    // False, and both untouched, when the ring does not surely move by
    // leastShift or the correction is off.
    bool correct(const QImage& main, const cv::Mat& region, const cv::Mat& ignored, QImage* view,
                 cv::Mat* covered) const;
    // The same through a measurement made before on the same tiles.
    bool apply(const Measurement& measurement, QImage* view, cv::Mat* covered) const;

private:
    Options settings;
};
