#include "BenchSupport.h"
#include "ChildRun.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/MatConversion.h"
#include "engine/alignment/ViewWarp.h"
#include "engine/replacement/ReplacementEngine.h"
#include "engine/replacement/SceneView.h"
#include "tools/BatchCleaner.h"
#include "tools/ToolStart.h"
#include "engine/files/ImageFile.h"
#include "engine/replacement/ViewMedian.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>

// tandrel-clean on a 6000 x 4000 main image with two views of that size.
namespace {

constexpr int cleanWidth = 6000;
constexpr int cleanHeight = 4000;

// The view a camera would have taken: view(v) = clean(H v).
QImage warpedView(const QImage& clean, const cv::Mat& h)
{
    cv::Mat bgr, warped;
    toBgrMat(clean, bgr);
    cv::warpPerspective(bgr, warped, h, bgr.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    QImage view(clean.size(), QImage::Format_RGB32);
    writeBgrMat(warped, view);
    return view;
}

// A real photo blown up to 24 megapixels with a little sensor-like grain, a
// passer-by (another photo) pasted into the main image, two views warped by
// known homographies, one with a passer-by of its own, all written as JPEG.
struct Scene {
    QTemporaryDir dir;
    CleanArguments arguments;
    QImage main;
    std::vector<std::unique_ptr<AlignedView>> aligned; // warped back by the known homographies
    bool ok = false;

    // photo: the scene blown up; grain: the half-width of the uniform noise added.
    Scene(const QImage& photo, int grainWidth)
    {
        const QImage object(benchSamplePhoto("baboon.jpg"));
        const QImage own(benchSamplePhoto("fruits.jpg"));
        if (photo.isNull() || object.isNull() || own.isNull() || !dir.isValid())
            return;
        QImage clean = photo.scaled(cleanWidth, cleanHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB32);
        std::mt19937 random(5);
        for (int y = 0; y < clean.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(clean.scanLine(y));
            for (int x = 0; x < clean.width(); ++x) {
                const int grain = int(random() % unsigned(2 * grainWidth + 1)) - grainWidth;
                const QRgb p = row[x];
                row[x] = qRgb(qBound(0, qRed(p) + grain, 255), qBound(0, qGreen(p) + grain, 255),
                              qBound(0, qBlue(p) + grain, 255));
            }
        }

        main = clean;
        QPainter(&main).drawImage(QRect(2700, 1400, 700, 900), object);
        const double cx = cleanWidth / 2.0, cy = cleanHeight / 2.0;
        cv::Mat turn = cv::Mat::eye(3, 3, CV_64F);
        cv::getRotationMatrix2D(cv::Point2f(float(cx), float(cy)), 1.5, 1.0).copyTo(turn.rowRange(0, 2));
        turn.at<double>(0, 2) += 80;
        turn.at<double>(1, 2) -= 50;
        const cv::Mat grow = (cv::Mat_<double>(3, 3) << 1.03, 0, -60 - 0.03 * cx, 0, 1.03, 40 - 0.03 * cy, 0, 0, 1);
        const cv::Mat homographies[2] = { turn, grow };

        arguments.mainPath = dir.filePath("main.jpg");
        arguments.outPath = dir.filePath("out.jpg");
        if (!main.save(arguments.mainPath, nullptr, 92))
            return;
        for (int i = 0; i < 2; ++i) {
            QImage view = warpedView(clean, homographies[i]);
            if (i == 0)
                QPainter(&view).drawImage(QRect(900, 2500, 600, 600), own);
            arguments.viewPaths << dir.filePath(QString("view%1.jpg").arg(i));
            if (!view.save(arguments.viewPaths.last(), nullptr, 92))
                return;

            auto back = std::make_unique<AlignedView>();
            cv::Mat bgr, warped;
            toBgrMat(view, bgr);
            cv::warpPerspective(bgr, warped, homographies[i], bgr.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
            *back->image = QImage(view.size(), QImage::Format_RGB32);
            writeBgrMat(warped, *back->image);
            const float w = float(view.width()), h = float(view.height());
            back->outline = { { 0, 0 }, { w, 0 }, { w, h }, { 0, h } };
            cv::perspectiveTransform(back->outline, back->outline, homographies[i]);
            aligned.push_back(std::move(back));
        }
        ok = true;
    }
};

Scene& scene()
{
    static Scene instance(QImage(benchSamplePhoto("building.jpg")), 3);
    return instance;
}

// A camera's photograph instead of a small sample blown up: with the grain of
// a sensor its JPEG files have the size (8 to 10 MB) and the decoding cost of
// a 24-megapixel camera's. From bench/fetch-photos.sh's cache.
Scene& cameraScene()
{
    static Scene instance(QImage(benchCachedPhoto(QStringLiteral("seeding_by_Clements_Engelhardt.jpg"))), 12);
    return instance;
}

} // namespace

// The least any cleaning of these files costs: decoding the main image and
// the views and encoding the result, one after the other, with the libraries
// the program uses.
static void decodeAndEncode(const CleanArguments& arguments)
{
    QImage main = ImageFile::read(arguments.mainPath);
    for (const QString& path : arguments.viewPaths)
        benchmark::DoNotOptimize(ImageFile::read(path).constBits());
    const QString floorPath = QFileInfo(arguments.outPath).dir().filePath(QStringLiteral("floor.jpg"));
    ImageFile::save(main, floorPath, arguments.quality, {});
}

// The whole job as the command runs it, files in and out, against the floor
// of decoding and encoding the same files (ratio_to_floor); every stage's
// milliseconds are reported as counters (per iteration). A fresh cleaner
// each time; freed memory is kept for reuse as the command keeps it, so
// after the first iteration little fresh memory is touched by either side.
static void BM_CleanJob(benchmark::State& state)
{
    Scene& s = state.range(0) ? cameraScene() : scene();
    if (!s.ok) {
        state.SkipWithError(state.range(0) ? "no photographs: run bench/fetch-photos.sh first"
                                           : "the sample photographs of opencv-doc are not installed");
        return;
    }
    // As the command runs, freed pictures' memory serves the next ones (the
    // floor's too).
    ToolStart::keepFreedMemory();
    BatchCleaner::StageTimes sum;
    BatchCleaner::Summary summary;
    double floorSeconds = 0;
    double jobSeconds = 0;
    int iteration = 0;
    for (auto _ : state) {
        BatchCleaner cleaner;
        bool ran = true;
        // The floor first in odd iterations and second in even ones, so that
        // both see the same machine.
        const bool floorFirst = iteration++ % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = std::chrono::steady_clock::now();
            if ((turn == 0) == floorFirst)
                decodeAndEncode(s.arguments);
            else
                ran = cleaner.run(s.arguments);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ((turn == 0) == floorFirst ? floorSeconds : jobSeconds) += seconds;
        }
        if (!ran) {
            state.SkipWithError(qPrintable(cleaner.errorString()));
            return;
        }
        const BatchCleaner::StageTimes& t = cleaner.stageTimes();
        sum.load += t.load;
        sum.align += t.align;
        sum.alignment += t.alignment;
        sum.spill += t.spill;
        sum.replace += t.replace;
        sum.save += t.save;
        summary = cleaner.summary();
    }
    const double n = double(state.iterations());
    state.counters["load_ms"] = sum.load / n;
    state.counters["align_ms"] = sum.align / n;
    state.counters["align_viewFeatures_ms"] = sum.alignment.viewFeatures / n;
    state.counters["align_mainFeatures_ms"] = sum.alignment.mainFeatures / n;
    state.counters["align_matching_ms"] = sum.alignment.matching / n;
    state.counters["align_homography_ms"] = sum.alignment.homography / n;
    state.counters["align_refine_ms"] = sum.alignment.refine / n;
    state.counters["align_warp_ms"] = sum.alignment.warp / n;
    state.counters["align_toneMatch_ms"] = sum.alignment.toneMatch / n;
    state.counters["spill_ms"] = sum.spill / n;
    state.counters["replace_ms"] = sum.replace / n;
    state.counters["save_ms"] = sum.save / n;
    state.counters["floor_ms"] = 1000.0 * floorSeconds / n;
    state.counters["job_ms"] = 1000.0 * jobSeconds / n;
    state.counters["ratio_to_floor"] = floorSeconds > 0 ? jobSeconds / floorSeconds : 0;
    const QSize written = QImageReader(s.arguments.outPath).size();
    state.counters["out_megapixels"] = written.width() * double(written.height()) / 1.0e6;
    state.counters["views_used"] = summary.viewsUsed;
    state.counters["regions"] = summary.regionsReplaced;
    state.counters["pixels"] = double(summary.pixelsReplaced);
}
// 0: the blown-up sample scene; 1: the camera-like one.
BENCHMARK(BM_CleanJob)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond);

#if defined(Q_OS_LINUX)
// The same job as a user runs it: the tandrel-clean program in a process of
// its own (start, work, exit), against the same floor in this process, the
// two taking turns at going first.
static void BM_CleanJobAsProcess(benchmark::State& state)
{
    Scene& s = state.range(0) ? cameraScene() : scene();
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("../tandrel-clean");
    if (!s.ok || !QFileInfo(program).isExecutable()) {
        state.SkipWithError("needs tandrel-clean built beside the benchmarks and the photographs");
        return;
    }
    ToolStart::keepFreedMemory();
    const QStringList command = QStringList { program, s.arguments.mainPath } + s.arguments.viewPaths
        + QStringList { "-o", s.arguments.outPath };
    constexpr int guardSeconds = 600;
    double floorSeconds = 0, jobSeconds = 0, peak = 0;
    int iteration = 0;
    for (auto _ : state) {
        const bool floorFirst = iteration++ % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == floorFirst) {
                const auto start = std::chrono::steady_clock::now();
                decodeAndEncode(s.arguments);
                floorSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            } else {
                const ChildRun job = ChildRun::run(command, ChildRun::Output::Discarded, guardSeconds);
                if (!job.ok()) {
                    state.SkipWithError("tandrel-clean failed");
                    return;
                }
                jobSeconds += job.seconds;
                peak = std::max(peak, job.peakMegabytes);
            }
        }
    }
    const double n = double(state.iterations());
    state.counters["floor_ms"] = 1000.0 * floorSeconds / n;
    state.counters["job_ms"] = 1000.0 * jobSeconds / n;
    state.counters["ratio_to_floor"] = floorSeconds > 0 ? jobSeconds / floorSeconds : 0;
}
BENCHMARK(BM_CleanJobAsProcess)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kSecond);
#endif

// The cleaning proper on views already aligned (the known homographies):
// the replacement engine (consensus, regions, judgement, growth and blend), against copying
// the main image once (the least any pass over 24 megapixels costs). That
// copy is also what resets the working image, so the reset is timed as the
// baseline, never inside the subject. All buffers are reused after a first
// untimed run, so no first touch of fresh memory is counted; the stage
// counters are averages over the timed runs.
static void BM_CleanAlignedAgainstCopy(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("the sample photographs of opencv-doc are not installed");
        return;
    }
    const std::vector<const AlignedView*> views { s.aligned[0].get(), s.aligned[1].get() };
    QImage working = s.main;
    working.detach();
    BatchCleaner cleaner;
    auto baseline = [&] {
        std::memcpy(working.bits(), s.main.constBits(), std::size_t(s.main.sizeInBytes()));
        benchmark::ClobberMemory();
    };
    BatchCleaner::StageTimes sum;
    int runs = 0;
    auto subject = [&] {
        cleaner.clean(&working, views, 30);
        benchmark::ClobberMemory();
        const BatchCleaner::StageTimes& t = cleaner.stageTimes();
        sum.replace += t.replace;
        ++runs;
    };
    baseline();
    subject();
    sum = {};
    runs = 0;
    measureAgainstBaseline(state, baseline, subject);
    state.counters["replace_ms"] = sum.replace / std::max(runs, 1);
}
BENCHMARK(BM_CleanAlignedAgainstCopy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// The median alone against the same copy.
static void BM_CleanMedianAgainstCopy(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("the sample photographs of opencv-doc are not installed");
        return;
    }
    std::vector<cv::Mat> coverages(2);
    std::vector<ViewMedian::Layer> layers;
    for (int i = 0; i < 2; ++i) {
        ViewMedian::coverage(s.main.size(), *s.aligned[i]->image, s.aligned[i]->outline, coverages[i]);
        layers.push_back({ s.aligned[i]->image.get(), coverages[i] });
    }
    QImage median = s.main;
    median.detach();
    QImage copy = s.main;
    copy.detach();
    auto baseline = [&] {
        std::memcpy(copy.bits(), s.main.constBits(), std::size_t(s.main.sizeInBytes()));
        benchmark::ClobberMemory();
    };
    auto subject = [&] {
        ViewMedian::build(s.main, layers, &median);
        benchmark::ClobberMemory();
    };
    baseline();
    measureAgainstBaseline(state, baseline, subject);
}
BENCHMARK(BM_CleanMedianAgainstCopy)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// The automatic tool in the window with two views: the regions of one view
// found and judged by the engine, then the patch of each (what hovering
// shows and a click writes), against the same copy. Buffers are reused
// after a first untimed run (no first touch counted).
static void BM_AutoToolRegionsAgainstCopy(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("the sample photographs of opencv-doc are not installed");
        return;
    }
    const QImage& view = *s.aligned[0]->image;
    const QPolygon outline = AlignmentPipeline::integerOutline(s.aligned[0]->outline);
    ReplacementEngine engine;
    std::vector<std::unique_ptr<SceneView>> sceneViews;
    for (int i = 0; i < 2; ++i)
        sceneViews.push_back(SceneView::inMemory(s.aligned[size_t(i)]->image.get(), s.aligned[size_t(i)]->outline));
    engine.setViews(std::move(sceneViews));
    QImage copy = s.main;
    copy.detach();
    auto baseline = [&] {
        std::memcpy(copy.bits(), s.main.constBits(), std::size_t(s.main.sizeInBytes()));
        benchmark::ClobberMemory();
    };
    double findMs = 0, patchMs = 0;
    int runs = 0, own = 0, regions = 0;
    const ColorThreshold threshold;
    auto subject = [&] {
        using Clock = std::chrono::steady_clock;
        const auto t0 = Clock::now();
        const QList<JudgedRegion> found = engine.findRegions(s.main, view, outline, threshold);
        const auto t1 = Clock::now();
        own = 0;
        for (const JudgedRegion& region : found) {
            own += region.verdict == RegionVerdict::ViewsOwn;
            if (region.verdict == RegionVerdict::MainObject)
                benchmark::DoNotOptimize(engine.patchFor(s.main, view, outline, region, found, threshold));
        }
        const auto t2 = Clock::now();
        regions = found.size();
        findMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        patchMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        ++runs;
    };
    baseline();
    subject();
    findMs = patchMs = 0;
    runs = 0;
    measureAgainstBaseline(state, baseline, subject);
    state.counters["find_and_judge_ms"] = findMs / std::max(runs, 1);
    state.counters["patches_ms"] = patchMs / std::max(runs, 1);
    state.counters["regions"] = double(regions);
    state.counters["views_own"] = own;
}
BENCHMARK(BM_AutoToolRegionsAgainstCopy)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A 24-megapixel view read lazily, band by band as the consensus reads it
// (warped and tone matched where it is read), against OpenCV's
// warpPerspective of the whole view into a buffer kept between runs.
static void BM_WarpedViewBandsAgainstWarpPerspective(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("the sample photographs of opencv-doc are not installed");
        return;
    }
    const QImage view = ImageFile::read(s.arguments.viewPaths.first()).convertToFormat(QImage::Format_RGB32);
    const cv::Mat h = (cv::Mat_<double>(3, 3) << 0.9996, -0.0262, 60.3, 0.0262, 0.9996, -91.2, 0, 0, 1);
    ToneMatch::Fit tone;
    tone.reliable = true;
    for (ToneMatch::Channel& channel : tone.channels)
        channel = { 1.05, -3.0 };
    const std::unique_ptr<SceneView> lazy = SceneView::warped(view, h, tone);
    const cv::Mat words(view.height(), view.width(), CV_8UC4, const_cast<uchar*>(view.constBits()),
                        size_t(view.bytesPerLine()));
    cv::Mat warped(words.size(), CV_8UC4);
    QImage band;
    constexpr int bandRows = 256;
    auto baseline = [&] {
        cv::warpPerspective(words, warped, h, words.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                            cv::Scalar(0, 0, 0, 255));
        benchmark::ClobberMemory();
    };
    auto subject = [&] {
        for (int top = 0; top < view.height(); top += bandRows)
            lazy->read(QRect(0, top, view.width(), std::min(bandRows, view.height() - top)), &band);
        benchmark::ClobberMemory();
    };
    baseline();
    subject();
    measureAgainstBaseline(state, baseline, subject);
}
BENCHMARK(BM_WarpedViewBandsAgainstWarpPerspective)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
