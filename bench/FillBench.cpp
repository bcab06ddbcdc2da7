#include "BenchSupport.h"

#include "canvas/BrushStroke.h"
#include "canvas/FillTool.h"
#include "canvas/ScribbleArea.h"
#include "engine/replacement/ReplacementEngine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <opencv2/core.hpp>

#include <random>

// A person-sized fill stroke on a 12-megapixel photo: a 250-pixel brush
// drawn from the head to the feet of a figure 250 x 750 pixels, from the press
// to the undo step on the stack, against the replacement engine's removeArea
// alone on the same area in the same run. The ratio is what the tool adds:
// the brush, the area's extraction, the worker thread, applying the patch and
// recording the step.

namespace {

constexpr int Width = 4000;
constexpr int Height = 3000;
constexpr int Brush = 250;
const QPoint Head(2000, 1100);
const QPoint Feet(2000, 1850);
constexpr int StepsAlong = 30;

QImage photo()
{
    QImage image(Width, Height, QImage::Format_RGB32);
    const QString path = benchSamplePhoto("building.jpg");
    const QImage tile = path.isEmpty() ? QImage() : QImage(path).convertToFormat(QImage::Format_RGB32);
    if (tile.isNull()) {
        std::mt19937 random(1);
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

QPoint along(int step)
{
    return Head + (Feet - Head) * step / StepsAlong;
}

void send(ScribbleArea* canvas, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, pos, canvas->mapToGlobal(pos), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas, &event);
}

} // namespace

static void BM_FillStroke(benchmark::State& state)
{
    const QImage opened = photo();
    ScribbleArea canvas;
    canvas.resize(Width, Height);
    canvas.setImage(new QImage(opened));
    canvas.setZoom(1.0f);
    FillTool tool(&canvas);
    tool.setMarkerSize(Brush);
    canvas.setTool(&tool);
    QEventLoop loop;
    QObject::connect(&tool, &FillTool::finished, &loop, &QEventLoop::quit);

    // The same area for the engine alone, marked as the brush marks it.
    QImage mask(Width, Height, QImage::Format_ARGB32);
    mask.fill(0);
    QRect touched;
    for (int step = 0; step <= StepsAlong; ++step)
        touched |= BrushStroke::markSegment(&mask, along(std::max(0, step - 1)), along(step), Brush, Qt::red);
    cv::Mat area(touched.height(), touched.width(), CV_8UC1);
    for (int y = 0; y < touched.height(); ++y) {
        const auto* marked = reinterpret_cast<const quint32*>(mask.constScanLine(touched.top() + y)) + touched.left();
        for (int x = 0; x < touched.width(); ++x)
            area.at<uchar>(y, x) = marked[x] ? 255 : 0;
    }
    ReplacementEngine engine;
    const QImage* working = canvas.workingImage();

    measureAgainstBaseline(
        state,
        [&] {
            const auto removal = engine.removeArea(*working, touched, area, ColorThreshold());
            benchmark::DoNotOptimize(removal.patch.rect);
        },
        [&] {
            send(&canvas, QEvent::MouseButtonPress, along(0), Qt::LeftButton, Qt::LeftButton);
            for (int step = 1; step < StepsAlong; ++step)
                send(&canvas, QEvent::MouseMove, along(step), Qt::NoButton, Qt::LeftButton);
            send(&canvas, QEvent::MouseButtonRelease, along(StepsAlong), Qt::LeftButton, Qt::NoButton);
            loop.exec();
        },
        [&] {
            // The next stroke starts from the photo as opened.
            canvas.waitForBackgroundWork();
            if (canvas.undo()->canUndo())
                canvas.undo()->undo();
            canvas.undo()->clear();
        });
    state.counters["area_px"] = double(cv::countNonZero(area));
}
BENCHMARK(BM_FillStroke)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
