#include "BenchSupport.h"

#include "canvas/CandidateFinder.h"
#include "canvas/MarkerTool.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <opencv2/core.hpp>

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

// One mouse move of a stroke with a 500-pixel marker: the round-capped
// segment into the mask and the composition over its rectangle, against
// copying that rectangle from the view. The repaint request (one
// QWidget::update of a rectangle) needs a widget application, which this
// program does not create; it only records a dirty rectangle. All buffers
// are reused: no first touch.
static void BM_MarkerMove(benchmark::State& state)
{
    const Pair& images = pair();
    QImage image = images.main.copy();
    QImage mask(Width, Height, QImage::Format_ARGB32);
    mask.fill(0);
    const int size = 500;
    const QPoint a(3000, 2000);
    const QPoint b(3012, 2005); // a brisk move: a dozen pixels between events
    const int grow = size / 2 + 2;
    const QRect r = QRect(a, b).normalized().adjusted(-grow, -grow, grow, grow);
    measureAgainstBaseline(
        state,
        [&] {
            for (int y = r.top(); y <= r.bottom(); ++y)
                std::memcpy(image.scanLine(y) + 4 * r.left(), images.view.constScanLine(y) + 4 * r.left(),
                    size_t(4 * r.width()));
            benchmark::ClobberMemory();
        },
        [&] {
            benchmark::DoNotOptimize(MarkerTool::markSegment(&image, &images.view, &mask, a, b, size, images.outline));
            benchmark::ClobberMemory();
        });
}
BENCHMARK(BM_MarkerMove)->UseManualTime()->Unit(benchmark::kMillisecond);

// What a press costs: the undo step's copy of the whole working image. A
// fresh QImage::copy counts the first touch of 96 MB of new memory; the
// canvas recycles the buffer of the previous step, which is a copy into warm
// memory (the baseline here).
static void BM_PressSnapshot(benchmark::State& state)
{
    const Pair& images = pair();
    QImage warm = images.main.copy();
    measureAgainstBaseline(
        state,
        [&] {
            std::memcpy(warm.bits(), images.main.constBits(), size_t(images.main.sizeInBytes()));
            benchmark::ClobberMemory();
        },
        [&] {
            QImage fresh = images.main.copy();
            benchmark::DoNotOptimize(fresh.constBits());
        });
}
BENCHMARK(BM_PressSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond);
