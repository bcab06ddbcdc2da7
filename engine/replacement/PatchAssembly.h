#pragma once

#include "engine/replacement/PatchSynthesis.h"
#include "engine/replacement/ReplacementPatch.h"

#include <QImage>
#include <QList>
#include <QPolygon>
#include <QRect>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <vector>

// Puts together the patch that removes an area of the main photo: where a
// view shows the background its pixels are taken, the rest is made from the
// photo's own surroundings (the views' pixels already in place, so what is
// made runs on from them as well as from the photo), and the whole is blended
// in at once. The blend's border then lies around the area, in the photo's
// own background, and never along a view's edge.
namespace PatchAssembly {

// What a view shows of the area: its pixels of box (image coordinates) and,
// CV_8UC1 of box, where they are taken.
struct ViewPiece {
    QRect box;
    QImage pixels;
    cv::Mat taken;
};

// main: the whole photo (32-bit). removed: CV_8UC1 of box (image
// coordinates, inside main), nonzero on every pixel to replace. Pieces later
// in the list win where they overlap. Pixels inside any of avoid (other
// objects) are never copied into what is made. An empty patch when
// cancelled, or when nothing is left to make the rest from; then cancelled
// says which.
ReplacementPatch assemble(const QImage& main, const QRect& box, const cv::Mat& removed,
                          const std::vector<ViewPiece>& pieces, const QList<QPolygon>& avoid,
                          PatchSynthesis& synthesis, const PatchSynthesis::Progress& progress = {},
                          const std::atomic<bool>* cancel = nullptr, bool* cancelled = nullptr);

} // namespace PatchAssembly
