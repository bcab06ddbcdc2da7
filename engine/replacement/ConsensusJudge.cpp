/*
 * Decides which of two differing images is the odd one out in a region, by comparing both with a
 * per-pixel median. Building comes first: it counts the views covering each pixel, has the median
 * computed from the main image and the views, and keeps a mask of pixels covered at least twice.
 * Judging then rasterises the region and counts, within that mask, the pixels where each image is
 * far from the median. Without a median the answer is Candidate.
 */
#include "engine/replacement/ConsensusJudge.h"

#include "engine/alignment/AlignedView.h"
#include "engine/replacement/ViewMedian.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

int squaredDistance(QRgb a, QRgb b)
{
    const int r = qRed(a) - qRed(b), g = qGreen(a) - qGreen(b), bl = qBlue(a) - qBlue(b);
    return r * r + g * g + bl * bl;
}

} // namespace

void ConsensusJudge::build(const QImage& main, const std::vector<const AlignedView*>& views)
{
    // One view and the main image give two values per pixel, which cannot outvote each other.
    // Clearing also drops the consensus of an earlier build.
    if (views.size() < 2 || main.isNull()) {
        clear();
        return;
    }
    coverages.resize(views.size());
    std::vector<ViewMedian::Layer> layers;
    count.create(main.height(), main.width(), CV_8UC1);
    count.setTo(0);
    for (std::size_t i = 0; i < views.size(); ++i) {
        ViewMedian::coverage(main.size(), *views[i]->image, views[i]->outline, coverages[i]);
        layers.push_back({ views[i]->image.get(), coverages[i] });
        // The coverage acts as a mask, so only covered pixels are counted up. The 8-bit sum
        // saturates at 255 instead of wrapping, which keeps the test for two views right.
        cv::add(count, 1, count, coverages[i]);
    }
    ViewMedian::build(main, layers, &median);
    cv::compare(count, 2, judged, cv::CMP_GE);
}

void ConsensusJudge::clear()
{
    median = QImage();
    judged.release();
    count.release();
    coverages.clear();
}

ConsensusJudge::Verdict ConsensusJudge::judge(const QImage& main, const QImage& view, const QPolygon& region,
                                              int threshold) const
{
    if (isEmpty() || main.size() != median.size() || region.size() < 3)
        return Verdict::Candidate;
    // The rows below are read through raw pointers, so the box must lie within both images.
    const QRect box = region.boundingRect() & main.rect() & view.rect();
    if (box.isEmpty())
        return Verdict::Candidate;

    cv::Mat inside = cv::Mat::zeros(box.height(), box.width(), CV_8UC1);
    std::vector<cv::Point> points;
    points.reserve(std::size_t(region.size()));
    for (const QPoint& p : region)
        points.emplace_back(p.x() - box.left(), p.y() - box.top());
    cv::fillPoly(inside, std::vector<std::vector<cv::Point>> { points }, cv::Scalar(255));

    qint64 total = 0, judgedCount = 0, mainDiffers = 0, viewDiffers = 0;
    for (int y = 0; y < box.height(); ++y) {
        const uchar* in = inside.ptr<uchar>(y);
        const uchar* covered = judged.ptr<uchar>(box.top() + y) + box.left();
        const auto* m = reinterpret_cast<const QRgb*>(main.constScanLine(box.top() + y)) + box.left();
        const auto* v = reinterpret_cast<const QRgb*>(view.constScanLine(box.top() + y)) + box.left();
        const auto* c = reinterpret_cast<const QRgb*>(median.constScanLine(box.top() + y)) + box.left();
        for (int x = 0; x < box.width(); ++x) {
            if (!in[x])
                continue;
            ++total;
            if (!covered[x])
                continue;
            ++judgedCount;
            mainDiffers += squaredDistance(m[x], c[x]) >= threshold;
            viewDiffers += squaredDistance(v[x], c[x]) >= threshold;
        }
    }
    // A region of 1000 pixels needs 500 judged ones, and 125 differing pixels among those 500 make
    // an image differ. The test for 0 also catches an empty raster, where 0 < 0 would let it pass.
    if (judgedCount == 0 || double(judgedCount) < judgedShare * double(total))
        return Verdict::Candidate;
    // The main image is tested first, so a region where both differ from the consensus stays a
    // candidate.
    if (double(mainDiffers) >= differingShare * double(judgedCount))
        return Verdict::Candidate;
    if (double(viewDiffers) >= differingShare * double(judgedCount))
        return Verdict::ViewsOwn;
    return Verdict::Settled;
}
