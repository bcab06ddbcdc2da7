#pragma once

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <cstdint>
#include <vector>

// One level of the fill's pyramid: the region around the hole at one scale.
struct SynthesisLevel {
    cv::Mat colour; // CV_8UC4, bytes B, G, R, 0; in the hole the current estimate
    cv::Mat hole; // CV_8UC1, nonzero where the colour is made
    cv::Mat source; // CV_8UC1, nonzero where a patch centred here may be copied
    cv::Mat depth; // CV_32FC1 over targetBox: distance from the nearest known pixel
    cv::Rect targetBox; // the centres of the patches that overlap the hole
    int targets = 0;
};

// For each patch that overlaps the hole (a target), the centre of the most
// similar patch of known pixels (its source) and their distance, the sum of
// squared colour differences. Found by PatchMatch (Barnes et al. 2009):
// each target tries the sources its neighbours found, shifted by one pixel,
// then random sources around its own at halving radii. Rows are searched in
// bands of their own in parallel; a band borrows no neighbour from another,
// so the field depends on the seed alone and not on the threads.
class NearestPatchField {
public:
    explicit NearestPatchField(int patchRadius);

    int patchRadius() const { return radius; }

    // Marks the level's targets and gives each a random source from sources.
    void randomise(const SynthesisLevel& level, const std::vector<cv::Point>& sources, std::uint64_t seed);

    // Takes the coarser level's field, each source scaled to this level and
    // moved with its target. A source valid on the coarser level stays valid.
    void upsample(const NearestPatchField& coarser, const SynthesisLevel& level, std::uint64_t seed);

    // Measures every target against the level's current colours again, then
    // runs iterations of propagation and random search within searchRadius.
    // False when cancelled.
    bool improve(const SynthesisLevel& level, int iterations, int searchRadius, std::uint64_t seed,
                 const std::atomic<bool>* cancel);

    bool isTarget(int x, int y) const { return targetFlags[index(x, y)] != 0; }
    cv::Point sourceOf(int x, int y) const
    {
        const size_t i = index(x, y);
        return { sourceX[i], sourceY[i] };
    }
    std::uint32_t distanceOf(int x, int y) const { return distances[index(x, y)]; }
    const cv::Rect& box() const { return targetBox; }
    // The distance below which share of the targets lie.
    std::uint32_t distancePercentile(double share) const;

private:
    size_t index(int x, int y) const
    {
        return size_t(y - targetBox.y) * size_t(targetBox.width) + size_t(x - targetBox.x);
    }
    void markTargets(const SynthesisLevel& level);
    std::uint32_t distance(const cv::Mat& colour, int targetX, int targetY, int sourceX, int sourceY,
                           std::uint32_t bound) const;
    bool searchBand(const SynthesisLevel& level, int firstRow, int endRow, bool forward, int searchRadius,
                    std::uint64_t seed, const std::atomic<bool>* cancel);

    int radius;
    cv::Rect targetBox;
    std::vector<std::uint8_t> targetFlags;
    std::vector<int> sourceX;
    std::vector<int> sourceY;
    std::vector<std::uint32_t> distances;
};
