#include "BenchSupport.h"

#include "alignment/AlignmentPipeline.h"
#include "alignment/MatConversion.h"
#include "alignment/ViewImageFormat.h"

#include <QImage>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>

// The whole alignment of a 4000 x 3000 view against a 4000 x 3000 main image,
// with the main image's features still to compute and already cached.
// Every stage allocates its matrices afresh, as the program does, so the
// times include the first touch of fresh memory (the grey and colour copies
// and the warp target of a 12-megapixel image, about 100 MB in all).

namespace {

struct Scene {
    QImage main;
    QImage view;
};

const Scene& scene()
{
    static const Scene scene = [] {
        Scene s;
        const QString path = benchSamplePhoto("building.jpg");
        QImage photo = path.isEmpty() ? QImage() : toWorkingFormat(QImage(path), true);
        if (photo.isNull())
            return s;
        s.main = photo.scaled(4000, 3000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The view: the same scene seen slightly turned and shifted.
        const double angle = 2.0 * CV_PI / 180.0;
        const cv::Mat viewToMain = (cv::Mat_<double>(3, 3) << std::cos(angle), -std::sin(angle), 120.0,
                                    std::sin(angle), std::cos(angle), -60.0, 5e-6, -2e-6, 1.0);
        cv::Mat bgr, warped;
        toBgrMat(s.main, bgr);
        cv::warpPerspective(bgr, warped, viewToMain, bgr.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                            cv::BORDER_REPLICATE);
        s.view = QImage(s.main.size(), QImage::Format_RGB32);
        writeBgrMat(warped, s.view);
        return s;
    }();
    return scene;
}

void alignFullSize(benchmark::State& state, bool cacheFilled)
{
    const Scene& s = scene();
    if (s.main.isNull()) {
        state.SkipWithError("building.jpg from opencv-doc is missing");
        return;
    }
    const std::atomic<bool> neverCancel{false};
    FeatureCache cache;
    if (cacheFilled) {
        AlignedView warmUp;
        *warmUp.image = s.view.copy();
        AlignmentPipeline::align(warmUp, s.main, cache, neverCancel);
    }
    AlignmentPipeline::StageTimes total;
    int aligned = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AlignedView view;
        *view.image = s.view.copy();
        if (!cacheFilled)
            cache.clear();
        state.ResumeTiming();
        const AlignmentPipeline::Result result = AlignmentPipeline::align(view, s.main, cache, neverCancel);
        state.PauseTiming();
        aligned += result.aligned ? 1 : 0;
        total.thumbnail += result.ms.thumbnail;
        total.viewFeatures += result.ms.viewFeatures;
        total.mainFeatures += result.ms.mainFeatures;
        total.matching += result.ms.matching;
        total.homography += result.ms.homography;
        total.warp += result.ms.warp;
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["thumbnail_ms"] = total.thumbnail / n;
    state.counters["view_features_ms"] = total.viewFeatures / n;
    state.counters["main_features_ms"] = total.mainFeatures / n;
    state.counters["matching_ms"] = total.matching / n;
    state.counters["homography_ms"] = total.homography / n;
    state.counters["warp_ms"] = total.warp / n;
    state.counters["aligned"] = double(aligned) / n;
}

void BM_AlignEmptyCache(benchmark::State& state)
{
    alignFullSize(state, false);
}

void BM_AlignFilledCache(benchmark::State& state)
{
    alignFullSize(state, true);
}

} // namespace

BENCHMARK(BM_AlignEmptyCache)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AlignFilledCache)->Unit(benchmark::kMillisecond)->Iterations(3);
