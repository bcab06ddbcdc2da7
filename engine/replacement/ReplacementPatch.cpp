/*
 * Writes a patch's marked words into an image, or into a cut-out that shows the result beforehand
 * through the same code.
 */
#include "engine/replacement/ReplacementPatch.h"

qint64 ReplacementPatch::apply(QImage* image) const
{
    if (isEmpty() || !image || image->depth() != 32)
        return 0;
    const QRect area = rect & image->rect();
    qint64 changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image->scanLine(y));
        // Shifted by rect.left() so that x, in image coordinates, indexes all three rows: with
        // rect.left() at 100, from[103] is patch column 3.
        const auto* from = reinterpret_cast<const quint32*>(pixels.constScanLine(y - rect.top())) - rect.left();
        const uchar* marked = mask.ptr<uchar>(y - rect.top()) - rect.left();
        for (int x = area.left(); x <= area.right(); ++x) {
            if (marked[x] && row[x] != from[x]) {
                row[x] = from[x];
                ++changed;
            }
        }
    }
    return changed;
}

QImage ReplacementPatch::preview(const QImage& image) const
{
    QImage shown = image.copy(rect);
    if (isEmpty() || shown.isNull())
        return shown;
    shown = shown.convertToFormat(pixels.format());
    ReplacementPatch local = *this;
    // The cut-out starts at (0, 0), so the copied rect must too; pixels and mask are addressed
    // relative to rect.
    local.rect.moveTopLeft(QPoint(0, 0));
    local.apply(&shown);
    return shown;
}
