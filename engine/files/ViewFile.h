#pragma once

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryFile>

#include <opencv2/core/types.hpp>

#include <memory>
#include <vector>

// A view parked in a temporary file (its 32-bit words row by row, no header)
// so that a job holds any number of views in bounded memory and reads back
// only the rows or rectangles it needs. The file goes when the object does.
class ViewFile {
public:
    // Null when the file cannot be made or written, and when
    // temporaryFolderProblem() is not empty.
    static std::unique_ptr<ViewFile> write(const QImage& view, const std::vector<cv::Point2f>& outline);

    // Why no view file can be made: TMPDIR names a folder that does not
    // exist or is not a folder (where Qt would fall back to the current or
    // the root folder). Empty when the files may be made.
    static QString temporaryFolderProblem();
    // The folder the view files go in.
    static QString temporaryFolder();

    QSize size() const { return viewSize; }
    QImage::Format format() const { return viewFormat; }
    const std::vector<cv::Point2f>& outline() const { return corners; }

    // Rows first .. first + band->height() - 1 of the view into band, which
    // has the view's width and format; rows beyond the view are left as they
    // are. False when the read fails.
    bool readRows(int first, QImage* band);
    // The pixels of rect (inside the view) into part, of rect's size and the
    // view's format. False when the read fails.
    bool readRect(const QRect& rect, QImage* part);
    // The whole view; null when the read fails.
    QImage readAll();

private:
    QTemporaryFile file;
    QSize viewSize;
    QImage::Format viewFormat = QImage::Format_Invalid;
    std::vector<cv::Point2f> corners;
};
