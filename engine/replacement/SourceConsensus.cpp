/*
 * Merges several views of the same area into one image by taking, pixel by pixel, the middle value
 * of the views that cover it. Samples near clipping are set aside when better ones exist. Two
 * masks go with the result: where no view had a pixel, and where the views do not agree on one.
 * The chosen views and their coverage masks share indices and must be at least as large as the
 * first chosen view, which sets the result's size.
 */
#include "engine/replacement/SourceConsensus.h"

#include <algorithm>

namespace {

// Per channel the middle of the samples (the mean of the two middle ones
// for an even count).
quint32 middleOf(const std::vector<quint32>& samples, std::vector<int>& values)
{
    // Needs at least one sample. Channels are sorted separately, so the result may be a colour no
    // sample has; 10, 20, 25, 40 gives (20 + 25 + 1) / 2 = 23. The values buffer is the caller's,
    // reused between pixels.
    const size_t count = samples.size();
    values.resize(count);
    quint32 result = 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        for (size_t i = 0; i < count; ++i)
            values[i] = int((samples[i] >> shift) & 0xff);
        std::sort(values.begin(), values.end());
        const int middle
            = count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2] + 1) / 2;
        result |= quint32(middle) << shift;
    }
    return result;
}

} // namespace

namespace SourceConsensus {

Result build(const std::vector<QImage>& views, const std::vector<cv::Mat>& covered, const std::vector<int>& sources,
             ColorThreshold threshold)
{
    Result result;
    if (sources.empty())
        return result;
    const QImage& first = views[size_t(sources.front())];
    const int width = first.width(), height = first.height();
    result.source = QImage(first.size(), first.format());
    result.uncovered = cv::Mat::zeros(height, width, CV_8UC1);
    result.disputed = cv::Mat::zeros(height, width, CV_8UC1);
    std::vector<quint32> samples, usable;
    std::vector<int> values;
    for (int y = 0; y < height; ++y) {
        auto* out = reinterpret_cast<quint32*>(result.source.scanLine(y));
        for (int x = 0; x < width; ++x) {
            samples.clear();
            int unclipped = 0;
            for (int i : sources) {
                if (!covered[size_t(i)].at<uchar>(y, x))
                    continue;
                const quint32 word = reinterpret_cast<const quint32*>(views[size_t(i)].constScanLine(y))[x];
                samples.push_back(word);
                unclipped += !ClippedLevels::isNearClipped(word);
            }
            if (samples.empty()) {
                out[x] = 0xff000000u;
                result.uncovered.at<uchar>(y, x) = 255;
                continue;
            }
            usable.clear();
            for (quint32 word : samples) {
                // Near-clipped samples are dropped only when the pixel has both kinds; if all are
                // near clipped they are all kept, so usable is never empty here.
                if (unclipped == 0 || unclipped == int(samples.size()) || !ClippedLevels::isNearClipped(word))
                    usable.push_back(word);
            }
            out[x] = middleOf(usable, values);
            int agreeing = 0;
            for (quint32 word : usable)
                agreeing += ColorThreshold::squaredDistance(word, out[x]) < disagreement * threshold.squared();
            // More than half must lie close to the middle: of three samples two are enough, of two
            // both are needed.
            if (2 * agreeing <= int(usable.size()))
                result.disputed.at<uchar>(y, x) = 255;
        }
    }
    return result;
}

} // namespace SourceConsensus
