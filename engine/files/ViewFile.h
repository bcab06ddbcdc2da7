#pragma once

#include <QImage>
#include <QSize>
#include <QTemporaryFile>

#include <opencv2/core/types.hpp>

#include <memory>
#include <vector>

// An aligned view parked in a temporary file (its 32-bit words row by row,
// no header) so that a job holds any number of views in bounded memory and
// reads back only the rows it needs. The file goes when the object does.
class ViewFile {
public:
    // Null when the file cannot be made or written.
    static std::unique_ptr<ViewFile> write(const QImage& view, const std::vector<cv::Point2f>& outline);

    QSize size() const { return viewSize; }
    QImage::Format format() const { return viewFormat; }
    const std::vector<cv::Point2f>& outline() const { return corners; }

    // Rows first .. first + band->height() - 1 of the view into band, which
    // has the view's width and format; rows beyond the view are left as they
    // are. False when the read fails.
    bool readRows(int first, QImage* band);
    // The whole view; null when the read fails.
    QImage readAll();

private:
    QTemporaryFile file;
    QSize viewSize;
    QImage::Format viewFormat = QImage::Format_Invalid;
    std::vector<cv::Point2f> corners;
};
