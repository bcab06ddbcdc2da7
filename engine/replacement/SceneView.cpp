#include "engine/replacement/SceneView.h"

#include "engine/files/ViewFile.h"

#include <QPainter>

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

} // namespace

std::unique_ptr<SceneView> SceneView::inMemory(const QImage* image, std::vector<cv::Point2f> outline)
{
    return std::make_unique<MemoryView>(image, std::move(outline));
}

std::unique_ptr<SceneView> SceneView::inFile(ViewFile* file)
{
    return std::make_unique<FileView>(file);
}
