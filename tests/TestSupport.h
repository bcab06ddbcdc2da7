#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QTest>

// Small helpers shared by the test programs.
namespace TestSupport {

// A path in the build's folder for test data.
QString buildData(const QString& name);
// A real photograph shipped with Debian's opencv-doc package (empty when
// absent, with a warning naming it).
QString samplePhoto(const QString& name);
// What a test says when a sample photograph is missing.
extern const char* const missingSamplePhoto;

// Settings are read from and written to an INI store in folder, never the user's.
void keepSettingsIn(const QString& folder);
// A sample photograph in the editable format, scaled to size; null when absent.
QImage sampleScene(const QString& name, QSize size);

// A 32-bit image filled with one colour.
QImage filledImage(int width, int height, QColor colour, QImage::Format format = QImage::Format_RGB32);
// A 32-bit image with random pixels from a fixed seed.
QImage noiseImage(int width, int height, unsigned seed);

// Delivers the events posted so far, those their handling posts (layout
// requests, updates) and what the event loop has waiting (zero timers, the
// window system's replies): what a widget shows next is then settled.
void handlePostedEvents();

} // namespace TestSupport

// Fails the test unless present: the sample photographs are part of the
// test set-up, not optional.
#define REQUIRE_SAMPLE_PHOTO(present) QVERIFY2(present, TestSupport::missingSamplePhoto)
