#include "BenchSupport.h"

#include "canvas/ImageChangeCommand.h"
#include "canvas/MarkerTool.h"
#include "engine/pixels/PixelOps.h"
#include "canvas/ScribbleArea.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QUndoStack>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

// Canvas costs on a 24-megapixel working image, each against a memcpy of the
// same number of bytes between two warm buffers in the same run. Unless said
// otherwise, every buffer is allocated and touched before timing starts, so
// no benchmark counts the first touch of fresh memory.

namespace {

constexpr int Width = 6000;
constexpr int Height = 4000;
const QRect Disc(2700, 1700, 500, 500);

// Photo texture tiled over the whole image, so PNG blocks compress like a
// photograph; noise if the sample photographs are not installed.
QImage workingImage(unsigned seed)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    const QString path = benchSamplePhoto(seed == 1 ? "building.jpg" : "baboon.jpg");
    QImage tile = path.isEmpty() ? QImage() : QImage(path).convertToFormat(QImage::Format_RGB32);
    if (tile.isNull()) {
        std::mt19937 random(seed);
        for (int y = 0; y < Height; ++y) {
            auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < Width; ++x)
                row[x] = 0xff000000u | (random() & 0xffffffu);
        }
        return image;
    }
    QPainter painter(&image);
    painter.drawTiledPixmap(image.rect(), QPixmap::fromImage(tile));
    return image;
}

QImage discMask()
{
    QImage mask(Width, Height, QImage::Format_ARGB32);
    mask.fill(0);
    QPainter painter(&mask);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::red);
    painter.drawEllipse(Disc);
    return mask;
}

struct Copy {
    explicit Copy(size_t bytes)
        : source(bytes, 1)
        , target(bytes, 2)
    {
    }
    void operator()()
    {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    std::vector<char> source;
    std::vector<char> target;
};

const size_t DiscBytes = size_t(Disc.width()) * Disc.height() * 4;
const size_t ImageBytes = size_t(Width) * Height * 4;

// A canvas holding a 6000 x 4000 working image and a view of the same size.
struct Document {
    Document()
        : view(workingImage(2))
    {
        canvas.setImage(new QImage(workingImage(1)));
        canvas.setView(&view, QPolygon(QRect(0, 0, Width + 1, Height + 1)));
    }
    QImage view;
    ScribbleArea canvas;
};

} // namespace

// The replacement rule over the bounding box of a marked disc of 500 pixels.
static void BM_Compose(benchmark::State& state)
{
    QImage image = workingImage(1);
    const QImage view = workingImage(2);
    const QImage mask = discMask();
    const QPolygon outline(QRect(0, 0, Width + 1, Height + 1));
    compose(&image, &view, &mask, Disc, outline); // warm: the first call detaches nothing later
    Copy copy(DiscBytes);
    measureAgainstBaseline(state, copy, [&] {
        compose(&image, &view, &mask, Disc, outline);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_Compose)->UseManualTime()->Unit(benchmark::kMillisecond);

// Recording the 500 x 500 block of one edit (two PNG blocks in temporary
// files), then undoing and redoing it. The whole-image snapshot taken when
// the command is created is set up untimed (see BM_Snapshot), so this loop
// alternates baseline and subject like measureAgainstBaseline with an untimed
// step in front of the subject.
static void BM_UndoBlock(benchmark::State& state)
{
    Document document;
    ScribbleArea& canvas = document.canvas;
    Copy copy(DiscBytes);
    using Clock = std::chrono::steady_clock;
    double baselineSeconds = 0;
    double subjectSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        copy();
        const auto t1 = Clock::now();
        auto* command = new ImageChangeCommand(&canvas);
        const auto t2 = Clock::now();
        command->setRect(Disc);
        canvas.undo()->push(command);
        canvas.undo()->undo();
        canvas.undo()->redo();
        const auto t3 = Clock::now();
        canvas.undo()->clear(); // the history stays one step long
        baselineSeconds += std::chrono::duration<double>(t1 - t0).count();
        const double subjectTime = std::chrono::duration<double>(t3 - t2).count();
        subjectSeconds += subjectTime;
        state.SetIterationTime(subjectTime);
    }
    state.counters["ratio"] = baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
    state.counters["baseline_ms"] = 1000.0 * baselineSeconds / double(state.iterations());
}
BENCHMARK(BM_UndoBlock)->UseManualTime()->Unit(benchmark::kMillisecond);

// What recording the 500 x 500 block of one edit costs the interface thread:
// setRect and the push, against the two block copies that it cannot avoid
// (QImage::copy of the rectangle before and after). Encoding and writing the
// PNG blocks run on the canvas's writer thread; each iteration waits for it
// untimed, so the writer never shares the cores with the timed part. The
// whole-image snapshot is taken untimed (see BM_Snapshot).
static void BM_UndoRecord(benchmark::State& state)
{
    Document document;
    ScribbleArea& canvas = document.canvas;
    const QImage* working = canvas.workingImage();
    canvas.waitForBackgroundWork();
    using Clock = std::chrono::steady_clock;
    double baselineSeconds = 0;
    double subjectSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        {
            QImage before = working->copy(Disc);
            QImage after = working->copy(Disc);
            benchmark::DoNotOptimize(before.constBits());
            benchmark::DoNotOptimize(after.constBits());
        }
        const auto t1 = Clock::now();
        auto* command = new ImageChangeCommand(&canvas);
        const auto t2 = Clock::now();
        command->setRect(Disc);
        canvas.undo()->push(command);
        const auto t3 = Clock::now();
        canvas.waitForBackgroundWork();
        canvas.undo()->clear();
        baselineSeconds += std::chrono::duration<double>(t1 - t0).count();
        const double subjectTime = std::chrono::duration<double>(t3 - t2).count();
        subjectSeconds += subjectTime;
        state.SetIterationTime(subjectTime);
    }
    state.counters["ratio"] = baselineSeconds > 0 ? subjectSeconds / baselineSeconds : 0;
    state.counters["baseline_ms"] = 1000.0 * baselineSeconds / double(state.iterations());
}
BENCHMARK(BM_UndoRecord)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first press of the marker after a 6000 x 4000 photo was opened, against
// a second press on the same document (its snapshot buffer warm). Between
// opening and pressing, the benchmark waits, untimed, for the writer to
// prepare the first snapshot buffer, as the user's move to the image gives it
// time to ("prepare_ms" is how long that took after setImage returned). Each
// iteration opens a fresh copy of the photo, so the working image's own
// first touch happens untimed before the wait.
static void BM_FirstStroke(benchmark::State& state)
{
    const QImage photo = workingImage(1);
    QImage view = workingImage(2);
    ScribbleArea canvas;
    MarkerTool marker(&canvas);
    canvas.setTool(&marker);
    const QPointF at(Disc.center());
    auto stroke = [&] {
        QMouseEvent press(QEvent::MouseButtonPress, canvas.imageToWidget(at.toPoint()), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        const auto t0 = std::chrono::steady_clock::now();
        marker.mousePress(&press);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        QMouseEvent release(QEvent::MouseButtonRelease, canvas.imageToWidget(at.toPoint()), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        marker.mouseRelease(&release);
        return seconds;
    };
    double firstSeconds = 0;
    double warmSeconds = 0;
    double prepareSeconds = 0;
    for (auto _ : state) {
        canvas.setImage(new QImage(photo.copy()));
        canvas.setView(&view, QPolygon(QRect(0, 0, Width + 1, Height + 1)));
        const auto t0 = std::chrono::steady_clock::now();
        canvas.waitForBackgroundWork();
        prepareSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double first = stroke();
        canvas.waitForBackgroundWork();
        warmSeconds += stroke();
        canvas.waitForBackgroundWork();
        firstSeconds += first;
        state.SetIterationTime(first);
    }
    canvas.setImage(nullptr);
    const double n = double(state.iterations());
    state.counters["ratio"] = warmSeconds > 0 ? firstSeconds / warmSeconds : 0;
    state.counters["baseline_ms"] = 1000.0 * warmSeconds / n;
    state.counters["prepare_ms"] = 1000.0 * prepareSeconds / n;
}
BENCHMARK(BM_FirstStroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Opening a document: the rows of the whole image go to a new raw temporary
// file. The new image shares the pixels of a prepared one, so only the store
// write and the canvas's own work are timed. The page cache of each new file
// is fresh memory, as it is for the program.
static void BM_SetImage(benchmark::State& state)
{
    const QImage source = workingImage(1);
    ScribbleArea canvas;
    canvas.setImage(new QImage(source));
    Copy copy(ImageBytes);
    measureAgainstBaseline(
        state, copy, [&] { canvas.setImage(new QImage(source)); }, [&] { canvas.waitForBackgroundWork(); });
}
BENCHMARK(BM_SetImage)->UseManualTime()->Unit(benchmark::kMillisecond);

// The whole-image copy every edit starts with. Warm: the canvas hands the
// buffer of the previous edit back, as between edits of one document.
static void BM_Snapshot(benchmark::State& state)
{
    Document document;
    ScribbleArea& canvas = document.canvas;
    canvas.recycleSnapshot(canvas.takeSnapshot());
    Copy copy(ImageBytes);
    measureAgainstBaseline(state, copy, [&] {
        QImage snapshot = canvas.takeSnapshot();
        benchmark::DoNotOptimize(snapshot.constBits());
        canvas.recycleSnapshot(std::move(snapshot));
    });
}
BENCHMARK(BM_Snapshot)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same copy into freshly allocated memory (first edit of a document,
// or no buffer kept): counts the first touch of every page.
static void BM_SnapshotFresh(benchmark::State& state)
{
    Document document;
    ScribbleArea& canvas = document.canvas;
    Copy copy(ImageBytes);
    measureAgainstBaseline(state, copy, [&] {
        QImage snapshot = canvas.takeSnapshot();
        benchmark::DoNotOptimize(snapshot.constBits());
    });
}
BENCHMARK(BM_SnapshotFresh)->UseManualTime()->Unit(benchmark::kMillisecond);
