/*
 * Counts over a mask how many pixels of two photographs differ, and picks the one biggest set of
 * views that all agree from a table of such verdicts. Both comparisons run the same counting loop
 * and supply only their own test for a differing pixel. The group search never looks at pixels:
 * its table must be filled beforehand, with rows and columns indexed by the values that members
 * holds.
 */
#include "engine/replacement/ViewAgreement.h"

#include <algorithm>

namespace ViewAgreement {

namespace {

template <typename Differs>
Comparison compareWith(const QImage& a, const cv::Mat* coverA, const QImage& b, const cv::Mat* coverB,
                       const cv::Mat& region, Differs differs)
{
    qint64 inside = 0, both = 0, differ = 0;
    for (int y = 0; y < region.rows; ++y) {
        const uchar* in = region.ptr<uchar>(y);
        const uchar* ca = coverA ? coverA->ptr<uchar>(y) : nullptr;
        const uchar* cb = coverB ? coverB->ptr<uchar>(y) : nullptr;
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < region.cols; ++x) {
            if (!in[x])
                continue;
            ++inside;
            if ((ca && !ca[x]) || (cb && !cb[x]))
                continue;
            ++both;
            differ += differs(pa[x], pb[x]);
        }
    }
    Comparison result;
    // A region without shared pixels is not comparable, and then agree stays false too. Of 100
    // pixels in the region both must show at least 50; if both show 60, 14 differing pixels still
    // agree but 15 do not, since 15 is not below 0.25 * 60.
    result.comparable = both > 0 && double(both) >= comparedShare * double(inside);
    result.agree = result.comparable && double(differ) < differingShare * double(both);
    return result;
}

} // namespace

Comparison compare(const QImage& a, const cv::Mat* coverA, const QImage& b, const cv::Mat* coverB,
                   const cv::Mat& region, ColorThreshold threshold)
{
    return compareWith(a, coverA, b, coverB, region, [threshold](QRgb pa, QRgb pb) { return threshold.differs(pa, pb); });
}

Comparison compareBeyondClipping(const QImage& a, const cv::Mat* coverA, const ClippedLevels& clippedA,
                                 const QImage& b, const cv::Mat* coverB, const ClippedLevels& clippedB,
                                 const cv::Mat& region, ColorThreshold threshold)
{
    return compareWith(a, coverA, b, coverB, region, [&](QRgb pa, QRgb pb) {
        return ClippedLevels::unexplainedSquaredDistance(pa, clippedA, pb, clippedB) >= threshold.squared();
    });
}

std::vector<int> largestGroup(const std::vector<int>& members, const std::vector<std::vector<bool>>& agree)
{
    const int n = int(members.size());
    if (n < 2)
        return {};
    std::vector<int> best;
    bool tied = false;
    auto consider = [&](const std::vector<int>& group) {
        if (group.size() < 2)
            return;
        if (group.size() > best.size()) {
            best = group;
            tied = false;
        } else if (group.size() == best.size() && group != best) {
            // Another group of the same size leaves no winner: if only 0 with 1 and 2 with 3
            // agree, the result is empty. A larger group found later clears the tie.
            tied = true;
        }
    };
    auto agreesWithAll = [&](int candidate, const std::vector<int>& group) {
        // Only the candidate's row is read, so agree has to be symmetric.
        return std::all_of(group.begin(), group.end(),
                           [&](int member) { return agree[size_t(candidate)][size_t(member)]; });
    };
    if (n <= exhaustiveViews) {
        for (unsigned subset = 1; subset < (1u << n); ++subset) {
            std::vector<int> group;
            bool clique = true;
            for (int i = 0; i < n && clique; ++i) {
                if (!(subset & (1u << i)))
                    continue;
                clique = agreesWithAll(members[size_t(i)], group);
                group.push_back(members[size_t(i)]);
            }
            if (clique)
                consider(group);
        }
    } else {
        for (int seed : members) {
            std::vector<int> group { seed };
            for (int other : members) {
                if (other != seed && agreesWithAll(other, group))
                    group.push_back(other);
            }
            // Different seeds can reach the same group in different orders; sorted, the copies
            // compare equal in consider and do not count as a tie.
            std::sort(group.begin(), group.end());
            consider(group);
        }
    }
    return tied ? std::vector<int>() : best;
}

} // namespace ViewAgreement
