#include "engine/alignment/HomographyRefiner.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace HomographyRefiner {

namespace {

// Moves points to their centroid and scales their mean distance to sqrt(2),
// which keeps the normal equations well conditioned.
cv::Matx33d normalisingTransform(const std::vector<cv::Point2d>& points, const std::vector<uchar>& use)
{
    cv::Point2d centre(0, 0);
    int n = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (use.empty() || use[i]) {
            centre += points[i];
            ++n;
        }
    }
    if (n == 0)
        return cv::Matx33d::eye();
    centre *= 1.0 / n;
    double distance = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (use.empty() || use[i])
            distance += cv::norm(points[i] - centre);
    }
    distance /= n;
    const double s = distance > 0 ? std::sqrt(2.0) / distance : 1.0;
    return {s, 0, -s * centre.x, 0, s, -s * centre.y, 0, 0, 1};
}

cv::Point2d apply(const cv::Matx33d& h, const cv::Point2d& p)
{
    const double w = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
    return {(h(0, 0) * p.x + h(0, 1) * p.y + h(0, 2)) / w, (h(1, 0) * p.x + h(1, 1) * p.y + h(1, 2)) / w};
}

bool finite(const cv::Matx33d& h)
{
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(h.val[i]))
            return false;
    }
    return true;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

} // namespace

std::vector<double> residuals(const PointPairs& pairs, const cv::Mat& homography)
{
    const cv::Matx33d h(homography);
    std::vector<double> distances(pairs.view.size());
    for (size_t i = 0; i < distances.size(); ++i) {
        const double d = cv::norm(apply(h, pairs.view[i]) - pairs.main[i]);
        distances[i] = std::isfinite(d) ? d : std::numeric_limits<double>::infinity();
    }
    return distances;
}

cv::Mat robustFit(const PointPairs& pairs, const cv::Mat& start, double scale, const std::vector<uchar>& use)
{
    const size_t count = pairs.view.size();
    int used = 0;
    for (size_t i = 0; i < count; ++i)
        used += use.empty() || use[i] ? 1 : 0;
    if (used < 4 || start.empty() || scale <= 0)
        return start;

    const cv::Matx33d tv = normalisingTransform(pairs.view, use);
    const cv::Matx33d tm = normalisingTransform(pairs.main, use);
    std::vector<cv::Point2d> from;
    std::vector<cv::Point2d> to;
    from.reserve(size_t(used));
    to.reserve(size_t(used));
    for (size_t i = 0; i < count; ++i) {
        if (use.empty() || use[i]) {
            from.push_back(apply(tv, pairs.view[i]));
            to.push_back(apply(tm, pairs.main[i]));
        }
    }
    cv::Matx33d g = tm * cv::Matx33d(start) * tv.inv();
    if (!finite(g) || std::abs(g(2, 2)) < 1e-12)
        return start;
    g *= 1.0 / g(2, 2);
    const double c = scale * tm(0, 0);
    const double c2 = c * c;

    for (int iteration = 0; iteration < 20; ++iteration) {
        cv::Matx<double, 8, 8> normal = cv::Matx<double, 8, 8>::zeros();
        cv::Matx<double, 8, 1> gradient = cv::Matx<double, 8, 1>::zeros();
        for (size_t i = 0; i < from.size(); ++i) {
            const double x = from[i].x;
            const double y = from[i].y;
            const double u = g(0, 0) * x + g(0, 1) * y + g(0, 2);
            const double v = g(1, 0) * x + g(1, 1) * y + g(1, 2);
            const double w = g(2, 0) * x + g(2, 1) * y + 1.0;
            if (std::abs(w) < 1e-12)
                continue;
            const double iw = 1.0 / w;
            const double rx = u * iw - to[i].x;
            const double ry = v * iw - to[i].y;
            const double weight = 1.0 / (1.0 + (rx * rx + ry * ry) / c2);
            const double jx[8] = {x * iw, y * iw, iw, 0, 0, 0, -x * u * iw * iw, -y * u * iw * iw};
            const double jy[8] = {0, 0, 0, x * iw, y * iw, iw, -x * v * iw * iw, -y * v * iw * iw};
            for (int a = 0; a < 8; ++a) {
                gradient(a) += weight * (jx[a] * rx + jy[a] * ry);
                for (int b = a; b < 8; ++b)
                    normal(a, b) += weight * (jx[a] * jx[b] + jy[a] * jy[b]);
            }
        }
        for (int a = 0; a < 8; ++a) {
            for (int b = 0; b < a; ++b)
                normal(a, b) = normal(b, a);
            normal(a, a) *= 1.0 + 1e-9;
        }
        cv::Matx<double, 8, 1> step;
        if (!cv::solve(normal, -gradient, step, cv::DECOMP_CHOLESKY))
            break;
        double largest = 0;
        for (int a = 0; a < 8; ++a) {
            g.val[a] += step(a);
            largest = std::max(largest, std::abs(step(a)));
        }
        if (!finite(g))
            return start;
        if (largest < 1e-10)
            break;
    }
    cv::Matx33d h = tm.inv() * g * tv;
    if (!finite(h) || std::abs(h(2, 2)) < 1e-15)
        return start;
    h *= 1.0 / h(2, 2);
    return cv::Mat(h, true);
}

cv::Mat refitToMatches(const PointPairs& pairs, const cv::Mat& start, double unit, int* support,
                       const AlignmentOptions& options)
{
    cv::Mat model = start;
    for (const double band : options.refitBands) {
        const std::vector<double> distances = residuals(pairs, model);
        std::vector<uchar> use(distances.size());
        int n = 0;
        for (size_t i = 0; i < distances.size(); ++i) {
            use[i] = distances[i] < band * unit ? 1 : 0;
            n += use[i];
        }
        if (n < options.minRefitPairs)
            break;
        model = robustFit(pairs, model, unit, use);
    }
    if (support) {
        *support = 0;
        for (const double d : residuals(pairs, model))
            *support += d < unit ? 1 : 0;
    }
    return model;
}

PatchResult refineByPatches(const cv::Mat& mainGray, double mainScale, const cv::Mat& viewGray, double viewScale,
                            const cv::Mat& start, const AlignmentOptions& options)
{
    PatchResult result;
    result.homography = start;
    // Small images get smaller patches, so that there are still enough to judge by.
    int patchSize = options.largestPatch;
    while (patchSize > options.smallestPatch
           && (mainGray.cols / patchSize) * (mainGray.rows / patchSize) < options.wantedCells)
        patchSize /= 2;
    if (mainGray.cols < patchSize || mainGray.rows < patchSize || viewGray.empty())
        return result;

    cv::Mat mainF;
    cv::Mat viewF;
    mainGray.convertTo(mainF, CV_32F);
    viewGray.convertTo(viewF, CV_32F);

    // Patches whose weaker structure-tensor eigenvalue is small, or small
    // against the stronger, show a flat area or straight edges only: they
    // cannot fix a shift along the edge.
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(mainF, gx, CV_32F, 1, 0, 1);
    cv::Sobel(mainF, gy, CV_32F, 0, 1, 1);
    std::vector<cv::Rect> grid;
    std::vector<cv::Rect> cells;
    const int columns = mainGray.cols / patchSize;
    const int rows = mainGray.rows / patchSize;
    const int left = (mainGray.cols - columns * patchSize) / 2;
    const int top = (mainGray.rows - rows * patchSize) / 2;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const cv::Rect cell(left + c * patchSize, top + r * patchSize, patchSize, patchSize);
            grid.push_back(cell);
            const double xx = cv::sum(gx(cell).mul(gx(cell)))[0];
            const double yy = cv::sum(gy(cell).mul(gy(cell)))[0];
            const double xy = cv::sum(gx(cell).mul(gy(cell)))[0];
            const double spread = std::sqrt(0.25 * (xx - yy) * (xx - yy) + xy * xy);
            const double weaker = 0.5 * (xx + yy) - spread;
            const double stronger = 0.5 * (xx + yy) + spread;
            if (weaker / double(cell.area()) > options.minTexture && weaker > options.minIsotropy * stronger)
                cells.push_back(cell);
        }
    }
    gx.release();
    gy.release();

    // Full resolution to shrunken and back, pixel centres matched as resizing places them.
    auto toSmall = [](double s) { return cv::Matx33d(s, 0, 0.5 * s - 0.5, 0, s, 0.5 * s - 0.5, 0, 0, 1); };
    const cv::Matx33d toMainSmall = toSmall(mainScale);
    const cv::Matx33d fromMainSmall = toMainSmall.inv();
    const cv::Matx33d fromViewSmall = toSmall(viewScale).inv();
    cv::Mat window;
    cv::createHanningWindow(window, cv::Size(patchSize, patchSize), CV_32F);
    cv::Mat warped;
    cv::Mat scratchA;
    cv::Mat scratchB;
    const int maxShift = patchSize / options.maxShiftDivisor;
    cv::Matx33d model(start);
    std::vector<cv::Rect> agreeing;
    for (int round = 0; round < options.refinementRounds; ++round) {
        const cv::Matx33d small = toMainSmall * model * fromViewSmall;
        cv::warpPerspective(viewF, warped, cv::Mat(small), mainF.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            cv::Scalar(-1));
        PointPairs pairs;
        std::vector<cv::Rect> measured;
        const cv::Matx33d inverse = model.inv();
        std::vector<cv::Rect> inside;
        for (const cv::Rect& cell : cells) {
            double lowest = 0;
            cv::minMaxLoc(warped(cell), &lowest);
            if (lowest >= 0) // not even partly outside the view
                inside.push_back(cell);
        }
        if (int(inside.size()) > options.maxPatches) {
            // Evenly thinned: more patches would cost time without adding accuracy.
            std::vector<cv::Rect> kept;
            const double step = double(inside.size()) / options.maxPatches;
            for (int i = 0; i < options.maxPatches; ++i)
                kept.push_back(inside[size_t(i * step)]);
            inside.swap(kept);
        }
        for (const cv::Rect& cell : inside) {
            const cv::Mat b = warped(cell);
            // phaseCorrelate applies the window in place: hand it copies.
            mainF(cell).copyTo(scratchA);
            b.copyTo(scratchB);
            double response = 0;
            const cv::Point2d shift = cv::phaseCorrelate(scratchA, scratchB, window, &response);
            if (response < options.minResponse || std::abs(shift.x) > maxShift || std::abs(shift.y) > maxShift)
                continue;
            const cv::Point2d centre(cell.x + 0.5 * (cell.width - 1), cell.y + 0.5 * (cell.height - 1));
            pairs.main.push_back(apply(fromMainSmall, centre));
            pairs.view.push_back(apply(inverse, apply(fromMainSmall, centre + shift)));
            measured.push_back(cell);
        }
        result.patches = int(measured.size());
        if (int(pairs.view.size()) < options.minMeasuredPatches) {
            agreeing.clear();
            break;
        }
        const double pixel = 1.0 / mainScale;
        const double fitScale = options.patchFitScale * pixel;
        cv::Mat fitted = robustFit(pairs, cv::Mat(model), fitScale);
        std::vector<double> distances = residuals(pairs, fitted);
        const double limit = std::max(fitScale, options.patchOutlierFactor * median(distances));
        std::vector<uchar> use(distances.size());
        for (size_t i = 0; i < distances.size(); ++i)
            use[i] = distances[i] < limit ? 1 : 0;
        fitted = robustFit(pairs, fitted, fitScale, use);
        distances = residuals(pairs, fitted);
        agreeing.clear();
        for (size_t i = 0; i < distances.size(); ++i) {
            if (distances[i] < options.patchAgreement * pixel)
                agreeing.push_back(measured[i]);
        }
        // Stop once the model settles: where it moves the main image's
        // corners by under a small share of a working pixel.
        double moved = 0;
        const cv::Matx33d next(fitted);
        for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(mainF.cols, 0),
                                         cv::Point2d(mainF.cols, mainF.rows), cv::Point2d(0, mainF.rows)}) {
            const cv::Point2d full = apply(fromMainSmall, corner);
            const cv::Point2d before = apply(model, apply(model.inv(), full));
            moved = std::max(moved, cv::norm(apply(next, apply(model.inv(), full)) - before));
        }
        model = next;
        if (moved * mainScale < options.settledShift)
            break;
    }
    result.homography = cv::Mat(model, true);
    result.agreeing = int(agreeing.size());

    // How much of the overlap the agreeing patches span: a model fixed by one
    // textured strip says little about the rest of the view.
    std::vector<cv::Point2f> overlap;
    for (const cv::Rect& cell : grid) {
        double lowest = 0;
        cv::minMaxLoc(warped(cell), &lowest);
        if (lowest >= 0)
            overlap.emplace_back(float(cell.x), float(cell.y));
    }
    std::vector<cv::Point2f> spanned;
    for (const cv::Rect& cell : agreeing)
        spanned.emplace_back(float(cell.x), float(cell.y));
    auto hullArea = [](const std::vector<cv::Point2f>& points) {
        if (points.size() < 3)
            return 0.0;
        std::vector<cv::Point2f> hull;
        cv::convexHull(points, hull);
        return cv::contourArea(hull);
    };
    const double overlapArea = hullArea(overlap);
    result.coverage = overlapArea > 0 ? hullArea(spanned) / overlapArea : 0;

    // Pooled correlation over the agreeing patches, from the last warp.
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0, n = 0;
    for (const cv::Rect& cell : agreeing) {
        const cv::Mat a = mainF(cell);
        const cv::Mat b = warped(cell);
        sa += cv::sum(a)[0];
        sb += cv::sum(b)[0];
        saa += a.dot(a);
        sbb += b.dot(b);
        sab += a.dot(b);
        n += cell.area();
    }
    if (n > 0) {
        const double va = saa / n - (sa / n) * (sa / n);
        const double vb = sbb / n - (sb / n) * (sb / n);
        const double cov = sab / n - (sa / n) * (sb / n);
        result.correlation = va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
    }
    return result;
}

} // namespace HomographyRefiner

