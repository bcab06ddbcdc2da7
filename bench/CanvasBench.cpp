#include "BenchSupport.h"

#include "canvas/ImageChangeCommand.h"
#include "canvas/MarkerTool.h"
#include "canvas/PngStrips.h"
#include "engine/pixels/PixelOps.h"
#include "canvas/ScribbleArea.h"
#include "canvas/UndoStore.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QUndoStack>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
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

namespace {

// A real photograph scaled to 6000 x 4000 when bench/fetch-photos.sh has
// fetched it (undo blocks then compress like a camera's photo), else the tiled
// sample photograph.
QImage photoOrTiles(const QString& name, unsigned seed)
{
    const QString path = benchCachedPhoto(name);
    const QImage photo = path.isEmpty() ? QImage() : QImage(path);
    if (photo.isNull())
        return workingImage(seed);
    return photo.convertToFormat(QImage::Format_RGB32)
        .scaled(Width, Height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// 全部移除's rectangle covers the objects it replaced: here most of the photo.
const QRect RemoveAllArea(150, 100, 5700, 3800);
// A stroke across a large object with a large marker.
const QRect LargeStrokeArea(2000, 1200, 1500, 1500);

// The history the undo benchmarks move in: three steps over the same
// rectangle, each with other pixels, recorded as the tools do.
struct History {
    explicit History(const QRect& area)
        : view(photoOrTiles(QStringLiteral("Bridge_by_Sander_Klootwijk.jpg"), 2))
    {
        canvas.setImage(new QImage(photoOrTiles(QStringLiteral("seeding_by_Clements_Engelhardt.jpg"), 1)));
        canvas.setView(&view, QPolygon(QRect(0, 0, Width + 1, Height + 1)));
        canvas.waitForBackgroundWork();
        for (int step = 0; step < Steps; ++step)
            record(area, step);
    }
    // Copies the view's pixels over area, shifted by step so every step changes them.
    void record(const QRect& area, int step)
    {
        auto* command = new ImageChangeCommand(&canvas);
        QImage* working = canvas.workingImage();
        const QPoint from = area.topLeft() + QPoint(40 * step, 30 * step);
        pasteBlock(working, view.copy(QRect(from, area.size())), area);
        command->setRect(area);
        canvas.undo()->push(command);
    }
    // What a pause of the user's gives the background: the blocks written,
    // read ahead and let go of as the canvas's budget says.
    void pause()
    {
        canvas.waitForBackgroundWork();
        QCoreApplication::processEvents();
        canvas.waitForBackgroundWork();
    }
    static constexpr int Steps = 3;
    QImage view;
    ScribbleArea canvas;
};

using Clock = std::chrono::steady_clock;

double secondsOf(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Undo and redo through a history of three steps over area, with a pause
// between the moves (undo, undo, undo, redo, redo, redo), each move on the
// interface thread against a copy of the step's pixels timed beside it.
void undoAndRedoAfterPauses(benchmark::State& state, const QRect& area)
{
    History history(area);
    Copy copy(size_t(area.width()) * area.height() * 4);
    QUndoStack* stack = history.canvas.undo();
    double undoSeconds = 0, redoSeconds = 0, copySeconds = 0, slowest = 0;
    int moves = 0;
    for (auto _ : state) {
        double iteration = 0;
        for (int move = 0; move < 2 * History::Steps; ++move) {
            history.pause();
            copySeconds += secondsOf(copy);
            const bool undo = move < History::Steps;
            const double seconds = secondsOf([&] { undo ? stack->undo() : stack->redo(); });
            (undo ? undoSeconds : redoSeconds) += seconds;
            slowest = std::max(slowest, seconds);
            iteration += seconds;
            ++moves;
        }
        state.SetIterationTime(iteration);
    }
    const double perMove = double(moves / 2);
    state.counters["undo_ms"] = 1000.0 * undoSeconds / perMove;
    state.counters["redo_ms"] = 1000.0 * redoSeconds / perMove;
    state.counters["copy_ms"] = 1000.0 * copySeconds / double(moves);
    state.counters["slowest_ms"] = 1000.0 * slowest;
    state.counters["undo_ratio"] = undoSeconds / (copySeconds / 2);
    state.counters["redo_ratio"] = redoSeconds / (copySeconds / 2);
}

// The undo right after the edit and the redo right after it, while the
// step's blocks are still being encoded on the other core; a copy of the
// step's pixels is timed before each move, under the same load. Recording the
// step (the tool's copies, setRect and the push) is timed too.
void undoAndRedoAtOnce(benchmark::State& state, const QRect& area)
{
    History history(area);
    Copy copy(size_t(area.width()) * area.height() * 4);
    QUndoStack* stack = history.canvas.undo();
    double undoSeconds = 0, redoSeconds = 0, recordSeconds = 0, copySeconds = 0;
    int step = History::Steps;
    for (auto _ : state) {
        history.pause();
        recordSeconds += secondsOf([&] { history.record(area, step++ % 7); });
        copySeconds += secondsOf(copy);
        const double undo = secondsOf([&] { stack->undo(); });
        copySeconds += secondsOf(copy);
        const double redo = secondsOf([&] { stack->redo(); });
        undoSeconds += undo;
        redoSeconds += redo;
        state.SetIterationTime(undo + redo);
    }
    const double n = double(state.iterations());
    state.counters["undo_ms"] = 1000.0 * undoSeconds / n;
    state.counters["redo_ms"] = 1000.0 * redoSeconds / n;
    state.counters["record_ms"] = 1000.0 * recordSeconds / n;
    state.counters["copy_ms"] = 1000.0 * copySeconds / (2 * n);
    state.counters["undo_ratio"] = undoSeconds / (copySeconds / 2);
    state.counters["redo_ratio"] = redoSeconds / (copySeconds / 2);
}

} // namespace

// One 全部移除-sized step (5700 x 3800 of a 6000 x 4000 photo) and one large
// stroke (1500 x 1500): undo and redo against a copy of the same pixels.
static void BM_UndoRemoveAllStep(benchmark::State& state)
{
    undoAndRedoAfterPauses(state, RemoveAllArea);
}
BENCHMARK(BM_UndoRemoveAllStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_UndoRemoveAllStepAtOnce(benchmark::State& state)
{
    undoAndRedoAtOnce(state, RemoveAllArea);
}
BENCHMARK(BM_UndoRemoveAllStepAtOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_UndoLargeStroke(benchmark::State& state)
{
    undoAndRedoAfterPauses(state, LargeStrokeArea);
}
BENCHMARK(BM_UndoLargeStroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_UndoLargeStrokeAtOnce(benchmark::State& state)
{
    undoAndRedoAtOnce(state, LargeStrokeArea);
}
BENCHMARK(BM_UndoLargeStrokeAtOnce)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The same history with nothing kept in memory: every undo and redo reads its
// block back from its file, decoding the bands on both cores.
static void BM_UndoRemoveAllStepFromDisk(benchmark::State& state)
{
    History history(RemoveAllArea);
    history.canvas.undoStore()->setMemoryBudget(0);
    Copy copy(size_t(RemoveAllArea.width()) * RemoveAllArea.height() * 4);
    QUndoStack* stack = history.canvas.undo();
    double undoSeconds = 0, redoSeconds = 0, copySeconds = 0;
    int moves = 0;
    for (auto _ : state) {
        double iteration = 0;
        for (int move = 0; move < 2 * History::Steps; ++move) {
            history.pause();
            copySeconds += secondsOf(copy);
            const bool undo = move < History::Steps;
            const double seconds = secondsOf([&] { undo ? stack->undo() : stack->redo(); });
            (undo ? undoSeconds : redoSeconds) += seconds;
            iteration += seconds;
            ++moves;
        }
        state.SetIterationTime(iteration);
    }
    const double perMove = double(moves / 2);
    state.counters["undo_ms"] = 1000.0 * undoSeconds / perMove;
    state.counters["redo_ms"] = 1000.0 * redoSeconds / perMove;
    state.counters["copy_ms"] = 1000.0 * copySeconds / double(moves);
    state.counters["undo_ratio"] = undoSeconds / (copySeconds / 2);
    state.counters["redo_ratio"] = redoSeconds / (copySeconds / 2);
}
BENCHMARK(BM_UndoRemoveAllStepFromDisk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// Encoding and decoding a 全部移除-sized block on one thread: the toolkit's
// PNG writer and reader at their defaults (arg 0, what undo used before)
// against the bands at deflate level 1 with the Up filter (arg 1), each
// against a copy of the block's bytes.
static void BM_UndoBlockCodec(benchmark::State& state)
{
    const bool bands = state.range(0) == 1;
    const QImage block = photoOrTiles(QStringLiteral("seeding_by_Clements_Engelhardt.jpg"), 1).copy(RemoveAllArea);
    QImage decoded(block.size(), block.format());
    decoded.fill(0);
    Copy copy(size_t(block.sizeInBytes()));
    double encodeSeconds = 0, decodeSeconds = 0, copySeconds = 0;
    qint64 bytes = 0;
    bool exact = true;
    for (auto _ : state) {
        copySeconds += secondsOf(copy);
        std::vector<QByteArray> stored;
        encodeSeconds += secondsOf([&] {
            if (!bands) {
                QBuffer buffer;
                buffer.open(QIODevice::WriteOnly);
                block.save(&buffer, "PNG", -1);
                stored.push_back(buffer.data());
                return;
            }
            for (int strip = 0; strip < PngStrips::stripCount(block); ++strip)
                stored.push_back(PngStrips::encode(block, strip));
        });
        decodeSeconds += secondsOf([&] {
            if (!bands) {
                decoded = QImage::fromData(stored.front(), "PNG");
                return;
            }
            for (int strip = 0; strip < int(stored.size()); ++strip)
                PngStrips::decode(stored[size_t(strip)].constData(), stored[size_t(strip)].size(), &decoded, strip);
        });
        bytes = 0;
        for (const QByteArray& part : stored)
            bytes += part.size();
        exact = exact && decoded == block;
        state.SetIterationTime(encodeSeconds + decodeSeconds);
    }
    const double n = double(state.iterations());
    state.counters["encode_ms"] = 1000.0 * encodeSeconds / n;
    state.counters["decode_ms"] = 1000.0 * decodeSeconds / n;
    state.counters["copy_ms"] = 1000.0 * copySeconds / n;
    state.counters["encode_ratio"] = encodeSeconds / copySeconds;
    state.counters["decode_ratio"] = decodeSeconds / copySeconds;
    state.counters["MB"] = double(bytes) / 1e6;
    state.counters["exact"] = exact ? 1 : 0;
}
BENCHMARK(BM_UndoBlockCodec)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
