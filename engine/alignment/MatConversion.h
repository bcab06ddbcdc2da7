#pragma once

#include <opencv2/core.hpp>

class QImage;

// The one bridge between QImage and cv::Mat. Images are read as rows of
// 32-bit words 0xAARRGGBB; other formats are converted to RGB32 first.
// The target matrix is reused when it already has the right size and type.

// The weights of every grey copy, in 32nds: integer arithmetic close to the
// usual luma weights.
constexpr unsigned grayRedWeight = 11;
constexpr unsigned grayGreenWeight = 16;
constexpr unsigned grayBlueWeight = 5;
constexpr unsigned grayWeightShift = 5;

constexpr uchar grayLevel(unsigned red, unsigned green, unsigned blue)
{
    return uchar((grayRedWeight * red + grayGreenWeight * green + grayBlueWeight * blue) >> grayWeightShift);
}

// grayLevel of each pixel, alpha ignored; CV_8UC1.
void toGrayMat(const QImage& image, cv::Mat& gray);
// Bytes B, G, R per pixel, alpha dropped; CV_8UC3.
void toBgrMat(const QImage& image, cv::Mat& bgr);
// Writes a CV_8UC3 matrix into the top-left corner of a 32-bit image of at
// least its size; every written pixel becomes opaque. Detaches the image.
void writeBgrMat(const cv::Mat& bgr, QImage& image);
