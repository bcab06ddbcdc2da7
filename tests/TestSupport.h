#pragma once

#include <QColor>
#include <QImage>
#include <QString>

// Small helpers shared by the test programs.
namespace TestSupport {

// A path in the build's folder for test data.
QString buildData(const QString& name);
// A real photograph shipped with Debian's opencv-doc package (empty when absent).
QString samplePhoto(const QString& name);

// A 32-bit image filled with one colour.
QImage filledImage(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32);
// A 32-bit image with random pixels from a fixed seed.
QImage noiseImage(int width, int height, unsigned seed);

} // namespace TestSupport
