#pragma once

class QIODevice;
class QImage;
class QPolygon;
class QRect;

// Pixel routines of the canvas on 32-bit words (0xAARRGGBB), free of widgets.

// Inside rect, every pixel that is marked in mask (word not zero) and lies
// inside clip (odd-even rule) takes the view's word. Columns and rows are
// bounded by the view's own size; an empty clip changes nothing.
void compose(QImage* image, const QImage* view, const QImage* mask, const QRect& rect, const QPolygon& clip);

// Writes block into image with its top-left corner at rect's; only the part
// that fits both rect and image is written.
void pasteBlock(QImage* image, const QImage& block, const QRect& rect);

// The raw bytes of every row, top to bottom, no header. False when a write
// reports an error.
bool writeRows(const QImage& image, QIODevice* device);
// Fills the rows of an image of the right size and format from writeRows'
// bytes. False when a read fails or the data ends early.
bool readRows(QImage* image, QIODevice* device);
