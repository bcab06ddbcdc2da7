#pragma once

#include <opencv2/core.hpp>

class QImage;

// The one bridge between QImage and cv::Mat. Images are read as rows of
// 32-bit words 0xAARRGGBB; other formats are converted to RGB32 first.
// The target matrix is reused when it already has the right size and type.

// grey = (11 R + 16 G + 5 B) >> 5, alpha ignored; CV_8UC1.
void toGrayMat(const QImage& image, cv::Mat& gray);
// Bytes B, G, R per pixel, alpha dropped; CV_8UC3.
void toBgrMat(const QImage& image, cv::Mat& bgr);
// Writes a CV_8UC3 matrix into the top-left corner of a 32-bit image of at
// least its size; every written pixel becomes opaque. Detaches the image.
void writeBgrMat(const cv::Mat& bgr, QImage& image);
