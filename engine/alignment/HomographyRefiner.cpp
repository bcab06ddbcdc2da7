/*
 * Sharpens a view-to-main homography, from matched points or from the images' grey levels. The
 * grey-level methods work in rounds: lay the view over the main image with the current model,
 * measure the shift left in each patch, turn the shifts into point pairs in full-resolution
 * pixels, and refit. Point pairs are fitted by robustFit, which returns its starting model where
 * it cannot improve on it. The areas that refineByPatches reports as agreeing have the form
 * refineAtFullResolution takes, so the coarse measurement can choose where the fine one looks. No
 * state is kept between calls.
 */
#include "engine/alignment/HomographyRefiner.h"

#include "engine/alignment/MatConversion.h"
#include "engine/threads/ParallelRanges.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace HomographyRefiner {

namespace {

// Moves points to their centroid and scales their mean distance to sqrt(2),
// which keeps the normal equations well conditioned.
cv::Matx33d normalisingTransform(const std::vector<cv::Point2d>& points, const std::vector<uchar>& use)
{
    // An empty use list means that every point counts.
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
    // Points that all coincide have no spread to scale by and are only moved. For (0,0) and (2,0)
    // the centre is (1,0) and the mean distance 1, so s is 1.414 and they land at -1.414 and
    // 1.414.
    const double s = distance > 0 ? std::sqrt(2.0) / distance : 1.0;
    return {s, 0, -s * centre.x, 0, s, -s * centre.y, 0, 0, 1};
}

// A point the model sends to infinity has w = 0 and comes out as infinity or NaN, not as an error;
// residuals turns such a result into an infinite distance.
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

// Takes a copy because nth_element reorders its input. With an even count the upper of the two
// middle values is returned: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// A patch whose weaker structure-tensor eigenvalue is small, or small against
// the stronger, shows a flat area or straight edges only: it cannot fix a
// shift along the edge. gx, gy: the patch's central differences.
bool isTextured(const cv::Mat& gx, const cv::Mat& gy, double minTexture, double minIsotropy)
{
    const double xx = gx.dot(gx);
    const double yy = gy.dot(gy);
    const double xy = gx.dot(gy);
    // The eigenvalues of the 2x2 matrix (xx, xy; xy, yy) are half its trace plus and minus this. A
    // vertical edge with xx = 100 and yy = xy = 0 has a spread of 50, so a weaker value of 0, and
    // is refused.
    const double spread = std::sqrt(0.25 * (xx - yy) * (xx - yy) + xy * xy);
    const double weaker = 0.5 * (xx + yy) - spread;
    const double stronger = 0.5 * (xx + yy) + spread;
    // The sums grow with the patch, so the absolute test is per pixel; the ratio needs no such
    // division. A wholly flat patch fails too, as 0 is not greater than 0.
    return weaker / double(gx.total()) > minTexture && weaker > minIsotropy * stronger;
}

// Keeps at most `most` of the items, spread evenly over the list: more
// patches would cost time without adding accuracy.
template <typename T>
void evenlyThinned(std::vector<T>& items, int most)
{
    if (int(items.size()) <= most)
        return;
    std::vector<T> kept;
    kept.reserve(size_t(most));
    // The step is above 1 here, so no item is picked twice. Ten items thinned to four have a step
    // of 2.5 and keep 0, 2, 5 and 7. The picks depend on the list's length alone, which lets two
    // parallel lists be thinned alike.
    const double step = double(items.size()) / most;
    for (int i = 0; i < most; ++i)
        kept.push_back(std::move(items[size_t(i * step)]));
    items.swap(kept);
}

// A robust fit to the patches' shifts, refitted without those far off the
// first fit (moved objects, false peaks).
cv::Mat fitDroppingOutliers(const PointPairs& pairs, const cv::Matx33d& model, double fitScale,
                            const AlignmentOptions& options)
{
    const cv::Mat fitted = robustFit(pairs, cv::Mat(model), fitScale);
    const std::vector<double> distances = residuals(pairs, fitted);
    // The floor of fitScale keeps good pairs when most fit almost exactly. With a fitScale of 1
    // and a factor of 3, a median of 0.2 gives a limit of 1, not 0.6, and a median of 0.5 gives
    // 1.5.
    const double limit = std::max(fitScale, options.patchOutlierFactor * median(distances));
    std::vector<uchar> use(distances.size());
    for (size_t i = 0; i < distances.size(); ++i)
        use[i] = distances[i] < limit ? 1 : 0;
    // Starts from the first fit, so if fewer than four pairs are left that fit is what comes back.
    return robustFit(pairs, fitted, fitScale, use);
}

// The grey levels of a 32-bit patch as floats, toGrayMat's weights unrounded.
void grayPatch(const cv::Mat& colour, cv::Mat& gray)
{
    gray.create(colour.size(), CV_32F);
    // The weights are integers scaled up by a power of two; dividing in floating point keeps the
    // fractions that the gradients need.
    constexpr float scale = 1.0f / float(1u << grayWeightShift);
    for (int y = 0; y < colour.rows; ++y) {
        const uchar* in = colour.ptr<uchar>(y);
        float* out = gray.ptr<float>(y);
        for (int x = 0; x < colour.cols; ++x, in += 4)
            out[x] = scale * float(grayRedWeight * in[2] + grayGreenWeight * in[1] + grayBlueWeight * in[0]);
    }
}

// The sub-pixel shift s with warped(x + s) = main(x) over a patch, by
// Gauss-Newton on the patches' grey levels, each first brought to zero mean
// and unit variance (exposure may differ): gradients weight the pixels, so
// texture counts and flat noise does not. Writes the patches' normalised
// correlation; false where the patch is flat.
bool gradientShift(const cv::Mat& main, const cv::Mat& warped, const cv::Mat& weights, cv::Point2d* shift,
                   double* correlation)
{
    cv::Scalar meanA, deviationA, meanB, deviationB;
    cv::meanStdDev(main, meanA, deviationA);
    cv::meanStdDev(warped, meanB, deviationB);
    // A constant patch has no deviation to divide by.
    if (deviationA[0] <= 0 || deviationB[0] <= 0)
        return false;
    const float scaleA = float(1.0 / deviationA[0]);
    const float scaleB = float(1.0 / deviationB[0]);
    const float offsetA = float(meanA[0]);
    const float offsetB = float(meanB[0]);
    double xx = 0, xy = 0, yy = 0, xe = 0, ye = 0, ab = 0;
    // The outermost pixels are left out because the central differences need a neighbour on both
    // sides.
    for (int y = 1; y + 1 < main.rows; ++y) {
        const float* a = main.ptr<float>(y);
        const float* b = warped.ptr<float>(y);
        const float* bUp = warped.ptr<float>(y - 1);
        const float* bDown = warped.ptr<float>(y + 1);
        const float* w = weights.ptr<float>(y);
        for (int x = 1; x + 1 < main.cols; ++x) {
            const double gx = 0.5 * scaleB * (b[x + 1] - b[x - 1]);
            const double gy = 0.5 * scaleB * (bDown[x] - bUp[x]);
            const double na = scaleA * (a[x] - offsetA);
            const double nb = scaleB * (b[x] - offsetB);
            // To first order warped(x + s) is warped(x) plus gradient times s, so s is the
            // weighted least-squares solution of gradient times s = e. Where the warped view rises
            // by 0.1 per pixel and the main image is 0.05 higher, s is 0.5.
            const double e = na - nb;
            xx += w[x] * gx * gx;
            xy += w[x] * gx * gy;
            yy += w[x] * gy * gy;
            xe += w[x] * gx * e;
            ye += w[x] * gy * e;
            // Unweighted, unlike the sums above. It compares the patches as they were handed in,
            // before the shift found here is applied.
            ab += na * nb;
        }
    }
    const double determinant = xx * yy - xy * xy;
    // Written as a negation so that NaN is refused as well as zero: gradients along one direction
    // only leave the 2x2 system without a unique solution.
    if (!(determinant > 0))
        return false;
    *shift = cv::Point2d((yy * xe - xy * ye) / determinant, (xx * ye - xy * xe) / determinant);
    *correlation = ab / double((main.rows - 2) * (main.cols - 2));
    return true;
}

// Where the model sends the main image's corners moves by this much at most.
double cornerMovement(const cv::Matx33d& before, const cv::Matx33d& after, cv::Size mainSize)
{
    double moved = 0;
    // Each corner is taken back to the view by the old model, and the view point is then sent
    // forward by both, so the result is in full-resolution main pixels.
    const cv::Matx33d inverse = before.inv();
    for (const cv::Point2d corner : {cv::Point2d(0, 0), cv::Point2d(mainSize.width, 0),
                                     cv::Point2d(mainSize.width, mainSize.height), cv::Point2d(0, mainSize.height)}) {
        const cv::Point2d view = apply(inverse, corner);
        moved = std::max(moved, cv::norm(apply(after, view) - apply(before, view)));
    }
    return moved;
}

} // namespace

// One distance per pair, in the pairs' order and in main image pixels. A point without a finite
// image gets infinity, which fails every "closer than" test and, unlike NaN, can still be ordered
// by median.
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

// Gauss-Newton on the reprojection error in the main image, reweighted in each iteration so that
// distant pairs pull less. The scale is the distance, in main image pixels, at which a pair's
// weight has dropped to half. The last matrix entry is held at 1, which leaves eight unknowns.
cv::Mat robustFit(const PointPairs& pairs, const cv::Mat& start, double scale, const std::vector<uchar>& use)
{
    const size_t count = pairs.view.size();
    int used = 0;
    for (size_t i = 0; i < count; ++i)
        used += use.empty() || use[i] ? 1 : 0;
    // Four pairs give eight equations, the fewest that can fix eight unknowns.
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
    // The same model between normalised coordinates: undo the view's normalisation, apply the
    // start, normalise for the main image.
    cv::Matx33d g = tm * cv::Matx33d(start) * tv.inv();
    if (!finite(g) || std::abs(g(2, 2)) < 1e-12)
        return start;
    g *= 1.0 / g(2, 2);
    // The residuals below are in normalised units, so the scale must be too. Points at a mean
    // distance of 141.4 pixels give a factor of 0.01, and a scale of 2 pixels becomes 0.02.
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
            // A point this close to the model's line at infinity would swamp the sums, so it sits
            // out this iteration.
            if (std::abs(w) < 1e-12)
                continue;
            const double iw = 1.0 / w;
            const double rx = u * iw - to[i].x;
            const double ry = v * iw - to[i].y;
            // A residual equal to c weighs 0.5, one of 3c weighs 0.1.
            const double weight = 1.0 / (1.0 + (rx * rx + ry * ry) / c2);
            // Derivatives of u/w and v/w by the first eight entries of g, row by row. The last two
            // come from w in the denominator, hence the minus sign and the square.
            const double jx[8] = {x * iw, y * iw, iw, 0, 0, 0, -x * u * iw * iw, -y * u * iw * iw};
            const double jy[8] = {0, 0, 0, x * iw, y * iw, iw, -x * v * iw * iw, -y * v * iw * iw};
            for (int a = 0; a < 8; ++a) {
                gradient(a) += weight * (jx[a] * rx + jy[a] * ry);
                // Only the upper triangle is summed; the matrix is symmetric and is mirrored
                // below.
                for (int b = a; b < 8; ++b)
                    normal(a, b) += weight * (jx[a] * jx[b] + jy[a] * jy[b]);
            }
        }
        for (int a = 0; a < 8; ++a) {
            for (int b = 0; b < a; ++b)
                normal(a, b) = normal(b, a);
            // A tiny relative lift of the diagonal, against rounding making a barely determined
            // system fail the Cholesky factorisation.
            normal(a, a) *= 1.0 + 1e-9;
        }
        cv::Matx<double, 8, 1> step;
        // If the system cannot be solved, the estimate reached so far is still used.
        if (!cv::solve(normal, -gradient, step, cv::DECOMP_CHOLESKY))
            break;
        double largest = 0;
        for (int a = 0; a < 8; ++a) {
            // Matx stores its values row by row, in the order of jx and jy; the ninth, g(2,2), is
            // not touched and stays 1.
            g.val[a] += step(a);
            largest = std::max(largest, std::abs(step(a)));
        }
        if (!finite(g))
            return start;
        // In normalised units, so the test means the same at any image size.
        if (largest < 1e-10)
            break;
    }
    cv::Matx33d h = tm.inv() * g * tv;
    if (!finite(h) || std::abs(h(2, 2)) < 1e-15)
        return start;
    h *= 1.0 / h(2, 2);
    // Copies the values, as h lives only until the return.
    return cv::Mat(h, true);
}

// Each band picks its pairs anew from the whole list, by their distance to the latest model, so a
// pair dropped in one band can return in the next. Too few pairs end the loop with the model
// reached so far.
cv::Mat refitToMatches(const PointPairs& pairs, const cv::Mat& start, double unit, int* support,
                       const AlignmentOptions& options)
{
    cv::Mat model = start;
    for (const double band : options.refitBands) {
        const std::vector<double> distances = residuals(pairs, model);
        std::vector<uchar> use(distances.size());
        int n = 0;
        for (size_t i = 0; i < distances.size(); ++i) {
            // With a band of 3 and a unit of 2, pairs closer than 6 pixels take part.
            use[i] = distances[i] < band * unit ? 1 : 0;
            n += use[i];
        }
        if (n < options.minRefitPairs)
            break;
        model = robustFit(pairs, model, unit, use);
    }
    if (support) {
        *support = 0;
        // Counted over all pairs and at one unit whatever the bands, so that the supports of
        // different models can be compared.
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
    // A 640x480 image holds 5 x 3 = 15 patches of 128; if 40 are wanted, the size drops to 64,
    // which gives 10 x 7 = 70.
    while (patchSize > options.smallestPatch
           && (mainGray.cols / patchSize) * (mainGray.rows / patchSize) < options.wantedCells)
        patchSize /= 2;
    if (mainGray.cols < patchSize || mainGray.rows < patchSize || viewGray.empty())
        return result;

    // Floats, because phaseCorrelate needs them and because the warp marks uncovered pixels with
    // -1.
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
    // Splits the rim that the grid leaves over: 1000 pixels hold 15 columns of 64, or 960, so the
    // grid starts at 20.
    const int left = (mainGray.cols - columns * patchSize) / 2;
    const int top = (mainGray.rows - rows * patchSize) / 2;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const cv::Rect cell(left + c * patchSize, top + r * patchSize, patchSize, patchSize);
            // All cells are kept for the overlap measured at the end; only the textured ones are
            // used for shifts.
            grid.push_back(cell);
            if (isTextured(gx(cell), gy(cell), options.minTexture, options.minIsotropy))
                cells.push_back(cell);
        }
    }
    gx.release();
    gy.release();

    // Full resolution to shrunken and back, pixel centres matched as resizing places them.
    auto toSmall = [](double s) { return cv::Matx33d(s, 0, 0.5 * s - 0.5, 0, s, 0.5 * s - 0.5, 0, 0, 1); };
    // A pixel's centre x goes to s * (x + 0.5) - 0.5. At s = 0.5 the full pixels 0 and 1 go to
    // -0.25 and 0.25, either side of small pixel 0.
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
        // Small view to full view, to full main, to small main: the model itself stays in full
        // resolution throughout.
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
        // Thinned after the coverage test, so that the quota is not spent on cells that cannot be
        // measured in this round.
        evenlyThinned(inside, options.maxPatches);
        for (const cv::Rect& cell : inside) {
            const cv::Mat b = warped(cell);
            // phaseCorrelate applies the window in place: hand it copies.
            mainF(cell).copyTo(scratchA);
            b.copyTo(scratchB);
            double response = 0;
            const cv::Point2d shift = cv::phaseCorrelate(scratchA, scratchB, window, &response);
            // A weak peak is no reliable match, and a shift large against the patch leaves too
            // little common content to trust the peak.
            if (response < options.minResponse || std::abs(shift.x) > maxShift || std::abs(shift.y) > maxShift)
                continue;
            // Main image content at the centre appears in the warped view at centre + shift; the
            // inverse model takes that spot back to the view. For a cell at 0 and 64 wide the
            // centre is 31.5, as whole numbers are pixel centres.
            const cv::Point2d centre(cell.x + 0.5 * (cell.width - 1), cell.y + 0.5 * (cell.height - 1));
            pairs.main.push_back(apply(fromMainSmall, centre));
            pairs.view.push_back(apply(inverse, apply(fromMainSmall, centre + shift)));
            measured.push_back(cell);
        }
        result.patches = int(measured.size());
        if (int(pairs.view.size()) < options.minMeasuredPatches) {
            // Otherwise the cells of an earlier round would vouch for a model that this round
            // could not confirm.
            agreeing.clear();
            break;
        }
        // One working pixel in full-resolution pixels: 4 at a scale of 0.25. The limits in the
        // options are in working pixels, the pairs are not.
        const double pixel = 1.0 / mainScale;
        const cv::Mat fitted = fitDroppingOutliers(pairs, model, options.patchFitScale * pixel, options);
        const std::vector<double> distances = residuals(pairs, fitted);
        agreeing.clear();
        for (size_t i = 0; i < distances.size(); ++i) {
            if (distances[i] < options.patchAgreement * pixel)
                agreeing.push_back(measured[i]);
        }
        // Stop once the model settles: where it moves the main image's
        // corners by under a small share of a working pixel.
        const cv::Matx33d next(fitted);
        const double moved = cornerMovement(
            model, next, cv::Size(int(std::lround(mainF.cols / mainScale)), int(std::lround(mainF.rows / mainScale))));
        model = next;
        if (moved * mainScale < options.settledShift)
            break;
    }
    result.homography = cv::Mat(model, true);
    result.agreeing = int(agreeing.size());
    for (const cv::Rect& cell : agreeing) {
        // A cell's edge lies half a pixel before its first centre, and the last half turns a
        // centre position back into an edge. At a scale of 0.25, cell.x = 10 gives 9.5, then 39.5,
        // then 40.
        const cv::Point2d corner = apply(fromMainSmall, cv::Point2d(cell.x - 0.5, cell.y - 0.5)) + cv::Point2d(0.5, 0.5);
        result.agreeingAreas.emplace_back(int(std::lround(corner.x)), int(std::lround(corner.y)),
                                          int(std::lround(cell.width / mainScale)),
                                          int(std::lround(cell.height / mainScale)));
    }

    // How much of the overlap the agreeing patches span: a model fixed by one
    // textured strip says little about the rest of the view.
    std::vector<cv::Point2f> overlap;
    // Uses the last round's warp, the one the agreeing cells were measured on, so those cells are
    // among the ones counted here and coverage stays within 0 and 1.
    for (const cv::Rect& cell : grid) {
        double lowest = 0;
        cv::minMaxLoc(warped(cell), &lowest);
        if (lowest >= 0)
            overlap.emplace_back(float(cell.x), float(cell.y));
    }
    std::vector<cv::Point2f> spanned;
    for (const cv::Rect& cell : agreeing)
        spanned.emplace_back(float(cell.x), float(cell.y));
    // Both hulls are drawn through the cells' top left corners. Fewer than three cells, or cells
    // in a single line, therefore span no area.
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
    // The sums run over all agreeing cells before the means are taken, so brightness differences
    // between cells count as well as the detail within them.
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
        // A constant image has no variance to divide by and scores 0.
        result.correlation = va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
    }
    return result;
}

// Takes the 32-bit colour images at full resolution and looks only inside the given main image
// areas. Patches are matched by gradientShift, which refines a small remaining shift, so the start
// must already be close.
cv::Mat refineAtFullResolution(const cv::Mat& main, const cv::Mat& view, const cv::Mat& start,
                               const std::vector<cv::Rect>& areas, const AlignmentOptions& options)
{
    const int side = options.fullResolutionPatch;
    const cv::Rect mainRect(0, 0, main.cols, main.rows);
    std::vector<cv::Rect> candidates;
    for (const cv::Rect& area : areas) {
        const int across = std::clamp(area.width / side, 1, options.fullResolutionPatchesPerSide);
        const int down = std::clamp(area.height / side, 1, options.fullResolutionPatchesPerSide);
        for (int r = 0; r < down; ++r) {
            for (int c = 0; c < across; ++c) {
                // Centres the patches in equal shares of the area. A width of 256 cut into three
                // gives centres 42, 128 and 213, and with a side of 64 left edges 10, 96 and 181.
                const cv::Rect patch(area.x + (2 * c + 1) * area.width / (2 * across) - side / 2,
                                     area.y + (2 * r + 1) * area.height / (2 * down) - side / 2, side, side);
                // The intersection equals the patch only if the patch lies wholly inside the
                // image.
                if ((patch & mainRect) == patch)
                    candidates.push_back(patch);
            }
        }
    }
    evenlyThinned(candidates, options.fullResolutionMaxCandidates);

    // The main image's patches do not change between rounds: smoothed grey
    // copies of the textured ones.
    std::vector<cv::Mat> candidatePatches(candidates.size());
    // Each index writes its own slot, so the threads need no lock. A slot left empty marks a patch
    // without enough texture.
    parallelRanges(cv::Range(0, int(candidates.size())), [&](const cv::Range& range) {
        cv::Mat gray;
        cv::Mat gx;
        cv::Mat gy;
        for (int i = range.start; i < range.end; ++i) {
            grayPatch(main(candidates[size_t(i)]), gray);
            cv::GaussianBlur(gray, gray, cv::Size(0, 0), options.fullResolutionSmoothing);
            cv::Sobel(gray, gx, CV_32F, 1, 0, 1);
            cv::Sobel(gray, gy, CV_32F, 0, 1, 1);
            // Cloned because gray's buffer is used again for the next patch.
            if (isTextured(gx, gy, options.fullResolutionMinTexture, options.minIsotropy))
                candidatePatches[size_t(i)] = gray.clone();
        }
    });
    std::vector<cv::Rect> patches;
    std::vector<cv::Mat> mainPatches;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (!candidatePatches[i].empty()) {
            patches.push_back(candidates[i]);
            mainPatches.push_back(candidatePatches[i]);
        }
    }
    if (int(patches.size()) < options.minMeasuredPatches)
        return start;
    // Both lists have the same length, so the same indices survive and mainPatches[i] still
    // belongs to patches[i]. They must be thinned with the same limit.
    evenlyThinned(patches, options.fullResolutionMaxPatches);
    evenlyThinned(mainPatches, options.fullResolutionMaxPatches);

    cv::Mat window;
    cv::createHanningWindow(window, cv::Size(side, side), CV_32F);
    // The cubic kernel reads one pixel before and two after a position. In a view 100 wide, x may
    // run from 1 to just under 98, so pixels 0 to 99 are enough.
    const cv::Rect2d viewInside(1.0, 1.0, view.cols - 3.0, view.rows - 3.0);
    cv::Matx33d model(start);
    for (int round = 0; round < options.fullResolutionRounds; ++round) {
        const cv::Matx33d inverse = model.inv();
        // Where each patch's centre lies in the view; NaN where it does not measure.
        std::vector<cv::Point2d> found(patches.size(), cv::Point2d(NAN, NAN));
        parallelRanges(cv::Range(0, int(patches.size())), [&](const cv::Range& range) {
            cv::Mat warpedColour;
            cv::Mat warped;
            for (int i = range.start; i < range.end; ++i) {
                const cv::Rect& patch = patches[size_t(i)];
                // Only patches the view covers whole, with room for the cubic kernel.
                bool inside = true;
                for (const cv::Point2d corner : {cv::Point2d(patch.x, patch.y), cv::Point2d(patch.br().x, patch.y),
                                                 cv::Point2d(patch.br().x, patch.br().y),
                                                 cv::Point2d(patch.x, patch.br().y)})
                    inside = inside && viewInside.contains(apply(inverse, corner));
                if (!inside)
                    continue;
                cv::Point2d shift(0, 0);
                double correlation = 0;
                bool measured = true;
                for (int step = 0; step < options.fullResolutionSteps && measured; ++step) {
                    // Patch pixel to view pixel: the model's inverse after the
                    // patch's offset and the shift found so far.
                    const cv::Matx33d toView =
                        inverse * cv::Matx33d(1, 0, patch.x + shift.x, 0, 1, patch.y + shift.y, 0, 0, 1);
                    // Warped afresh from the view with the whole shift so far, so that
                    // interpolation blur does not build up over the steps. The matrix already
                    // leads from patch to view, hence WARP_INVERSE_MAP.
                    cv::warpPerspective(view, warpedColour, cv::Mat(toView), patch.size(),
                                        cv::INTER_CUBIC | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
                    grayPatch(warpedColour, warped);
                    cv::GaussianBlur(warped, warped, cv::Size(0, 0), options.fullResolutionSmoothing);
                    cv::Point2d further(0, 0);
                    measured = gradientShift(mainPatches[size_t(i)], warped, window, &further, &correlation);
                    shift += further;
                }
                // The correlation is that of the last warp, before the final correction was added
                // to the shift.
                if (!measured || correlation < options.fullResolutionMinCorrelation
                    || std::abs(shift.x) > options.fullResolutionMaxShift
                    || std::abs(shift.y) > options.fullResolutionMaxShift)
                    continue;
                const cv::Point2d centre(patch.x + 0.5 * (side - 1), patch.y + 0.5 * (side - 1));
                found[size_t(i)] = apply(inverse, centre + shift);
            }
        });
        // Gathered in patch order after the parallel part, so the order of the pairs does not
        // depend on how the threads ran.
        PointPairs pairs;
        for (size_t i = 0; i < patches.size(); ++i) {
            if (std::isfinite(found[i].x)) {
                pairs.main.emplace_back(patches[i].x + 0.5 * (side - 1), patches[i].y + 0.5 * (side - 1));
                pairs.view.push_back(found[i]);
            }
        }
        // Keeps the model of the round before, or the start in the first round.
        if (int(pairs.view.size()) < options.minMeasuredPatches)
            break;
        const cv::Matx33d next(fitDroppingOutliers(pairs, model, options.fullResolutionFitScale, options));
        const double moved = cornerMovement(model, next, main.size());
        // Taken over before the test, so the last small correction is not lost.
        model = next;
        if (moved < options.fullResolutionSettledShift)
            break;
    }
    return cv::Mat(model, true);
}

} // namespace HomographyRefiner
