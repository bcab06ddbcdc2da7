#include "canvas/FillTool.h"

#include "canvas/FillJob.h"
#include "canvas/ImageChangeCommand.h"
#include "canvas/ScribbleArea.h"
#include "engine/replacement/SceneView.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The painted area as it shows until the removal is applied.
const QColor OverlayColour(0x30, 0x7a, 0xd3);
constexpr qreal OverlayOpacity = 0.5;

} // namespace

FillTool::FillTool(ScribbleArea* canvas)
    : AbstractTool(canvas)
    , job(std::make_unique<FillJob>())
{
    busyDelay.setSingleShot(true);
    busyDelay.setInterval(busyCursorDelay);
    connect(&busyDelay, &QTimer::timeout, this, [this] {
        if (filling)
            busyCursor.emplace();
    });
    connect(job.get(), &FillJob::progress, this, &FillTool::progress);
    connect(job.get(), &FillJob::finished, this, &FillTool::fillFinished);
}

FillTool::~FillTool()
{
    job->cancel();
    job->wait();
}

void FillTool::setMarkerSize(int newSize)
{
    markerSize = std::max(1, newSize);
    updateCursor();
}

void FillTool::setThreshold(int sliderValue)
{
    threshold = ColorThreshold::fromSlider(sliderValue);
}

QPoint FillTool::imagePoint(const QMouseEvent* event) const
{
    return canvas->widgetToImage(event->pos());
}

void FillTool::mousePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || drawing || filling || !canvas->workingImage() || !canvas->maskImage())
        return;
    const QPoint p = imagePoint(event);
    stroke.begin(p);
    strokeImage = canvas->workingImage();
    painted = QRect();
    drawing = true;
    // The brush shows at once, before the pointer moves.
    markTo(p);
}

void FillTool::mouseMove(QMouseEvent* event)
{
    if (!drawing)
        return;
    if (canvas->workingImage() != strokeImage) {
        drawing = false;
        clearPainted();
        return;
    }
    QPoint p = imagePoint(event);
    stroke.constrain(p, event->modifiers().testFlag(Qt::ShiftModifier));
    markTo(p);
}

void FillTool::mouseRelease(QMouseEvent* event)
{
    if (!drawing)
        return;
    drawing = false;
    if (canvas->workingImage() != strokeImage) {
        clearPainted();
        return;
    }
    // Any button ends the stroke.
    QPoint p = imagePoint(event);
    stroke.constrain(p, event->modifiers().testFlag(Qt::ShiftModifier));
    markTo(p);
    startFill();
}

void FillTool::markTo(const QPoint& p)
{
    QImage* mask = canvas->maskImage();
    if (!mask)
        return;
    const QRect r = stroke.markTo(mask, p, markerSize, OverlayColour);
    painted |= r;
    repaintImageRect(r);
}

void FillTool::startFill()
{
    const QImage* image = canvas->workingImage();
    const QImage* mask = canvas->maskImage();
    const QRect r = painted & mask->rect();
    if (r.isEmpty()) {
        clearPainted();
        return;
    }
    // The engine's area: the painted pixels of the stroke's box.
    cv::Mat area(r.height(), r.width(), CV_8UC1);
    qint64 paintedPixels = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const auto* marked = reinterpret_cast<const quint32*>(mask->constScanLine(y)) + r.left();
        uchar* out = area.ptr<uchar>(y - r.top());
        for (int x = 0; x < r.width(); ++x) {
            out[x] = marked[x] ? 255 : 0;
            paintedPixels += marked[x] ? 1 : 0;
        }
    }
    std::vector<std::unique_ptr<SceneView>> views;
    if (viewSource)
        views = viewSource();
    if (!job->start(*image, r, std::move(area), threshold, std::move(views))) {
        clearPainted();
        return;
    }
    filling = true;
    busyDelay.start();
    emit started(paintedPixels);
}

void FillTool::fillFinished()
{
    if (!filling)
        return; // stop() has already dealt with it
    busyDelay.stop();
    const Result result = applyRemoval();
    filling = false;
    busyCursor.reset();
    clearPainted();
    emit finished(result);
}

FillTool::Result FillTool::applyRemoval()
{
    Result result;
    const ReplacementEngine::AreaRemoval& removal = job->result();
    result.fromViews = removal.fromViews;
    result.synthesised = removal.synthesised;
    QImage* image = canvas->workingImage();
    // A cancel up to here changes nothing: the worker only read the photo.
    if (job->cancelRequested() || removal.cancelled || image != strokeImage) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    if (!job->errorString().isEmpty()) {
        result.outcome = Outcome::Failed;
        result.error = job->errorString();
        return result;
    }
    if (removal.noSource) {
        result.outcome = Outcome::NoSource;
        return result;
    }
    const ReplacementPatch& patch = removal.patch;
    const QRect r = patch.rect & image->rect();
    if (patch.isEmpty() || r.isEmpty()) {
        result.outcome = Outcome::Unchanged;
        return result;
    }
    // Only the patch's part is kept for undo: the rest stays as it is.
    auto change = std::make_unique<ImageChangeCommand>(canvas, r);
    if (!change->canRecord()) {
        canvas->reportLostStep(ScribbleArea::LostStep::Refused);
        result.outcome = Outcome::NotRecorded;
        return result;
    }
    if (patch.apply(image) == 0) {
        change->discard();
        result.outcome = Outcome::Unchanged;
        return result;
    }
    if (!change->setRect(r)) {
        // setRect has put the pixels back and said so.
        result.outcome = Outcome::NotRecorded;
        return result;
    }
    canvas->undo()->push(change.release());
    result.outcome = Outcome::Filled;
    return result;
}

void FillTool::cancel()
{
    if (filling)
        job->cancel();
}

void FillTool::stop()
{
    if (!filling)
        return;
    job->cancel();
    job->wait();
    // The job's end waits in the queue: take it now.
    QCoreApplication::sendPostedEvents(job.get(), QEvent::MetaCall);
    if (filling)
        fillFinished();
}

void FillTool::clearPainted()
{
    QImage* mask = canvas->maskImage();
    const QRect r = mask ? painted & mask->rect() : QRect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        std::memset(mask->scanLine(y) + size_t(r.left()) * 4, 0, size_t(r.width()) * 4);
    repaintImageRect(painted);
    painted = QRect();
    strokeImage = nullptr;
}

void FillTool::repaintImageRect(const QRect& r)
{
    if (!r.isValid())
        return;
    // The mapping rounds corners and the last pixel reaches a whole zoom step
    // beyond its mapped corner: pad so nothing stale stays on screen.
    const int pad = int(std::ceil(canvas->zoomFactor())) + 1;
    canvas->update(canvas->imageToWidget(r).adjusted(-pad, -pad, pad, pad));
}

void FillTool::paint(QPainter* painter)
{
    const QImage* mask = canvas->maskImage();
    if ((!drawing && !filling) || !mask || !painted.isValid())
        return;
    painter->save();
    painter->setOpacity(OverlayOpacity);
    painter->drawImage(QRectF(painted), *mask, QRectF(painted));
    painter->restore();
}

void FillTool::activate()
{
    // A stroke whose release went to another tool (mode switched by key in
    // mid-stroke) removes nothing.
    if (drawing) {
        drawing = false;
        clearPainted();
    }
    canvas->update();
}

void FillTool::imagesChanged()
{
    if (drawing && canvas->workingImage() != strokeImage) {
        drawing = false;
        clearPainted();
    }
    // The removal reads its own share of the old pixels; its result no
    // longer fits.
    if (filling && canvas->workingImage() != strokeImage)
        job->cancel();
}

void FillTool::updateCursor()
{
    if (!canvas->workingImage()) {
        canvas->restoreToolCursor(false);
        return;
    }
    BrushStroke::showCursor(canvas, markerSize);
}
