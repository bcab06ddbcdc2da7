/*
 * Copies 32-bit pixels between images and moves whole images to and from a device. Composing takes
 * the view's pixels where mask and clip agree, while pasting copies a plain rectangle; both leave
 * a target of another depth alone. The device functions pass the image's memory through as it is,
 * so reading needs an image laid out like the one written.
 */
#include "engine/pixels/PixelOps.h"

#include "engine/pixels/PolygonSpans.h"

#include <QIODevice>
#include <QImage>
#include <QPolygon>
#include <QRect>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool hasWords(const QImage* image)
{
    return image && !image->isNull() && image->depth() == 32;
}

// Branch-free so that the compiler can do several words at once.
void replaceMarked(quint32* __restrict target, const quint32* __restrict source, const quint32* __restrict marks, int count)
{
    for (int x = 0; x < count; ++x) {
        // All ones for any mark but zero, so the whole source word is taken, alpha included.
        const quint32 take = marks[x] ? ~0u : 0u;
        target[x] = (source[x] & take) | (target[x] & ~take);
    }
}

} // namespace

void compose(QImage* image, const QImage* view, const QImage* mask, const QRect& rect, const QPolygon& clip)
{
    if (clip.isEmpty() || !hasWords(image) || !hasWords(view) || !hasWords(mask))
        return;
    // Also bounded by the image and the mask, so a careless rect never reaches past a row.
    const int left = std::max(rect.left(), 0);
    const int right = std::min({rect.right(), view->width() - 1, image->width() - 1, mask->width() - 1});
    const PolygonSpans inside(clip);
    // A clip with only horizontal edges reports top 0 and bottom -1, which ends the call below.
    const int top = std::max({rect.top(), 0, inside.top()});
    const int bottom = std::min({rect.bottom(), view->height() - 1, image->height() - 1, mask->height() - 1, inside.bottom()});
    if (left > right || top > bottom)
        return;

    // Kept outside the loop so that its memory is reused from row to row.
    std::vector<int> spans;
    spans.reserve(8);
    for (int y = top; y <= bottom; ++y) {
        inside.spans(y, left, right, spans);
        if (spans.empty())
            continue;
        // On an image that shares its pixels scanLine() makes a copy first, so it waits until the
        // row has something to write.
        auto* target = reinterpret_cast<quint32*>(image->scanLine(y));
        const auto* source = reinterpret_cast<const quint32*>(view->constScanLine(y));
        const auto* marks = reinterpret_cast<const quint32*>(mask->constScanLine(y));
        // The pairs are inclusive: 3 and 7 stand for five words, hence the + 1.
        for (size_t i = 0; i < spans.size(); i += 2)
            replaceMarked(target + spans[i], source + spans[i], marks + spans[i], spans[i + 1] - spans[i] + 1);
    }
}

void pasteBlock(QImage* image, const QImage& block, const QRect& rect)
{
    if (!hasWords(image) || block.isNull())
        return;
    // Words are copied raw below, so both images must give them the same meaning.
    const QImage words = block.format() == image->format() ? block : block.convertToFormat(image->format());
    const QRect target = QRect(rect.topLeft(), QSize(std::min(rect.width(), words.width()), std::min(rect.height(), words.height())))
                             .intersected(image->rect());
    if (target.isEmpty())
        return;
    // Where rect starts outside the image, the block's first columns are skipped: a left edge of
    // -3 skips three.
    const int skipX = target.left() - rect.left();
    const int skipY = target.top() - rect.top();
    const size_t bytes = static_cast<size_t>(target.width()) * 4;
    for (int i = 0; i < target.height(); ++i) {
        const auto* from = reinterpret_cast<const quint32*>(words.constScanLine(skipY + i)) + skipX;
        auto* to = reinterpret_cast<quint32*>(image->scanLine(target.top() + i)) + target.left();
        std::memcpy(to, from, bytes);
    }
}

namespace {

// A device may take fewer bytes than offered, so the rest is offered again. Zero counts as
// failure, or the loop might never end.
bool writeAll(QIODevice* device, const char* data, qint64 bytes)
{
    for (qint64 done = 0; done < bytes;) {
        const qint64 written = device->write(data + done, bytes - done);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

// Zero bytes before the count is reached means failure; what was read until then stays in data.
bool readAll(QIODevice* device, char* data, qint64 bytes)
{
    for (qint64 done = 0; done < bytes;) {
        const qint64 got = device->read(data + done, bytes - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

} // namespace

// A QImage's rows lie one after another at bytesPerLine steps, so they move
// in one piece: row-sized calls through the file's buffer cost several times
// more on a large image.

bool writeRows(const QImage& image, QIODevice* device)
{
    if (!device)
        return false;
    // Any padding at the row ends is written too. The product is taken in 64 bits because a large
    // image can exceed an int.
    return writeAll(device, reinterpret_cast<const char*>(image.constBits()), qint64(image.bytesPerLine()) * image.height());
}

bool readRows(QImage* image, QIODevice* device)
{
    if (!image || !device)
        return false;
    // bits() first detaches the image from copies that share its pixels, so those keep their
    // content.
    return readAll(device, reinterpret_cast<char*>(image->bits()), qint64(image->bytesPerLine()) * image->height());
}
