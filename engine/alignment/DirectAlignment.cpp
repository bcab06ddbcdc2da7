#include "engine/alignment/DirectAlignment.h"

#include "engine/threads/ParallelRanges.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace DirectAlignment {

namespace {

constexpr int parameters = 8;
using Vector = cv::Matx<double, parameters, 1>;
using Matrix = cv::Matx<double, parameters, parameters>;
// The passes split the main image into this many bands of rows.
constexpr int bands = 16;
// The residuals' median is read from a histogram of this many bins per grey
// level, the last bin taking everything beyond.
constexpr int residualBins = 1024;
constexpr double residualBinsPerLevel = 32;

// Full resolution to a copy shrunk by scale, pixel centres matched as resizing places them.
cv::Matx33d toShrunk(double scale)
{
    return {scale, 0, 0.5 * scale - 0.5, 0, scale, 0.5 * scale - 0.5, 0, 0, 1};
}

// Pixel coordinates to coordinates of about unit size around the image's
// centre, which keeps the normal equations well conditioned.
cv::Matx33d normalising(cv::Size size)
{
    const double half = 0.5 * std::max(size.width, size.height);
    return {1 / half, 0, -0.5 * (size.width - 1) / half, 0, 1 / half, -0.5 * (size.height - 1) / half, 0, 0, 1};
}

bool finite(const cv::Matx33d& h)
{
    for (const double value : h.val) {
        if (!std::isfinite(value))
            return false;
    }
    return true;
}

// A level prepared for the passes: smoothed grey levels of the main image,
// and the view's grey levels with their gradients, interleaved for sampling.
struct Prepared {
    cv::Mat main; // CV_32F
    cv::Mat view; // CV_32FC3: grey, d/dx, d/dy
    cv::Matx33d toMain; // full-resolution main pixels to the normalised level
    cv::Matx33d toView; // full-resolution view pixels to the normalised level
    cv::Matx33d fromMainPixels; // the main level's pixels to normalised ones
    cv::Matx33d toViewPixels;   // normalised view coordinates to the view level's pixels
    double viewUnit = 1;        // view level pixels per normalised unit
};

Prepared prepare(const Images& level, const AlignmentOptions& options)
{
    Prepared prepared;
    const double sigma = options.directSmoothing;
    level.main.convertTo(prepared.main, CV_32F);
    if (sigma > 0)
        cv::GaussianBlur(prepared.main, prepared.main, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    cv::Mat view;
    level.view.convertTo(view, CV_32F);
    if (sigma > 0)
        cv::GaussianBlur(view, view, cv::Size(0, 0), sigma, sigma, cv::BORDER_REPLICATE);
    cv::Mat dx;
    cv::Mat dy;
    cv::Sobel(view, dx, CV_32F, 1, 0, 1, 0.5, 0, cv::BORDER_REPLICATE);
    cv::Sobel(view, dy, CV_32F, 0, 1, 1, 0.5, 0, cv::BORDER_REPLICATE);
    cv::merge(std::vector<cv::Mat>{view, dx, dy}, prepared.view);
    prepared.toMain = normalising(level.main.size()) * toShrunk(level.mainScale);
    prepared.toView = normalising(level.view.size()) * toShrunk(level.viewScale);
    prepared.fromMainPixels = normalising(level.main.size());
    prepared.toViewPixels = normalising(level.view.size()).inv();
    prepared.viewUnit = 0.5 * std::max(level.view.cols, level.view.rows);
    return prepared;
}

// Where a main pixel falls in the view level under a warp, and the view's
// grey level and gradient there (bilinear).
struct Sample {
    double u = 0, v = 0;
    float grey = 0, dx = 0, dy = 0;
};

// The warp p (normalised main -> normalised view) as the passes apply it,
// straight from the main level's pixels to the view level's.
class Warp {
public:
    Warp(const Prepared& level, const cv::Matx33d& p)
        : view(level.view)
        , w(level.toViewPixels * p * level.fromMainPixels)
        , maxU(level.view.cols - 2.0)
        , maxV(level.view.rows - 2.0)
    {
    }

    // False where the point leaves the view (a pixel's margin kept).
    bool at(int x, int y, Sample* sample) const
    {
        const double d = w(2, 0) * x + w(2, 1) * y + w(2, 2);
        if (!(d > 0))
            return false;
        const double u = (w(0, 0) * x + w(0, 1) * y + w(0, 2)) / d;
        const double v = (w(1, 0) * x + w(1, 1) * y + w(1, 2)) / d;
        if (!(u >= 1.0 && v >= 1.0 && u <= maxU && v <= maxV))
            return false;
        const int u0 = int(u);
        const int v0 = int(v);
        const float fu = float(u - u0);
        const float fv = float(v - v0);
        const float* a = view.ptr<float>(v0) + 3 * u0;
        const float* b = view.ptr<float>(v0 + 1) + 3 * u0;
        float values[3];
        for (int c = 0; c < 3; ++c) {
            const float top = a[c] + fu * (a[c + 3] - a[c]);
            const float bottom = b[c] + fu * (b[c + 3] - b[c]);
            values[c] = top + fv * (bottom - top);
        }
        *sample = {u, v, values[0], values[1], values[2]};
        return true;
    }

private:
    const cv::Mat& view;
    const cv::Matx33d w;
    const double maxU;
    const double maxV;
};

// The tone fit of the view's grey levels on the main image's.
struct Tone {
    double slope = 1, meanT = 0, meanI = 0;
};

// The sums one pass over the main image gathers, all weighted: of the warp's
// steepest-descent images g (8 per pixel) against themselves, the main
// image's grey levels t and the view's warped ones i, and the moments of t
// and i.
struct Sums {
    Matrix gg = Matrix::zeros();
    Vector gt = Vector::zeros();
    Vector gi = Vector::zeros();
    Vector g = Vector::zeros();
    double t = 0, i = 0, tt = 0, ii = 0, ti = 0, weight = 0;
    // Main pixels inside the view, whatever their weight.
    int pixels = 0;
    // With a tone given: how far the pixels lie from it, in bins of
    // 1 / residualBinsPerLevel grey levels.
    std::array<int, residualBins> residuals{};
};

// A row's sums, gathered in the shape of the warp's derivatives: each of
// the 8 derivatives is one of gx, gy, gp times one of xn, yn, 1, and along
// a row yn stays fixed. So a row sums products of gx, gy, gp against powers
// of xn only, and yn's powers are applied once at its end.
struct RowSums {
    // The pairs (gx gx, gx gy, gx gp, gy gy, gy gp, gp gp) times xn^0..2.
    double pairs[6][3] = {};
    // gx, gy, gp times t, i and 1, each times xn^0..1.
    double withT[3][2] = {};
    double withI[3][2] = {};
    double alone[3][2] = {};
    double t = 0, i = 0, tt = 0, ii = 0, ti = 0, weight = 0;

    void add(double weight, double gx, double gy, double gp, double xn, double tv, double iv)
    {
        const double c[3] = {weight * gx, weight * gy, weight * gp};
        const double products[6] = {c[0] * gx, c[0] * gy, c[0] * gp, c[1] * gy, c[1] * gp, c[2] * gp};
        const double xx = xn * xn;
        for (int k = 0; k < 6; ++k) {
            pairs[k][0] += products[k];
            pairs[k][1] += products[k] * xn;
            pairs[k][2] += products[k] * xx;
        }
        for (int k = 0; k < 3; ++k) {
            const double ct = c[k] * tv;
            const double ci = c[k] * iv;
            withT[k][0] += ct;
            withT[k][1] += ct * xn;
            withI[k][0] += ci;
            withI[k][1] += ci * xn;
            alone[k][0] += c[k];
            alone[k][1] += c[k] * xn;
        }
        t += weight * tv;
        i += weight * iv;
        tt += weight * tv * tv;
        ii += weight * iv * iv;
        ti += weight * tv * iv;
        this->weight += weight;
    }

    // Into the sums, at the row's normalised yn.
    void addTo(Sums& sums, double yn) const
    {
        // Derivative k is factor[k] (0 gx, 1 gy, 2 gp) times xn, yn or 1
        // (monomial 0, 1, 2).
        constexpr int factor[parameters] = {0, 0, 0, 1, 1, 1, 2, 2};
        constexpr int monomial[parameters] = {0, 1, 2, 0, 1, 2, 0, 1};
        constexpr int pairIndex[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
        const double ynPower[3] = {1, yn, yn * yn};
        for (int k = 0; k < parameters; ++k) {
            const int xk = monomial[k] == 0 ? 1 : 0;
            const int yk = monomial[k] == 1 ? 1 : 0;
            for (int l = k; l < parameters; ++l) {
                const int x = xk + (monomial[l] == 0 ? 1 : 0);
                const int y = yk + (monomial[l] == 1 ? 1 : 0);
                sums.gg(k, l) += ynPower[y] * pairs[pairIndex[factor[k]][factor[l]]][x];
            }
            sums.gt(k) += ynPower[yk] * withT[factor[k]][xk];
            sums.gi(k) += ynPower[yk] * withI[factor[k]][xk];
            sums.g(k) += ynPower[yk] * alone[factor[k]][xk];
        }
        sums.t += t;
        sums.i += i;
        sums.tt += tt;
        sums.ii += ii;
        sums.ti += ti;
        sums.weight += weight;
    }
};

// How a pass weighs the pixels: by the weights given (CV_32F of the main
// level's size; empty: all 1), or anew, each by the Cauchy weight of its
// difference from the tone on the given scale, written into the weights.
// With a tone, the differences' histogram is gathered either way.
struct Weighing {
    cv::Mat* weights = nullptr;
    const Tone* tone = nullptr;
    bool anew = false;
    double scale = 1;
};

// One pass: every main pixel whose point under p lies inside the view.
Sums gather(const Prepared& level, const cv::Matx33d& p, const Weighing& weighing)
{
    const cv::Mat& main = level.main;
    const Warp warp(level, p);
    const cv::Matx33d& fromMain = level.fromMainPixels;
    const cv::Matx33d& toView = level.toViewPixels;
    const double unit = level.viewUnit;
    cv::Mat* weights = weighing.weights;
    if (weighing.anew)
        weights->create(main.size(), CV_32F);
    const bool weighed = weights && !weights->empty();
    const Tone* tone = weighing.tone;
    const double inverseScale = 1.0 / weighing.scale;
    std::array<Sums, bands> parts;
    parallelRanges(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            Sums& sums = parts[size_t(band)];
            for (int y = main.rows * band / bands; y < main.rows * (band + 1) / bands; ++y) {
                const float* t = main.ptr<float>(y);
                float* weightRow = weighed ? weights->ptr<float>(y) : nullptr;
                const double yn = fromMain(1, 1) * y + fromMain(1, 2);
                // The warp's denominator along the row, and 1 / unit.
                const double rowDenominator = p(2, 1) * yn + p(2, 2);
                const double perUnit = 1.0 / unit;
                RowSums row;
                for (int x = 0; x < main.cols; ++x) {
                    Sample sample;
                    if (!warp.at(x, y, &sample)) {
                        if (weighing.anew)
                            weightRow[x] = 0;
                        continue;
                    }
                    ++sums.pixels;
                    const double tv = t[x];
                    const double iv = sample.grey;
                    double weight = 1;
                    if (tone) {
                        const double r = std::abs((iv - tone->meanI) - tone->slope * (tv - tone->meanT));
                        ++sums.residuals[size_t(std::min(double(residualBins - 1), r * residualBinsPerLevel))];
                        if (weighing.anew) {
                            const double z = r * inverseScale;
                            weightRow[x] = float(1.0 / (1.0 + z * z));
                        }
                    }
                    if (weightRow)
                        weight = weightRow[x];
                    if (!(weight > 0))
                        continue;
                    // Normalised coordinates and the warp's derivatives there.
                    const double xn = fromMain(0, 0) * x + fromMain(0, 2);
                    const double scale = unit / (p(2, 0) * xn + rowDenominator);
                    const double un = (sample.u - toView(0, 2)) * perUnit;
                    const double vn = (sample.v - toView(1, 2)) * perUnit;
                    const double gx = sample.dx * scale;
                    const double gy = sample.dy * scale;
                    row.add(weight, gx, gy, -(gx * un + gy * vn), xn, tv, iv);
                }
                row.addTo(sums, yn);
            }
        }
    });
    Sums total;
    for (const Sums& part : parts) {
        total.gg += part.gg;
        total.gt += part.gt;
        total.gi += part.gi;
        total.g += part.g;
        total.t += part.t;
        total.i += part.i;
        total.tt += part.tt;
        total.ii += part.ii;
        total.ti += part.ti;
        total.weight += part.weight;
        total.pixels += part.pixels;
        for (size_t k = 0; k < total.residuals.size(); ++k)
            total.residuals[k] += part.residuals[k];
    }
    for (int k = 0; k < parameters; ++k) {
        for (int l = 0; l < k; ++l)
            total.gg(k, l) = total.gg(l, k);
    }
    return total;
}

// The residuals' median as a Gaussian's deviation (1.4826 times the median
// absolute deviation); never below a bin.
double deviationOf(const Sums& sums)
{
    int count = 0;
    for (const int n : sums.residuals)
        count += n;
    size_t bin = 0;
    for (int seen = 0; bin + 1 < sums.residuals.size() && 2 * (seen + sums.residuals[bin]) < count; ++bin)
        seen += sums.residuals[bin];
    return 1.4826 * double(bin + 1) / residualBinsPerLevel;
}

// What the weights of the next pass follow: the tone fit, and the
// deviation of the residuals from it.
struct Robustness {
    Tone tone;
    double deviation = 1;
};

// The moments of one pass: the correlation, and the tone fit.
struct Fit {
    bool valid = false;
    double meanT = 0, meanI = 0, tt = 0, ii = 0, ti = 0;
    double correlation = 0;
    double slope = 0;
};

Fit fitOf(const Sums& sums)
{
    Fit fit;
    if (!(sums.weight > 0))
        return fit;
    fit.meanT = sums.t / sums.weight;
    fit.meanI = sums.i / sums.weight;
    fit.tt = sums.tt - sums.weight * fit.meanT * fit.meanT;
    fit.ii = sums.ii - sums.weight * fit.meanI * fit.meanI;
    fit.ti = sums.ti - sums.weight * fit.meanT * fit.meanI;
    if (!(fit.tt > 0) || !(fit.ii > 0))
        return fit;
    fit.valid = true;
    fit.correlation = fit.ti / std::sqrt(fit.tt * fit.ii);
    fit.slope = fit.ti / fit.tt;
    return fit;
}

Tone toneOf(const Fit& fit)
{
    return {fit.slope, fit.meanT, fit.meanI};
}

// The step of the warp's parameters that maximises the correlation of the
// linearised warp (the paper's lambda). Far from the optimum that maximum
// lies at infinity; the paper's finite choice there still raises it.
bool stepOf(const Sums& sums, const Fit& fit, Vector* delta)
{
    const Vector gt = sums.gt - fit.meanT * sums.g;
    const Vector gi = sums.gi - fit.meanI * sums.g;
    Vector hgi;
    Vector hgt;
    if (!cv::solve(sums.gg, gi, hgi, cv::DECOMP_CHOLESKY) || !cv::solve(sums.gg, gt, hgt, cv::DECOMP_CHOLESKY))
        return false;
    const double numerator = fit.ii - gi.dot(hgi);
    const double denominator = fit.ti - gt.dot(hgi);
    const double projected = gt.dot(hgt);
    if (!(numerator > 0) || !(projected > 0))
        return false;
    const double lambda = denominator > 0 ? numerator / denominator : std::sqrt(numerator / projected);
    *delta = lambda * hgt - hgi;
    return true;
}

cv::Matx33d advanced(const cv::Matx33d& p, const Vector& delta)
{
    cv::Matx33d next = p;
    for (int k = 0; k < parameters; ++k)
        next.val[k] += delta(k);
    return next;
}

// Where the warp sends the main level's corners, in the view level's pixels.
double cornerMovement(const cv::Matx33d& before, const cv::Matx33d& after, cv::Size mainSize, double unit)
{
    const cv::Matx33d fromMain = normalising(mainSize);
    double moved = 0;
    for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(mainSize.width - 1, 0),
                                     cv::Point2d(mainSize.width - 1, mainSize.height - 1),
                                     cv::Point2d(0, mainSize.height - 1)}) {
        const cv::Vec3d n = fromMain * cv::Vec3d(corner.x, corner.y, 1);
        const cv::Vec3d a = before * n;
        const cv::Vec3d b = after * n;
        moved = std::max(moved, unit * std::hypot(a[0] / a[2] - b[0] / b[2], a[1] / a[2] - b[1] / b[2]));
    }
    return moved;
}

// One level: the homography (view -> main, full resolution) that maximises
// the weighted correlation, from start, in at most `iterations` steps;
// empty when the images do not correlate there or the model breaks down.
// robustness: the tone fit and the residuals' deviation so far, carried
// from level to level (the weights start from them), updated.
cv::Mat maximiseCorrelation(const Images& level, const cv::Mat& start, int iterations,
                            const std::atomic<bool>& cancel, const AlignmentOptions& options,
                            std::optional<Robustness>& robustness, double* correlation, double* overlap)
{
    if (level.main.empty() || level.view.cols < 4 || level.view.rows < 4 || start.empty())
        return {};
    const Prepared prepared = prepare(level, options);
    // The warp from the normalised main level to the normalised view level.
    cv::Matx33d p = prepared.toView * cv::Matx33d(start).inv() * prepared.toMain.inv();
    if (!finite(p) || std::abs(p(2, 2)) < 1e-12)
        return {};
    p *= 1.0 / p(2, 2);

    const double minPixels = options.directMinOverlap * double(level.main.total());
    const double largestStep = options.directLargestStep * std::min(level.main.cols, level.main.rows);
    const bool robust = options.directRobustScale > 0;
    // Each pass weighs the pixels anew by how far they stay from the tone
    // fit at the model so far, on the scale of the last pass's residuals; a
    // step's trials keep its weights, so that they compare like with like.
    cv::Mat weights;
    Tone current;
    Sums sums;
    Fit fit;
    auto reweigh = [&] {
        current = robustness->tone;
        sums = gather(prepared, p, {&weights, &current, true, options.directRobustScale * robustness->deviation});
        fit = fitOf(sums);
        if (fit.valid)
            robustness = Robustness{toneOf(fit), deviationOf(sums)};
    };
    if (robust && robustness) {
        reweigh();
    } else {
        sums = gather(prepared, p, {});
        fit = fitOf(sums);
        if (robust && fit.valid) {
            // Measured first without weights: the tone fit itself then
            // settles with them, as a passer-by tilts it and every pixel
            // looks far off.
            current = toneOf(fit);
            sums = gather(prepared, p, {nullptr, &current, false, 1});
            robustness = Robustness{current, deviationOf(sums)};
            for (int round = 0; round < options.directToneRounds && fit.valid; ++round)
                reweigh();
        }
    }
    const Weighing kept{robust ? &weights : nullptr, robust ? &current : nullptr, false, 1};
    for (int step = 0; step < iterations; ++step) {
        if (cancel.load() || sums.pixels < minPixels || !fit.valid)
            return {};
        if (robust && step > 0) {
            reweigh();
            if (!fit.valid)
                return {};
        }
        Vector delta;
        if (!stepOf(sums, fit, &delta))
            return {};
        // Far from the optimum the linearised step may overshoot: it is
        // capped, and halved until the correlation rises.
        const double length = cornerMovement(p, advanced(p, delta), level.main.size(), prepared.viewUnit);
        if (!std::isfinite(length))
            return {};
        if (length < options.directSettledShift)
            break;
        if (length > largestStep)
            delta *= largestStep / length;
        bool rose = false;
        cv::Matx33d next;
        Sums nextSums;
        Fit nextFit;
        const int halvings = std::min(options.directHalvings,
                                      int(std::log2(std::min(length, largestStep) / options.directSettledShift)));
        for (int halving = 0; halving <= halvings && !rose; ++halving, delta *= 0.5) {
            next = advanced(p, delta);
            if (!finite(next))
                continue;
            nextSums = gather(prepared, next, kept);
            nextFit = fitOf(nextSums);
            rose = nextFit.valid && nextSums.pixels >= minPixels && nextFit.correlation >= fit.correlation;
        }
        if (!rose)
            break;
        const double shift = cornerMovement(p, next, level.main.size(), prepared.viewUnit);
        p = next;
        sums = nextSums;
        fit = nextFit;
        if (robust)
            robustness = Robustness{toneOf(fit), deviationOf(sums)};
        if (shift < options.directSettledShift)
            break;
    }
    const cv::Matx33d mainToView = prepared.toView.inv() * p * prepared.toMain;
    cv::Matx33d h = mainToView.inv();
    if (!finite(h) || std::abs(h(2, 2)) < 1e-15)
        return {};
    h *= 1.0 / h(2, 2);
    if (correlation)
        *correlation = fit.correlation;
    if (overlap)
        *overlap = sums.pixels / double(level.main.total());
    return cv::Mat(h, true);
}

} // namespace

std::vector<Images> pyramid(const Images& finest, const AlignmentOptions& options)
{
    std::vector<Images> levels{finest};
    auto shorter = [](const cv::Mat& image) { return std::min(image.cols, image.rows); };
    while (shorter(levels.back().main) / 2 >= options.directCoarsestSide
           && shorter(levels.back().view) / 2 >= options.directCoarsestSide) {
        const Images& fine = levels.back();
        Images coarse;
        cv::resize(fine.main, coarse.main, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
        cv::resize(fine.view, coarse.view, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
        coarse.mainScale = 0.5 * fine.mainScale;
        coarse.viewScale = 0.5 * fine.viewScale;
        levels.push_back(std::move(coarse));
    }
    return levels;
}

HomographyRefiner::PatchResult evidence(const std::vector<Images>& levels, const cv::Mat& homography,
                                        const AlignmentOptions& options)
{
    HomographyRefiner::PatchResult result;
    result.homography = homography;
    // Cell corners in full-resolution main pixels: all in the overlap, and
    // those that agree.
    std::vector<cv::Point2f> overlap;
    std::vector<cv::Point2f> agreeing;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
    for (const Images& level : levels) {
        if (level.main.empty() || level.view.empty() || homography.empty())
            continue;
        cv::Mat main;
        cv::Mat view;
        level.main.convertTo(main, CV_32F);
        level.view.convertTo(view, CV_32F);
        const cv::Matx33d viewToMain =
            toShrunk(level.mainScale) * cv::Matx33d(homography) * toShrunk(level.viewScale).inv();
        cv::Mat warped;
        cv::warpPerspective(view, warped, cv::Mat(viewToMain), main.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            cv::Scalar(0));
        cv::Mat inside;
        cv::warpPerspective(cv::Mat(view.size(), CV_8U, cv::Scalar(255)), inside, cv::Mat(viewToMain), main.size(),
                            cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar(0));
        // Clear of the border, where the band-pass sees the warp's black fill.
        const int margin = int(std::ceil(3 * options.directEvidenceOuterSigma)) + 1;
        cv::erode(inside, inside, cv::Mat(), cv::Point(-1, -1), margin);
        auto bandPassed = [&options](const cv::Mat& image) {
            cv::Mat fine;
            cv::Mat coarse;
            cv::GaussianBlur(image, fine, cv::Size(0, 0), options.directEvidenceInnerSigma, 0, cv::BORDER_REPLICATE);
            cv::GaussianBlur(image, coarse, cv::Size(0, 0), options.directEvidenceOuterSigma, 0,
                             cv::BORDER_REPLICATE);
            return cv::Mat(fine - coarse);
        };
        const cv::Mat a = bandPassed(main);
        const cv::Mat b = bandPassed(warped);

        const int side = std::max(options.directEvidenceMinCell,
                                  int(std::sqrt(double(main.total()) / std::max(1, options.directEvidenceCells))));
        const cv::Matx33d toFull = toShrunk(level.mainScale).inv();
        auto full = [&toFull, side](int x, int y) {
            const cv::Vec3d p = toFull * cv::Vec3d(x + 0.5 * side, y + 0.5 * side, 1);
            return cv::Point2f(float(p[0]), float(p[1]));
        };
        cv::Mat gx;
        cv::Mat gy;
        for (int y = 0; y + side <= main.rows; y += side) {
            for (int x = 0; x + side <= main.cols; x += side) {
                const cv::Rect cell(x, y, side, side);
                if (cv::countNonZero(inside(cell)) < cell.area())
                    continue;
                overlap.push_back(full(x, y));
                cv::Scalar meanA, deviationA, meanB, deviationB;
                cv::meanStdDev(a(cell), meanA, deviationA);
                cv::meanStdDev(b(cell), meanB, deviationB);
                if (deviationA[0] < options.directEvidenceMinContrast)
                    continue;
                cv::Sobel(a(cell), gx, CV_32F, 1, 0, 1);
                cv::Sobel(a(cell), gy, CV_32F, 0, 1, 1);
                const double xx = gx.dot(gx);
                const double yy = gy.dot(gy);
                const double xy = gx.dot(gy);
                const double spread = std::sqrt(0.25 * (xx - yy) * (xx - yy) + xy * xy);
                if (0.5 * (xx + yy) - spread < options.minIsotropy * (0.5 * (xx + yy) + spread))
                    continue;
                ++result.patches;
                const double ab = a(cell).dot(b(cell));
                const double correlation = deviationB[0] > 0
                    ? (ab / cell.area() - meanA[0] * meanB[0]) / (deviationA[0] * deviationB[0])
                    : 0.0;
                if (correlation < options.directEvidenceAgreement)
                    continue;
                ++result.agreeing;
                agreeing.push_back(full(x, y));
                const cv::Point2f corner = full(x, y) - cv::Point2f(float(0.5 * side / level.mainScale),
                                                                     float(0.5 * side / level.mainScale));
                result.agreeingAreas.emplace_back(int(std::lround(corner.x)), int(std::lround(corner.y)),
                                                  int(std::lround(side / level.mainScale)),
                                                  int(std::lround(side / level.mainScale)));
                sa += cv::sum(a(cell))[0];
                sb += cv::sum(b(cell))[0];
                saa += a(cell).dot(a(cell));
                sbb += b(cell).dot(b(cell));
                sab += ab;
                n += cell.area();
            }
        }
    }
    auto hullArea = [](const std::vector<cv::Point2f>& points) {
        if (points.size() < 3)
            return 0.0;
        std::vector<cv::Point2f> hull;
        cv::convexHull(points, hull);
        return cv::contourArea(hull);
    };
    const double overlapArea = hullArea(overlap);
    result.coverage = overlapArea > 0 ? hullArea(agreeing) / overlapArea : 0;
    if (n > 0) {
        const double va = saa / n - (sa / n) * (sa / n);
        const double vb = sbb / n - (sb / n) * (sb / n);
        const double cov = sab / n - (sa / n) * (sb / n);
        result.correlation = va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
    }
    return result;
}

Outcome align(const Images& finest, const std::vector<cv::Mat>& starts, const std::atomic<bool>& cancel,
              const Steps& steps, const AlignmentOptions& options)
{
    Outcome outcome;
    const std::vector<Images> levels = pyramid(finest, options);
    // The search runs on the levels within the pixel budget, coarse to fine;
    // the finer ones only finish the model that wins.
    size_t searched = 0;
    while (searched + 1 < levels.size() && double(levels[searched].main.total()) > options.directPixelBudget)
        ++searched;
    const std::vector<Images> judged(levels.begin() + std::ptrdiff_t(searched),
                                     levels.begin() + std::ptrdiff_t(std::min(levels.size(), searched + 2)));
    const int total = int(starts.size() * (levels.size() - searched) + searched);
    int done = 0;
    auto stopped = [&] {
        if (steps)
            steps(done, total);
        ++done;
        outcome.cancelled = cancel.load();
        return outcome.cancelled;
    };
    std::optional<Robustness> winningRobustness;
    for (const cv::Mat& start : starts) {
        cv::Mat model = start;
        double correlation = 0;
        double overlap = 0;
        std::optional<Robustness> robustness;
        for (size_t level = levels.size(); level-- > searched;) {
            if (stopped())
                return outcome;
            // Steps on large levels are dear: fewer of them, the coarser
            // levels having done the long way.
            const int iterations = std::clamp(
                int(options.directStepPixels / std::max<double>(1.0, double(levels[level].main.total()))),
                options.directFinishIterations, options.directIterations);
            if (!model.empty())
                model = maximiseCorrelation(levels[level], model, iterations, cancel, options, robustness,
                                            &correlation, &overlap);
        }
        if (cancel.load()) {
            outcome.cancelled = true;
            return outcome;
        }
        if (model.empty())
            continue;
        HomographyRefiner::PatchResult support = evidence(judged, model, options);
        const bool better = outcome.homography.empty() || support.agreeing > outcome.evidence.agreeing
            || (support.agreeing == outcome.evidence.agreeing && support.correlation > outcome.evidence.correlation);
        if (better) {
            outcome.homography = model;
            outcome.correlation = correlation;
            outcome.overlap = overlap;
            outcome.evidence = std::move(support);
            winningRobustness = robustness;
        }
    }
    for (size_t level = searched; level-- > 0 && !outcome.homography.empty();) {
        if (stopped())
            return outcome;
        double correlation = 0;
        double overlap = 0;
        const cv::Mat finished = maximiseCorrelation(levels[level], outcome.homography, options.directFinishIterations,
                                                     cancel, options, winningRobustness, &correlation, &overlap);
        if (cancel.load()) {
            outcome.cancelled = true;
            return outcome;
        }
        if (finished.empty())
            break;
        outcome.homography = finished;
        outcome.correlation = correlation;
        outcome.overlap = overlap;
        outcome.evidence.homography = finished;
    }
    return outcome;
}

} // namespace DirectAlignment
