#include "BenchSupport.h"

#include "engine/replacement/CandidateFinder.h"
#include "canvas/MarkerTool.h"
#include "canvas/ScribbleArea.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QUndoStack>

#include <opencv2/core.hpp>

#include <chrono>
#include <cstring>
#include <random>

namespace {

constexpr int Width = 6000;
constexpr int Height = 4000;

// A large photograph-sized pair: noise, and the view with a few objects
// removed (patches of another colour), so the search finds real regions.
struct Pair {
    QImage main;
    QImage view;
    QPolygon outline;

    Pair()
        : main(Width, Height, QImage::Format_RGB32)
        , view(Width, Height, QImage::Format_RGB32)
    {
        std::mt19937 random(5);
        for (int y = 0; y < Height; ++y) {
            auto* m = reinterpret_cast<quint32*>(main.scanLine(y));
            auto* v = reinterpret_cast<quint32*>(view.scanLine(y));
            for (int x = 0; x < Width; ++x) {
                m[x] = 0xff000000u | (random() & 0x0f0f0f0fu) | 0x606060u;
                v[x] = m[x] ^ (random() & 0x00030303u);
            }
        }
        QPainter painter(&view);
        for (int i = 0; i < 12; ++i)
            painter.fillRect(QRect(300 + 450 * i, 400 + 230 * i, 200 + 20 * i, 150 + 30 * i), QColor(20, 200, 40));
        painter.end();
        // A tilted footprint, as a warped view has.
        outline = QPolygon({ QPoint(37, 12), QPoint(5980, 61), QPoint(5931, 3990), QPoint(8, 3941) });
    }
};

const Pair& pair()
{
    static const Pair images;
    return images;
}

void plainRow(const quint32* m, const quint32* v, uchar* o, int width)
{
    for (int x = 0; x < width; ++x)
        o[x] = uchar(m[x] ^ v[x]);
}

// The plain pass: reads both images, writes one byte per pixel, in a loop
// the compiler vectorises like the difference map's.
void plainPass(const QImage& main, const QImage& view, cv::Mat& out)
{
    const int width = main.width();
    const int height = main.height();
    for (int y = 0; y < height; ++y) {
        plainRow(reinterpret_cast<const quint32*>(main.constScanLine(y)),
            reinterpret_cast<const quint32*>(view.constScanLine(y)), out.ptr<uchar>(y), width);
    }
    benchmark::ClobberMemory();
}

} // namespace

// Both passes write into maps that live across iterations (the finder keeps
// its own), so neither counts the first touch of fresh memory.
static void BM_DifferenceMap(benchmark::State& state)
{
    const Pair& images = pair();
    cv::Mat plain(Height, Width, CV_8UC1);
    CandidateFinder finder;
    finder.differenceMap(images.main, images.view, images.outline, 300);
    measureAgainstBaseline(
        state, [&] { plainPass(images.main, images.view, plain); },
        [&] {
            benchmark::DoNotOptimize(finder.differenceMap(images.main, images.view, images.outline, 300).data);
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_DifferenceMap)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole search: map, opening, closing, contours, size filter. The
// morphology allocates its own temporaries inside OpenCV, so part of this
// counts the first touch of fresh memory, as every real recomputation does.
static void BM_FindCandidates(benchmark::State& state)
{
    const Pair& images = pair();
    cv::Mat plain(Height, Width, CV_8UC1);
    CandidateFinder finder;
    int found = 0;
    measureAgainstBaseline(
        state, [&] { plainPass(images.main, images.view, plain); },
        [&] { found = finder.find(images.main, images.view, images.outline, 300).size(); });
    state.counters["candidates"] = found;
}
BENCHMARK(BM_FindCandidates)->UseManualTime()->Unit(benchmark::kMillisecond);

// A canvas at a quarter zoom holding its own copy of the main image, the
// view selected and a 500-pixel marker as its tool.
struct MarkerCanvas {
    explicit MarkerCanvas(const Pair& images)
        : tool(&canvas)
    {
        canvas.resize(1500, 1000);
        canvas.setImage(new QImage(images.main.copy())); // its own pixels: no detach in the timed part
        canvas.setZoom(0.25f);
        canvas.setView(const_cast<QImage*>(&images.view), images.outline);
        tool.setMarkerSize(500);
        canvas.setTool(&tool);
    }

    ScribbleArea canvas;
    MarkerTool tool;
};

// One mouse move of a stroke with a 500-pixel marker on a shown canvas: the
// round-capped segment into the mask, the composition over the segment's
// rectangle and the repaint request, against copying that rectangle from the
// view. The pointer goes back and forth a dozen pixels, a brisk move. All
// buffers are reused: no first touch.
static void BM_MarkerMove(benchmark::State& state)
{
    const Pair& images = pair();
    MarkerCanvas marker(images);
    ScribbleArea& canvas = marker.canvas;
    MarkerTool& tool = marker.tool;
    canvas.show();

    auto send = [&](QEvent::Type type, QPoint imagePoint) {
        const QPoint pos = canvas.imageToWidget(imagePoint);
        QMouseEvent event(type, pos, canvas.mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        if (type == QEvent::MouseButtonPress)
            tool.mousePress(&event);
        else if (type == QEvent::MouseMove)
            tool.mouseMove(&event);
        else
            tool.mouseRelease(&event);
    };
    const QPoint a(3000, 2000);
    const QPoint b(3012, 2004);
    send(QEvent::MouseButtonPress, a);
    const QPoint from = canvas.widgetToImage(canvas.imageToWidget(a));
    const QPoint to = canvas.widgetToImage(canvas.imageToWidget(b));
    const int grow = 500 / 2 + 2;
    const QRect r = QRect(from, to).normalized().adjusted(-grow, -grow, grow, grow);
    QImage target = images.main.copy();
    bool forth = true;
    measureAgainstBaseline(
        state,
        [&] {
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(target.scanLine(y) + 4 * r.left(), images.view.constScanLine(y) + 4 * r.left(),
                    size_t(4 * r.width()));
            benchmark::ClobberMemory();
        },
        [&] {
            send(QEvent::MouseMove, forth ? b : a);
            forth = !forth;
            benchmark::ClobberMemory();
        });
    send(QEvent::MouseButtonRelease, a);
}
BENCHMARK(BM_MarkerMove)->UseManualTime()->Unit(benchmark::kMillisecond);

// What a press costs on that image: the undo step's copy of the whole
// working image, into the buffer the canvas kept from the previous stroke
// (warm memory), against a plain copy of as many bytes. The release that
// records the one-pixel stroke is untimed. A document's first stroke copies
// into fresh memory instead; see the canvas's BM_SnapshotFresh.
static void BM_MarkerPress(benchmark::State& state)
{
    const Pair& images = pair();
    MarkerCanvas marker(images);
    ScribbleArea& canvas = marker.canvas;
    MarkerTool& tool = marker.tool;
    const QPoint pos = canvas.imageToWidget(QPoint(3000, 2000));
    QMouseEvent press(QEvent::MouseButtonPress, pos, pos, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, pos, pos, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    auto stroke = [&] {
        tool.mousePress(&press);
        tool.mouseRelease(&release);
        canvas.undo()->clear();
    };
    stroke(); // leaves the canvas a buffer to reuse

    QImage warm = images.main.copy();
    using Clock = std::chrono::steady_clock;
    double baselineSeconds = 0;
    double subjectSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::memcpy(warm.bits(), images.main.constBits(), size_t(images.main.sizeInBytes()));
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        tool.mousePress(&press);
        const auto t2 = Clock::now();
        tool.mouseRelease(&release);
        canvas.undo()->clear();
        baselineSeconds += std::chrono::duration<double>(t1 - t0).count();
        const double subjectTime = std::chrono::duration<double>(t2 - t1).count();
        subjectSeconds += subjectTime;
        state.SetIterationTime(subjectTime);
    }
    state.counters["ratio"] = baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
    state.counters["baseline_ms"] = 1000.0 * baselineSeconds / double(state.iterations());
}
BENCHMARK(BM_MarkerPress)->UseManualTime()->Unit(benchmark::kMillisecond);
