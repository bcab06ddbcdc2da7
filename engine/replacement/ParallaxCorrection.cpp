#include "engine/replacement/ParallaxCorrection.h"

#include "engine/threads/ParallelRanges.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// The luminance of a 32-bit image, in levels, as floats.
cv::Mat greyOf(const QImage& image)
{
    const cv::Mat bgra(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.constBits()),
                       size_t(image.bytesPerLine()));
    cv::Mat levels, grey;
    cv::cvtColor(bgra, levels, cv::COLOR_BGRA2GRAY);
    levels.convertTo(grey, CV_32F);
    return grey;
}

// grey at (x, y), which lies at least one pixel inside its right and bottom edges.
inline float bilinear(const cv::Mat& grey, float x, float y)
{
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - float(x0), fy = y - float(y0);
    const float* top = grey.ptr<float>(y0) + x0;
    const float* bottom = grey.ptr<float>(y0 + 1) + x0;
    return (1 - fy) * ((1 - fx) * top[0] + fx * top[1]) + fy * ((1 - fx) * bottom[0] + fx * bottom[1]);
}

float medianOf(std::vector<float>& values)
{
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + long(middle), values.end());
    float result = values[middle];
    if (values.size() % 2 == 0)
        result = (result + *std::max_element(values.begin(), values.begin() + long(middle))) / 2;
    return result;
}

// A photograph's luminance and its gradients.
struct Surface {
    cv::Mat grey, gradX, gradY;
    Surface(const QImage& image, double smoothing)
        : grey(greyOf(image))
    {
        if (smoothing > 0)
            cv::GaussianBlur(grey, grey, cv::Size(), smoothing, smoothing, cv::BORDER_REPLICATE);
        cv::Sobel(grey, gradX, CV_32F, 1, 0, 1, 0.5);
        cv::Sobel(grey, gradY, CV_32F, 0, 1, 1, 0.5);
    }
};

// One patch of the main photo around a ring pixel: the pixels it may use
// (none of the region's, none ignored) and the main photo's values and
// gradients there, each less its best plane over the patch. A plane is what
// the faint tail of a soft-edged object, or a view's exposure, adds to a
// patch; taken out, it pulls no match aside.
struct Patch {
    cv::Point centre;
    std::vector<cv::Point> offsets;
    std::vector<float> values;
    std::vector<float> gx, gy;
    // The inverse of the plane's normal matrix over the offsets.
    cv::Matx33d planeInverse;
    double energy = 0;
    // The weakest direction's mean squared gradient.
    double texture = 0;
};

// The sums of v, v x and v y over the patch's offsets.
template <class Value>
cv::Vec3d planeMoments(const Patch& patch, Value value)
{
    cv::Vec3d moments(0, 0, 0);
    for (size_t i = 0; i < patch.offsets.size(); ++i) {
        const double v = value(i);
        moments += cv::Vec3d(v, v * patch.offsets[i].x, v * patch.offsets[i].y);
    }
    return moments;
}

// values less their best plane over the patch.
void takePlaneOut(const Patch& patch, std::vector<float>& values)
{
    const cv::Vec3d c = patch.planeInverse * planeMoments(patch, [&](size_t i) { return double(values[i]); });
    for (size_t i = 0; i < values.size(); ++i)
        values[i] -= float(c[0] + c[1] * patch.offsets[i].x + c[2] * patch.offsets[i].y);
}

// The sum of squares of values less their best plane.
template <class Value>
double squaresBeyondPlane(const Patch& patch, Value value, double squares)
{
    const cv::Vec3d moments = planeMoments(patch, value);
    return squares - moments.dot(patch.planeInverse * moments);
}

bool takePatch(const Surface& main, const cv::Mat& blocked, cv::Point centre, int half, Patch& patch)
{
    patch.centre = centre;
    patch.offsets.clear();
    patch.values.clear();
    patch.gx.clear();
    patch.gy.clear();
    cv::Matx33d normal = cv::Matx33d::zeros();
    for (int dy = -half; dy <= half; ++dy) {
        const int y = centre.y + dy;
        const uchar* b = blocked.ptr<uchar>(y);
        const float* g = main.grey.ptr<float>(y);
        const float* gxRow = main.gradX.ptr<float>(y);
        const float* gyRow = main.gradY.ptr<float>(y);
        for (int dx = -half; dx <= half; ++dx) {
            const int x = centre.x + dx;
            if (b[x])
                continue;
            patch.offsets.emplace_back(dx, dy);
            patch.values.push_back(g[x]);
            patch.gx.push_back(gxRow[x]);
            patch.gy.push_back(gyRow[x]);
            const cv::Vec3d basis(1, dx, dy);
            normal += basis * basis.t();
        }
    }
    const size_t n = patch.values.size();
    const size_t side = size_t(2 * half + 1);
    if (2 * n < side * side)
        return false;
    bool invertible = false;
    patch.planeInverse = normal.inv(cv::DECOMP_LU, &invertible);
    if (!invertible)
        return false;
    takePlaneOut(patch, patch.values);
    takePlaneOut(patch, patch.gx);
    takePlaneOut(patch, patch.gy);
    double hxx = 0, hxy = 0, hyy = 0;
    patch.energy = 0;
    for (size_t i = 0; i < n; ++i) {
        patch.energy += double(patch.values[i]) * patch.values[i];
        hxx += double(patch.gx[i]) * patch.gx[i];
        hxy += double(patch.gx[i]) * patch.gy[i];
        hyy += double(patch.gy[i]) * patch.gy[i];
    }
    const double trace = hxx + hyy;
    const double spread = std::sqrt((hxx - hyy) * (hxx - hyy) + 4 * hxy * hxy);
    patch.texture = (trace - spread) / 2 / double(n);
    return true;
}

// The whole-pixel offset (within reach) at which the view's pixels differ
// least from the patch, both taken less their planes; false when another
// offset two pixels or more away comes close (a repeating pattern, or too
// little texture to tell).
bool searchWhole(const Patch& patch, const cv::Mat& view, int reach, double uniqueness, cv::Point& found)
{
    const size_t n = patch.offsets.size();
    const int side = 2 * reach + 1;
    std::vector<float> sampled(n);
    std::vector<double> differences(size_t(side) * size_t(side));
    double best = std::numeric_limits<double>::max();
    found = cv::Point(0, 0);
    for (int oy = -reach; oy <= reach; ++oy) {
        for (int ox = -reach; ox <= reach; ++ox) {
            double squares = 0, cross = 0;
            for (size_t i = 0; i < n; ++i) {
                const cv::Point p = patch.centre + patch.offsets[i];
                const float v = view.ptr<float>(p.y + oy)[p.x + ox];
                sampled[i] = v;
                squares += double(v) * v;
                cross += double(v) * patch.values[i];
            }
            const double difference
                = squaresBeyondPlane(patch, [&](size_t i) { return double(sampled[i]); }, squares) - 2 * cross
                + patch.energy;
            differences[size_t(oy + reach) * size_t(side) + size_t(ox + reach)] = difference;
            // The nearer offset wins a tie, so a flat match stays put.
            if (difference < best - 1e-9 || (difference < best + 1e-9 && ox * ox + oy * oy < found.dot(found))) {
                best = difference;
                found = cv::Point(ox, oy);
            }
        }
    }
    double rival = std::numeric_limits<double>::max();
    for (int oy = -reach; oy <= reach; ++oy) {
        for (int ox = -reach; ox <= reach; ++ox) {
            if (std::max(std::abs(ox - found.x), std::abs(oy - found.y)) >= 2)
                rival = std::min(rival, differences[size_t(oy + reach) * size_t(side) + size_t(ox + reach)]);
        }
    }
    return best < uniqueness * rival;
}

// Gauss-Newton from start to the fraction of a pixel, with the mean of both
// photographs' gradients (which also holds where the view is the softer of
// the two); false when the patch wanders beyond reach, does not settle, or
// does not match well there.
bool refine(const Patch& patch, const Surface& view, cv::Point2f start, int reach,
            const ParallaxCorrection::Options& options, cv::Point2f& shift)
{
    const size_t n = patch.values.size();
    std::vector<float> difference(n), jx(n), jy(n);
    cv::Point2f d = start;
    bool settled = false;
    double remaining = 0;
    for (int step = 0; step < options.refineSteps; ++step) {
        double squares = 0;
        for (size_t i = 0; i < n; ++i) {
            const float x = float(patch.centre.x + patch.offsets[i].x) + d.x;
            const float y = float(patch.centre.y + patch.offsets[i].y) + d.y;
            const double e = double(bilinear(view.grey, x, y) - patch.values[i]);
            difference[i] = float(e);
            squares += e * e;
            jx[i] = (patch.gx[i] + bilinear(view.gradX, x, y)) / 2;
            jy[i] = (patch.gy[i] + bilinear(view.gradY, x, y)) / 2;
        }
        remaining = squaresBeyondPlane(patch, [&](size_t i) { return double(difference[i]); }, squares);
        // Free of the plane, the gradients need no plane taken out of the
        // difference for the step.
        takePlaneOut(patch, jx);
        takePlaneOut(patch, jy);
        double hxx = 0, hxy = 0, hyy = 0, bx = 0, by = 0;
        for (size_t i = 0; i < n; ++i) {
            hxx += double(jx[i]) * jx[i];
            hxy += double(jx[i]) * jy[i];
            hyy += double(jy[i]) * jy[i];
            bx += double(jx[i]) * difference[i];
            by += double(jy[i]) * difference[i];
        }
        const double determinant = hxx * hyy - hxy * hxy;
        if (determinant <= 0)
            return false;
        const double stepX = -(hyy * bx - hxy * by) / determinant;
        const double stepY = -(hxx * by - hxy * bx) / determinant;
        d.x += float(stepX);
        d.y += float(stepY);
        if (std::abs(d.x) > float(reach) || std::abs(d.y) > float(reach))
            return false;
        if (std::hypot(stepX, stepY) < options.settledStep) {
            settled = true;
            break;
        }
    }
    if (!settled || std::hypot(d.x, d.y) > options.largestShift)
        return false;
    if (remaining > options.worstMismatch * options.worstMismatch * patch.energy)
        return false;
    shift = d;
    return true;
}

// The standard error of the median shift of a cell's patches: their
// spread about it (median absolute deviation, as a standard deviation) over
// the root of the number of patches that do not overlap.
double uncertaintyOf(const std::vector<float>& xs, const std::vector<float>& ys, cv::Point2f median,
                     const ParallaxCorrection::Options& options)
{
    std::vector<float> deviations(xs.size());
    for (size_t i = 0; i < xs.size(); ++i)
        deviations[i] = std::hypot(xs[i] - median.x, ys[i] - median.y);
    // For two normal components the median distance is 1.1774 standard deviations.
    const double spread = medianOf(deviations) / 1.1774;
    const double overlap
        = double(options.patchSize * options.patchSize) / double(options.sampleStep * options.sampleStep);
    const double independent = std::max(1.0, double(xs.size()) / overlap);
    // The median is about 1.25 times as unsteady as the mean.
    return 1.25 * spread / std::sqrt(independent);
}

} // namespace

ParallaxCorrection::ParallaxCorrection() = default;

ParallaxCorrection::ParallaxCorrection(const Options& options)
    : settings(options)
{
}

ParallaxCorrection::Measurement ParallaxCorrection::measure(const QImage& main, const QImage& view,
                                                            const cv::Mat& covered, const cv::Mat& region,
                                                            const cv::Mat& ignored) const
{
    Measurement result;
    const int width = main.width(), height = main.height();
    const int half = settings.patchSize / 2;
    const int reach = int(std::ceil(settings.largestShift));
    if (main.isNull() || view.size() != main.size() || main.depth() != 32 || view.depth() != 32
        || region.rows != height || region.cols != width || covered.rows != height || covered.cols != width
        || settings.cellSize < 1 || settings.sampleStep < 1 || cv::countNonZero(region) == 0)
        return result;

    // Distance of every pixel from the region; the ring lies between gap and gap + width.
    cv::Mat outside, distance;
    cv::compare(region, 0, outside, cv::CMP_EQ);
    cv::distanceTransform(outside, distance, cv::DIST_L2, cv::DIST_MASK_PRECISE);

    // The main photo's pixels a patch may not use: the region, a pixel
    // beyond it for its antialiased rim, and whatever is ignored.
    cv::Mat blocked;
    cv::dilate(region != 0, blocked, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3)));
    if (!ignored.empty())
        blocked |= ignored != 0;
    // A ring pixel whose patch, moved anywhere within reach, stays on the
    // view's real pixels and inside the tile.
    cv::Mat reachable;
    const int margin = half + reach + 1;
    cv::erode(covered != 0, reachable,
              cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * margin + 1, 2 * margin + 1)), cv::Point(-1, -1),
              1, cv::BORDER_CONSTANT, cv::Scalar(0));

    const Surface mainSurface(main, settings.smoothing), viewSurface(view, settings.smoothing);

    // The ring's textured patches, cell by cell: where they lie and their
    // texture only (a cell's patches are taken again when it is matched, so
    // that only one cell's are in memory at a time on each core).
    struct Candidate {
        cv::Point centre;
        double texture = 0;
    };
    const int columns = (width + settings.cellSize - 1) / settings.cellSize;
    const int rows = (height + settings.cellSize - 1) / settings.cellSize;
    std::vector<std::vector<Candidate>> cells(size_t(columns) * size_t(rows));
    const float nearest = float(settings.ringGap), farthest = float(settings.ringGap + settings.ringWidth);
    // Taken row by row on all cores, and filed in the order of the rows.
    const int sampledRows = (height + settings.sampleStep - 1) / settings.sampleStep;
    std::vector<std::vector<std::pair<size_t, Candidate>>> taken(static_cast<size_t>(sampledRows));
    parallelRanges(cv::Range(0, sampledRows), [&](const cv::Range& range) {
        Patch patch;
        for (int r = range.start; r < range.end; ++r) {
            const int y = r * settings.sampleStep;
            const float* dist = distance.ptr<float>(y);
            const uchar* ok = reachable.ptr<uchar>(y);
            const uchar* no = blocked.ptr<uchar>(y);
            for (int x = 0; x < width; x += settings.sampleStep) {
                if (dist[x] < nearest || dist[x] > farthest || !ok[x] || no[x])
                    continue;
                if (!takePatch(mainSurface, blocked, cv::Point(x, y), half, patch)
                    || patch.texture < settings.leastTexture)
                    continue;
                taken[size_t(r)].push_back(
                    { size_t(y / settings.cellSize) * size_t(columns) + size_t(x / settings.cellSize),
                      { patch.centre, patch.texture } });
            }
        }
    });
    for (const std::vector<std::pair<size_t, Candidate>>& row : taken) {
        for (const std::pair<size_t, Candidate>& found : row)
            cells[found.first].push_back(found.second);
    }
    taken.clear();

    // Each cell's patches matched to a fraction of a pixel, from a start
    // that its most textured patches find whole pixel by whole pixel.
    std::vector<std::vector<cv::Point2f>> matched(cells.size());
    std::vector<cv::Point2f> centres(cells.size(), cv::Point2f(0, 0));
    // Cells are matched apart from each other, on all cores.
    parallelRanges(cv::Range(0, int(cells.size())), [&](const cv::Range& range) {
        std::vector<float> seedXs, seedYs;
        std::vector<Patch> cell;
        for (int index = range.start; index < range.end; ++index) {
            const size_t k = size_t(index);
            std::vector<Candidate>& candidates = cells[k];
            if (int(candidates.size()) < settings.leastSamples)
                continue;
            std::sort(candidates.begin(), candidates.end(),
                      [](const Candidate& a, const Candidate& b) { return a.texture > b.texture; });
            cell.resize(candidates.size());
            for (size_t i = 0; i < candidates.size(); ++i)
                takePatch(mainSurface, blocked, candidates[i].centre, half, cell[i]);
            seedXs.clear();
            seedYs.clear();
            for (size_t i = 0; i < cell.size() && int(i) < settings.seedsPerCell; ++i) {
                cv::Point seed;
                if (!searchWhole(cell[i], viewSurface.grey, reach, settings.uniqueness, seed))
                    continue;
                seedXs.push_back(float(seed.x));
                seedYs.push_back(float(seed.y));
            }
            if (seedXs.empty())
                continue;
            const cv::Point2f start(std::round(medianOf(seedXs)), std::round(medianOf(seedYs)));
            for (const Patch& p : cell) {
                cv::Point2f shift;
                if (!refine(p, viewSurface, start, reach, settings, shift))
                    continue;
                matched[k].push_back(shift);
                centres[k] += cv::Point2f(p.centre);
            }
            if (!matched[k].empty())
                centres[k] /= float(matched[k].size());
        }
    });
    std::vector<float> xs, ys;

    // A cell's shift is the median of the patches matched in it and in its
    // eight neighbours, so that a cell where few patches matched cannot
    // stand out alone.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const size_t k = size_t(r) * size_t(columns) + size_t(c);
            if (int(matched[k].size()) < settings.leastSamples)
                continue;
            xs.clear();
            ys.clear();
            for (int nr = std::max(r - 1, 0); nr <= std::min(r + 1, rows - 1); ++nr) {
                for (int nc = std::max(c - 1, 0); nc <= std::min(c + 1, columns - 1); ++nc) {
                    for (const cv::Point2f& shift : matched[size_t(nr) * size_t(columns) + size_t(nc)]) {
                        xs.push_back(shift.x);
                        ys.push_back(shift.y);
                    }
                }
            }
            if (int(xs.size()) < 2 * settings.leastSamples)
                continue;
            Anchor anchor;
            anchor.samples = int(xs.size());
            anchor.at = centres[k];
            anchor.shift = cv::Point2f(medianOf(xs), medianOf(ys));
            anchor.uncertainty = uncertaintyOf(xs, ys, anchor.shift, settings);
            result.surest = std::max(result.surest, std::hypot(anchor.shift.x, anchor.shift.y)
                                                        - settings.confidence * anchor.uncertainty);
            result.anchors.push_back(anchor);
        }
    }
    return result;
}

cv::Mat ParallaxCorrection::field(const Measurement& measurement, cv::Size size) const
{
    cv::Mat result(size, CV_32FC2, cv::Scalar::all(0));
    if (measurement.anchors.empty() || size.empty())
        return result;
    const int cell = std::max(settings.cellSize, 1);
    const int columns = (size.width + cell - 1) / cell, rows = (size.height + cell - 1) / cell;

    // The anchors hold their cells; every other node starts at their mean.
    cv::Mat grid(rows, columns, CV_32FC2);
    cv::Mat held(rows, columns, CV_8UC1, cv::Scalar(0));
    cv::Point2f mean(0, 0);
    std::vector<int> counts(size_t(rows) * size_t(columns), 0);
    cv::Mat sums(rows, columns, CV_32FC2, cv::Scalar::all(0));
    for (const Anchor& anchor : measurement.anchors) {
        const int c = std::clamp(int(anchor.at.x) / cell, 0, columns - 1);
        const int r = std::clamp(int(anchor.at.y) / cell, 0, rows - 1);
        sums.at<cv::Point2f>(r, c) += anchor.shift;
        ++counts[size_t(r) * size_t(columns) + size_t(c)];
        mean += anchor.shift;
    }
    mean /= float(measurement.anchors.size());
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const int count = counts[size_t(r) * size_t(columns) + size_t(c)];
            held.at<uchar>(r, c) = count > 0 ? 255 : 0;
            grid.at<cv::Point2f>(r, c) = count > 0 ? sums.at<cv::Point2f>(r, c) / float(count) : mean;
        }
    }

    // The membrane between them: over-relaxed Gauss-Seidel sweeps, the
    // grid's edge without flux, until no node moves by a thousandth of a pixel.
    constexpr double relaxation = 1.8;
    constexpr double settled = 1e-3;
    constexpr int mostSweeps = 5000;
    for (int sweep = 0; sweep < mostSweeps; ++sweep) {
        double moved = 0;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                if (held.at<uchar>(r, c))
                    continue;
                cv::Point2f sum(0, 0);
                int neighbours = 0;
                const int dr[] = { -1, 1, 0, 0 }, dc[] = { 0, 0, -1, 1 };
                for (int k = 0; k < 4; ++k) {
                    const int nr = r + dr[k], nc = c + dc[k];
                    if (nr < 0 || nr >= rows || nc < 0 || nc >= columns)
                        continue;
                    sum += grid.at<cv::Point2f>(nr, nc);
                    ++neighbours;
                }
                if (neighbours == 0)
                    continue;
                cv::Point2f& value = grid.at<cv::Point2f>(r, c);
                const cv::Point2f change = float(relaxation) * (sum / float(neighbours) - value);
                value += change;
                moved = std::max(moved, double(std::max(std::abs(change.x), std::abs(change.y))));
            }
        }
        if (moved < settled)
            break;
    }

    // Each node stands at its cell's centre pixel; between them the field
    // is bilinear, beyond the outer ones constant.
    auto place = [&](int pixel, int nodes, int& first, float& weight) {
        const float u = std::clamp(float(pixel - cell / 2) / float(cell), 0.0f, float(nodes - 1));
        first = std::min(int(u), std::max(nodes - 2, 0));
        weight = nodes > 1 ? u - float(first) : 0.0f;
    };
    std::vector<int> firstColumn(size_t(size.width));
    std::vector<float> columnWeight(size_t(size.width));
    for (int x = 0; x < size.width; ++x)
        place(x, columns, firstColumn[size_t(x)], columnWeight[size_t(x)]);
    for (int y = 0; y < size.height; ++y) {
        int r0;
        float wy;
        place(y, rows, r0, wy);
        const int r1 = std::min(r0 + 1, rows - 1);
        const auto* top = grid.ptr<cv::Point2f>(r0);
        const auto* bottom = grid.ptr<cv::Point2f>(r1);
        auto* out = result.ptr<cv::Point2f>(y);
        for (int x = 0; x < size.width; ++x) {
            const int c0 = firstColumn[size_t(x)], c1 = std::min(c0 + 1, columns - 1);
            const float wx = columnWeight[size_t(x)];
            out[x] = (1 - wy) * ((1 - wx) * top[c0] + wx * top[c1]) + wy * ((1 - wx) * bottom[c0] + wx * bottom[c1]);
        }
    }
    return result;
}

bool ParallaxCorrection::correct(const QImage& main, const cv::Mat& region, const cv::Mat& ignored, QImage* view,
                                 cv::Mat* covered) const
{
    if (!settings.enabled || !view || !covered || view->isNull())
        return false;
    return apply(measure(main, *view, *covered, region, ignored), view, covered);
}

bool ParallaxCorrection::apply(const Measurement& measurement, QImage* view, cv::Mat* covered) const
{
    if (!settings.enabled || !view || !covered || view->isNull())
        return false;
    if (measurement.anchors.empty() || measurement.surest < settings.leastShift)
        return false;
    const cv::Mat shift = field(measurement, cv::Size(view->width(), view->height()));
    cv::Mat map(shift.size(), CV_32FC2);
    for (int y = 0; y < map.rows; ++y) {
        const auto* s = shift.ptr<cv::Point2f>(y);
        auto* m = map.ptr<cv::Point2f>(y);
        for (int x = 0; x < map.cols; ++x)
            m[x] = cv::Point2f(float(x), float(y)) + s[x];
    }

    QImage moved(view->size(), view->format());
    const cv::Mat from(view->height(), view->width(), CV_8UC4, const_cast<uchar*>(view->constBits()),
                       size_t(view->bytesPerLine()));
    cv::Mat to(moved.height(), moved.width(), CV_8UC4, moved.bits(), size_t(moved.bytesPerLine()));
    cv::remap(from, to, map, cv::noArray(), settings.interpolation, cv::BORDER_REPLICATE);
    *view = std::move(moved);

    // Real only where every pixel the resampling reads was real (the
    // tile's edge stands for the view beyond it).
    cv::Mat real;
    cv::remap(*covered != 0, real, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    real = real == 255;
    cv::erode(real, real, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    *covered = real;
    return true;
}
