/*
 * Fills the summed-area table in one pass: each entry is the entry above it plus the running sum
 * of its own row.
 */
#include "engine/alignment/SurfIntegral.h"

SurfIntegral::SurfIntegral(const cv::Mat& grey)
{
    CV_Assert(grey.empty() || grey.type() == CV_8UC1);
    if (grey.empty())
        return;
    imageWidth = grey.cols;
    imageHeight = grey.rows;
    const std::size_t step = std::size_t(stride());
    // Row 0 and column 0 keep these zeros, so boxes at the top or left border need no special
    // case.
    table.assign(step * std::size_t(imageHeight + 1), 0u);
    for (int y = 0; y < imageHeight; ++y) {
        const std::uint8_t* source = grey.ptr<std::uint8_t>(y);
        const std::uint32_t* above = table.data() + std::size_t(y) * step;
        std::uint32_t* row = table.data() + std::size_t(y + 1) * step;
        std::uint32_t rowSum = 0;
        for (int x = 0; x < imageWidth; ++x) {
            rowSum += source[x];
            row[x + 1] = above[x + 1] + rowSum;
        }
    }
}
