#include "engine/replacement/PoissonBlend.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define POISSON_BLEND_SSE2 1
#endif

namespace {

// A cycle that moves no value by more than this many levels leaves the
// solution within a few thousandths of a level of the converged one.
constexpr float settledChange = 0.01f;
// A bound on the work for a region the cycles settle only slowly; a blob
// settles in a handful, a scatter of specks at once.
constexpr int maxCycles = 40;
constexpr int sweepsBeforeDescent = 2;
constexpr int sweepsAfterAscent = 2;
// The coarsest grid is a few cells, or thin everywhere, and settles by
// sweeps alone.
constexpr int maxCoarsestSweeps = 200;
constexpr float coarsestSettled = 1.0e-4f;
constexpr int maxLevels = 24;
// Bilinear interpolation between cell centres when the correction is handed
// up: the parent cell's weight, its two nearest neighbours', the diagonal's.
constexpr float parentWeight = 9.0f / 16.0f;
constexpr float sideWeight = 3.0f / 16.0f;
constexpr float diagonalWeight = 1.0f / 16.0f;
// The four neighbours of a cell, in the order of Level::borderDistances.
constexpr int directions = 4;
constexpr int stepX[directions] = { -1, 1, 0, 0 };
constexpr int stepY[directions] = { 0, 0, -1, 1 };
// How far a coarse cell looks through the fine cells for the border, and
// the distance it assumes when the border lies further (in fine cells).
constexpr int borderSearch = 2;
constexpr float borderBeyondSearch = 3.0f;
constexpr quint32 alphaBits = 0xff000000u;
// Scratch memory kept for the thread's next call: enough for a region of a
// thousand pixels square; a larger one gives its memory back.
constexpr size_t maxRetainedScratchBytes = size_t(64) << 20;

// The colour channels of a pixel (and an unused fourth) in one value, so
// that the solver carries the three channels in step.
#ifdef POISSON_BLEND_SSE2
struct Channels {
    __m128 lanes;
};

inline Channels zeroChannels()
{
    return { _mm_setzero_ps() };
}
inline Channels operator+(Channels a, Channels b)
{
    return { _mm_add_ps(a.lanes, b.lanes) };
}
inline Channels operator-(Channels a, Channels b)
{
    return { _mm_sub_ps(a.lanes, b.lanes) };
}
inline Channels operator*(Channels a, float factor)
{
    return { _mm_mul_ps(a.lanes, _mm_set1_ps(factor)) };
}
inline Channels largest(Channels a, Channels b)
{
    return { _mm_max_ps(a.lanes, b.lanes) };
}
inline Channels magnitude(Channels a)
{
    return { _mm_andnot_ps(_mm_set1_ps(-0.0f), a.lanes) };
}
inline float largestLane(Channels a)
{
    __m128 m = _mm_max_ps(a.lanes, _mm_shuffle_ps(a.lanes, a.lanes, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(m);
}
// The colour bytes of a 32-bit word; the alpha byte is left out.
inline Channels colourOf(quint32 word)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(int(word & ~alphaBits));
    return { _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero)) };
}
// Rounded and clamped to 0..255, as the colour bytes of a word with alpha 0.
inline quint32 wordOf(Channels colour)
{
    const __m128i whole = _mm_cvtps_epi32(colour.lanes);
    const __m128i narrow = _mm_packs_epi32(whole, whole);
    return quint32(_mm_cvtsi128_si32(_mm_packus_epi16(narrow, narrow))) & ~alphaBits;
}
#else
struct Channels {
    float lanes[4];
};

inline Channels zeroChannels()
{
    return {};
}
inline Channels operator+(Channels a, const Channels& b)
{
    for (int k = 0; k < 4; ++k)
        a.lanes[k] += b.lanes[k];
    return a;
}
inline Channels operator-(Channels a, const Channels& b)
{
    for (int k = 0; k < 4; ++k)
        a.lanes[k] -= b.lanes[k];
    return a;
}
inline Channels operator*(Channels a, float factor)
{
    for (float& lane : a.lanes)
        lane *= factor;
    return a;
}
inline Channels largest(Channels a, const Channels& b)
{
    for (int k = 0; k < 4; ++k)
        a.lanes[k] = std::max(a.lanes[k], b.lanes[k]);
    return a;
}
inline Channels magnitude(Channels a)
{
    for (float& lane : a.lanes)
        lane = std::abs(lane);
    return a;
}
inline float largestLane(const Channels& a)
{
    return std::max(std::max(a.lanes[0], a.lanes[1]), std::max(a.lanes[2], a.lanes[3]));
}
inline Channels colourOf(quint32 word)
{
    return { { float(word & 0xffu), float((word >> 8) & 0xffu), float((word >> 16) & 0xffu), 0.0f } };
}
inline quint32 wordOf(const Channels& colour)
{
    quint32 word = 0;
    for (int k = 0; k < 3; ++k)
        word |= quint32(std::clamp(int(std::lround(colour.lanes[k])), 0, 255)) << (8 * k);
    return word;
}
#endif

inline bool isSupported(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32;
}

// A run of unknown cells in one grid row, columns [begin, end).
struct Span {
    int row;
    int begin;
    int end;
};

// One grid of the hierarchy: the box of the cells that may be unknown at
// this level and a frame of one cell around it, so that every unknown cell
// finds its four neighbours in the grid. Cells outside the level's image
// stay zero and do not count as neighbours, which makes the image's edge a
// border without flux.
struct Level {
    // The level's image: the photograph's, halved per level and rounded up.
    int imageWidth = 0;
    int imageHeight = 0;
    // Where grid cell (0, 0) lies in the level's image.
    int originX = 0;
    int originY = 0;
    int width = 0;
    int height = 0;
    std::vector<quint8> unknown;
    std::vector<Span> spans;
    // The spans of row y are spans[rowFirstSpan[y]] up to spans[rowFirstSpan[y + 1]].
    std::vector<int> rowFirstSpan;
    // At the finest level the correction itself, with the border's values in
    // the fixed cells around the region; below it the error of the level
    // above, zero on the border.
    std::vector<Channels> values;
    // The residual handed down from the level above; the finest level has
    // none, its equation being Laplace's.
    std::vector<Channels> load;
    // Of each unknown cell: one over the weight of its own value in its
    // equation, the sum of the weights of its neighbours inside the image.
    std::vector<float> inverseDiagonal;
    // Below the finest level, of each unknown cell and direction with a
    // border cell there: how far the finest level's border lies, in this
    // level's cells. A coarse border cell stands for a border that is
    // seldom where its centre is; the neighbour's weight is one over this.
    // At the finest level every such distance is 1.
    std::vector<std::array<float, directions>> borderDistances;

    // core in the level's image coordinates.
    void reset(int levelImageWidth, int levelImageHeight, const QRect& core, bool coarse)
    {
        imageWidth = levelImageWidth;
        imageHeight = levelImageHeight;
        originX = core.left() - 1;
        originY = core.top() - 1;
        width = core.width() + 2;
        height = core.height() + 2;
        const size_t cells = size_t(width) * size_t(height);
        unknown.assign(cells, 0);
        values.assign(cells, zeroChannels());
        inverseDiagonal.assign(cells, 0.0f);
        if (coarse) {
            load.assign(cells, zeroChannels());
            borderDistances.assign(cells, {});
        } else {
            load.clear();
            borderDistances.clear();
        }
        spans.clear();
    }

    QRect core() const { return QRect(originX + 1, originY + 1, width - 2, height - 2); }
    int index(int x, int y) const { return y * width + x; }
    bool insideImage(int x, int y) const
    {
        const int imageX = originX + x, imageY = originY + y;
        return imageX >= 0 && imageY >= 0 && imageX < imageWidth && imageY < imageHeight;
    }
    size_t capacityBytes() const
    {
        return unknown.capacity() * sizeof(quint8) + spans.capacity() * sizeof(Span)
            + rowFirstSpan.capacity() * sizeof(int) + (values.capacity() + load.capacity()) * sizeof(Channels)
            + inverseDiagonal.capacity() * sizeof(float) + borderDistances.capacity() * sizeof(borderDistances[0]);
    }

    float borderDistance(int x, int y, int direction) const
    {
        return borderDistances.empty() ? 1.0f : borderDistances[size_t(index(x, y))][size_t(direction)];
    }

    void collectSpans()
    {
        spans.clear();
        rowFirstSpan.assign(size_t(height) + 1, 0);
        for (int y = 0; y < height; ++y) {
            rowFirstSpan[size_t(y)] = int(spans.size());
            if (y == 0 || y == height - 1)
                continue;
            const quint8* row = unknown.data() + index(0, y);
            int x = 1;
            while (x < width - 1) {
                if (!row[x]) {
                    ++x;
                    continue;
                }
                const int begin = x;
                while (x < width - 1 && row[x])
                    ++x;
                spans.push_back({ y, begin, x });
            }
        }
        rowFirstSpan[size_t(height)] = int(spans.size());
    }
};

// load + (sum of the neighbours) - (own weight) * value, at unknown cell (x, y).
inline Channels residualAt(const Level& level, int x, int y)
{
    const int i = level.index(x, y);
    const Channels* v = level.values.data();
    Channels sum = v[i - 1] + v[i + 1] + v[i - level.width] + v[i + level.width];
    if (!level.load.empty())
        sum = sum + level.load[size_t(i)];
    return sum - v[i] * (1.0f / level.inverseDiagonal[size_t(i)]);
}

// Relaxes the cells of one colour (the parity of x + y) in a row's spans.
inline void relaxRow(Level& level, int row, int colour, Channels& change)
{
    Channels* v = level.values.data();
    const Channels* load = level.load.empty() ? nullptr : level.load.data();
    const float* inverseDiagonal = level.inverseDiagonal.data();
    const int w = level.width;
    const int rowStart = row * w;
    for (int s = level.rowFirstSpan[size_t(row)]; s < level.rowFirstSpan[size_t(row) + 1]; ++s) {
        const Span& span = level.spans[size_t(s)];
        for (int x = span.begin + ((span.begin + row + colour) & 1); x < span.end; x += 2) {
            const int i = rowStart + x;
            Channels sum = v[i - 1] + v[i + 1] + v[i - w] + v[i + w];
            if (load)
                sum = sum + load[i];
            const Channels next = sum * inverseDiagonal[i];
            change = largest(change, magnitude(next - v[i]));
            v[i] = next;
        }
    }
}

// One red-black Gauss-Seidel sweep in a single pass over the grid: a row's
// black cells follow right after the red ones of the row below them, which
// is all they depend on. Returns the largest change made.
float sweep(Level& level)
{
    Channels change = zeroChannels();
    for (int row = 1; row < level.height; ++row) {
        relaxRow(level, row, 0, change);
        relaxRow(level, row - 1, 1, change);
    }
    return largestLane(change);
}

// How far the finest border lies from coarse cell (x, y) towards direction,
// in coarse cells: followed along each row (or column) of its children that
// lies inside the image, the weights (one over the distance) averaged.
float borderDistanceBelow(const Level& fine, const Level& coarse, int x, int y, int direction)
{
    const int sx = stepX[direction], sy = stepY[direction];
    float weightSum = 0;
    int lines = 0;
    for (int k = 0; k < 2; ++k) {
        const int childX = 2 * (coarse.originX + x) + (sx < 0 ? 0 : sx > 0 ? 1 : k) - fine.originX;
        const int childY = 2 * (coarse.originY + y) + (sy < 0 ? 0 : sy > 0 ? 1 : k) - fine.originY;
        if (!fine.insideImage(childX, childY))
            continue;
        float distance = borderBeyondSearch;
        int walkX = childX, walkY = childY;
        for (int walked = 0; walked < borderSearch; ++walked) {
            const int nextX = walkX + sx, nextY = walkY + sy;
            if (!fine.insideImage(nextX, nextY))
                break;
            if (!fine.unknown[size_t(fine.index(nextX, nextY))]) {
                distance = float(walked) + fine.borderDistance(walkX, walkY, direction);
                break;
            }
            walkX = nextX;
            walkY = nextY;
        }
        // The coarse centre lies half a fine cell behind the child's; a
        // coarse cell is two fine ones.
        weightSum += 2.0f / (0.5f + distance);
        ++lines;
    }
    return lines > 0 ? float(lines) / weightSum : borderBeyondSearch;
}

// The level below fine: a cell is unknown when its children are unknown or
// outside the image, at least one unknown. A child on the border makes the
// cell border, so that every coarse region keeps a border as long as the
// finest has one; the thin strips this drops settle by the sweeps above.
// Returns false when no cell is unknown.
bool coarsen(const Level& fine, Level& coarse)
{
    const QRect fineCore = fine.core();
    const QRect core(QPoint(fineCore.left() / 2, fineCore.top() / 2),
                     QPoint(fineCore.right() / 2, fineCore.bottom() / 2));
    coarse.reset((fine.imageWidth + 1) / 2, (fine.imageHeight + 1) / 2, core, true);
    bool anyUnknown = false;
    for (int y = 1; y < coarse.height - 1; ++y) {
        const int firstChildRow = 2 * (coarse.originY + y) - fine.originY;
        for (int x = 1; x < coarse.width - 1; ++x) {
            const int firstChildColumn = 2 * (coarse.originX + x) - fine.originX;
            bool hasUnknown = false, hasFixed = false;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int childX = firstChildColumn + dx, childY = firstChildRow + dy;
                    if (fine.unknown[size_t(fine.index(childX, childY))])
                        hasUnknown = true;
                    else if (fine.insideImage(childX, childY))
                        hasFixed = true;
                }
            }
            const bool isUnknown = hasUnknown && !hasFixed;
            coarse.unknown[size_t(coarse.index(x, y))] = isUnknown;
            anyUnknown = anyUnknown || isUnknown;
        }
    }
    coarse.collectSpans();

    for (const Span& span : coarse.spans) {
        for (int x = span.begin; x < span.end; ++x) {
            const size_t i = size_t(coarse.index(x, span.row));
            float diagonal = 0;
            for (int direction = 0; direction < directions; ++direction) {
                const int neighbourX = x + stepX[direction], neighbourY = span.row + stepY[direction];
                float& distance = coarse.borderDistances[i][size_t(direction)];
                distance = 0;
                if (!coarse.insideImage(neighbourX, neighbourY))
                    continue;
                if (coarse.unknown[size_t(coarse.index(neighbourX, neighbourY))]) {
                    diagonal += 1;
                    continue;
                }
                distance = borderDistanceBelow(fine, coarse, x, span.row, direction);
                diagonal += 1 / distance;
            }
            coarse.inverseDiagonal[i] = diagonal > 0 ? 1 / diagonal : 0.0f;
        }
    }
    return anyUnknown;
}

// Sums the residuals of each unknown coarse cell's unknown children into its
// load (the coarse grid's spacing being twice the fine one's) and clears the
// coarse error.
void restrictResidual(const Level& fine, Level& coarse)
{
    for (const Span& span : coarse.spans) {
        const int firstChildRow = 2 * (coarse.originY + span.row) - fine.originY;
        for (int x = span.begin; x < span.end; ++x) {
            const int firstChildColumn = 2 * (coarse.originX + x) - fine.originX;
            Channels sum = zeroChannels();
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int childX = firstChildColumn + dx, childY = firstChildRow + dy;
                    if (fine.unknown[size_t(fine.index(childX, childY))])
                        sum = sum + residualAt(fine, childX, childY);
                }
            }
            const size_t i = size_t(coarse.index(x, span.row));
            coarse.load[i] = sum;
            coarse.values[i] = zeroChannels();
        }
    }
}

// The neighbouring coarse cell on the side of the child's centre; at the
// image's edge the parent itself, mirroring the error across the edge.
inline int nearestOtherParent(int child, int parent, int coarseImageSize)
{
    const int other = (child & 1) ? parent + 1 : parent - 1;
    return (other < 0 || other >= coarseImageSize) ? parent : other;
}

// Adds the coarse error, interpolated, to the unknown fine cells; returns
// the largest amount added.
float correct(const Level& coarse, Level& fine)
{
    const Channels* e = coarse.values.data();
    Channels* v = fine.values.data();
    Channels change = zeroChannels();
    for (const Span& span : fine.spans) {
        const int imageY = fine.originY + span.row;
        const int parentY = imageY / 2;
        const int row = parentY - coarse.originY;
        const int otherRow = nearestOtherParent(imageY, parentY, coarse.imageHeight) - coarse.originY;
        const Channels* near = e + coarse.index(0, row);
        const Channels* far = e + coarse.index(0, otherRow);
        Channels* target = v + fine.index(0, span.row);
        for (int x = span.begin; x < span.end; ++x) {
            const int imageX = fine.originX + x;
            const int parentX = imageX / 2;
            const int column = parentX - coarse.originX;
            const int otherColumn = nearestOtherParent(imageX, parentX, coarse.imageWidth) - coarse.originX;
            const Channels amount = near[column] * parentWeight + (near[otherColumn] + far[column]) * sideWeight
                + far[otherColumn] * diagonalWeight;
            change = largest(change, magnitude(amount));
            target[x] = target[x] + amount;
        }
    }
    return largestLane(change);
}

float settleBySweeps(Level& level)
{
    float firstChange = 0;
    for (int i = 0; i < maxCoarsestSweeps; ++i) {
        const float change = sweep(level);
        if (i == 0)
            firstChange = change;
        if (change < coarsestSettled)
            break;
    }
    return firstChange;
}

// Holds the hierarchy between calls so that its memory is touched once per thread.
class MembraneSolver {
public:
    MembraneSolver() : levels(maxLevels) { }

    Level& finest()
    {
        levelCount = 1;
        return levels.front();
    }

    // Builds the coarser levels below the finest one, filled in already.
    void buildHierarchy()
    {
        while (levelCount < maxLevels && coarsen(levels[size_t(levelCount) - 1], levels[size_t(levelCount)]))
            ++levelCount;
    }

    void solve()
    {
        for (int i = 0; i < maxCycles; ++i) {
            if (cycle(0) < settledChange)
                break;
        }
    }

    void releaseIfLarge()
    {
        size_t bytes = 0;
        for (const Level& level : levels)
            bytes += level.capacityBytes();
        if (bytes > maxRetainedScratchBytes)
            levels = std::vector<Level>(maxLevels);
    }

private:
    // A V-cycle from level l down; returns an upper bound of how far it
    // moved any value of that level.
    float cycle(int l)
    {
        Level& level = levels[size_t(l)];
        if (l == levelCount - 1)
            return settleBySweeps(level);
        float change = 0;
        for (int i = 0; i < sweepsBeforeDescent; ++i)
            change += sweep(level);
        Level& below = levels[size_t(l) + 1];
        restrictResidual(level, below);
        cycle(l + 1);
        change += correct(below, level);
        for (int i = 0; i < sweepsAfterAscent; ++i)
            change += sweep(level);
        return change;
    }

    std::vector<Level> levels;
    int levelCount = 0;
};

// The mask's nonzero pixels within clipped, as a box in image coordinates.
QRect maskBounds(const cv::Mat& mask, const QRect& rect, const QRect& clipped)
{
    int left = clipped.right() + 1, right = clipped.left() - 1;
    int top = clipped.bottom() + 1, bottom = clipped.top() - 1;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        const uchar* row = mask.ptr<uchar>(y - rect.top());
        int first = clipped.left();
        while (first <= clipped.right() && !row[first - rect.left()])
            ++first;
        if (first > clipped.right())
            continue;
        int last = clipped.right();
        while (!row[last - rect.left()])
            --last;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        bottom = y;
    }
    if (left > right)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Lays the mask into the finest level's unknown cells and the border's
// target - source into its fixed ones, and starts the unknown cells at the
// border's mean. Returns false when the region has no border at all.
bool fillFinest(Level& level, const QImage& target, const QImage& source, const QRect& rect, const cv::Mat& mask)
{
    const QRect core = level.core();
    for (int imageY = core.top(); imageY <= core.bottom(); ++imageY) {
        const uchar* maskRow = mask.ptr<uchar>(imageY - rect.top());
        quint8* row = level.unknown.data() + level.index(0, imageY - level.originY);
        for (int imageX = core.left(); imageX <= core.right(); ++imageX)
            row[imageX - level.originX] = maskRow[imageX - rect.left()] != 0;
    }
    level.collectSpans();

    const int firstRow = std::max(0, level.originY);
    const int lastRow = std::min(level.imageHeight, level.originY + level.height) - 1;
    const int firstColumn = std::max(0, level.originX);
    const int lastColumn = std::min(level.imageWidth, level.originX + level.width) - 1;
    for (int imageY = firstRow; imageY <= lastRow; ++imageY) {
        const auto* targetRow = reinterpret_cast<const quint32*>(target.constScanLine(imageY));
        const auto* sourceRow = reinterpret_cast<const quint32*>(source.constScanLine(imageY));
        const int y = imageY - level.originY;
        for (int imageX = firstColumn; imageX <= lastColumn; ++imageX) {
            const size_t i = size_t(level.index(imageX - level.originX, y));
            if (!level.unknown[i])
                level.values[i] = colourOf(targetRow[imageX]) - colourOf(sourceRow[imageX]);
        }
    }

    Channels borderSum = zeroChannels();
    qint64 borderCount = 0;
    auto addIfBorder = [&](int x, int y) {
        if (!level.unknown[size_t(level.index(x, y))] && level.insideImage(x, y)) {
            borderSum = borderSum + level.values[size_t(level.index(x, y))];
            ++borderCount;
        }
    };
    for (const Span& span : level.spans) {
        addIfBorder(span.begin - 1, span.row);
        addIfBorder(span.end, span.row);
        const bool rowAboveInside = level.insideImage(span.begin, span.row - 1);
        const bool rowBelowInside = level.insideImage(span.begin, span.row + 1);
        for (int x = span.begin; x < span.end; ++x) {
            addIfBorder(x, span.row - 1);
            addIfBorder(x, span.row + 1);
            const int neighbours = int(rowAboveInside) + int(rowBelowInside) + int(level.insideImage(x - 1, span.row))
                + int(level.insideImage(x + 1, span.row));
            level.inverseDiagonal[size_t(level.index(x, span.row))] = neighbours > 0 ? 1.0f / float(neighbours) : 0.0f;
        }
    }
    if (borderCount == 0)
        return false;
    const Channels start = borderSum * float(1.0 / double(borderCount));
    for (const Span& span : level.spans) {
        Channels* row = level.values.data() + level.index(0, span.row);
        std::fill(row + span.begin, row + span.end, start);
    }
    return true;
}

} // namespace

namespace PoissonBlend {

QImage blend(const QImage& target, const QImage& source, const QRect& rect, const cv::Mat& mask)
{
    if (target.isNull() || source.size() != target.size() || !isSupported(target.format())
        || !isSupported(source.format()))
        return {};
    if (mask.type() != CV_8UC1 || mask.cols != rect.width() || mask.rows != rect.height())
        return {};
    const QRect clipped = rect.intersected(target.rect());
    if (clipped.isEmpty())
        return {};

    QImage result = target.copy(clipped);
    const QRect core = maskBounds(mask, rect, clipped);
    if (core.isEmpty())
        return result;

    thread_local MembraneSolver solver;
    Level& level = solver.finest();
    level.reset(target.width(), target.height(), core, false);
    // Without a border the correction stays zero: the source is taken as it is.
    if (fillFinest(level, target, source, rect, mask)) {
        solver.buildHierarchy();
        solver.solve();
    }

    for (const Span& span : level.spans) {
        const int imageY = level.originY + span.row;
        const auto* sourceRow = reinterpret_cast<const quint32*>(source.constScanLine(imageY));
        auto* resultRow = reinterpret_cast<quint32*>(result.scanLine(imageY - clipped.top()));
        const Channels* correction = level.values.data() + level.index(0, span.row);
        for (int x = span.begin; x < span.end; ++x) {
            const int imageX = level.originX + x;
            quint32& word = resultRow[imageX - clipped.left()];
            word = (word & alphaBits) | wordOf(colourOf(sourceRow[imageX]) + correction[x]);
        }
    }
    solver.releaseIfLarge();
    return result;
}

} // namespace PoissonBlend
