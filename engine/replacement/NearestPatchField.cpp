/*
 * Keeps, for patch centres around a hole, the centre of a similar source patch, and refines these
 * matches by PatchMatch search. A field is started either from random sources or from a coarser
 * level's field; both ways mark the targets and size the arrays first. Improvement then remeasures
 * the distances and alternates between passing on neighbours' matches and random search. Parallel
 * bands share the arrays, but each writes only its own rows, reads neighbours only within them and
 * draws from its own seed, so a completed search does not depend on thread scheduling.
 */
#include "engine/replacement/NearestPatchField.h"

#include "engine/threads/ParallelRanges.h"

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Rows a band of the parallel search covers; fixed, so that the bands (and
// with them the field) do not depend on the number of threads.
constexpr int bandRows = 16;

// splitmix64: small, fast and good enough to scatter random candidates.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : state(seed)
    {
    }
    std::uint64_t next()
    {
        // The sum wraps around by the rules of unsigned arithmetic. As the increment is odd, the
        // state runs through all 64-bit values before it repeats.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [low, high].
    int between(int low, int high) { return low + int(next() % std::uint64_t(high - low + 1)); }

private:
    std::uint64_t state;
};

// Derives a new seed from a seed and a small number. The multiplication spreads neighbouring
// numbers such as bands 1 and 2 over the whole word, so their random sequences do not start alike.
std::uint64_t mixed(std::uint64_t seed, std::uint64_t value)
{
    return Random(seed ^ (value * 0xD1B54A32D192ED03ull)).next();
}

// Sum of squared differences of two windows of width bytes (four per pixel),
// rows rows high; stops early once bound is passed.
template <int width>
std::uint32_t windowDistance(const std::uint8_t* a, const std::uint8_t* b, size_t stride, int rows,
                             std::uint32_t bound)
{
    // A result below bound is the exact distance. One at or above it may cover only the first
    // rows, so it says no more than that the patch is not better.
    std::uint32_t sum = 0;
    for (int row = 0; row < rows; ++row, a += stride, b += stride) {
        // An int is enough for a row: the widest, 36 bytes, sums to at most 36 * 255 * 255 =
        // 2340900.
        int rowSum = 0;
        for (int i = 0; i < width; ++i) {
            const int d = int(a[i]) - int(b[i]);
            rowSum += d * d;
        }
        sum += std::uint32_t(rowSum);
        if (sum >= bound)
            break;
    }
    return sum;
}

#if defined(__SSE2__)
// Squared differences of 16 bytes, summed in pairs into four 32-bit lanes.
inline __m128i squaredDifferences(__m128i a, __m128i b)
{
    const __m128i zero = _mm_setzero_si128();
    // Bytes are widened to 16 bits before subtracting, because a difference ranges from -255 to
    // 255. The multiply-add below then squares them and sums neighbouring pairs in 32 bits, where
    // they cannot overflow.
    const __m128i low = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i high = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    return _mm_add_epi32(_mm_madd_epi16(low, low), _mm_madd_epi16(high, high));
}

// 7 x 7 windows, the common case: a row is 16 + 8 + 4 bytes.
std::uint32_t sevenByFourDistance(const std::uint8_t* a, const std::uint8_t* b, size_t stride, std::uint32_t bound)
{
    std::uint32_t sum = 0;
    for (int row = 0; row < 7; ++row, a += stride, b += stride) {
        __m128i total = squaredDifferences(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
        std::uint32_t tailA, tailB;
        // The last 4 bytes are copied on their own: a wider load would read past the 28 bytes of
        // the window, and on the image's last row possibly past its memory.
        std::memcpy(&tailA, a + 24, 4);
        std::memcpy(&tailB, b + 24, 4);
        const __m128i restA = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + 16)),
                                                 _mm_cvtsi32_si128(int(tailA)));
        const __m128i restB = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + 16)),
                                                 _mm_cvtsi32_si128(int(tailB)));
        total = _mm_add_epi32(total, squaredDifferences(restA, restB));
        // Two folds bring the sum of the four lanes into the lowest: 1, 2, 3, 4 becomes 4, 6, 4, 6
        // and then 10 in each lane.
        total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(1, 0, 3, 2)));
        total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(2, 3, 0, 1)));
        sum += std::uint32_t(_mm_cvtsi128_si32(total));
        if (sum >= bound)
            break;
    }
    return sum;
}
#endif

std::uint32_t windowDistance(const std::uint8_t* a, const std::uint8_t* b, size_t stride, int side,
                             std::uint32_t bound)
{
    // The common sides get a width fixed at compile time, which lets the row loop be unrolled. All
    // paths test bound after each whole row, so they return the same value for the same patches.
    switch (side) {
    case 7:
#if defined(__SSE2__)
        return sevenByFourDistance(a, b, stride, bound);
#else
        return windowDistance<28>(a, b, stride, side, bound);
#endif
    case 5:
        return windowDistance<20>(a, b, stride, side, bound);
    case 9:
        return windowDistance<36>(a, b, stride, side, bound);
    case 3:
        return windowDistance<12>(a, b, stride, side, bound);
    default:
        break;
    }
    std::uint32_t sum = 0;
    for (int row = 0; row < side; ++row, a += stride, b += stride) {
        for (int i = 0; i < side * 4; ++i) {
            const int d = int(a[i]) - int(b[i]);
            sum += std::uint32_t(d * d);
        }
        if (sum >= bound)
            break;
    }
    return sum;
}

} // namespace

NearestPatchField::NearestPatchField(int patchRadius)
    : radius(patchRadius)
{
}

// Sizes the arrays for the level's target box and flags the targets. The sources are left unset or
// stale here, so the caller must fill them before a search; the distances start at the maximum
// until they are measured.
void NearestPatchField::markTargets(const SynthesisLevel& level)
{
    targetBox = level.targetBox;
    const size_t size = size_t(targetBox.area());
    targetFlags.assign(size, 0);
    sourceX.resize(size);
    sourceY.resize(size);
    distances.assign(size, std::numeric_limits<std::uint32_t>::max());
    // A centre is a target when its window holds a hole pixel: the hole
    // dilated by the window, computed as running column and row counts.
    const cv::Rect window = targetBox + cv::Size(2 * radius, 2 * radius) - cv::Point(radius, radius);
    // The window reaches radius pixels beyond the target box on each side, so the box must keep
    // that distance from the image border for this submatrix to exist.
    const cv::Mat hole = level.hole(window);
    const int side = 2 * radius + 1;
    std::vector<int> columnHits(size_t(window.width), 0);
    // All but the last row of the first window are counted ahead. With radius 3 these are rows 0
    // to 5; row 6 enters in the first pass below and completes the window centred on the box's
    // first row.
    for (int y = 0; y < side - 1; ++y) {
        const std::uint8_t* row = hole.ptr<std::uint8_t>(y);
        for (int x = 0; x < window.width; ++x)
            columnHits[size_t(x)] += row[x] != 0;
    }
    for (int y = 0; y < targetBox.height; ++y) {
        const std::uint8_t* entering = hole.ptr<std::uint8_t>(y + side - 1);
        for (int x = 0; x < window.width; ++x)
            columnHits[size_t(x)] += entering[x] != 0;
        int hits = 0;
        // The same scheme across columns: each step adds the column entering on the right and
        // afterwards removes the one leaving on the left, so the cost per pixel does not grow with
        // the radius.
        for (int x = 0; x < side - 1; ++x)
            hits += columnHits[size_t(x)];
        std::uint8_t* flags = &targetFlags[size_t(y) * size_t(targetBox.width)];
        for (int x = 0; x < targetBox.width; ++x) {
            hits += columnHits[size_t(x + side - 1)];
            flags[x] = hits > 0;
            hits -= columnHits[size_t(x)];
        }
        // Row y is the top row of the window just finished and must go before the next row enters.
        const std::uint8_t* leaving = hole.ptr<std::uint8_t>(y);
        for (int x = 0; x < window.width; ++x)
            columnHits[size_t(x)] -= leaving[x] != 0;
    }
}

// Gives each entry of the box a random source. The list must not be empty, since the random range
// would then have no values and its modulo would divide by zero. The positions are taken as they
// are, without a check against the level's valid sources.
void NearestPatchField::randomise(const SynthesisLevel& level, const std::vector<cv::Point>& sources,
                                  std::uint64_t seed)
{
    markTargets(level);
    Random random(seed);
    const int last = int(sources.size()) - 1;
    for (size_t i = 0; i < targetFlags.size(); ++i) {
        const cv::Point& source = sources[size_t(random.between(0, last))];
        sourceX[i] = source.x;
        sourceY[i] = source.y;
    }
}

void NearestPatchField::upsample(const NearestPatchField& coarser, const SynthesisLevel& level,
                                 std::uint64_t seed)
{
    markTargets(level);
    const cv::Rect& coarseBox = coarser.targetBox;
    // The last centres whose window still fits: 96 for a width of 100 and radius 3.
    const int lastX = level.colour.cols - 1 - radius, lastY = level.colour.rows - 1 - radius;
    Random random(seed);
    for (int y = targetBox.y; y < targetBox.br().y; ++y) {
        for (int x = targetBox.x; x < targetBox.br().x; ++x) {
            const size_t i = index(x, y);
            if (!targetFlags[i])
                continue;
            // The parent's source, or failing that (a parent near the edge
            // of the coarser box) the nearest coarser target's.
            const int parentX = x / 2, parentY = y / 2;
            bool found = false;
            // Ring 0 is the parent itself; ring 1 adds its 8 neighbours, and so on up to 3 pixels
            // away. The test on the larger of the two offsets skips the inner pixels that earlier
            // rings have tried.
            for (int ring = 0; ring <= 3 && !found; ++ring) {
                for (int dy = -ring; dy <= ring && !found; ++dy) {
                    for (int dx = -ring; dx <= ring && !found; ++dx) {
                        if (std::max(std::abs(dx), std::abs(dy)) != ring)
                            continue;
                        const cv::Point parent(parentX + dx, parentY + dy);
                        if (!coarseBox.contains(parent) || !coarser.isTarget(parent.x, parent.y))
                            continue;
                        const cv::Point source = coarser.sourceOf(parent.x, parent.y);
                        // Keeps the target's offset from the parent that was found. For x = 11 and
                        // a source at 40, parent 5 gives 80 + 1 = 81, while parent 6 gives 80 - 1
                        // = 79. Clamping keeps the window within the image.
                        const int candidateX = std::clamp(2 * source.x + (x - 2 * parent.x), radius, lastX);
                        const int candidateY = std::clamp(2 * source.y + (y - 2 * parent.y), radius, lastY);
                        // A position doubled from a valid coarse source can be invalid at this
                        // level; the search then goes on to the next parent.
                        if (level.source.at<std::uint8_t>(candidateY, candidateX)) {
                            sourceX[i] = candidateX;
                            sourceY[i] = candidateY;
                            found = true;
                        }
                    }
                }
            }
            // Otherwise any valid source; there is at least one.
            while (!found) {
                const int candidateX = random.between(radius, lastX), candidateY = random.between(radius, lastY);
                if (level.source.at<std::uint8_t>(candidateY, candidateX)) {
                    sourceX[i] = candidateX;
                    sourceY[i] = candidateY;
                    found = true;
                }
            }
        }
    }
}

std::uint32_t NearestPatchField::distance(const cv::Mat& colour, int targetX, int targetY, int sourceX,
                                          int sourceY, std::uint32_t bound) const
{
    // Both windows start at their top left pixel, four bytes per pixel. Nothing is checked here,
    // so both centres must lie at least radius pixels from every border.
    const std::uint8_t* a = colour.ptr<std::uint8_t>(targetY - radius) + 4 * (targetX - radius);
    const std::uint8_t* b = colour.ptr<std::uint8_t>(sourceY - radius) + 4 * (sourceX - radius);
    return windowDistance(a, b, colour.step, 2 * radius + 1, bound);
}

// Runs the given number of search passes and returns false if it was cancelled. The sources found
// up to then stay in the field, but some distances may be unmeasured or belong to an earlier
// estimate.
bool NearestPatchField::improve(const SynthesisLevel& level, int iterations, int searchRadius,
                                std::uint64_t seed, const std::atomic<bool>* cancel)
{
    // Rounded up so that a partial last band counts: 40 rows make 3 bands.
    const int bands = (targetBox.height + bandRows - 1) / bandRows;
    std::atomic<bool> stopped { false };
    // The estimate changed since the last search: measure every target anew.
    parallelRanges(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end && !stopped.load(std::memory_order_relaxed); ++band) {
            const int top = targetBox.y + band * bandRows, bottom = std::min(top + bandRows, targetBox.br().y);
            for (int y = top; y < bottom; ++y) {
                for (int x = targetBox.x; x < targetBox.br().x; ++x) {
                    const size_t i = index(x, y);
                    if (targetFlags[i])
                        distances[i] = distance(level.colour, x, y, sourceX[i], sourceY[i],
                                                std::numeric_limits<std::uint32_t>::max());
                }
            }
            // Cancelling is looked at once per band here; the flag then keeps the other threads
            // from starting further bands.
            if (cancel && cancel->load())
                stopped = true;
        }
    });
    for (int iteration = 0; iteration < iterations && !stopped; ++iteration) {
        // Odd iterations run backwards and shift the bands by half a band,
        // so that good sources cross the bands' borders.
        const bool forward = iteration % 2 == 0;
        // With 40 rows, even passes use rows 0-15, 16-31 and 32-39, odd ones 0-7, 8-23 and 24-39.
        // The shift can need one more band, which is why the count is computed anew.
        const int shift = forward ? 0 : bandRows / 2;
        const int shiftedBands = (targetBox.height + shift + bandRows - 1) / bandRows;
        parallelRanges(cv::Range(0, shiftedBands), [&](const cv::Range& range) {
            for (int band = range.start; band < range.end && !stopped.load(std::memory_order_relaxed); ++band) {
                const int top = std::max(targetBox.y, targetBox.y + band * bandRows - shift);
                const int bottom = std::min(targetBox.y + (band + 1) * bandRows - shift, targetBox.br().y);
                if (top >= bottom)
                    continue;
                // The seed comes from the pass and the band, not from the thread, so it does not
                // matter which thread takes which band.
                const std::uint64_t bandSeed = mixed(mixed(seed, std::uint64_t(iteration)), std::uint64_t(band));
                if (!searchBand(level, top, bottom, forward, searchRadius, bandSeed, cancel))
                    stopped = true;
            }
        });
    }
    return !stopped;
}

bool NearestPatchField::searchBand(const SynthesisLevel& level, int firstRow, int endRow, bool forward,
                                   int searchRadius, std::uint64_t seed, const std::atomic<bool>* cancel)
{
    Random random(seed);
    const int step = forward ? 1 : -1;
    const int lastX = level.colour.cols - 1 - radius, lastY = level.colour.rows - 1 - radius;
    // The end is exclusive in the direction of travel: a band of rows 16 to 31 run backwards
    // starts at 31 and stops on reaching 15.
    const int rowBegin = forward ? firstRow : endRow - 1, rowEnd = forward ? endRow : firstRow - 1;
    const int columnBegin = forward ? targetBox.x : targetBox.br().x - 1;
    const int columnEnd = forward ? targetBox.br().x : targetBox.x - 1;
    const cv::Mat& colour = level.colour;
    const cv::Mat& valid = level.source;
    for (int y = rowBegin; y != rowEnd; y += step) {
        if (cancel && cancel->load())
            return false;
        for (int x = columnBegin; x != columnEnd; x += step) {
            const size_t i = index(x, y);
            if (!targetFlags[i])
                continue;
            int bestX = sourceX[i], bestY = sourceY[i];
            std::uint32_t best = distances[i];
            auto tryCandidate = [&](int candidateX, int candidateY) {
                // The range is tested before the lookup in the source mask, which must not be read
                // outside the image. Trying the current best again could not improve it, so that
                // is skipped as well.
                if (candidateX < radius || candidateY < radius || candidateX > lastX || candidateY > lastY
                    || (candidateX == bestX && candidateY == bestY)
                    || !valid.at<std::uint8_t>(candidateY, candidateX))
                    return;
                // With the best so far as bound, a distance cut short is at least that large and
                // fails the strict comparison, so a partial sum is never stored.
                const std::uint32_t d = distance(colour, x, y, candidateX, candidateY, best);
                if (d < best) {
                    best = d;
                    bestX = candidateX;
                    bestY = candidateY;
                }
            };
            // Propagation: the neighbours already visited in this pass.
            const int previousX = x - step, previousY = y - step;
            // The neighbour's source is moved along by the same step as the target. Going forward,
            // if target 19 matches 70, target 20 tries 71; going backward, if target 21 matches
            // 72, it tries 71 too.
            if (previousX >= targetBox.x && previousX < targetBox.br().x && targetFlags[index(previousX, y)])
                tryCandidate(sourceX[index(previousX, y)] + step, sourceY[index(previousX, y)]);
            // The row above or below is used only within this band, as another thread may be
            // writing the next band's rows at the same time.
            if (previousY >= firstRow && previousY < endRow && targetFlags[index(x, previousY)])
                tryCandidate(sourceX[index(x, previousY)], sourceY[index(x, previousY)] + step);
            // Random search around the best so far at halving radii.
            for (int r = searchRadius; r >= 1; r /= 2)
                tryCandidate(bestX + random.between(-r, r), bestY + random.between(-r, r));
            // Stored before moving on, since the next targets in this pass build on this match.
            sourceX[i] = bestX;
            sourceY[i] = bestY;
            distances[i] = best;
        }
    }
    return true;
}

std::uint32_t NearestPatchField::distancePercentile(double share) const
{
    // Works on a copy holding the targets only, because the partial sort reorders its input while
    // the field's distances must stay at their positions. The values are those of the last
    // measurement or search.
    std::vector<std::uint32_t> measured;
    measured.reserve(distances.size());
    for (size_t i = 0; i < distances.size(); ++i)
        if (targetFlags[i])
            measured.push_back(distances[i]);
    if (measured.empty())
        return 0;
    // A share of 0.5 over 10 targets picks index 5 in ascending order. A share of 1 would give 10
    // and is held at the last index, 9; the share must not be negative.
    const size_t k = std::min(measured.size() - 1, size_t(share * double(measured.size())));
    std::nth_element(measured.begin(), measured.begin() + std::ptrdiff_t(k), measured.end());
    return measured[k];
}
