#pragma once

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

// Summed-area table of an 8-bit grey image, one row and one column larger than
// the image: at(x, y) is the sum of all pixels above and left of (x, y).
// Sums are kept modulo 2^32, so any box sum below 2^31 comes out exact however
// large the image is.
class SurfIntegral {
public:
    SurfIntegral() = default;
    explicit SurfIntegral(const cv::Mat& grey);

    int width() const { return imageWidth; }
    int height() const { return imageHeight; }
    bool empty() const { return imageWidth == 0 || imageHeight == 0; }
    // Distance in elements between two rows of the table.
    std::ptrdiff_t stride() const { return imageWidth + 1; }
    const std::uint32_t* data() const { return table.data(); }

    std::uint32_t at(int x, int y) const { return table[std::size_t(y) * std::size_t(stride()) + std::size_t(x)]; }
    // Sum of the pixels with x0 <= x < x1 and y0 <= y < y1; the box must lie
    // inside the image.
    std::int32_t boxSum(int x0, int y0, int x1, int y1) const
    {
        return std::int32_t(at(x1, y1) - at(x1, y0) - at(x0, y1) + at(x0, y0));
    }
    bool containsBox(int x0, int y0, int x1, int y1) const
    {
        return x0 >= 0 && y0 >= 0 && x1 <= imageWidth && y1 <= imageHeight;
    }

private:
    int imageWidth = 0;
    int imageHeight = 0;
    std::vector<std::uint32_t> table;
};
