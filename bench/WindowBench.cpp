#include "BenchSupport.h"

#include "app/MainWindow.h"
#include "app/RemoveAllJob.h"
#include "canvas/AutoTool.h"
#include "canvas/ImageChangeCommand.h"
#include "canvas/PreviewPrefetch.h"
#include "canvas/ScribbleArea.h"
#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/MatConversion.h"
#include "engine/files/ImageFile.h"
#include "engine/replacement/ReplacementEngine.h"
#include "engine/replacement/SceneView.h"
#include "tools/BatchCleaner.h"

#include <QAbstractItemModel>
#include <QEventLoop>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUndoStack>

#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>

// The window's answers on a 24-megapixel photo with two views, each beside
// what it is measured against in the same run: the hover's preview and the
// click of auto mode, 全部移除 against the engine part of tandrel-clean, and
// adding a view against the alignment tandrel-align does.
namespace {

constexpr int Width = 6000;
constexpr int Height = 4000;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// view(v) = clean(H v), as a camera turned a little would have taken it.
QImage cameraView(const QImage& clean, const cv::Mat& h)
{
    cv::Mat bgr, warped;
    toBgrMat(clean, bgr);
    cv::warpPerspective(bgr, warped, h, bgr.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    QImage view(clean.size(), QImage::Format_RGB32);
    writeBgrMat(warped, view);
    return view;
}

// A real photograph blown up to 6000 x 4000 with sensor-like grain, two
// passers-by (other photographs) pasted into the main photo, two views taken
// through known homographies (one with an object of its own), as JPEG files
// and aligned by those homographies.
struct WindowScene {
    QTemporaryDir dir;
    QString mainPath;
    QStringList viewPaths;
    QImage main;
    std::vector<std::unique_ptr<AlignedView>> aligned;
    bool ok = false;

    WindowScene()
    {
        QString photoPath = benchCachedPhoto(QStringLiteral("Bridge_by_Sander_Klootwijk.jpg"));
        if (photoPath.isEmpty())
            photoPath = benchSamplePhoto("building.jpg");
        const QImage photo(photoPath);
        const QImage passerBy(benchSamplePhoto("baboon.jpg"));
        const QImage other(benchSamplePhoto("fruits.jpg"));
        if (photo.isNull() || passerBy.isNull() || other.isNull() || !dir.isValid())
            return;
        QImage clean = photo.scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB32);
        std::mt19937 random(5);
        for (int y = 0; y < Height; ++y) {
            auto* row = reinterpret_cast<quint32*>(clean.scanLine(y));
            for (int x = 0; x < Width; ++x) {
                const int grain = int(random() % 7u) - 3;
                const QRgb p = row[x];
                row[x] = qRgb(qBound(0, qRed(p) + grain, 255), qBound(0, qGreen(p) + grain, 255),
                              qBound(0, qBlue(p) + grain, 255));
            }
        }
        main = clean;
        {
            QPainter painter(&main);
            painter.drawImage(QRect(2700, 1400, 700, 900), passerBy);
            painter.drawImage(QRect(4600, 2600, 400, 500), other);
        }
        const double cx = Width / 2.0, cy = Height / 2.0;
        cv::Mat turn = cv::Mat::eye(3, 3, CV_64F);
        cv::getRotationMatrix2D(cv::Point2f(float(cx), float(cy)), 1.5, 1.0).copyTo(turn.rowRange(0, 2));
        turn.at<double>(0, 2) += 80;
        turn.at<double>(1, 2) -= 50;
        const cv::Mat grow = (cv::Mat_<double>(3, 3) << 1.03, 0, -60 - 0.03 * cx, 0, 1.03, 40 - 0.03 * cy, 0, 0, 1);
        const cv::Mat homographies[2] = { turn, grow };
        mainPath = dir.filePath("main.jpg");
        if (!main.save(mainPath, nullptr, 92))
            return;
        for (int i = 0; i < 2; ++i) {
            QImage view = cameraView(clean, homographies[i]);
            if (i == 0)
                QPainter(&view).drawImage(QRect(900, 2500, 600, 600), other);
            viewPaths << dir.filePath(QString("view%1.jpg").arg(i));
            if (!view.save(viewPaths.last(), nullptr, 92))
                return;
            auto back = std::make_unique<AlignedView>();
            cv::Mat bgr, warped;
            toBgrMat(view, bgr);
            cv::warpPerspective(bgr, warped, homographies[i], bgr.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
            *back->image = QImage(view.size(), QImage::Format_RGB32);
            writeBgrMat(warped, *back->image);
            back->outline = AlignmentPipeline::rectangleOutline(view);
            cv::perspectiveTransform(back->outline, back->outline, homographies[i]);
            aligned.push_back(std::move(back));
        }
        ok = true;
    }

    std::vector<std::unique_ptr<SceneView>> sceneViews() const
    {
        std::vector<std::unique_ptr<SceneView>> views;
        for (const auto& view : aligned)
            views.push_back(SceneView::inMemory(view->image.get(), view->outline));
        return views;
    }
};

WindowScene& scene()
{
    static WindowScene instance;
    return instance;
}

// Runs the event loop until signal comes (queued, so the slot that sent it has returned).
template <class Sender, class Signal>
void waitFor(Sender* sender, Signal signal)
{
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();
}

// Auto mode as the window sets it up: the canvas with the photo and the
// first view, the tool asking an engine that holds both views.
struct AutoMode {
    explicit AutoMode(const WindowScene& s)
        : tool(&canvas)
    {
        // Shown, so that what is painted is timed too.
        canvas.resize(1600, 1000);
        canvas.show();
        canvas.setImage(new QImage(s.main));
        // The whole photo in view, as after opening it.
        canvas.setZoom(0.25f);
        canvas.setView(s.aligned[0]->image.get(), AlignmentPipeline::integerOutline(s.aligned[0]->outline));
        engine.setViews(s.sceneViews());
        tool.setEngine(&engine, [&s] { return s.sceneViews(); });
    }

    void move(QPoint imagePoint)
    {
        const QPoint at = canvas.imageToWidget(QRect(imagePoint, QSize(1, 1))).topLeft();
        QMouseEvent event(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &event);
    }

    void press(QPoint imagePoint)
    {
        const QPoint at = canvas.imageToWidget(QRect(imagePoint, QSize(1, 1))).topLeft();
        QMouseEvent down(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&canvas, &up);
    }

    bool allMade()
    {
        for (int i = 0; i < tool.candidateAreas().size(); ++i) {
            PreviewPrefetch::Ready ready;
            if (!tool.prefetch()->take(i, &ready))
                return false;
        }
        return true;
    }

    void waitUntilAllMade()
    {
        while (!allMade())
            waitFor(&tool, &AutoTool::patchMade);
    }

    // A point inside the largest candidate, and one outside every candidate.
    QPoint insideLargest() const
    {
        const QList<QPolygon>& areas = tool.candidateAreas();
        int best = -1;
        for (int i = 0; i < areas.size(); ++i) {
            const QRect r = areas[i].boundingRect();
            if (best < 0 || qint64(r.width()) * r.height() > qint64(areas[best].boundingRect().width()) * areas[best].boundingRect().height())
                best = i;
        }
        if (best < 0)
            return {};
        const QRect box = areas[best].boundingRect();
        for (int step = 0; step < box.width() / 2; step += 4) {
            const QPoint p = box.center() + QPoint(step, 0);
            if (areas[best].containsPoint(p, Qt::OddEvenFill))
                return p;
        }
        return box.center();
    }

    ScribbleArea canvas;
    ReplacementEngine engine;
    AutoTool tool;
};

// Notes when the canvas is first painted after armed.
class FirstPaint : public QObject {
public:
    void arm() { painted = false; }
    bool painted = false;
    Clock::time_point at;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            at = Clock::now();
        }
        return false;
    }
};

} // namespace

// Moving the pointer onto the largest region until its preview is on
// screen, with the patches made ahead (the worker had the time a user takes
// to reach it), against what the hover cost before: the engine's patch,
// its preview and pixmap made on the interface thread (the parallax
// measured by the judgement reused, as the same engine did). ahead_ms: how
// long after the regions were found every patch was made.
static void BM_WindowHoverPreview(benchmark::State& state)
{
    WindowScene& s = scene();
    if (!s.ok) {
        state.SkipWithError("the sample photographs of opencv-doc are not installed");
        return;
    }
    AutoMode mode(s);
    const auto found = Clock::now();
    mode.canvas.setTool(&mode.tool);
    const double findMs = msSince(found);
    const auto ahead = Clock::now();
    mode.waitUntilAllMade();
    const double aheadMs = msSince(ahead);
    const QPoint on = mode.insideLargest();
    const QPoint off(5, 5);

    ReplacementEngine before;
    before.setViews(s.sceneViews());
    const QImage& view = *s.aligned[0]->image;
    const QPolygon outline = AlignmentPipeline::integerOutline(s.aligned[0]->outline);
    const ColorThreshold threshold;
    QList<JudgedRegion> regions;
    int region = -1;
    double baselineSeconds = 0, subjectSeconds = 0;
    for (auto _ : state) {
        // Untimed: the regions judged again, as after every change before.
        regions = before.findRegions(s.main, view, outline, threshold);
        for (int i = 0; i < regions.size() && region < 0; ++i)
            region = regions[i].verdict == RegionVerdict::MainObject && regions[i].outline.containsPoint(on, Qt::OddEvenFill) ? i : -1;
        if (region < 0) {
            state.SkipWithError("the passer-by was not found");
            return;
        }
        auto t = Clock::now();
        {
            const ReplacementPatch patch = before.patchFor(s.main, view, outline, regions[region], regions, threshold);
            benchmark::DoNotOptimize(QPixmap::fromImage(patch.preview(s.main)).cacheKey());
        }
        baselineSeconds += msSince(t) / 1000;

        mode.move(off);
        t = Clock::now();
        mode.move(on);
        if (mode.tool.hoveredPreview().isNull())
            waitFor(&mode.tool, &AutoTool::previewShown);
        const double seconds = msSince(t) / 1000;
        subjectSeconds += seconds;
        state.SetIterationTime(seconds);
        region = -1;
    }
    state.counters["ratio"] = baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
    state.counters["baseline_ms"] = 1000 * baselineSeconds / double(state.iterations());
    state.counters["find_ms"] = findMs;
    state.counters["ahead_ms"] = aheadMs;
    state.counters["regions"] = mode.tool.candidateAreas().size();
}
BENCHMARK(BM_WindowHoverPreview)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// A click on the largest region with its patch made ahead, the whole press
// (the whole-image snapshot, the pixels written, the undo step, the regions
// found again and the next patches started), against the same click with
// nothing made ahead (the click waits while the patch is made, as the hover
// made it before). on_screen_ms: from the press until the written patch is
// painted (before the regions are found again); find_ms: finding the regions
// again alone.
static void BM_WindowClick(benchmark::State& state)
{
    WindowScene& s = scene();
    if (!s.ok) {
        state.SkipWithError("the sample photographs of opencv-doc are not installed");
        return;
    }
    AutoMode mode(s);
    mode.canvas.setTool(&mode.tool);
    mode.waitUntilAllMade();
    const QPoint on = mode.insideLargest();
    FirstPaint paint;
    mode.canvas.installEventFilter(&paint);
    double baselineSeconds = 0, subjectSeconds = 0, findMs = 0, onScreenMs = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool ahead = turn == 0;
            mode.tool.prefetch()->setHeld(!ahead);
            if (ahead)
                mode.waitUntilAllMade();
            mode.move(QPoint(5, 5));
            mode.move(on);
            if (ahead && mode.tool.hoveredPreview().isNull()) {
                state.SkipWithError("no preview made ahead");
                return;
            }
            paint.arm();
            const auto t = Clock::now();
            mode.press(on);
            const double seconds = msSince(t) / 1000;
            if (ahead && paint.painted)
                onScreenMs += std::chrono::duration<double, std::milli>(paint.at - t).count();
            (ahead ? subjectSeconds : baselineSeconds) += seconds;
            if (ahead)
                state.SetIterationTime(seconds);
            // Untimed: back to where it was, the regions found again alone;
            // the worker held until the next click made ahead.
            mode.tool.prefetch()->setHeld(true);
            mode.canvas.undo()->undo();
            mode.canvas.waitForBackgroundWork();
            const auto f = Clock::now();
            mode.tool.findCandidates();
            findMs += msSince(f);
        }
    }
    const double n = double(state.iterations());
    state.counters["ratio"] = baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
    state.counters["baseline_ms"] = 1000 * baselineSeconds / n;
    state.counters["find_ms"] = findMs / (2 * n);
    state.counters["on_screen_ms"] = onScreenMs / n;
}
BENCHMARK(BM_WindowClick)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

// 全部移除 as the window runs it (RemoveAllJob on the document's views, then
// the patches written into the photo as one undo step), against the engine
// part of tandrel-clean on the same photo and views (its replace stage: the
// views read through their homographies from the decoded files, the plan
// and the patches), which the same iteration runs as a whole job. The first
// job of the window is timed apart (first_ms): its median's buffer is
// touched for the first time.
static void BM_WindowRemoveAll(benchmark::State& state)
{
    WindowScene& s = scene();
    if (!s.ok) {
        state.SkipWithError("the sample photographs of opencv-doc are not installed");
        return;
    }
    CleanArguments arguments;
    arguments.mainPath = s.mainPath;
    arguments.viewPaths = s.viewPaths;
    arguments.outPath = s.dir.filePath("out.jpg");
    ScribbleArea canvas;
    canvas.setImage(new QImage(s.main));
    canvas.waitForBackgroundWork();
    RemoveAllJob job;
    double baselineSeconds = 0, subjectSeconds = 0, planMs = 0, firstMs = 0;
    int patches = 0, regions = 0;
    auto removeAll = [&] {
        const auto t = Clock::now();
        QImage* image = canvas.workingImage();
        job.start(image, s.sceneViews(), ColorThreshold());
        waitFor(&job, &RemoveAllJob::finished);
        const double plan = msSince(t);
        auto change = std::make_unique<ImageChangeCommand>(&canvas);
        QRect changed;
        for (const ReplacementPatch& patch : job.result().patches) {
            changed |= patch.rect;
            patch.apply(image);
        }
        if (change->setRect(changed & image->rect()))
            canvas.undo()->push(change.release());
        const double seconds = msSince(t) / 1000;
        // Untimed: the photo as it was, the undo blocks written.
        canvas.undo()->undo();
        canvas.waitForBackgroundWork();
        canvas.undo()->clear();
        return std::make_pair(seconds, plan);
    };
    firstMs = 1000 * removeAll().first;
    for (auto _ : state) {
        BatchCleaner cleaner;
        if (!cleaner.run(arguments)) {
            state.SkipWithError(qPrintable(cleaner.errorString()));
            return;
        }
        baselineSeconds += cleaner.stageTimes().replace / 1000;
        regions = cleaner.summary().regionsReplaced;

        const auto [seconds, plan] = removeAll();
        planMs += plan;
        subjectSeconds += seconds;
        state.SetIterationTime(seconds);
        patches = job.result().patches.size();
    }
    const double n = double(state.iterations());
    state.counters["ratio"] = baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
    state.counters["clean_engine_ms"] = 1000 * baselineSeconds / n;
    state.counters["plan_ms"] = planMs / n;
    state.counters["first_ms"] = firstMs;
    state.counters["patches"] = patches;
    state.counters["clean_regions"] = regions;
}
BENCHMARK(BM_WindowRemoveAll)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Adding a view in the window (the file read, the alignment on the worker,
// the entry listed and handed to the engine), against what tandrel-align
// does for the same pair in this process (the view read and aligned, no
// output). with_output_ratio: the same against tandrel-align -o without its
// encode (the view read, aligned, warped whole and tone matched), which is
// also what the window's worker did before. Each add starts with an empty feature cache, as the first view
// of a document does and tandrel-align always does; the two take turns at
// going first.
static void BM_WindowAddView(benchmark::State& state)
{
    WindowScene& s = scene();
    if (!s.ok) {
        state.SkipWithError("the sample photographs of opencv-doc are not installed");
        return;
    }
    QStandardPaths::setTestModeEnabled(true);
    MainWindow window;
    window.installImage(new QImage(s.main));
    auto* list = window.findChild<QListWidget*>();
    const QString path = s.viewPaths[1];
    AlignmentOptions options;
    options.warpView = false;
    double baselineSeconds = 0, subjectSeconds = 0, startMs = 0, decodeMs = 0, beforeMs = 0;
    int iteration = 0;
    for (auto _ : state) {
        const bool referenceFirst = iteration++ % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == referenceFirst) {
                const auto t = Clock::now();
                AlignedView view;
                *view.image = ImageFile::toFormatOf(ImageFile::read(path), s.main.format());
                decodeMs += msSince(t);
                FeatureCache cache;
                const std::atomic<bool> never { false };
                const AlignmentPipeline::Result result
                    = AlignmentPipeline::align(view, s.main, cache, never, {}, options);
                baselineSeconds += msSince(t) / 1000;
                if (!result.aligned) {
                    state.SkipWithError("the view was not aligned");
                    return;
                }
                // As tandrel-align -o before it encodes, and the window's worker before.
                const auto b = Clock::now();
                AlignedView before;
                *before.image = ImageFile::toFormatOf(ImageFile::read(path), s.main.format());
                FeatureCache beforeCache;
                AlignmentPipeline::align(before, s.main, beforeCache, never, {}, AlignmentOptions());
                beforeMs += msSince(b);
            } else {
                window.clearViews();
                const auto t = Clock::now();
                window.addImageFiles({ path });
                startMs += msSince(t);
                waitFor(list->model(), &QAbstractItemModel::rowsInserted);
                const double seconds = msSince(t) / 1000;
                subjectSeconds += seconds;
                state.SetIterationTime(seconds);
            }
        }
    }
    window.clearViews();
    const double n = double(state.iterations());
    state.counters["ratio"] = baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
    state.counters["align_tool_ms"] = 1000 * baselineSeconds / n;
    // The file read on the interface thread before the worker starts, and the reference's read.
    state.counters["read_ms"] = startMs / n;
    state.counters["with_output_ratio"] = beforeMs > 0 ? subjectSeconds * 1000 / beforeMs : 0;
    state.counters["with_output_ms"] = beforeMs / n;
    state.counters["tool_read_ms"] = decodeMs / n;
}
BENCHMARK(BM_WindowAddView)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
