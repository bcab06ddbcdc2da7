#include "BenchSupport.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/MatConversion.h"
#include "engine/files/ImageFile.h"

#include <QImage>

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <string>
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
        QImage photo = path.isEmpty() ? QImage() : ImageFile::toEditable(QImage(path), nullptr);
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

struct Totals {
    AlignmentPipeline::StageTimes ms;
    double seconds = 0;
    int aligned = 0;

    void add(const AlignmentPipeline::Result& result, double wall)
    {
        seconds += wall;
        aligned += result.aligned ? 1 : 0;
        ms.thumbnail += result.ms.thumbnail;
        ms.viewFeatures += result.ms.viewFeatures;
        ms.mainFeatures += result.ms.mainFeatures;
        ms.matching += result.ms.matching;
        ms.homography += result.ms.homography;
        ms.warp += result.ms.warp;
    }

    void report(benchmark::State& state, const std::string& prefix) const
    {
        const double n = double(state.iterations());
        state.counters[prefix + "_ms"] = 1000.0 * seconds / n;
        state.counters[prefix + "_main_features_ms"] = ms.mainFeatures / n;
        state.counters[prefix + "_view_features_ms"] = ms.viewFeatures / n;
        state.counters[prefix + "_matching_ms"] = ms.matching / n;
        state.counters[prefix + "_homography_ms"] = ms.homography / n;
        state.counters[prefix + "_warp_ms"] = ms.warp / n;
        state.counters[prefix + "_aligned"] = double(aligned) / n;
    }
};

} // namespace

// Each iteration aligns the view twice: with the cache emptied and with the
// cache an earlier run filled, taking turns at going first. Run apart, the
// cache's saving drowned in the warp's variation; alternated, both runs see
// the same machine state.
// The benchmark's time is the filled-cache run; "ratio" is filled / empty
// and "saving_ms" the mean difference. The copy of the view is not timed.
static void BM_AlignEmptyThenFilledCache(benchmark::State& state)
{
    const Scene& s = scene();
    if (s.main.isNull()) {
        state.SkipWithError("building.jpg from opencv-doc is missing");
        return;
    }
    using Clock = std::chrono::steady_clock;
    const std::atomic<bool> neverCancel{false};
    FeatureCache cache;
    Totals empty;
    Totals filled;
    int iteration = 0;
    for (auto _ : state) {
        auto alignOnce = [&](bool emptied) {
            AlignedView view;
            *view.image = s.view.copy();
            if (emptied)
                cache.clear();
            const auto t0 = Clock::now();
            const AlignmentPipeline::Result result = AlignmentPipeline::align(view, s.main, cache, neverCancel);
            const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
            (emptied ? empty : filled).add(result, wall);
            return wall;
        };
        // The two take turns at going first (ABBA); the cache the filled
        // run finds was filled by an earlier run either way.
        double wall = 0;
        if (iteration++ % 2 == 0) {
            alignOnce(true);
            wall = alignOnce(false);
        } else {
            wall = alignOnce(false);
            alignOnce(true);
        }
        state.SetIterationTime(wall);
    }
    empty.report(state, "empty");
    filled.report(state, "filled");
    const double n = double(state.iterations());
    state.counters["ratio"] = empty.seconds > 0 ? filled.seconds / empty.seconds : 0;
    state.counters["saving_ms"] = 1000.0 * (empty.seconds - filled.seconds) / n;
}
BENCHMARK(BM_AlignEmptyThenFilledCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
