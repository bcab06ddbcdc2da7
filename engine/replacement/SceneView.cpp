#include "engine/replacement/SceneView.h"

#include "engine/alignment/ViewWarp.h"
#include "engine/files/ViewFile.h"
#include "engine/threads/ParallelRanges.h"

#include <QPainter>

#include <opencv2/core.hpp>

#include <atomic>
#include <climits>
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

// What reading a warped view needs besides the result, kept between reads on
// the reading thread and shared by all views, so that memory follows one
// read, not the number of views: the warp's coordinates per part and the
// parked rows of the view read last.
struct ReadScratch {
    std::vector<ViewWarp::Plan> plans;
    QImage storage;
    // Which view's rows storage holds (0: none), and which rows.
    quint64 holder = 0;
    int heldTop = 0;
    int heldCount = 0;
};

ReadScratch& readScratch()
{
    static thread_local ReadScratch scratch;
    return scratch;
}

// Warps and tone matches the part of the view a read asks for, from its
// unwarped pixels in memory or in a file.
class WarpedView : public SceneView {
public:
    static constexpr int rowsPerPart = 32;
    // Smaller reads (the engine's tiles) are warped on the calling thread.
    static constexpr qint64 leastParallelPixels = 256 * 1024;

    WarpedView(const QImage& view, std::unique_ptr<ViewFile> file, const cv::Mat& homography,
               const ToneMatch::Fit& tone)
        : pixels(view)
        , file(std::move(file))
        , viewSize(this->file ? this->file->size() : view.size())
        , viewFormat(this->file ? this->file->format() : view.format())
        , warp(homography, viewSize)
        , tone(tone)
        , identity(++lastIdentity)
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
        // Also makes out its own, so that the parts below may write to it at once.
        out->fill(0xff000000u);
        const QRect inside = rect & QRect(QPoint(0, 0), viewSize);
        if (inside.isEmpty())
            return true;
        // A few rows at a time keep the warp's coordinates small; a large
        // read spreads them over the cores.
        const int parts = (inside.height() + rowsPerPart - 1) / rowsPerPart;
        std::vector<ViewWarp::Plan>& plans = readScratch().plans;
        if (int(plans.size()) < parts)
            plans.resize(size_t(parts));
        const bool parallel = parts > 1 && qint64(inside.width()) * inside.height() >= leastParallelPixels;
        auto eachPart = [&](const auto& body) {
            if (!parallel) {
                for (int i = 0; i < parts; ++i)
                    body(i);
                return;
            }
            parallelRanges(cv::Range(0, parts), [&](const cv::Range& range) {
                for (int i = range.start; i < range.end; ++i)
                    body(i);
            });
        };
        auto planPart = [&](int i) {
            const int top = inside.top() + i * rowsPerPart;
            warp.plan(QRect(inside.left(), top, inside.width(), std::min(rowsPerPart, inside.bottom() + 1 - top)),
                      &plans[size_t(i)]);
        };
        auto applyPart = [&](int i, const QImage& source, const QPoint& origin) {
            const ViewWarp::Plan& plan = plans[size_t(i)];
            if (plan.target.isEmpty())
                return;
            const QPoint offset = plan.target.topLeft() - rect.topLeft();
            ViewWarp::apply(plan, source, origin, out, offset);
            ToneMatch::apply(out, tone, QRect(offset, plan.target.size()));
        };
        if (!file) {
            eachPart([&](int i) {
                planPart(i);
                applyPart(i, pixels, QPoint(0, 0));
            });
            return true;
        }
        // The parked pixels all parts read, at once.
        eachPart(planPart);
        QRect needed;
        for (int i = 0; i < parts; ++i)
            needed |= plans[size_t(i)].source;
        if (needed.isEmpty())
            return true;
        QImage source;
        // A band takes whole rows (and keeps them for the next band); a
        // tile only the columns it needs.
        const bool band = 2 * needed.width() > viewSize.width();
        if (band)
            needed = QRect(0, needed.top(), viewSize.width(), needed.height());
        if (!(band ? readSourceRows(needed.top(), needed.bottom(), &source) : readSourceRect(needed, &source)))
            return false;
        eachPart([&](int i) { applyPart(i, source, needed.topLeft()); });
        return true;
    }

private:
    // Rows first .. last of the parked view, in the scratch (rows shows
    // them); the rows the last read of this view left are kept, as bands
    // move down the photo.
    bool readSourceRows(int first, int last, QImage* rows) const
    {
        ReadScratch& scratch = readScratch();
        QImage& storage = scratch.storage;
        const int count = last - first + 1;
        const int width = viewSize.width();
        const size_t rowBytes = size_t(width) * 4;
        if (scratch.holder != identity || storage.width() != width || storage.height() < count
            || storage.format() != viewFormat) {
            scratch.holder = 0;
            if (storage.width() != width || storage.height() < count || storage.format() != viewFormat) {
                storage = QImage(width, std::max(count, storage.width() == width ? storage.height() : 0), viewFormat);
                if (storage.isNull())
                    return false;
            }
        }
        int kept = 0;
        if (scratch.holder == identity && first >= scratch.heldTop && first < scratch.heldTop + scratch.heldCount) {
            kept = std::min(scratch.heldTop + scratch.heldCount - first, count);
            if (first > scratch.heldTop)
                std::memmove(storage.bits(), storage.constScanLine(first - scratch.heldTop), rowBytes * size_t(kept));
        }
        scratch.holder = 0;
        if (kept < count) {
            QImage missing(storage.scanLine(kept), width, count - kept, storage.bytesPerLine(), viewFormat);
            if (!file->readRows(first + kept, &missing))
                return false;
        }
        scratch.holder = identity;
        scratch.heldTop = first;
        scratch.heldCount = count;
        *rows = QImage(storage.constScanLine(0), width, count, storage.bytesPerLine(), viewFormat);
        return true;
    }

    // The parked pixels of rect, in the scratch (source shows them).
    bool readSourceRect(const QRect& rect, QImage* source) const
    {
        ReadScratch& scratch = readScratch();
        QImage& storage = scratch.storage;
        scratch.holder = 0;
        if (storage.format() != viewFormat || qint64(storage.bytesPerLine()) * storage.height()
                < 4 * qint64(rect.width()) * rect.height()) {
            storage = QImage(rect.size(), viewFormat);
            if (storage.isNull())
                return false;
        }
        *source = QImage(storage.bits(), rect.width(), rect.height(), 4 * rect.width(), viewFormat);
        return file->readRect(rect, source);
    }

    QImage pixels;
    std::unique_ptr<ViewFile> file;
    QSize viewSize;
    QImage::Format viewFormat;
    ViewWarp warp;
    ToneMatch::Fit tone;
    std::vector<cv::Point2f> corners;
    // Tells this view's rows in the shared scratch from another's.
    quint64 identity;
    static std::atomic<quint64> lastIdentity;
};

std::atomic<quint64> WarpedView::lastIdentity { 0 };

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
