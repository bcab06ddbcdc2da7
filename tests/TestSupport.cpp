/*
 * Gives the tests their pictures and surroundings: paths to test data, sample photographs,
 * generated images, a separate settings store and a way to settle the event queue. A missing
 * photograph travels as an empty path, then as a null image, so the calling test decides what its
 * absence means.
 */
#include "TestSupport.h"

#include "engine/files/ImageFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <random>

namespace TestSupport {

QString buildData(const QString& name)
{
    return QDir(QStringLiteral(TANDREL_TEST_DATA_DIR)).filePath(name);
}

const char* const missingSamplePhoto =
    "a sample photograph of Debian's opencv-doc package is missing; scripts/install-deps.sh installs it";

QString samplePhoto(const QString& name)
{
    const QString path = QDir(QStringLiteral(TANDREL_SAMPLE_DATA_DIR)).filePath(name);
    if (QFile::exists(path))
        return path;
    qWarning("sample photograph %s is missing", qPrintable(path));
    return {};
}

void keepSettingsIn(const QString& folder)
{
    // QSettings objects that already exist keep their path, so this has to run before the code
    // under test creates one.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
}

QImage sampleScene(const QString& name, QSize size)
{
    const QString path = samplePhoto(name);
    if (path.isEmpty())
        return {};
    return ImageFile::toEditable(QImage(path), nullptr).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage filledImage(int width, int height, QColor colour, QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

QImage noiseImage(int width, int height, unsigned seed)
{
    // The C++ standard fixes the sequence of mt19937, so a seed gives the same picture everywhere.
    // The mask keeps 24 random bits for the colour and leaves the top byte at 0xff.
    std::mt19937 random(seed);
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            row[x] = 0xff000000u | (random() & 0xffffffu);
    }
    return image;
}

void handlePostedEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

} // namespace TestSupport
