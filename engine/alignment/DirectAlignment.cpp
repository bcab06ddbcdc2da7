#include "engine/alignment/DirectAlignment.h"

#include "engine/threads/ParallelRanges.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace DirectAlignment {

namespace {

constexpr int parameters = 8;
using Vector = cv::Matx<double, parameters, 1>;
using Matrix = cv::Matx<double, parameters, parameters>;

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
    int pixels = 0;

    void add(const Sums& other)
    {
        gg += other.gg;
        gt += other.gt;
        gi += other.gi;
        g += other.g;
        t += other.t;
        i += other.i;
        tt += other.tt;
        ii += other.ii;
        ti += other.ti;
        weight += other.weight;
        pixels += other.pixels;
    }
};

// How a pixel's residual is weighed: none before the first step, then a
// Cauchy weight of the difference from the last step's fit.
struct Weighing {
    bool robust = false;
    double lambda = 1, meanT = 0, meanI = 0;
    double scale = 1;
};

// A level prepared for the passes: smoothed grey levels of the main image,
// and the view's grey levels with their gradients, interleaved for sampling.
struct Prepared {
    cv::Mat main;     // CV_32F
    cv::Mat view;     // CV_32FC3: grey, d/dx, d/dy
    cv::Matx33d toMain;  // full-resolution main pixels to the normalised level
    cv::Matx33d toView;  // full-resolution view pixels to the normalised level
    double viewUnit = 1; // level view pixels per normalised unit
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
    prepared.viewUnit = 0.5 * std::max(level.view.cols, level.view.rows);
    return prepared;
}

// One pass: every main pixel whose point under the warp p (normalised main
// -> normalised view) lies inside the view.
Sums gather(const Prepared& level, const cv::Matx33d& p, const Weighing& weighing)
{
    const cv::Mat& main = level.main;
    const cv::Mat& view = level.view;
    const cv::Matx33d fromMain = normalising(main.size());
    const double unit = level.viewUnit;
    const double viewCentreX = 0.5 * (view.cols - 1);
    const double viewCentreY = 0.5 * (view.rows - 1);
    // Pixel units of the level's view straight from the main image's pixels.
    const cv::Matx33d w = cv::Matx33d(unit, 0, viewCentreX, 0, unit, viewCentreY, 0, 0, 1) * p * fromMain;
    const double maxU = view.cols - 2.0;
    const double maxV = view.rows - 2.0;

    constexpr int bands = 16;
    std::array<Sums, bands> parts;
    parallelRanges(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int band = range.start; band < range.end; ++band) {
            Sums& sums = parts[size_t(band)];
            const int first = main.rows * band / bands;
            const int last = main.rows * (band + 1) / bands;
            for (int y = first; y < last; ++y) {
                const float* t = main.ptr<float>(y);
                const double yn = fromMain(1, 1) * y + fromMain(1, 2);
                for (int x = 0; x < main.cols; ++x) {
                    const double d = w(2, 0) * x + w(2, 1) * y + w(2, 2);
                    if (!(d > 0))
                        continue;
                    const double u = (w(0, 0) * x + w(0, 1) * y + w(0, 2)) / d;
                    const double v = (w(1, 0) * x + w(1, 1) * y + w(1, 2)) / d;
                    if (!(u >= 1.0 && v >= 1.0 && u <= maxU && v <= maxV))
                        continue;
                    const int u0 = int(u);
                    const int v0 = int(v);
                    const float fu = float(u - u0);
                    const float fv = float(v - v0);
                    const float* a = view.ptr<float>(v0) + 3 * u0;
                    const float* b = view.ptr<float>(v0 + 1) + 3 * u0;
                    float sample[3];
                    for (int c = 0; c < 3; ++c) {
                        const float top = a[c] + fu * (a[c + 3] - a[c]);
                        const float bottom = b[c] + fu * (b[c + 3] - b[c]);
                        sample[c] = top + fv * (bottom - top);
                    }
                    const double tv = t[x];
                    const double iv = sample[0];
                    double weight = 1;
                    if (weighing.robust) {
                        const double r =
                            (weighing.lambda * (tv - weighing.meanT) - (iv - weighing.meanI)) / weighing.scale;
                        weight = 1 / (1 + r * r);
                    }
                    // Normalised coordinates and the warp's derivatives there.
                    const double xn = fromMain(0, 0) * x + fromMain(0, 2);
                    const double dn = p(2, 0) * xn + p(2, 1) * yn + p(2, 2);
                    const double un = (u - viewCentreX) / unit;
                    const double vn = (v - viewCentreY) / unit;
                    const double gx = sample[1] * unit / dn;
                    const double gy = sample[2] * unit / dn;
                    const double gp = -(gx * un + gy * vn);
                    const double g[parameters] = {gx * xn, gx * yn, gx, gy * xn, gy * yn, gy, gp * xn, gp * yn};
                    for (int k = 0; k < parameters; ++k) {
                        const double wg = weight * g[k];
                        for (int l = k; l < parameters; ++l)
                            sums.gg(k, l) += wg * g[l];
                        sums.gt(k) += wg * tv;
                        sums.gi(k) += wg * iv;
                        sums.g(k) += wg;
                    }
                    sums.t += weight * tv;
                    sums.i += weight * iv;
                    sums.tt += weight * tv * tv;
                    sums.ii += weight * iv * iv;
                    sums.ti += weight * tv * iv;
                    sums.weight += weight;
                    ++sums.pixels;
                }
            }
        }
    });
    Sums total;
    for (const Sums& part : parts)
        total.add(part);
    for (int k = 0; k < parameters; ++k) {
        for (int l = 0; l < k; ++l)
            total.gg(k, l) = total.gg(l, k);
    }
    return total;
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

cv::Mat maximiseCorrelation(const Images& level, const cv::Mat& start, const std::atomic<bool>& cancel,
                            const AlignmentOptions& options, double* correlation, double* overlap)
{
    if (level.main.empty() || level.view.cols < 4 || level.view.rows < 4 || start.empty())
        return {};
    const Prepared prepared = prepare(level, options);
    // The warp from the normalised main level to the normalised view level.
    cv::Matx33d p = prepared.toView * cv::Matx33d(start).inv() * prepared.toMain.inv();
    if (!finite(p) || std::abs(p(2, 2)) < 1e-12)
        return {};
    p *= 1.0 / p(2, 2);

    Weighing weighing;
    double rho = 0;
    double covered = 0;
    const double mainPixels = double(level.main.total());
    for (int step = 0; step < options.directIterations; ++step) {
        if (cancel.load())
            return {};
        const Sums sums = gather(prepared, p, weighing);
        covered = sums.pixels / mainPixels;
        if (covered < options.directMinOverlap || !(sums.weight > 0))
            return {};
        const double meanT = sums.t / sums.weight;
        const double meanI = sums.i / sums.weight;
        const Vector gt = sums.gt - meanT * sums.g;
        const Vector gi = sums.gi - meanI * sums.g;
        const double tt = sums.tt - sums.weight * meanT * meanT;
        const double ii = sums.ii - sums.weight * meanI * meanI;
        const double ti = sums.ti - sums.weight * meanT * meanI;
        if (!(tt > 0) || !(ii > 0))
            return {};
        rho = ti / std::sqrt(tt * ii);
        Vector hgi;
        Vector hgt;
        if (!cv::solve(sums.gg, gi, hgi, cv::DECOMP_CHOLESKY) || !cv::solve(sums.gg, gt, hgt, cv::DECOMP_CHOLESKY))
            return {};
        // The step that maximises the correlation of the linearised warp
        // (the paper's lambda); a non-positive denominator means the images
        // do not correlate here.
        const double numerator = ii - gi.dot(hgi);
        const double denominator = ti - gt.dot(hgi);
        if (!(denominator > 0) || !(numerator > 0))
            return {};
        const double lambda = numerator / denominator;
        const Vector delta = lambda * hgt - hgi;
        cv::Matx33d next = p;
        for (int k = 0; k < parameters; ++k)
            next.val[k] += delta(k);
        if (!finite(next))
            return {};
        const double moved = cornerMovement(p, next, level.main.size(), prepared.viewUnit);
        p = next;

        // The next pass weighs each pixel by how far it stays from this fit.
        const double residual = (lambda * lambda * tt - 2 * lambda * ti + ii) / sums.weight;
        weighing.robust = options.directRobustScale > 0 && step + 1 >= options.directPlainSteps;
        weighing.lambda = lambda;
        weighing.meanT = meanT;
        weighing.meanI = meanI;
        weighing.scale = options.directRobustScale * std::sqrt(std::max(residual, 1e-12));
        if (moved < options.directSettledShift)
            break;
    }
    const cv::Matx33d mainToView = prepared.toView.inv() * p * prepared.toMain;
    cv::Matx33d h = mainToView.inv();
    if (!finite(h) || std::abs(h(2, 2)) < 1e-15)
        return {};
    h *= 1.0 / h(2, 2);
    if (correlation)
        *correlation = rho;
    if (overlap)
        *overlap = covered;
    return cv::Mat(h, true);
}

HomographyRefiner::PatchResult evidence(const Images& finest, const cv::Mat& homography,
                                        const AlignmentOptions& options)
{
    HomographyRefiner::PatchResult result;
    result.homography = homography;
    if (finest.main.empty() || finest.view.empty() || homography.empty())
        return result;
    cv::Mat main;
    cv::Mat view;
    finest.main.convertTo(main, CV_32F);
    finest.view.convertTo(view, CV_32F);
    const cv::Matx33d viewToMain =
        toShrunk(finest.mainScale) * cv::Matx33d(homography) * toShrunk(finest.viewScale).inv();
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
        cv::GaussianBlur(image, coarse, cv::Size(0, 0), options.directEvidenceOuterSigma, 0, cv::BORDER_REPLICATE);
        return cv::Mat(fine - coarse);
    };
    const cv::Mat a = bandPassed(main);
    const cv::Mat b = bandPassed(warped);

    const int side = std::max(options.directEvidenceMinCell,
                              int(std::sqrt(double(main.total()) / std::max(1, options.directEvidenceCells))));
    std::vector<cv::Point2f> overlap;
    std::vector<cv::Point2f> agreeing;
    cv::Mat gx;
    cv::Mat gy;
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
    for (int y = 0; y + side <= main.rows; y += side) {
        for (int x = 0; x + side <= main.cols; x += side) {
            const cv::Rect cell(x, y, side, side);
            if (cv::countNonZero(inside(cell)) < cell.area())
                continue;
            overlap.emplace_back(float(x), float(y));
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
            agreeing.emplace_back(float(x), float(y));
            const cv::Point2d corner((x + 0.5) / finest.mainScale - 0.5, (y + 0.5) / finest.mainScale - 0.5);
            result.agreeingAreas.emplace_back(int(std::lround(corner.x)), int(std::lround(corner.y)),
                                              int(std::lround(side / finest.mainScale)),
                                              int(std::lround(side / finest.mainScale)));
            sa += cv::sum(a(cell))[0];
            sb += cv::sum(b(cell))[0];
            saa += a(cell).dot(a(cell));
            sbb += b(cell).dot(b(cell));
            sab += ab;
            n += cell.area();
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
    const int total = int(starts.size() * levels.size());
    int done = 0;
    for (const cv::Mat& start : starts) {
        cv::Mat model = start;
        double correlation = 0;
        double overlap = 0;
        for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
            if (steps)
                steps(done, total);
            ++done;
            if (cancel.load()) {
                outcome.cancelled = true;
                return outcome;
            }
            if (!model.empty())
                model = maximiseCorrelation(*level, model, cancel, options, &correlation, &overlap);
        }
        if (cancel.load()) {
            outcome.cancelled = true;
            return outcome;
        }
        if (model.empty())
            continue;
        HomographyRefiner::PatchResult support = evidence(finest, model, options);
        const bool better = outcome.homography.empty() || support.agreeing > outcome.evidence.agreeing
            || (support.agreeing == outcome.evidence.agreeing && support.correlation > outcome.evidence.correlation);
        if (better) {
            outcome.homography = model;
            outcome.correlation = correlation;
            outcome.overlap = overlap;
            outcome.evidence = std::move(support);
        }
    }
    return outcome;
}

} // namespace DirectAlignment
