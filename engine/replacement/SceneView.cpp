#include "engine/replacement/SceneView.h"

#include "engine/alignment/ViewWarp.h"
#include "engine/files/ViewFile.h"

#include <QPainter>

#include <opencv2/core.hpp>

#include <cstring>

namespace {

// Copies the part of source that rect covers, rect's top-left at source's
// originRow, into out of rect's size, black elsewhere.
void copyPart(const QImage& source, int originRow, const QRect& rect, QImage* out)
{
    if (out->size() != rect.size() || out->format() != source.format())
        *out = QImage(rect.size(), source.format());
    out->fill(0xff000000u);
    const QRect available = rect & QRect(0, originRow, source.width(), source.height());
    for (int y = available.top(); y <= available.bottom(); ++y) {
        const auto* from = reinterpret_cast<const quint32*>(source.constScanLine(y - originRow)) + available.left();
        auto* to = reinterpret_cast<quint32*>(out->scanLine(y - rect.top())) + (available.left() - rect.left());
        std::copy(from, from + available.width(), to);
    }
}

class MemoryView : public SceneView {
public:
    MemoryView(const QImage* image, std::vector<cv::Point2f> outline)
        : pixels(image)
        , corners(std::move(outline))
    {
    }
    QSize size() const override { return pixels->size(); }
    const std::vector<cv::Point2f>& outline() const override { return corners; }
    bool read(const QRect& rect, QImage* out) const override
    {
        copyPart(*pixels, 0, rect, out);
        return true;
    }
    const QImage* image() const override { return pixels; }

private:
    const QImage* pixels;
    std::vector<cv::Point2f> corners;
};

class FileView : public SceneView {
public:
    explicit FileView(ViewFile* file)
        : file(file)
    {
    }
    QSize size() const override { return file->size(); }
    const std::vector<cv::Point2f>& outline() const override { return file->outline(); }
    bool read(const QRect& rect, QImage* out) const override
    {
        const int first = std::max(rect.top(), 0);
        const int last = std::min(rect.bottom(), file->size().height() - 1);
        if (last < first) {
            *out = QImage(rect.size(), file->format());
            out->fill(0xff000000u);
            return true;
        }
        QImage rows(file->size().width(), last - first + 1, file->format());
        if (rows.isNull() || !file->readRows(first, &rows))
            return false;
        copyPart(rows, first, rect, out);
        return true;
    }

private:
    ViewFile* file;
};

// Warps and tone matches the part of the view a read asks for, from its
// unwarped pixels in memory or in a file.
class WarpedView : public SceneView {
public:
    static constexpr int rowsPerStep = 64;

    WarpedView(const QImage& view, std::unique_ptr<ViewFile> file, const cv::Mat& homography,
               const ToneMatch::Fit& tone)
        : pixels(view)
        , file(std::move(file))
        , viewSize(this->file ? this->file->size() : view.size())
        , viewFormat(this->file ? this->file->format() : view.format())
        , warp(homography, viewSize)
        , tone(tone)
    {
        const float w = float(viewSize.width()), h = float(viewSize.height());
        corners = { { 0, 0 }, { w, 0 }, { w, h }, { 0, h } };
        if (warp.isValid())
            cv::perspectiveTransform(corners, corners, homography);
        else
            corners.assign(4, cv::Point2f(0, 0));
    }
    QSize size() const override { return viewSize; }
    const std::vector<cv::Point2f>& outline() const override { return corners; }
    bool read(const QRect& rect, QImage* out) const override
    {
        if (out->size() != rect.size() || out->format() != viewFormat)
            *out = QImage(rect.size(), viewFormat);
        out->fill(0xff000000u);
        // A few rows at a time keep the warp's coordinates small.
        for (int top = rect.top(); top <= rect.bottom(); top += rowsPerStep) {
            const QRect part(rect.left(), top, rect.width(), std::min(rowsPerStep, rect.bottom() + 1 - top));
            warp.plan(part, &plan);
            if (plan.target.isEmpty())
                continue;
            const QPoint offset = plan.target.topLeft() - rect.topLeft();
            if (!file) {
                ViewWarp::apply(plan, pixels, QPoint(0, 0), out, offset);
            } else {
                if (!plan.source.isEmpty() && !readSourceRows(plan.source.top(), plan.source.bottom()))
                    return false;
                ViewWarp::apply(plan, rows, QPoint(0, rowsTop), out, offset);
            }
            ToneMatch::apply(out, tone, QRect(offset, plan.target.size()));
        }
        return true;
    }

private:
    // Rows first .. last of the parked view into rows; the rows the last
    // read already holds are kept, as bands move down the photo.
    bool readSourceRows(int first, int last) const
    {
        const int count = last - first + 1;
        const int width = viewSize.width();
        const size_t rowBytes = size_t(width) * 4;
        if (storage.width() != width || storage.height() < count || storage.format() != viewFormat) {
            storage = QImage(width, std::max(count, storage.height()), viewFormat);
            if (storage.isNull())
                return false;
            heldTop = 0;
            heldCount = 0;
        }
        int kept = 0;
        if (heldCount > 0 && first >= heldTop && first < heldTop + heldCount) {
            kept = std::min(heldTop + heldCount - first, count);
            if (first > heldTop)
                std::memmove(storage.bits(), storage.constScanLine(first - heldTop), rowBytes * size_t(kept));
        }
        heldTop = first;
        heldCount = 0;
        if (kept < count) {
            QImage missing(storage.scanLine(kept), width, count - kept, storage.bytesPerLine(), viewFormat);
            if (!file->readRows(first + kept, &missing))
                return false;
        }
        heldCount = count;
        rows = QImage(storage.constScanLine(0), width, count, storage.bytesPerLine(), viewFormat);
        rowsTop = first;
        return true;
    }

    QImage pixels;
    std::unique_ptr<ViewFile> file;
    QSize viewSize;
    QImage::Format viewFormat;
    ViewWarp warp;
    ToneMatch::Fit tone;
    std::vector<cv::Point2f> corners;
    // Scratch kept between reads.
    mutable ViewWarp::Plan plan;
    mutable QImage storage;
    mutable QImage rows;
    mutable int rowsTop = 0;
    mutable int heldTop = 0;
    mutable int heldCount = 0;
};

} // namespace

std::unique_ptr<SceneView> SceneView::warped(const QImage& view, const cv::Mat& homography,
                                             const ToneMatch::Fit& tone)
{
    const QImage words = view.depth() == 32 ? view : view.convertToFormat(QImage::Format_RGB32);
    return std::make_unique<WarpedView>(words, nullptr, homography, tone);
}

std::unique_ptr<SceneView> SceneView::warped(std::unique_ptr<ViewFile> file, const cv::Mat& homography,
                                             const ToneMatch::Fit& tone)
{
    if (!file)
        return nullptr;
    return std::make_unique<WarpedView>(QImage(), std::move(file), homography, tone);
}

std::unique_ptr<SceneView> SceneView::inMemory(const QImage* image, std::vector<cv::Point2f> outline)
{
    return std::make_unique<MemoryView>(image, std::move(outline));
}

std::unique_ptr<SceneView> SceneView::inFile(ViewFile* file)
{
    return std::make_unique<FileView>(file);
}
