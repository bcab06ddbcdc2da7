#include "BenchSupport.h"

#include "engine/files/ImageFile.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

// Opening a camera-sized photograph in the window: the file read as the window
// reads it (ImageFile::read, then the conversion to the editable format that
// installImage makes) against OpenCV's imread of the same file.
namespace {

constexpr int photoWidth = 6000;
constexpr int photoHeight = 4000;
constexpr int photoQuality = 95;
// Sensor grain: a smoothly enlarged photograph alone compresses far better
// than a camera's, and decodes faster. With it the file has about the 8 MB
// of a camera's 24-megapixel JPEG.
constexpr double grainSigma = 5.0;
// Fresh pixel memory costs both sides much of their time and varies from
// run to run: enough iterations for a steady ratio.
constexpr double minSeconds = 5.0;

// A 24-megapixel JPEG written once per run: the largest photograph of
// bench/fetch-photos.sh enlarged, or a generated scene without it.
struct Photo {
    QTemporaryDir dir;
    QString path;
    qint64 bytes = 0;
    bool real = false;

    Photo()
    {
        cv::Mat picture;
        const QString source = benchCachedPhoto(QStringLiteral("seeding_by_Clements_Engelhardt.jpg"));
        if (!source.isEmpty())
            picture = cv::imread(source.toStdString(), cv::IMREAD_COLOR);
        real = !picture.empty();
        if (real) {
            cv::resize(picture, picture, cv::Size(photoWidth, photoHeight), 0, 0, cv::INTER_CUBIC);
        } else {
            // Gradients and shapes in place of a scene.
            picture.create(photoHeight, photoWidth, CV_8UC3);
            for (int y = 0; y < photoHeight; ++y) {
                auto* row = picture.ptr<cv::Vec3b>(y);
                for (int x = 0; x < photoWidth; ++x)
                    row[x] = cv::Vec3b(uchar(x * 255 / photoWidth), uchar(y * 255 / photoHeight), uchar((x + y) % 256));
            }
            for (int i = 0; i < 40; ++i)
                cv::circle(picture, cv::Point(150 * i, 97 * i % photoHeight), 60 + 7 * i,
                           cv::Scalar(37 * i % 256, 91 * i % 256, 53 * i % 256), cv::FILLED, cv::LINE_AA);
        }
        cv::Mat grain(picture.size(), CV_16SC3);
        cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(grainSigma));
        cv::Mat noisy;
        picture.convertTo(noisy, CV_16SC3);
        noisy += grain;
        noisy.convertTo(picture, CV_8UC3);
        path = dir.filePath(QStringLiteral("photo.jpg"));
        cv::imwrite(path.toStdString(), picture, {cv::IMWRITE_JPEG_QUALITY, photoQuality});
        bytes = QFileInfo(path).size();
    }
};

const Photo& photo()
{
    static const Photo written;
    return written;
}

} // namespace

static void BM_ReadPhoto(benchmark::State& state)
{
    const Photo& file = photo();
    const std::string name = file.path.toStdString();
    bool wasIndexed8 = false;
    QSize size;
    measureAgainstBaseline(
        state, [&] { benchmark::DoNotOptimize(cv::imread(name).data); },
        [&] {
            const QImage image = ImageFile::toEditable(ImageFile::read(file.path), &wasIndexed8);
            size = image.size();
            benchmark::DoNotOptimize(image.constBits());
        });
    state.counters["megapixels"] = double(size.width()) * size.height() / 1e6;
    state.counters["file_mb"] = double(file.bytes) / 1e6;
    state.counters["real_photo"] = file.real ? 1 : 0;
}
BENCHMARK(BM_ReadPhoto)->UseManualTime()->MinTime(minSeconds)->Unit(benchmark::kMillisecond);
