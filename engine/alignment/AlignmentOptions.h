#pragma once

#include <array>

// The tuning of the alignment, defaults as the program uses them. Lengths
// are full-resolution pixels unless a field says otherwise.
struct AlignmentOptions {
    // False skips refining and the same-scene check: the RANSAC estimate is
    // used as it comes, for comparison.
    bool refine = true;
    // False leaves the view's pixels as loaded (no warp, no tone match):
    // for callers that want the homography and the outline only, or that
    // read the view through its homography (ViewWarp) where they need it.
    bool warpView = true;
    // With warpView false: the tone fit is still estimated, from the pixels
    // the warp would give, for a reader that applies it itself.
    bool fitToneUnwarped = false;

    // The view list's thumbnail fits a square of this side.
    int thumbnailSize = 256;

    // Features are found on grey copies shrunk to about this many pixels.
    double featurePixelBudget = 600000.0;
    // SURF: the detector finds the keypoints, the extractor describes them
    // (64 floats).
    double detectorHessianThreshold = 400.0;
    int detectorOctaves = 4;
    int detectorOctaveLayers = 2;
    bool detectorExtended = true;
    double extractorHessianThreshold = 100.0;
    int extractorOctaves = 4;
    int extractorOctaveLayers = 3;

    // Approximate nearest neighbours: randomised KD-trees and leaves checked.
    int matcherTrees = 4;
    int matcherChecks = 32;

    // A match is good when its distance lies strictly below
    // goodDistanceFactor * (smallest + goodDistanceOffset), the smallest
    // distance starting from startingSmallestDistance.
    double startingSmallestDistance = 100.0;
    double goodDistanceOffset = 0.01;
    double goodDistanceFactor = 3.0;
    // Fewer good matches than this leave the view unaligned.
    int minGoodMatches = 15;
    // RANSAC threshold of the raw estimate, and the distance within which
    // a match counts as an inlier.
    double ransacThreshold = 3.0;

    // The second starting estimate of refining, from the matches whose
    // nearest view descriptor is clearly nearer than the second nearest.
    float distinctiveRatio = 0.8f;
    int minDistinctiveMatches = 8;
    // In feature-scale pixels: the features' own precision.
    double distinctiveRansacThreshold = 3.0;
    int distinctiveRansacIterations = 20000;
    double distinctiveRansacConfidence = 0.999;

    // The refit over the matches near each starting estimate: the band (in
    // feature-scale pixels) shrinks round by round as the model improves,
    // and a round with fewer pairs in its band ends the refit.
    std::array<double, 4> refitBands{4.0, 3.0, 2.0, 2.0};
    int minRefitPairs = 8;

    // Photometric refinement: pixels of its working resolution.
    double workingPixelBudget = 2.0e6;
    // Patches are largestPatch pixels square, halved down to smallestPatch
    // while the grid would have fewer than wantedCells of them.
    int largestPatch = 64;
    int smallestPatch = 16;
    int wantedCells = 100;
    // At most this many rounds, fewer once the model settles.
    int refinementRounds = 3;
    // At most this many patches, spread over the image.
    int maxPatches = 160;
    // Mean weaker structure-tensor eigenvalue per pixel (grey levels squared,
    // central differences) below which a patch is too flat to measure.
    double minTexture = 3.0;
    // ... and below this share of the stronger eigenvalue (an edge, not a corner).
    double minIsotropy = 0.1;
    // Phase-correlation peaks below this are noise.
    double minResponse = 0.1;
    // A larger shift, as a share of the patch side, is a false peak.
    int maxShiftDivisor = 4;
    // Fewer measured patches than this give no refit.
    int minMeasuredPatches = 8;
    // In working pixels: the Cauchy scale of the patch refit, and the
    // distance within which a patch agrees with the model.
    double patchFitScale = 0.5;
    double patchAgreement = 1.0;
    // Patches further from the first fit than this many times the median
    // distance (but never nearer than patchFitScale) are dropped.
    double patchOutlierFactor = 3.0;
    // The model has settled when it moves the main image's corners by less
    // than this many working pixels.
    double settledShift = 0.05;

    // The final rounds at full resolution, run when the working resolution
    // is coarser: square patches of this side, up to patchesPerSide squared
    // of them in each agreeing working patch, evenly thinned to at most
    // maxCandidates before their texture is measured and maxPatches after;
    // a texture floor of their own.
    int fullResolutionPatch = 64;
    int fullResolutionPatchesPerSide = 4;
    int fullResolutionMaxCandidates = 800;
    int fullResolutionMaxPatches = 160;
    double fullResolutionMinTexture = 3.0;
    // At most this many rounds, fewer once the model moves the main image's
    // corners by less than settledShift full-resolution pixels.
    int fullResolutionRounds = 3;
    double fullResolutionSettledShift = 0.1;
    // In full-resolution pixels: the Cauchy scale of its fit, and the
    // largest shift a patch may still show.
    double fullResolutionFitScale = 0.5;
    // Each patch's shift: Gauss-Newton steps on patches smoothed by a
    // Gaussian of this sigma (JPEG blocks and noise would otherwise pull),
    // kept where the patches then correlate at least this well.
    int fullResolutionSteps = 1;
    double fullResolutionSmoothing = 1.0;
    double fullResolutionMinCorrelation = 0.7;
    double fullResolutionMaxShift = 8.0;

    // Direct alignment on the grey levels, tried when the features give no
    // confirmed homography (sky, fog, a plain wall): the correlation of the
    // main image and the warped view maximised coarse to fine, from the
    // view laid over the main image and from the features' guess.
    bool direct = true;
    // It searches on levels of at most this many pixels of the main image
    // (the time follows from it), then finishes the model on the finer
    // levels up to the refinement's working resolution in at most
    // directFinishIterations steps each.
    double directPixelBudget = 0.5e6;
    int directFinishIterations = 4;
    // Levels are halved while the shorter side of either image stays at
    // least this long.
    int directCoarsestSide = 16;
    // A Gaussian of this sigma (level pixels) smooths each level.
    double directSmoothing = 1.0;
    // Steps per level: at most directIterations, and on large levels no more
    // than directStepPixels over the level's pixels (but directFinishIterations
    // at least); fewer once the main image's corners move by less than
    // directSettledShift level pixels.
    int directIterations = 40;
    double directStepPixels = 2.0e6;
    double directSettledShift = 0.01;
    // A step moves the corners by at most this share of the level's shorter
    // side, and is halved up to directHalvings times until the correlation
    // rises; when it does not, the level has settled.
    double directLargestStep = 0.1;
    int directHalvings = 4;
    // A model under which the view covers less of the main image is given up.
    double directMinOverlap = 0.25;
    // Pixels weigh by a Cauchy weight of their difference from the tone fit
    // (view on main), on a scale of directRobustScale times the differences'
    // median, so that a passer-by does not pull the model (0: no weights);
    // the tone fit settles with the weights for directToneRounds rounds
    // before the first level's first step, and is carried from level to level.
    double directRobustScale = 2.5;
    int directToneRounds = 3;
    // Its same-scene evidence, on the finest searched level and the next
    // coarser: the grey levels band-passed between Gaussians of these sigmas
    // (level pixels), compared in about directEvidenceCells square cells per
    // level (sides of at least directEvidenceMinCell); a cell counts where
    // the main image's detail has a deviation of at least
    // directEvidenceMinContrast grey levels and runs more than one way
    // (minIsotropy), and agrees where the two correlate at least
    // directEvidenceAgreement.
    double directEvidenceInnerSigma = 1.0;
    double directEvidenceOuterSigma = 3.0;
    int directEvidenceCells = 120;
    int directEvidenceMinCell = 8;
    double directEvidenceMinContrast = 0.2;
    double directEvidenceAgreement = 0.5;
};
