#pragma once

#include <QImage>

// The loaders' pixel-format rule: the pixel routines address 32-bit words
// 0xAARRGGBB, so images in other formats are converted to RGB32 (ARGB32 when
// they carry alpha). A palette image is converted only when asked: the main
// image is, a view is not (and so differs from any main image and is refused).
QImage toWorkingFormat(const QImage& image, bool convertPalette);
