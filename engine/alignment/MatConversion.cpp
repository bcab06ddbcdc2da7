/*
 * Converts between QImage rows of 32-bit words and OpenCV's 8-bit grey and BGR matrices. Both
 * readers first bring the source to 32 bits per pixel, then size the caller's matrix and fill it
 * row by row through row pointers, so padding at the end of a row does no harm. The writer
 * converts nothing and throws when the shapes or formats don't fit.
 */
#include "engine/alignment/MatConversion.h"

#include <QImage>

#include <stdexcept>

namespace {

bool hasWordPixels(const QImage& image)
{
    return image.depth() == 32;
}

// Reuses the matrix only when it is a plain 2-D matrix of the wanted shape.
void prepare(cv::Mat& mat, int rows, int cols, int type)
{
    if (mat.dims == 2 && mat.data && mat.rows == rows && mat.cols == cols && mat.type() == type)
        return;
    mat.create(rows, cols, type);
}

} // namespace

void toGrayMat(const QImage& source, cv::Mat& gray)
{
    // The local image shares or owns the pixels and keeps a converted copy alive while the loop
    // reads its rows.
    const QImage image = hasWordPixels(source) ? source : source.convertToFormat(QImage::Format_RGB32);
    const int width = image.width();
    const int height = image.height();
    prepare(gray, height, width, CV_8UC1);
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const quint32*>(image.constScanLine(y));
        uchar* out = gray.ptr<uchar>(y);
        for (int x = 0; x < width; ++x) {
            const quint32 word = in[x];
            // The weights add up to 32, so the result stays within 0 to 255: white gives 32 * 255
            // >> 5 = 255, pure red 11 * 255 >> 5 = 87.
            out[x] = grayLevel((word >> 16) & 0xff, (word >> 8) & 0xff, word & 0xff);
        }
    }
}

void toBgrMat(const QImage& source, cv::Mat& bgr)
{
    const QImage image = hasWordPixels(source) ? source : source.convertToFormat(QImage::Format_RGB32);
    const int width = image.width();
    const int height = image.height();
    prepare(bgr, height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const quint32*>(image.constScanLine(y));
        uchar* out = bgr.ptr<uchar>(y);
        for (int x = 0; x < width; ++x) {
            const quint32 word = in[x];
            // Shifts fix the byte order whatever the platform's: 0xff102030 becomes 0x30, 0x20,
            // 0x10.
            out[3 * x] = uchar(word & 0xff);
            out[3 * x + 1] = uchar((word >> 8) & 0xff);
            out[3 * x + 2] = uchar((word >> 16) & 0xff);
        }
    }
}

void writeBgrMat(const cv::Mat& bgr, QImage& image)
{
    if (bgr.type() != CV_8UC3 || bgr.dims != 2)
        throw std::invalid_argument("writeBgrMat: a three-channel 8-bit matrix is needed");
    // A null image has depth 0 and is refused here. Both checks come before the first write, so a
    // throw leaves the image unchanged.
    if (!hasWordPixels(image) || image.width() < bgr.cols || image.height() < bgr.rows)
        throw std::invalid_argument("writeBgrMat: the image must be 32-bit and at least the matrix's size");
    for (int y = 0; y < bgr.rows; ++y) {
        const uchar* in = bgr.ptr<uchar>(y);
        auto* out = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < bgr.cols; ++x) {
            out[x] = 0xff000000u | (quint32(in[3 * x + 2]) << 16) | (quint32(in[3 * x + 1]) << 8)
                | quint32(in[3 * x]);
        }
    }
}
