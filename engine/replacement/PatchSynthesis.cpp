#include "engine/replacement/PatchSynthesis.h"

#include "engine/replacement/NearestPatchField.h"
#include "engine/replacement/PoissonBlend.h"
#include "engine/threads/ParallelRanges.h"

#include <QColorSpace>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// The neighbourhood reaches this far past the hole at least, and half the
// hole's longer side for larger holes.
constexpr int minimumMargin = 32;
// Rows of hole pixels one parallel part of the vote takes.
constexpr int voteBandRows = 16;
// More levels than any photograph needs (2^24 pixels across).
constexpr size_t maximumLevels = 24;

bool acceptedFormat(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        return true;
    default:
        return false;
    }
}

bool premultiplied(QImage::Format format)
{
    return format == QImage::Format_ARGB32_Premultiplied || format == QImage::Format_RGBA8888_Premultiplied;
}

// A matrix of rows x cols x type over storage that only ever grows, so that
// calls of about the same size touch no fresh memory.
cv::Mat reuse(cv::Mat& storage, int rows, int cols, int type)
{
    const size_t bytes = size_t(rows) * size_t(cols) * size_t(CV_ELEM_SIZE(type));
    if (storage.empty() || storage.total() < bytes)
        storage.create(1, int(std::max<size_t>(bytes, 1)), CV_8UC1);
    return cv::Mat(rows, cols, type, storage.data);
}

// Centres whose whole window lies in a level of this size.
cv::Rect innerArea(const cv::Size& size, int radius)
{
    return cv::Rect(radius, radius, std::max(0, size.width - 2 * radius), std::max(0, size.height - 2 * radius));
}

std::uint64_t mixed(std::uint64_t seed, std::uint64_t value)
{
    std::uint64_t z = seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Buffers of the best-patch vote, kept between calls.
struct VoteBuffers {
    std::vector<float> score; // per target centre, -infinity elsewhere
    std::vector<float> rowBest; // best score along each row's window
    std::vector<int> rowArgument; // and its centre's column
    // Per pixel of the hole's box: the offset from it to where its colour
    // was copied from, or noOffset (not in the hole, or not voted).
    std::vector<cv::Point> copiedFrom;
    std::vector<quint32> feathered;
    cv::Mat nearSeam, meanStorage;
};

const cv::Point noOffset(std::numeric_limits<int>::min(), 0);

} // namespace

struct PatchSynthesis::Scratch {
    std::vector<SynthesisLevel> levels;
    // Storage the levels' matrices live in, kept between calls.
    std::vector<cv::Mat> colourStorage, holeStorage, sourceStorage, depthStorage;
    cv::Mat unknownStorage, invalidStorage;
    std::vector<cv::Point> sources;
    std::vector<NearestPatchField> fields;
    VoteBuffers voteBuffers;

    void ensureLevels(size_t count)
    {
        for (auto* storage : { &colourStorage, &holeStorage, &sourceStorage, &depthStorage })
            if (storage->size() < count)
                storage->resize(count);
        if (levels.size() < count)
            levels.resize(count);
    }
};

namespace {

// The hole's bounding box grown by the patch radius, within the level.
cv::Rect workBoxOf(const cv::Rect& holeBox, const cv::Size& size, int radius)
{
    return (holeBox - cv::Point(radius, radius) + cv::Size(2 * radius, 2 * radius)) & cv::Rect(cv::Point(), size);
}

// The valid source centres: the whole window inside the level and no
// unknown pixel in it.
void markSources(const cv::Mat& unknown, int radius, cv::Mat& invalid, cv::Mat& source)
{
    const int side = 2 * radius + 1;
    if (radius > 0)
        cv::dilate(unknown, invalid, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(side, side)),
                   cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    else
        unknown.copyTo(invalid);
    cv::bitwise_not(invalid, source);
    const cv::Rect inner = innerArea(source.size(), radius);
    for (int y = 0; y < source.rows; ++y) {
        std::uint8_t* row = source.ptr<std::uint8_t>(y);
        if (y < inner.y || y >= inner.br().y) {
            std::fill(row, row + source.cols, std::uint8_t(0));
            continue;
        }
        std::fill(row, row + std::min(inner.x, source.cols), std::uint8_t(0));
        std::fill(row + std::max(inner.br().x, 0), row + source.cols, std::uint8_t(0));
    }
}

// Halves a level: a coarse pixel is in the hole if any pixel under it is,
// unknown if any is, and its colour is the mean of the pixels under it that
// are not in the hole.
void halve(const SynthesisLevel& fine, const cv::Mat& fineUnknown, SynthesisLevel& coarse, cv::Mat& coarseUnknown)
{
    const int width = coarse.colour.cols, height = coarse.colour.rows;
    parallelRanges(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const int fineRows[2] = { 2 * y, std::min(2 * y + 1, fine.colour.rows - 1) };
            const int rowCount = fineRows[1] > fineRows[0] ? 2 : 1;
            std::uint8_t* colour = coarse.colour.ptr<std::uint8_t>(y);
            std::uint8_t* hole = coarse.hole.ptr<std::uint8_t>(y);
            std::uint8_t* unknown = coarseUnknown.ptr<std::uint8_t>(y);
            const std::uint8_t* fineColour[2] = { fine.colour.ptr<std::uint8_t>(fineRows[0]),
                                                  fine.colour.ptr<std::uint8_t>(fineRows[1]) };
            const std::uint8_t* fineHole[2] = { fine.hole.ptr<std::uint8_t>(fineRows[0]),
                                                fine.hole.ptr<std::uint8_t>(fineRows[1]) };
            const std::uint8_t* fineUnknownRows[2] = { fineUnknown.ptr<std::uint8_t>(fineRows[0]),
                                                       fineUnknown.ptr<std::uint8_t>(fineRows[1]) };
            for (int x = 0; x < width; ++x) {
                const int columns[2] = { 2 * x, std::min(2 * x + 1, fine.colour.cols - 1) };
                const int columnCount = columns[1] > columns[0] ? 2 : 1;
                int sum[4] = { 0, 0, 0, 0 };
                int count = 0;
                bool anyUnknown = false;
                for (int j = 0; j < rowCount; ++j) {
                    for (int i = 0; i < columnCount; ++i) {
                        const int fx = columns[i];
                        anyUnknown |= fineUnknownRows[j][fx] != 0;
                        if (fineHole[j][fx])
                            continue;
                        const std::uint8_t* p = fineColour[j] + 4 * fx;
                        for (int k = 0; k < 4; ++k)
                            sum[k] += p[k];
                        ++count;
                    }
                }
                hole[x] = count < rowCount * columnCount ? 255 : 0;
                unknown[x] = anyUnknown ? 255 : 0;
                for (int k = 0; k < 4; ++k)
                    colour[4 * x + k] = count ? std::uint8_t((sum[k] + count / 2) / count) : 0;
            }
        }
    });
}

// The fourth byte of each known pixel: how much the grey value changes to
// its known neighbours. Averaged on the coarser levels it tells a sharp
// texture from a blurred area of the same mean colour, which colour alone
// cannot once both are shrunk, and the search would take one for the other.
void markFineTexture(cv::Mat& colour, const cv::Mat& hole, double weight)
{
    const int width = colour.cols, height = colour.rows;
    const int scale = int(std::lround(weight * 256 / 3));
    parallelRanges(cv::Range(0, height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const std::uint8_t* holeRow = hole.ptr<std::uint8_t>(y);
            // The row below, or above on the last row and beside the hole.
            const int below = y + 1 < height ? y + 1 : y - 1;
            const int above = y > 0 ? y - 1 : y + 1;
            const std::uint8_t* holeBelow = below >= 0 && below < height ? hole.ptr<std::uint8_t>(below) : nullptr;
            const std::uint8_t* holeAbove = above >= 0 && above < height ? hole.ptr<std::uint8_t>(above) : nullptr;
            std::uint8_t* row = colour.ptr<std::uint8_t>(y);
            const std::uint8_t* rowBelow = holeBelow ? colour.ptr<std::uint8_t>(below) : nullptr;
            const std::uint8_t* rowAbove = holeAbove ? colour.ptr<std::uint8_t>(above) : nullptr;
            auto grey = [](const std::uint8_t* p) { return int(p[0]) + int(p[1]) + int(p[2]); };
            for (int x = 0; x < width; ++x) {
                std::uint8_t* p = row + 4 * x;
                if (holeRow[x]) {
                    p[3] = 0;
                    continue;
                }
                const int here = grey(p);
                int change = 0;
                if (x + 1 < width && !holeRow[x + 1])
                    change += std::abs(grey(p + 4) - here);
                else if (x > 0 && !holeRow[x - 1])
                    change += std::abs(here - grey(p - 4));
                if (rowBelow && !holeBelow[x])
                    change += std::abs(grey(rowBelow + 4 * x) - here);
                else if (rowAbove && !holeAbove[x])
                    change += std::abs(here - grey(rowAbove + 4 * x));
                p[3] = std::uint8_t(std::min(255, (change * scale) >> 8));
            }
        }
    });
}

// Distance of each work-box pixel from the nearest known pixel.
void measureDepth(SynthesisLevel& level, const cv::Rect& workBox, cv::Mat& depthStorage)
{
    level.depth = reuse(depthStorage, workBox.height, workBox.width, CV_32FC1);
    cv::Mat holeBinary = level.hole(workBox);
    cv::distanceTransform(holeBinary, level.depth, cv::DIST_L2, cv::DIST_MASK_3, CV_32F);
}

float deepest(const SynthesisLevel& level)
{
    double most = 0;
    cv::minMaxLoc(level.depth, nullptr, &most);
    return float(most);
}

// The coarsest level's start, grown from the border inwards the way Efros
// and Leung (1999) grow a texture: layer by layer, each hole pixel takes the
// centre of the source patch that best matches the pixels around it that are
// known or made already. A start of made-up flat colour would draw every
// later search towards flat sources.
bool growFromBorder(SynthesisLevel& level, const cv::Rect& holeBox, int radius,
                    const std::vector<cv::Point>& sources, int candidateCount, const std::atomic<bool>* cancel)
{
    const cv::Rect whole(cv::Point(), level.colour.size());
    cv::Mat filled = level.hole == 0;
    cv::Mat chosen(level.colour.size(), CV_32SC2, cv::Scalar(-1, -1));
    std::vector<cv::Point> pending;
    for (int y = holeBox.y; y < holeBox.br().y; ++y)
        for (int x = holeBox.x; x < holeBox.br().x; ++x)
            if (!filled.at<std::uint8_t>(y, x))
                pending.emplace_back(x, y);
    const int stride = std::max(1, int(sources.size()) / std::max(candidateCount, 1));
    std::vector<cv::Point> layer;
    std::vector<cv::Point> picks;
    while (!pending.empty()) {
        layer.clear();
        std::vector<cv::Point> later;
        for (const cv::Point& p : pending) {
            bool touches = false;
            for (int dy = -1; dy <= 1 && !touches; ++dy)
                for (int dx = -1; dx <= 1 && !touches; ++dx) {
                    const cv::Point n(p.x + dx, p.y + dy);
                    touches = whole.contains(n) && filled.at<std::uint8_t>(n);
                }
            (touches ? layer : later).push_back(p);
        }
        if (layer.empty())
            break;
        if (cancel && cancel->load())
            return false;
        picks.assign(layer.size(), cv::Point(-1, -1));
        parallelRanges(cv::Range(0, int(layer.size())), [&](const cv::Range& range) {
            std::vector<cv::Point> candidates;
            const int side = 2 * radius + 1, rowBytes = 4 * side;
            std::vector<std::uint8_t> window(size_t(side * rowBytes));
            std::vector<int> counts(size_t(side * rowBytes));
            for (int i = range.start; i < range.end; ++i) {
                const cv::Point p = layer[size_t(i)];
                candidates.clear();
                const int first = int((std::uint32_t(p.x) * 73856093u ^ std::uint32_t(p.y) * 19349663u)
                                      % std::uint32_t(stride));
                for (size_t k = size_t(first); k < sources.size(); k += size_t(stride))
                    candidates.push_back(sources[k]);
                // The sources the made neighbours took, moved along.
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const cv::Point n(p.x + dx, p.y + dy);
                        if (!whole.contains(n))
                            continue;
                        const cv::Vec2i from = chosen.at<cv::Vec2i>(n);
                        const cv::Point moved(from[0] - dx, from[1] - dy);
                        if (from[0] >= 0 && whole.contains(moved) && level.source.at<std::uint8_t>(moved))
                            candidates.push_back(moved);
                    }
                // The window around p once: its bytes, and which count.
                for (int oy = -radius; oy <= radius; ++oy) {
                    const int ty = p.y + oy;
                    for (int ox = -radius; ox <= radius; ++ox) {
                        const int tx = p.x + ox;
                        const size_t at = size_t((oy + radius) * rowBytes + (ox + radius) * 4);
                        const bool counted = ty >= 0 && ty < whole.height && tx >= 0 && tx < whole.width
                            && filled.at<std::uint8_t>(ty, tx);
                        for (int k = 0; k < 4; ++k) {
                            window[at + size_t(k)] = counted ? level.colour.ptr<std::uint8_t>(ty)[4 * tx + k] : 0;
                            counts[at + size_t(k)] = counted ? -1 : 0;
                        }
                    }
                }
                // Every candidate is measured over the same pixels, so the
                // plain sum ranks them.
                std::int64_t best = std::numeric_limits<std::int64_t>::max();
                for (const cv::Point& q : candidates) {
                    std::int64_t sum = 0;
                    for (int row = 0; row < side && sum < best; ++row) {
                        const std::uint8_t* source = level.colour.ptr<std::uint8_t>(q.y - radius + row) + 4 * (q.x - radius);
                        const std::uint8_t* target = &window[size_t(row * rowBytes)];
                        const int* count = &counts[size_t(row * rowBytes)];
                        int rowSum = 0;
                        for (int b = 0; b < rowBytes; ++b) {
                            const int d = int(target[b]) - int(source[b]);
                            rowSum += (d * d) & count[b];
                        }
                        sum += rowSum;
                    }
                    const std::int64_t score = sum;
                    if (score < best) {
                        best = score;
                        picks[size_t(i)] = q;
                    }
                }
            }
        });
        for (size_t i = 0; i < layer.size(); ++i) {
            const cv::Point p = layer[i], q = picks[i];
            if (q.x < 0)
                continue;
            std::memcpy(level.colour.ptr<std::uint8_t>(p.y) + 4 * p.x, level.colour.ptr<std::uint8_t>(q.y) + 4 * q.x, 4);
            chosen.at<cv::Vec2i>(p) = cv::Vec2i(q.x, q.y);
            filled.at<std::uint8_t>(p) = 1;
        }
        pending.swap(later);
    }
    return true;
}

// The finer level's hole starts as the coarser level's estimate, bilinear.
void upsampleEstimate(const SynthesisLevel& coarse, SynthesisLevel& fine, const cv::Rect& holeBox)
{
    const int lastX = coarse.colour.cols - 1, lastY = coarse.colour.rows - 1;
    for (int y = holeBox.y; y < holeBox.br().y; ++y) {
        const std::uint8_t* hole = fine.hole.ptr<std::uint8_t>(y);
        std::uint8_t* out = fine.colour.ptr<std::uint8_t>(y);
        const float sy = std::clamp((y + 0.5f) / 2 - 0.5f, 0.f, float(lastY));
        const int y0 = int(sy), y1 = std::min(y0 + 1, lastY);
        const float fy = sy - float(y0);
        for (int x = holeBox.x; x < holeBox.br().x; ++x) {
            if (!hole[x])
                continue;
            const float sx = std::clamp((x + 0.5f) / 2 - 0.5f, 0.f, float(lastX));
            const int x0 = int(sx), x1 = std::min(x0 + 1, lastX);
            const float fx = sx - float(x0);
            const std::uint8_t* a = coarse.colour.ptr<std::uint8_t>(y0);
            const std::uint8_t* b = coarse.colour.ptr<std::uint8_t>(y1);
            for (int k = 0; k < 4; ++k) {
                const float top = a[4 * x0 + k] + fx * (a[4 * x1 + k] - a[4 * x0 + k]);
                const float bottom = b[4 * x0 + k] + fx * (b[4 * x1 + k] - b[4 * x0 + k]);
                out[4 * x + k] = std::uint8_t(std::lround(top + fy * (bottom - top)));
            }
        }
    }
}

struct VoteWeights {
    double similarity; // multiplies a patch's distance
    double confidence; // multiplies its centre's depth
};

// Calls voteRow(y) for every row of holeBox, in bands of voteBandRows
// spread over the cores; false when cancel was raised before every band ran.
template <typename VoteRow>
bool voteInBands(const cv::Rect& holeBox, const std::atomic<bool>* cancel, const VoteRow& voteRow)
{
    const int bands = (holeBox.height + voteBandRows - 1) / voteBandRows;
    std::atomic<bool> stopped { false };
    parallelRanges(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            if (cancel && cancel->load()) {
                stopped = true;
                return;
            }
            const int top = holeBox.y + band * voteBandRows;
            const int bottom = std::min(top + voteBandRows, holeBox.br().y);
            for (int y = top; y < bottom; ++y)
                voteRow(y);
        }
    });
    return !stopped;
}

// The vote that keeps texture: each hole pixel takes the colour that the
// best-weighted covering patch's source puts there. The best over a pixel's
// window is a maximum over rows, then over columns (the pixel's own depth
// is the same for every patch that covers it, so it drops out).
bool voteBest(SynthesisLevel& level, const NearestPatchField& field, const cv::Rect& holeBox,
              const cv::Rect& workBox, const VoteWeights& weights, VoteBuffers& buffers,
              const std::atomic<bool>* cancel)
{
    const int radius = field.patchRadius();
    const cv::Rect& box = field.box();
    constexpr float none = -std::numeric_limits<float>::infinity();
    buffers.score.resize(size_t(box.area()));
    parallelRanges(cv::Range(box.y, box.br().y), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* score = &buffers.score[size_t(y - box.y) * size_t(box.width)];
            const float* depth = level.depth.ptr<float>(y - workBox.y) + (box.x - workBox.x);
            for (int x = box.x; x < box.br().x; ++x)
                score[x - box.x] = field.isTarget(x, y)
                    ? float(-weights.similarity * double(field.distanceOf(x, y))
                            - weights.confidence * double(depth[x - box.x]))
                    : none;
        }
    });
    // Rows of centres that cover hole rows, columns of hole pixels.
    const int width = holeBox.width;
    buffers.rowBest.resize(size_t(box.height) * size_t(width));
    buffers.rowArgument.resize(size_t(box.height) * size_t(width));
    parallelRanges(cv::Range(0, box.height), [&](const cv::Range& rows) {
        for (int row = rows.start; row < rows.end; ++row) {
            const float* score = &buffers.score[size_t(row) * size_t(box.width)];
            float* best = &buffers.rowBest[size_t(row) * size_t(width)];
            int* argument = &buffers.rowArgument[size_t(row) * size_t(width)];
            for (int x = holeBox.x; x < holeBox.br().x; ++x) {
                float top = none;
                int at = -1;
                const int from = std::max(x - radius, box.x), to = std::min(x + radius, box.br().x - 1);
                for (int px = from; px <= to; ++px) {
                    if (score[px - box.x] > top) {
                        top = score[px - box.x];
                        at = px;
                    }
                }
                best[x - holeBox.x] = top;
                argument[x - holeBox.x] = at;
            }
        }
    });
    buffers.copiedFrom.assign(size_t(holeBox.area()), noOffset);
    return voteInBands(holeBox, cancel, [&](int y) {
        const std::uint8_t* hole = level.hole.ptr<std::uint8_t>(y);
        std::uint8_t* out = level.colour.ptr<std::uint8_t>(y);
        cv::Point* copied = &buffers.copiedFrom[size_t(y - holeBox.y) * size_t(width)] - holeBox.x;
        const int from = std::max(y - radius, box.y), to = std::min(y + radius, box.br().y - 1);
        for (int x = holeBox.x; x < holeBox.br().x; ++x) {
            if (!hole[x])
                continue;
            float bestScore = none;
            int bestX = -1, bestY = -1;
            for (int py = from; py <= to; ++py) {
                const size_t i = size_t(py - box.y) * size_t(width) + size_t(x - holeBox.x);
                if (buffers.rowBest[i] > bestScore) {
                    bestScore = buffers.rowBest[i];
                    bestX = buffers.rowArgument[i];
                    bestY = py;
                }
            }
            if (bestX < 0)
                continue;
            const cv::Point source = field.sourceOf(bestX, bestY);
            copied[x] = source - cv::Point(bestX, bestY);
            std::memcpy(out + 4 * x,
                        level.colour.ptr<std::uint8_t>(source.y + y - bestY) + 4 * (source.x + x - bestX), 4);
        }
    });
}

// Wexler's vote: each hole pixel takes the mean of the colours the covering
// patches' sources put there, weighted by similarity and confidence (the
// best one alone where every weight underflows). Hole pixels are written in
// place; sources lie wholly in known pixels, so no read sees a written pixel.
bool voteMean(SynthesisLevel& level, const NearestPatchField& field, const cv::Rect& holeBox, const cv::Rect& workBox,
          const VoteWeights& weights, const std::atomic<bool>* cancel)
{
    const int radius = field.patchRadius();
    const cv::Rect& box = field.box();
    return voteInBands(holeBox, cancel, [&](int y) {
        const std::uint8_t* hole = level.hole.ptr<std::uint8_t>(y);
        std::uint8_t* out = level.colour.ptr<std::uint8_t>(y);
        for (int x = holeBox.x; x < holeBox.br().x; ++x) {
            if (!hole[x])
                continue;
            const double ownDepth = level.depth.at<float>(y - workBox.y, x - workBox.x);
            double sum[4] = { 0, 0, 0, 0 };
            double total = 0;
            double bestScore = -std::numeric_limits<double>::infinity();
            const std::uint8_t* bestColour = nullptr;
            for (int dy = -radius; dy <= radius; ++dy) {
                const int py = y - dy;
                if (py < box.y || py >= box.br().y)
                    continue;
                for (int dx = -radius; dx <= radius; ++dx) {
                    const int px = x - dx;
                    if (px < box.x || px >= box.br().x || !field.isTarget(px, py))
                        continue;
                    const cv::Point source = field.sourceOf(px, py);
                    const std::uint8_t* c
                        = level.colour.ptr<std::uint8_t>(source.y + dy) + 4 * (source.x + dx);
                    const double depth = level.depth.at<float>(py - workBox.y, px - workBox.x);
                    const double score = -weights.similarity * double(field.distanceOf(px, py))
                        - weights.confidence * (depth - ownDepth);
                    if (score > bestScore) {
                        bestScore = score;
                        bestColour = c;
                    }
                    const double w = std::exp(score);
                    for (int k = 0; k < 4; ++k)
                        sum[k] += w * c[k];
                    total += w;
                }
            }
            if (!bestColour)
                continue;
            if (!(total > 1e-200)) {
                std::memcpy(out + 4 * x, bestColour, 4);
                continue;
            }
            for (int k = 0; k < 4; ++k)
                out[4 * x + k] = std::uint8_t(std::clamp(std::lround(sum[k] / total), 0l, 255l));
        }
    });
}

// The mean colour of the known pixels in a side x side box around each
// pixel (the pixels themselves where none is known): running column sums
// down each band of rows, a running row sum along each row.
void knownBoxMeans(const cv::Mat& colour, const cv::Mat& unknown, int side, cv::Mat& means)
{
    const int half = side / 2, width = colour.cols, height = colour.rows;
    constexpr int bandRows = 64;
    const int bands = (height + bandRows - 1) / bandRows;
    parallelRanges(cv::Range(0, bands), [&](const cv::Range& range) {
        // Per column: the sums of the three channels and the count.
        std::vector<int> columns(size_t(4 * width));
        auto addRow = [&](int y, int sign) {
            if (y < 0 || y >= height)
                return;
            const std::uint8_t* c = colour.ptr<std::uint8_t>(y);
            const std::uint8_t* hidden = unknown.ptr<std::uint8_t>(y);
            for (int x = 0; x < width; ++x) {
                if (hidden[x])
                    continue;
                int* column = &columns[size_t(4 * x)];
                column[0] += sign * c[4 * x];
                column[1] += sign * c[4 * x + 1];
                column[2] += sign * c[4 * x + 2];
                column[3] += sign;
            }
        };
        for (int band = range.start; band < range.end; ++band) {
            const int top = band * bandRows, bottom = std::min(top + bandRows, height);
            std::fill(columns.begin(), columns.end(), 0);
            for (int y = top - half; y < top + half; ++y)
                addRow(y, 1);
            for (int y = top; y < bottom; ++y) {
                addRow(y + half, 1);
                int box[4] = { 0, 0, 0, 0 };
                for (int x = 0; x < std::min(half, width); ++x)
                    for (int k = 0; k < 4; ++k)
                        box[k] += columns[size_t(4 * x + k)];
                std::uint8_t* out = means.ptr<std::uint8_t>(y);
                const std::uint8_t* own = colour.ptr<std::uint8_t>(y);
                for (int x = 0; x < width; ++x) {
                    if (x + half < width)
                        for (int k = 0; k < 4; ++k)
                            box[k] += columns[size_t(4 * (x + half) + k)];
                    if (x - half - 1 >= 0)
                        for (int k = 0; k < 4; ++k)
                            box[k] -= columns[size_t(4 * (x - half - 1) + k)];
                    for (int k = 0; k < 3; ++k)
                        out[4 * x + k] = box[3] ? std::uint8_t((box[k] + box[3] / 2) / box[3]) : own[4 * x + k];
                    out[4 * x + 3] = 0;
                }
                addRow(y - half, -1);
            }
        }
    });
}

// Where two neighbouring hole pixels were copied from different places the
// best-patch vote leaves a seam; where the two copies differ in brightness
// or hue that is a step, an edge the photograph never had. Each hole pixel
// within reach of a seam keeps its own copy's texture, but its copy's local
// mean (that of the known pixels in a box of meanSide around the pixel
// copied) is replaced by the mean of the local means that the copies used
// around it give at that pixel, weighted by a tent of the given reach:
// across a seam the brightness ramps from one copy to the other, within a
// copy nothing changes. Averaging the copies themselves would also average
// their textures and blur a fine grain. The tent is sampled every other
// pixel, which keeps its ramp and quarters the work.
void featherSeams(SynthesisLevel& level, const cv::Mat& unknown, const cv::Rect& holeBox, int reach,
                  int meanSide, VoteBuffers& buffers)
{
    if (reach <= 0 || meanSide <= 0)
        return;
    const int width = holeBox.width, height = holeBox.height;
    const auto& copied = buffers.copiedFrom;
    auto offsetAt = [&](int x, int y) { return copied[size_t(y) * size_t(width) + size_t(x)]; };
    // The seams, grown by the reach: only there is anything to do.
    cv::Mat nearSeam = reuse(buffers.nearSeam, height, width, CV_8UC1);
    nearSeam.setTo(0);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = nearSeam.ptr<std::uint8_t>(y);
        for (int x = 0; x < width; ++x) {
            const cv::Point own = offsetAt(x, y);
            if (own == noOffset)
                continue;
            if ((x + 1 < width && offsetAt(x + 1, y) != noOffset && offsetAt(x + 1, y) != own)
                || (y + 1 < height && offsetAt(x, y + 1) != noOffset && offsetAt(x, y + 1) != own))
                row[x] = 255;
        }
    }
    cv::dilate(nearSeam, nearSeam, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * reach + 2, 2 * reach + 2)));
    // Local means are needed only around the pixels copied.
    const cv::Rect whole(cv::Point(), level.colour.size());
    cv::Point first(whole.width, whole.height), last(-1, -1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const cv::Point offset = offsetAt(x, y);
            if (offset == noOffset)
                continue;
            const cv::Point from(holeBox.x + x + offset.x, holeBox.y + y + offset.y);
            first = cv::Point(std::min(first.x, from.x), std::min(first.y, from.y));
            last = cv::Point(std::max(last.x, from.x), std::max(last.y, from.y));
        }
    if (last.x < 0)
        return;
    const int margin = reach + meanSide / 2;
    const cv::Rect used = cv::Rect(first - cv::Point(margin, margin), last + cv::Point(margin + 1, margin + 1)) & whole;
    cv::Mat means = reuse(buffers.meanStorage, used.height, used.width, CV_8UC4);
    knownBoxMeans(level.colour(used), unknown(used), meanSide, means);
    buffers.feathered.resize(size_t(holeBox.area()));
    parallelRanges(cv::Range(0, height), [&](const cv::Range& rows) {
        std::vector<cv::Point> offsets;
        std::vector<int> weights;
        for (int y = rows.start; y < rows.end; ++y) {
            quint32* out = &buffers.feathered[size_t(y) * size_t(width)];
            const quint32* colour = level.colour.ptr<quint32>(holeBox.y + y) + holeBox.x;
            for (int x = 0; x < width; ++x) {
                out[x] = colour[x];
                if (!nearSeam.at<std::uint8_t>(y, x) || offsetAt(x, y) == noOffset)
                    continue;
                // The offsets used around, each with its summed weight;
                // the pixel's own first, which is always valid.
                offsets.assign(1, offsetAt(x, y));
                weights.assign(1, 0);
                for (int dy = -reach; dy <= reach; dy += 2) {
                    const int ny = y + dy;
                    if (ny < 0 || ny >= height)
                        continue;
                    for (int dx = -reach; dx <= reach; dx += 2) {
                        const int nx = x + dx;
                        if (nx < 0 || nx >= width)
                            continue;
                        const cv::Point offset = offsetAt(nx, ny);
                        if (offset == noOffset)
                            continue;
                        size_t k = 0;
                        while (k < offsets.size() && offsets[k] != offset)
                            ++k;
                        if (k == offsets.size()) {
                            offsets.push_back(offset);
                            weights.push_back(0);
                        }
                        weights[k] += (reach + 1 - std::abs(dx)) * (reach + 1 - std::abs(dy));
                    }
                }
                if (offsets.size() < 2)
                    continue;
                const cv::Point here(holeBox.x + x, holeBox.y + y);
                int sum[3] = { 0, 0, 0 }, total = 0;
                for (size_t k = 0; k < offsets.size(); ++k) {
                    // A neighbour's copy moved here may reach past what is
                    // known.
                    const cv::Point from = here + offsets[k];
                    if (!whole.contains(from) || unknown.at<std::uint8_t>(from))
                        continue;
                    const std::uint8_t* mean = means.ptr<std::uint8_t>(from.y - used.y) + 4 * (from.x - used.x);
                    for (int channel = 0; channel < 3; ++channel)
                        sum[channel] += weights[k] * mean[channel];
                    total += weights[k];
                }
                if (total == 0)
                    continue;
                const cv::Point ownFrom = here + offsets[0];
                const std::uint8_t* ownMean = means.ptr<std::uint8_t>(ownFrom.y - used.y) + 4 * (ownFrom.x - used.x);
                const auto* word = reinterpret_cast<const std::uint8_t*>(&colour[x]);
                quint32 feathered = colour[x] & 0xFF000000u;
                for (int channel = 0; channel < 3; ++channel) {
                    const int shift = (sum[channel] + total / 2) / total - ownMean[channel];
                    feathered |= quint32(std::clamp(word[channel] + shift, 0, 255)) << (8 * channel);
                }
                out[x] = feathered;
            }
        }
    });
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* hole = level.hole.ptr<std::uint8_t>(holeBox.y + y);
        quint32* colour = level.colour.ptr<quint32>(holeBox.y + y);
        const quint32* in = &buffers.feathered[size_t(y) * size_t(width)];
        for (int x = 0; x < width; ++x)
            if (hole[holeBox.x + x])
                colour[holeBox.x + x] = in[x];
    }
}

// A copied patch may sit a little brighter or darker than the photograph
// next to it. The difference on the hole's outer border, between the
// photograph and what the best patch there says it should be, is spread
// smoothly over the hole (PoissonBlend): the seam goes, the texture stays.
// Uses the scores of the last best-patch vote.
void blendSeams(SynthesisLevel& level, const cv::Mat& unknown, const NearestPatchField& field,
                const cv::Rect& holeBox, const cv::Rect& workBox, float bandWidth, const VoteBuffers& buffers)
{
    const cv::Rect area = (holeBox - cv::Point(1, 1) + cv::Size(2, 2)) & cv::Rect(cv::Point(), level.colour.size());
    QImage target(area.width, area.height, QImage::Format_RGB32);
    for (int y = 0; y < area.height; ++y) {
        const auto* in = level.colour.ptr<quint32>(area.y + y) + area.x;
        auto* out = reinterpret_cast<quint32*>(target.scanLine(y));
        for (int x = 0; x < area.width; ++x)
            out[x] = 0xFF000000u | (in[x] & 0x00FFFFFFu);
    }
    QImage source = target.copy();
    const int radius = field.patchRadius();
    const cv::Rect& box = field.box();
    auto inHole = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < level.hole.cols && y < level.hole.rows && level.hole.at<std::uint8_t>(y, x);
    };
    for (int y = area.y; y < area.br().y; ++y) {
        for (int x = area.x; x < area.br().x; ++x) {
            // Avoided pixels are no border to match: they go as well.
            if (unknown.at<std::uint8_t>(y, x)
                || !(inHole(x - 1, y) || inHole(x + 1, y) || inHole(x, y - 1) || inHole(x, y + 1)))
                continue;
            float best = -std::numeric_limits<float>::infinity();
            cv::Point from(-1, -1);
            for (int py = std::max(y - radius, box.y); py <= std::min(y + radius, box.br().y - 1); ++py)
                for (int px = std::max(x - radius, box.x); px <= std::min(x + radius, box.br().x - 1); ++px) {
                    const float score = buffers.score[size_t(py - box.y) * size_t(box.width) + size_t(px - box.x)];
                    if (score > best) {
                        best = score;
                        from = field.sourceOf(px, py) + cv::Point(x - px, y - py);
                    }
                }
            if (from.x < 0)
                continue;
            reinterpret_cast<quint32*>(source.scanLine(y - area.y))[x - area.x]
                = 0xFF000000u | (level.colour.at<quint32>(from.y, from.x) & 0x00FFFFFFu);
        }
    }
    // Only a band along the border is blended; deeper in, the fill stays
    // as it is, which keeps the solve small for a large hole.
    cv::Mat band = level.hole(holeBox).clone();
    const cv::Mat depth = level.depth(holeBox - workBox.tl());
    for (int y = 0; y < band.rows; ++y) {
        std::uint8_t* row = band.ptr<std::uint8_t>(y);
        const float* deep = depth.ptr<float>(y);
        for (int x = 0; x < band.cols; ++x)
            if (deep[x] > bandWidth)
                row[x] = 0;
    }
    const cv::Rect inArea = holeBox - area.tl();
    const QImage blended
        = PoissonBlend::blend(target, source, QRect(inArea.x, inArea.y, inArea.width, inArea.height), band);
    if (blended.isNull())
        return;
    for (int y = holeBox.y; y < holeBox.br().y; ++y) {
        const auto* in = reinterpret_cast<const quint32*>(blended.constScanLine(y - holeBox.y));
        auto* out = level.colour.ptr<quint32>(y);
        const std::uint8_t* hole = level.hole.ptr<std::uint8_t>(y);
        for (int x = holeBox.x; x < holeBox.br().x; ++x)
            if (hole[x])
                out[x] = (out[x] & 0xFF000000u) | (in[x - holeBox.x] & 0x00FFFFFFu);
    }
}

} // namespace

PatchSynthesis::PatchSynthesis()
    : PatchSynthesis(Options())
{
}

PatchSynthesis::PatchSynthesis(const Options& options)
    : options(options)
    , scratch(std::make_unique<Scratch>())
{
}

PatchSynthesis::~PatchSynthesis() = default;

QRect PatchSynthesis::neighbourhood(const QRect& holeBox, const QSize& imageSize)
{
    const int margin = std::max(minimumMargin, (std::max(holeBox.width(), holeBox.height()) + 1) / 2);
    return holeBox.adjusted(-margin, -margin, margin, margin) & QRect(QPoint(0, 0), imageSize);
}

QImage PatchSynthesis::fill(const QImage& image, const cv::Mat& hole, const cv::Mat& avoid,
                            const Progress& progress, const std::atomic<bool>* cancel)
{
    auto cancelled = [&] { return cancel && cancel->load(); };
    if (image.isNull() || !acceptedFormat(image.format()) || hole.type() != CV_8UC1 || hole.rows != image.height()
        || hole.cols != image.width()
        || (!avoid.empty()
            && (avoid.type() != CV_8UC1 || avoid.rows != image.height() || avoid.cols != image.width()))
        || cancelled())
        return {};
    if (progress)
        progress(0);
    const cv::Rect holeInImage = cv::boundingRect(hole);
    if (holeInImage.empty()) {
        if (progress)
            progress(100);
        return image;
    }
    const QRect regionBox = neighbourhood(
        QRect(holeInImage.x, holeInImage.y, holeInImage.width, holeInImage.height), image.size());
    const cv::Rect region(regionBox.x(), regionBox.y(), regionBox.width(), regionBox.height());

    // The finest level: the region's colours without alpha, its hole, and
    // what may not be copied (the hole and the avoided pixels).
    Scratch& s = *scratch;
    s.ensureLevels(maximumLevels);
    SynthesisLevel& finest = s.levels[0];
    finest.colour = reuse(s.colourStorage[0], region.height, region.width, CV_8UC4);
    finest.hole = hole(region);
    // The caller's mask is only borrowed for this call.
    struct Borrowed {
        cv::Mat& view;
        ~Borrowed() { view.release(); }
    } borrowedHole { finest.hole };
    cv::Mat unknown = reuse(s.unknownStorage, region.height, region.width, CV_8UC1);
    const cv::Mat avoidPart = avoid.empty() ? cv::Mat() : avoid(region);
    parallelRanges(cv::Range(0, region.height), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            const auto* in = reinterpret_cast<const quint32*>(image.constScanLine(region.y + y)) + region.x;
            auto* out = finest.colour.ptr<quint32>(y);
            const std::uint8_t* inHole = finest.hole.ptr<std::uint8_t>(y);
            const std::uint8_t* avoided = avoidPart.empty() ? nullptr : avoidPart.ptr<std::uint8_t>(y);
            std::uint8_t* unknownRow = unknown.ptr<std::uint8_t>(y);
            for (int x = 0; x < region.width; ++x) {
                out[x] = in[x] & 0x00FFFFFFu;
                unknownRow[x] = (inHole[x] || (avoided && avoided[x])) ? 255 : 0;
            }
        }
    });
    const cv::Rect holeBox = holeInImage - region.tl();
    const cv::Mat finestUnknown = unknown;
    markFineTexture(finest.colour, finest.hole, options.textureWeight);

    // The largest patch that still finds a source; a photograph with almost
    // nothing known left falls back to smaller ones.
    int radius = options.patchRadius;
    cv::Mat invalid = reuse(s.invalidStorage, region.height, region.width, CV_8UC1);
    for (;; --radius) {
        if (radius < 0)
            return {};
        if (region.width < 2 * radius + 1 || region.height < 2 * radius + 1)
            continue;
        finest.source = reuse(s.sourceStorage[0], region.height, region.width, CV_8UC1);
        markSources(unknown, radius, invalid, finest.source);
        if (cv::countNonZero(finest.source) > 0)
            break;
    }
    if (cancelled())
        return {};
    // The coarser levels, which lay out what goes where, may compare larger
    // patches.
    const int coarseRadius = radius == options.patchRadius ? std::max(radius, options.coarsePatchRadius) : radius;
    auto radiusAt = [&](size_t index) { return index == 0 ? radius : coarseRadius; };
    auto prepare = [&](SynthesisLevel& level, const cv::Rect& box, size_t index) {
        const cv::Rect workBox = workBoxOf(box, level.colour.size(), radiusAt(index));
        level.targetBox = workBox & innerArea(level.colour.size(), radiusAt(index));
        measureDepth(level, workBox, s.depthStorage[index]);
    };
    std::vector<cv::Rect> holeBoxes { holeBox };
    prepare(finest, holeBox, 0);

    // Coarser levels until the hole is shallow, as long as each still has
    // enough sources.
    while (deepest(s.levels[holeBoxes.size() - 1]) > float(options.coarsestHoleDepth)) {
        const size_t index = holeBoxes.size();
        const SynthesisLevel& fine = s.levels[index - 1];
        const cv::Size size((fine.colour.cols + 1) / 2, (fine.colour.rows + 1) / 2);
        if (size.width < 4 * coarseRadius + 2 || size.height < 4 * coarseRadius + 2 || index == maximumLevels)
            break;
        SynthesisLevel& coarse = s.levels[index];
        const SynthesisLevel& finer = s.levels[index - 1];
        coarse.colour = reuse(s.colourStorage[index], size.height, size.width, CV_8UC4);
        coarse.hole = reuse(s.holeStorage[index], size.height, size.width, CV_8UC1);
        cv::Mat coarseUnknown(size, CV_8UC1);
        halve(finer, unknown, coarse, coarseUnknown);
        coarse.source = reuse(s.sourceStorage[index], size.height, size.width, CV_8UC1);
        cv::Mat coarseInvalid(size, CV_8UC1);
        markSources(coarseUnknown, coarseRadius, coarseInvalid, coarse.source);
        // A coarse level with few sources would copy whatever it has; the
        // finer levels could not undo the choice.
        cv::Mat coarseTargets;
        cv::dilate(coarse.hole, coarseTargets,
                   cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * coarseRadius + 1, 2 * coarseRadius + 1)));
        const int sourceCount = cv::countNonZero(coarse.source);
        if (sourceCount < options.minimumSources
            || sourceCount < options.sourcesPerTarget * cv::countNonZero(coarseTargets))
            break;
        unknown = coarseUnknown;
        const cv::Rect coarseHoleBox = cv::boundingRect(coarse.hole);
        holeBoxes.push_back(coarseHoleBox);
        prepare(coarse, coarseHoleBox, index);
    }
    const int levelCount = int(holeBoxes.size());
    // The finest level's field, and two that the coarser levels take turns
    // with (one is upsampled into the other).
    if (s.fields.size() < 3)
        s.fields.assign(3, NearestPatchField(radius));
    if (s.fields[0].patchRadius() != radius)
        s.fields[0] = NearestPatchField(radius);
    for (size_t i = 1; i < 3; ++i)
        if (s.fields[i].patchRadius() != coarseRadius)
            s.fields[i] = NearestPatchField(coarseRadius);

    // Work of each level, for the progress: its area times its rounds.
    auto roundsAt = [&](int level) {
        if (level == levelCount - 1)
            return options.coarsestRounds;
        return level == 0 ? options.finestRounds
                          : std::max(2, options.coarsestRounds - (levelCount - 1 - level));
    };
    auto searchesAt = [&](int level) {
        return level == 0 ? options.finestSearchIterations : options.searchIterations;
    };
    std::vector<double> work(static_cast<size_t>(levelCount));
    double totalWork = 0;
    for (int level = 0; level < levelCount; ++level) {
        work[size_t(level)]
            = double(s.levels[size_t(level)].targetBox.area()) * (roundsAt(level) * (searchesAt(level) + 1) + 1);
        totalWork += work[size_t(level)];
    }
    double doneWork = 0;
    auto report = [&](double amount) {
        doneWork += amount;
        if (progress)
            progress(std::clamp(int(100 * doneWork / std::max(totalWork, 1.0)), 0, 99));
    };

    // Coarse to fine.
    NearestPatchField* previous = nullptr;
    for (int index = levelCount - 1; index >= 0; --index) {
        SynthesisLevel& level = s.levels[size_t(index)];
        const cv::Rect& box = holeBoxes[size_t(index)];
        const int levelRadius = radiusAt(size_t(index));
        const cv::Rect workBox = workBoxOf(box, level.colour.size(), levelRadius);
        NearestPatchField& field = s.fields[index == 0 ? 0 : size_t(1 + index % 2)];
        const std::uint64_t levelSeed = mixed(options.seed, std::uint64_t(index));
        const bool finestLevel = index == 0;
        const bool bestOnly = finestLevel ? options.finestTakesBestPatch : options.coarseTakesBestPatch;
        const int rounds = roundsAt(index);
        const double roundWork = work[size_t(index)] / (rounds + 1);
        auto voteNow = [&] {
            const double spread = std::max<double>(field.distancePercentile(options.similarityShare),
                                                   double((2 * levelRadius + 1) * (2 * levelRadius + 1)));
            const VoteWeights weights { 1.0 / (2.0 * spread), std::log(options.confidenceBase) };
            return bestOnly ? voteBest(level, field, box, workBox, weights, s.voteBuffers, cancel)
                            : voteMean(level, field, box, workBox, weights, cancel);
        };
        if (!previous) {
            s.sources.clear();
            for (int y = 0; y < level.source.rows; ++y)
                for (int x = 0; x < level.source.cols; ++x)
                    if (level.source.at<std::uint8_t>(y, x))
                        s.sources.emplace_back(x, y);
            if (!growFromBorder(level, box, levelRadius, s.sources, options.growCandidates, cancel))
                return {};
            field.randomise(level, s.sources, levelSeed);
        } else {
            // The coarser field already knows where each part of the hole
            // comes from: its vote gives the sharp start a search needs (a
            // search against the blurred upsampled estimate prefers flat
            // sources).
            upsampleEstimate(s.levels[size_t(index + 1)], level, box);
            field.upsample(*previous, level, levelSeed);
            if (!field.improve(level, 0, 0, levelSeed, cancel))
                return {};
            if (!voteNow())
                return {};
        }
        report(roundWork);
        const int largestSide = std::max(level.colour.cols, level.colour.rows);
        const int searchRadius = finestLevel ? options.finestSearchRadius
            : largestSide <= options.wholeLevelSearchSide ? largestSide
                                                         : options.refineRadius;
        for (int round = 0; round < rounds; ++round) {
            const std::uint64_t roundSeed = mixed(levelSeed, std::uint64_t(round + 1));
            if (!field.improve(level, searchesAt(index), searchRadius, roundSeed, cancel))
                return {};
            if (!voteNow())
                return {};
            report(roundWork);
        }
        previous = &field;
    }

    if (cancelled())
        return {};
    if (options.finestTakesBestPatch)
        featherSeams(finest, finestUnknown, holeBox, options.seamFeather, options.seamMeanSide, s.voteBuffers);
    if (options.blendSeams && options.finestTakesBestPatch)
        blendSeams(finest, finestUnknown, s.fields[0], holeBox, workBoxOf(holeBox, finest.colour.size(), radius),
                   float(options.seamBandWidth), s.voteBuffers);
    // The copy touches as much fresh memory as the photograph holds: both
    // cores share the page faults.
    QImage result(image.size(), image.format());
    if (result.isNull())
        return {};
    result.setDotsPerMeterX(image.dotsPerMeterX());
    result.setDotsPerMeterY(image.dotsPerMeterY());
    result.setDevicePixelRatio(image.devicePixelRatio());
    result.setColorSpace(image.colorSpace());
    for (const QString& key : image.textKeys())
        result.setText(key, image.text(key));
    uchar* const resultBits = result.bits(); // detaches once, before the threads
    const size_t resultStride = size_t(result.bytesPerLine());
    parallelRanges(cv::Range(0, image.height()), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y)
            std::memcpy(resultBits + size_t(y) * resultStride, image.constScanLine(y), resultStride);
    });
    const bool clampToAlpha = premultiplied(image.format());
    for (int y = holeBox.y; y < holeBox.br().y; ++y) {
        const std::uint8_t* inHole = finest.hole.ptr<std::uint8_t>(y);
        const auto* made = finest.colour.ptr<quint32>(y);
        auto* out = reinterpret_cast<quint32*>(result.scanLine(region.y + y)) + region.x;
        for (int x = holeBox.x; x < holeBox.br().x; ++x) {
            if (!inHole[x])
                continue;
            const quint32 alpha = out[x] & 0xFF000000u;
            quint32 colour = made[x] & 0x00FFFFFFu;
            if (clampToAlpha) {
                const quint32 a = alpha >> 24;
                colour = std::min(colour & 0xFFu, a) | std::min((colour >> 8) & 0xFFu, a) << 8
                    | std::min((colour >> 16) & 0xFFu, a) << 16;
            }
            out[x] = alpha | colour;
        }
    }
    if (progress)
        progress(100);
    return result;
}
