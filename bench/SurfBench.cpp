#include "BenchSupport.h"

#include "engine/alignment/Surf.h"

#include <QImage>

#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

// The grey photograph shrunk or enlarged to about 0.6 megapixels, as the
// alignment analyses it.
cv::Mat benchGreyPhoto()
{
    QImage photo(benchSamplePhoto(QStringLiteral("building.jpg")));
    if (photo.isNull())
        return {};
    photo = photo.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat wrapped(photo.height(), photo.width(), CV_8UC1, const_cast<uchar*>(photo.constBits()),
                          size_t(photo.bytesPerLine()));
    const double factor = std::sqrt(600000.0 / (double(photo.width()) * double(photo.height())));
    cv::Mat grey;
    cv::resize(wrapped, grey, cv::Size(), factor, factor, cv::INTER_LINEAR);
    return grey;
}

} // namespace

// Our detector and extractor, configured as the alignment uses them, against
// OpenCV's SIFT on the same image, asked for as many keypoints as ours found,
// so both describe about the same number. Both allocate their working memory
// afresh on every call, so first touches of fresh pages count on both sides.
static void BM_SurfVsSift(benchmark::State& state)
{
    const cv::Mat grey = benchGreyPhoto();
    if (grey.empty()) {
        state.SkipWithError("sample photograph missing");
        return;
    }
    const cv::Ptr<Surf> detector = Surf::create(400.0, 4, 2, true, false);
    const cv::Ptr<Surf> extractor = Surf::create(100.0, 4, 3, false, false);
    std::vector<cv::KeyPoint> surfPoints, siftPoints;
    cv::Mat surfDescriptors, siftDescriptors;
    detector->detect(grey, surfPoints);
    const cv::Ptr<cv::SIFT> sift = cv::SIFT::create(int(surfPoints.size()));
    auto baseline = [&] {
        siftPoints.clear();
        sift->detectAndCompute(grey, cv::noArray(), siftPoints, siftDescriptors);
    };
    auto subject = [&] {
        detector->detect(grey, surfPoints);
        extractor->compute(grey, surfPoints, surfDescriptors);
    };
    measureAgainstBaseline(state, baseline, subject);
    state.counters["surf_keypoints"] = double(surfPoints.size());
    state.counters["sift_keypoints"] = double(siftPoints.size());
    state.counters["pixels"] = double(grey.total());
}
BENCHMARK(BM_SurfVsSift)->UseManualTime()->Unit(benchmark::kMillisecond);
