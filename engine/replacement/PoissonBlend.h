#pragma once

#include <QImage>
#include <QRect>

#include <opencv2/core/mat.hpp>

// Blends a replacement into the photograph in the gradient domain: inside
// the region the result has the source's gradients, on the region's border
// the photograph's own values. A source whose exposure differs a little from
// the photograph's (a view that the tone match could not pull all the way,
// as near-clipped highlights defeat it) then leaves no tinted shape behind.
//
// The correction c = result - source is solved for instead of the result: it
// is harmonic inside the region and equals target - source on the region's
// outer border (the region's 4-neighbours that are not replaced). Such a
// membrane is smooth, which a multigrid solver exploits: red-black
// Gauss-Seidel sweeps on each level, the residual handed to a grid of half
// the size whose border cells know how far the true border lies, V-cycles
// repeated until one moves no value by more than a hundredth of a level.
// That is a few passes over the region's pixels, follows a region of any
// shape exactly, and for a 400 x 900 region takes some 30 ms. OpenCV's
// seamlessClone took over ten times as long on the same region and came
// out tens of levels away from the exact solution, its border not being
// the mask's.
namespace PoissonBlend {

// The blended pixels of rect, clipped to the target.
//
// target and source must have the same size (the source already in the
// target's coordinates) and each be Format_RGB32 or Format_ARGB32. mask is
// CV_8UC1 of rect's (unclipped) size, nonzero where the pixel is replaced.
//
// The result has the clipped rect's size and the target's format. Outside
// the mask it holds the target's words unchanged; inside, the colour of
// source + c, rounded and clamped, and the target's alpha byte.
//
// The border is read from the target wherever it lies, also outside rect,
// so a mask may fill rect to its edge; the image's own edge is a border
// without flux. A region that covers the whole image has no border at all
// and takes the source unchanged. Nothing of rect beyond the mask's bounding
// box plus one pixel is read, so no margin is needed.
//
// A null image when the images or the mask do not meet the above, or when
// rect lies outside the target.
//
// Needs about 40 bytes of scratch memory a pixel of the mask's bounding box.
// It is kept per thread between calls (the first call on a thread pays for
// touching fresh memory) unless it exceeds 64 MiB.
QImage blend(const QImage& target, const QImage& source, const QRect& rect, const cv::Mat& mask);

} // namespace PoissonBlend
