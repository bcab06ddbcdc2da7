#pragma once

#include <QImage>
#include <QPolygon>

#include <opencv2/core/mat.hpp>

#include <vector>

struct AlignedView;

// Tells apart what the automatic tool finds between the main image and one
// view by the consensus of all photographs: per pixel the median of the main
// image and of the aligned views, wherever at least two views cover (as the
// batch cleaner builds it). Where the main image disagrees with the consensus
// it holds an object to remove; where only the view does, the object is the
// view's own and must never be copied in; where neither does (a region
// replaced earlier from another view), there is nothing left to do.
class ConsensusJudge {
public:
    enum class Verdict {
        Candidate, // the main image differs from the consensus, or it cannot be judged
        ViewsOwn, // only the view differs
        Settled, // both agree with the consensus
    };

    // A photograph differs from the consensus over a region when at least
    // this share of the region's judged pixels do.
    static constexpr double differingShare = 0.25;
    // A region is judged only when at least this share of it is covered by two views.
    static constexpr double judgedShare = 0.5;

    // The consensus of main and the views; none with fewer than two views.
    void build(const QImage& main, const std::vector<const AlignedView*>& views);
    void clear();
    bool isEmpty() const { return median.isNull(); }

    // What a region found between main and view is; threshold is on the
    // squared colour distance, as the tool's.
    Verdict judge(const QImage& main, const QImage& view, const QPolygon& region, int threshold) const;

    const QImage& consensus() const { return median; }

private:
    QImage median;
    // CV_8UC1 of the main image's size, 255 where at least two views cover.
    cv::Mat judged;
    // Kept so that rebuilding after a view is added reuses the memory.
    std::vector<cv::Mat> coverages;
    cv::Mat count;
};
