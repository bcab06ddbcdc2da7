#pragma once

#include "engine/alignment/AlignedView.h"
#include "engine/alignment/AlignmentFailure.h"
#include "engine/alignment/AlignmentOptions.h"
#include "engine/alignment/HomographyRefiner.h"
#include "engine/alignment/ToneMatch.h"

#include <QImage>
#include <QPolygon>
#include <QString>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <atomic>
#include <functional>
#include <vector>

// Brings a view into the main image's geometry: SURF features on shrunken
// grey copies, approximate nearest-neighbour matching, a RANSAC homography
// at full resolution, refined to sub-pixel accuracy and checked to show the
// same scene, the outline moved and the colour view warped in place. Where
// the features give no confirmed homography (sky, fog, a plain wall), the
// grey levels align the view directly (DirectAlignment), checked alike.
// No widget is touched; the worker thread, the command-line aligner and the
// tests call it alike.
namespace AlignmentPipeline {

// The lists and reports quote the program's own threshold.
constexpr int minGoodMatches = AlignmentOptions{}.minGoodMatches;

using Options = AlignmentOptions;

// Wall-clock time of each stage, in milliseconds.
struct StageTimes {
    double thumbnail = 0;
    double viewFeatures = 0;
    double mainFeatures = 0;
    double matching = 0;
    double homography = 0;
    double refine = 0;
    double direct = 0;
    double warp = 0;
    double toneMatch = 0;

    // Adds another alignment's times, as a job of several views sums them.
    StageTimes& operator+=(const StageTimes& other)
    {
        thumbnail += other.thumbnail;
        viewFeatures += other.viewFeatures;
        mainFeatures += other.mainFeatures;
        matching += other.matching;
        homography += other.homography;
        refine += other.refine;
        direct += other.direct;
        warp += other.warp;
        toneMatch += other.toneMatch;
        return *this;
    }
};

// How the homography of an aligned view was found: from the features, or
// from the grey levels directly where the features gave none.
enum class Method { Features, Direct };

struct Result {
    QImage thumbnail;
    double viewScale = 1.0;
    double mainScale = 1.0;
    int viewKeypoints = 0;
    int mainKeypoints = 0;
    int matches = 0;
    int goodMatches = 0;
    // Matches within the RANSAC threshold of the homography used.
    int inliers = 0;
    // True when a usable homography was estimated (and, unless told
    // otherwise, refined and checked) and the view warped.
    bool aligned = false;
    // View to main image, 3x3 CV_64F; empty when not aligned.
    cv::Mat homography;
    // The RANSAC estimate before refining; empty when none was made.
    cv::Mat rawHomography;
    // The view's exposure brought to the main image's (applied to the view
    // when it is warped; not reliable when it was not fitted).
    ToneMatch::Fit tone;
    bool refined = false;
    Method method = Method::Features;
    // The direct alignment's correlation of the main image and the warped
    // view at its finest level; 0 when it did not run.
    double directCorrelation = 0;
    // Evidence of the same-scene check: textured patches measured (for the
    // direct method, cells of fine detail), those agreeing with the model,
    // their correlation and the share of the overlap they span.
    int patches = 0;
    int agreeingPatches = 0;
    double correlation = 0;
    double coverage = 0;
    AlignmentFailure failure = AlignmentFailure::None;
    // Short English text saying why the view is not aligned.
    QString reason;
    bool cancelled = false;
    // A failure of the image library; the view is then kept as loaded.
    QString error;
    StageTimes ms;
};

struct MatchSelection {
    double threshold = 0;
    int goodMatches = 0;
    bool enough = false;
};

using Progress = std::function<void(int percent)>;

// Factor (at most 1) that shrinks a w x h image to about the pixel budget.
double featureScale(int width, int height, const AlignmentOptions& options = {});

// The thumbnail shown in the view list.
QImage makeThumbnail(const QImage& view, const AlignmentOptions& options = {});

// The detector finds keypoints, the extractor describes them (64 floats).
struct FeatureTools {
    cv::Ptr<cv::Feature2D> detector;
    cv::Ptr<cv::Feature2D> extractor;
    static FeatureTools make(const AlignmentOptions& options = {});
};

// Keypoints and descriptors (rows in step) of a grey image shrunk by scale.
struct Features {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
};
Features findFeatures(const cv::Mat& gray, double scale, const FeatureTools& tools);

// One nearest view descriptor for every main descriptor (query: main,
// train: view); empty when either set is empty.
std::vector<cv::DMatch> matchFeatures(const cv::Mat& mainDescriptors, const cv::Mat& viewDescriptors,
                                      const AlignmentOptions& options = {});

// Good matches as AlignmentOptions defines them.
MatchSelection selectGoodMatches(const std::vector<double>& distances, const AlignmentOptions& options = {});
MatchSelection selectGoodMatches(const std::vector<cv::DMatch>& matches, const AlignmentOptions& options = {});

// Full-resolution point pairs (view, main) of the matches, each keypoint
// taken back by toFullResolution: the estimate, the inlier count and the
// refining all read the matches the same way.
HomographyRefiner::PointPairs pointPairs(const std::vector<cv::DMatch>& matches,
                                         const std::vector<cv::KeyPoint>& mainKeypoints, double mainScale,
                                         const std::vector<cv::KeyPoint>& viewKeypoints, double viewScale);

// RANSAC homography, view to main, from every match mapped back to full
// resolution. The all-zero matrix when none (or only a degenerate one) is found.
cv::Mat estimateHomography(const std::vector<cv::DMatch>& matches, const std::vector<cv::KeyPoint>& mainKeypoints,
                           double mainScale, const std::vector<cv::KeyPoint>& viewKeypoints, double viewScale,
                           const AlignmentOptions& options = {});

// False for a matrix that is not finite or sends part of the w x h view
// to infinity or behind the camera; such a warp would be garbage.
bool isUsableHomography(const cv::Mat& homography, int width, int height);

// The view's own rectangle (0,0), (w,0), (w,h), (0,h).
std::vector<cv::Point2f> rectangleOutline(const QImage& view);

// The outline as the canvas takes it: each coordinate truncated toward zero.
QPolygon integerOutline(const std::vector<cv::Point2f>& outline);

// Moves the outline by the homography and warps the view in place into its
// own size, black and opaque wherever no view pixel maps (ViewWarp: any
// rectangle of the result read through ViewWarp is the same bit for bit).
void applyHomography(AlignedView& view, const cv::Mat& homography);

// The tone fit ToneMatch::match would find on the view warped by
// homography (ViewWarp), from the unwarped 32-bit view.
ToneMatch::Fit fitToneUnwarped(const QImage& view, const cv::Mat& homography, const QImage& mainImage,
                               const std::vector<cv::Point2f>& outline);

// A grey copy (the weights of toGrayMat) of an image shrunk by an integer
// factor, each pixel the mean of a factor x factor block, read straight
// from the image's rows.
cv::Mat shrunkGray(const QImage& image, int factor);

// Where a point of an image shrunk by scale lies at full resolution, pixel
// centres matched as resizing places them.
cv::Point2d toFullResolution(const cv::Point2f& point, double scale);

// The whole alignment. The cache is filled from the main image when empty
// and kept filled even when a later checkpoint cancels. On cancel the view
// is left untouched apart from its outline and the caller destroys it.
// Progress: 25, 50, 75 at the checkpoints, then, while the direct alignment
// runs, values from 80 up to 95 before each of its levels (each a checkpoint).
Result align(AlignedView& view, const QImage& mainImage, FeatureCache& cache, const std::atomic<bool>& cancel,
             const Progress& progress = {}, const AlignmentOptions& options = {});

} // namespace AlignmentPipeline
