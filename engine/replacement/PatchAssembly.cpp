/*
 * Builds the replacement for the marked pixels of a photo in stages: view pixels are laid over a
 * copy of the photo, what they leave open is synthesised, and the result is blended against the
 * untouched photo. layViews runs first on the small blend area to learn which pixels are covered,
 * and again on the wider synthesis area only if some are left. Rectangles are in photo coordinates
 * while matrices start at their own rectangle's corner; placed and boundsOf convert between the
 * two.
 */
#include "engine/replacement/PatchAssembly.h"

#include "engine/replacement/PoissonBlend.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace PatchAssembly {
namespace {

// Other objects are kept this far from what the fill copies.
constexpr int keepAway = 3;

// Makes inner relative to outer's corner, for cutting a matrix that starts there: x 105 in an
// outer beginning at 100 becomes 5. inner must lie within outer, or the cut leaves the matrix.
cv::Rect placed(const QRect& inner, const QRect& outer)
{
    return cv::Rect(inner.x() - outer.x(), inner.y() - outer.y(), inner.width(), inner.height());
}

// An all-zero mask gives an empty rectangle wherever origin lies, which assemble takes as nothing
// to replace.
QRect boundsOf(const cv::Mat& mask, const QPoint& origin)
{
    const cv::Rect r = cv::boundingRect(mask);
    return QRect(origin.x() + r.x, origin.y() + r.y, r.width, r.height);
}

// The views' pixels laid into image (whose top-left lies at origin) where
// they are taken and removed; returns where that was (CV_8UC1 of image).
cv::Mat layViews(QImage* image, const QPoint& origin, const QRect& box, const cv::Mat& removed,
                 const std::vector<ViewPiece>& pieces)
{
    const QRect area(origin, image->size());
    cv::Mat laid = cv::Mat::zeros(image->height(), image->width(), CV_8UC1);
    for (const ViewPiece& piece : pieces) {
        // Clipping to all three rectangles keeps the row and column indices below inside their
        // buffers; without common pixels the loops do not run.
        const QRect overlap = piece.box & box & area;
        for (int y = overlap.top(); y <= overlap.bottom(); ++y) {
            // Each row pointer is moved back by its own buffer's left edge, so the same photo x
            // indexes all of them. The 32-bit words are copied unconverted, so a piece must share
            // the photo's pixel format.
            const auto* from = reinterpret_cast<const quint32*>(piece.pixels.constScanLine(y - piece.box.top()))
                - piece.box.left();
            const uchar* taken = piece.taken.ptr<uchar>(y - piece.box.top()) - piece.box.left();
            const uchar* wanted = removed.ptr<uchar>(y - box.top()) - box.left();
            auto* to = reinterpret_cast<quint32*>(image->scanLine(y - origin.y())) - origin.x();
            uchar* mark = laid.ptr<uchar>(y - origin.y()) - origin.x();
            for (int x = overlap.left(); x <= overlap.right(); ++x) {
                if (taken[x] && wanted[x]) {
                    to[x] = from[x];
                    mark[x] = 255;
                }
            }
        }
    }
    return laid;
}

} // namespace

ReplacementPatch assemble(const QImage& main, const QRect& box, const cv::Mat& removed,
                          const std::vector<ViewPiece>& pieces, const QList<QPolygon>& avoid,
                          PatchSynthesis& synthesis, const PatchSynthesis::Progress& progress,
                          const std::atomic<bool>* cancel, bool* cancelled)
{
    ReplacementPatch patch;
    if (cancelled)
        *cancelled = false;
    if (main.isNull() || main.depth() != 32 || !main.rect().contains(box) || removed.type() != CV_8UC1
        || removed.rows != box.height() || removed.cols != box.width())
        return patch;
    const QRect used = boundsOf(removed, box.topLeft());
    if (used.isEmpty())
        return patch;
    // The blend reads the border one pixel around what it replaces.
    const QRect blendArea = used.adjusted(-1, -1, 1, 1) & main.rect();

    cv::Mat made = removed != 0;
    QImage source = main.copy(blendArea);
    {
        const cv::Mat laid = layViews(&source, blendArea.topLeft(), box, removed, pieces);
        // hole shares made's data, so clearing it where a view was laid shrinks made itself to the
        // pixels still to synthesise.
        cv::Mat hole = made(placed(used, box));
        hole.setTo(0, laid(placed(used, blendArea)));
    }
    const qint64 madePixels = cv::countNonZero(made);
    if (madePixels > 0) {
        const QRect holeBox = boundsOf(made, box.topLeft());
        // The hole's neighbourhood alone may not hold the blend area: a hole 10 pixels wide gets a
        // margin of 32, so 74 in all, while used may be 200 wide. The union keeps the crop of
        // filled below inside the image.
        const QRect around = PatchSynthesis::neighbourhood(holeBox, main.size()) | blendArea;
        QImage image = main.copy(around);
        const cv::Mat laid = layViews(&image, around.topLeft(), box, removed, pieces);
        cv::Mat hole = cv::Mat::zeros(around.height(), around.width(), CV_8UC1);
        made(placed(used, box)).copyTo(hole(placed(used, around)));
        cv::Mat avoided = cv::Mat::zeros(around.height(), around.width(), CV_8UC1);
        for (const QPolygon& outline : avoid) {
            if (!outline.boundingRect().adjusted(-keepAway, -keepAway, keepAway, keepAway).intersects(around))
                continue;
            std::vector<cv::Point> points;
            for (const QPoint& p : outline)
                points.emplace_back(p.x() - around.x(), p.y() - around.y());
            cv::fillPoly(avoided, std::vector<std::vector<cv::Point>> { points }, cv::Scalar(255));
        }
        cv::dilate(avoided, avoided,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * keepAway + 1, 2 * keepAway + 1)));
        // What the views show is background, whatever object stood there.
        avoided.setTo(0, laid);
        const QImage filled = synthesis.fill(image, hole, avoided, progress, cancel);
        if (filled.isNull()) {
            if (cancelled)
                *cancelled = cancel && cancel->load();
            return patch;
        }
        source = filled.copy(blendArea.translated(-around.topLeft()));
    }

    const QImage target = main.copy(blendArea);
    // Cloned because patch.mask shares this data and is written below; a plain cut would change
    // the caller's removed.
    const cv::Mat mask = removed(placed(used, box)).clone();
    // used starts at (1, 1) within blendArea, or at 0 on an axis where the photo's edge cut the
    // border off.
    const QImage blended = PoissonBlend::blend(target, source, used.translated(-blendArea.topLeft()), mask);
    if (blended.isNull())
        return patch;
    patch.rect = used;
    patch.pixels = blended;
    patch.mask = mask;
    // Brings any nonzero value to 255, so a mask marked with 1 comes out the same as one marked
    // with 255.
    patch.mask.setTo(255, mask);
    patch.synthesised = madePixels;
    return patch;
}

} // namespace PatchAssembly
