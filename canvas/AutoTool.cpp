#include "canvas/AutoTool.h"

#include "canvas/BusyCursor.h"
#include "canvas/ImageChangeCommand.h"
#include "canvas/PolygonChangeCommand.h"
#include "canvas/PreviewPrefetch.h"
#include "canvas/ScribbleArea.h"
#include "engine/pixels/PixelOps.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The main photo's objects, and the one under the pointer.
const QColor CandidateColour(0x00, 0xff, 0x00);
const QColor HoveredColour(0xff, 0x00, 0x00);
// Under the coloured lines, so they still show on green or red content.
const QColor DarkHaloColour(0x00, 0x00, 0x00, 0xb0);
// A view's own objects: dark dashes on a light line, seen on any ground.
const QColor OwnDashColour(0x20, 0x20, 0x20);
const QColor OwnLightColour(0xf0, 0xf0, 0xf0);
// Regions nobody can judge: quieter, thin light dots on a dark line.
const QColor UndecidedDotColour(0xe8, 0xe8, 0xe8);
const QColor UndecidedLineColour(0x00, 0x00, 0x00, 0xb0);
// How much wider than the line its halo is.
constexpr int HaloWidthFactor = 3;

} // namespace

AutoTool::AutoTool(ScribbleArea* canvas)
    : AbstractTool(canvas)
    , ownEngine(std::make_unique<ReplacementEngine>())
    , engine(ownEngine.get())
    , ahead(std::make_unique<PreviewPrefetch>())
{
    // Emitted on the worker thread: delivered here on the interface's.
    connect(ahead.get(), &PreviewPrefetch::ready, this, &AutoTool::patchReady, Qt::QueuedConnection);
    connect(ahead.get(), &PreviewPrefetch::idle, this, &AutoTool::prefetchIdle, Qt::QueuedConnection);
}

AutoTool::~AutoTool() = default;

void AutoTool::setThreshold(int sliderValue)
{
    threshold = ColorThreshold::fromSlider(sliderValue);
    BusyCursor busy;
    findCandidates();
}

void AutoTool::setEngine(ReplacementEngine* shared, ViewSource views)
{
    engine = shared ? shared : ownEngine.get();
    engineViews = shared ? std::move(views) : ViewSource();
}

void AutoTool::clearHover()
{
    hovered = -1;
    hoverRect = QRect();
    patch = ReplacementPatch();
    patchKey = 0;
    patchSettled = false;
    previewImage = QImage();
    preview = QPixmap();
}

bool AutoTool::prefetchServes() const
{
    return (ahead->isActive() || prefetchPending) && mainImage && mainImage == canvas->workingImage()
        && viewImage == canvas->view() && mainImage->cacheKey() == regionsKey;
}

void AutoTool::startPrefetch()
{
    prefetchPending = false;
    if (!mainImage || !viewImage || offered.isEmpty() || (engine != ownEngine.get() && !engineViews))
        return;
    // Only the image the regions were found in.
    if (mainImage != canvas->workingImage() || viewImage != canvas->view() || mainImage->cacheKey() != regionsKey)
        return;
    if (ahead->isBusy()) {
        // Its buffer is still being read: idle() comes when it is free.
        prefetchPending = true;
        return;
    }
    PreviewPrefetch::Work work;
    if (engine != ownEngine.get())
        work.views = engineViews();
    work.selected = viewImage;
    work.selectedOutline = canvas->viewOutline();
    work.regions = regions;
    work.wanted = offered;
    work.threshold = threshold;
    work.measured = engine->parallaxMeasurements();
    if (ahead->start(*mainImage, std::move(work)) && hovered >= 0)
        ahead->prefer(hovered);
}

void AutoTool::prefetchIdle()
{
    if (prefetchPending)
        startPrefetch();
}

void AutoTool::patchReady(int generation, int candidate)
{
    if (generation != ahead->generation() || !prefetchServes())
        return;
    if (candidate == hovered && !patchSettled) {
        PreviewPrefetch::Ready made;
        if (ahead->take(candidate, &made))
            showPatch(std::move(made.patch), std::move(made.preview), ahead->imageKey());
    }
    emit patchMade(candidate);
}

void AutoTool::showPatch(ReplacementPatch made, QImage image, qint64 imageKey)
{
    const int c = lineWidth() * HaloWidthFactor;
    patch = std::move(made);
    patchKey = imageKey;
    patchSettled = true;
    previewImage = patch.isEmpty() ? QImage() : std::move(image);
    preview = previewImage.isNull() ? QPixmap() : QPixmap::fromImage(previewImage);
    hoverRect = candidates[hovered].boundingRect() | patch.rect;
    repaintImageRect(hoverRect, c);
    if (!preview.isNull())
        emit previewShown(hovered);
}

void AutoTool::findCandidates()
{
    QImage* image = canvas->workingImage();
    QImage* view = canvas->view();
    ahead->cancel();
    prefetchPending = false;
    clearHover();
    regions.clear();
    offered.clear();
    candidates.clear();
    ownObjects.clear();
    undecided.clear();
    if (!image || !view) {
        mainImage = nullptr;
        viewImage = nullptr;
        ahead->release();
        return;
    }
    mainImage = image;
    viewImage = view;
    regions = engine->findRegions(*image, *view, canvas->viewOutline(), threshold);
    regionsKey = image->cacheKey();
    for (int i = 0; i < regions.size(); ++i) {
        // Offered is what removing everything would remove, nothing more.
        switch (regions[i].verdict) {
        case RegionVerdict::MainObject:
            offered.append(i);
            candidates.append(regions[i].outline);
            break;
        case RegionVerdict::ViewsOwn:
            ownObjects.append(regions[i].outline);
            break;
        case RegionVerdict::Uncertain:
            undecided.append(regions[i].outline);
            break;
        case RegionVerdict::Agreeing:
            break;
        }
    }
    startPrefetch();
    canvas->update();
}

int AutoTool::lineWidth() const
{
    // About one screen pixel at the current zoom, in image pixels.
    return int(std::max(1.0 / double(canvas->zoomFactor()) + 0.5, 1.0));
}

void AutoTool::repaintImageRect(const QRect& r, int grow, bool now)
{
    if (!r.isValid())
        return;
    // The mapping rounds corners and the last pixel reaches a whole zoom step
    // beyond its mapped corner: pad so nothing stale stays on screen.
    const int pad = int(std::ceil(double(canvas->zoomFactor()) * grow)) + int(std::ceil(canvas->zoomFactor())) + 1;
    const QRect area = canvas->imageToWidget(r).adjusted(-pad, -pad, pad, pad);
    if (now)
        canvas->repaint(area);
    else
        canvas->update(area);
}

void AutoTool::mouseMove(QMouseEvent* event)
{
    if (!mainImage || !viewImage)
        return;
    const int c = lineWidth() * HaloWidthFactor;
    const QPoint p = canvas->widgetToImage(event->pos());
    ahead->setPointer(p);
    const auto found = std::find_if(candidates.cbegin(), candidates.cend(),
        [&p](const QPolygon& candidate) { return candidate.containsPoint(p, Qt::OddEvenFill); });
    const int now = found == candidates.cend() ? -1 : int(found - candidates.cbegin());
    if (now == hovered)
        return;
    repaintImageRect(hoverRect, c);
    clearHover();
    if (now < 0)
        return;
    hovered = now;
    hoverRect = candidates[hovered].boundingRect();
    if (prefetchServes()) {
        // Made ahead, or made next: the preview follows when it is.
        ahead->prefer(hovered);
        PreviewPrefetch::Ready made;
        if (ahead->take(hovered, &made))
            showPatch(std::move(made.patch), std::move(made.preview), ahead->imageKey());
        else
            repaintImageRect(hoverRect, c);
        return;
    }
    // The image has changed since the regions were found (or nothing is
    // made ahead): the patch is made here, for the pixels as they are.
    ReplacementPatch made;
    {
        BusyCursor busy;
        made = engine->patchFor(*mainImage, *viewImage, canvas->viewOutline(), regions[offered[hovered]], regions,
                                threshold);
    }
    QImage image = made.isEmpty() ? QImage() : made.preview(*mainImage);
    showPatch(std::move(made), std::move(image), mainImage->cacheKey());
}

void AutoTool::mousePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !canvas->workingImage())
        return;
    if (!mainImage || !viewImage) {
        emit hint(Hint::NoView);
        return;
    }
    if (hovered < 0) {
        const QPoint p = canvas->widgetToImage(event->pos());
        auto inside = [&p](const QList<QPolygon>& areas) {
            return std::any_of(areas.cbegin(), areas.cend(),
                               [&p](const QPolygon& area) { return area.containsPoint(p, Qt::OddEvenFill); });
        };
        if (inside(ownObjects))
            emit message(tr("这是所选图像自己的对象，不会复制到照片中"));
        else if (inside(undecided))
            emit hint(Hint::Undecided);
        else
            emit hint(Hint::NothingOutlined);
        return;
    }
    // The candidates belong to the images they were found in.
    if (mainImage != canvas->workingImage() || viewImage != canvas->view())
        return;

    BusyCursor busy;
    if (!patchSettled || patchKey != mainImage->cacheKey()) {
        // Not made yet, or made for pixels that have changed since: never
        // written stale.
        PreviewPrefetch::Ready made;
        if (prefetchServes() && ahead->waitFor(hovered, &made) && ahead->imageKey() == mainImage->cacheKey()) {
            showPatch(std::move(made.patch), std::move(made.preview), ahead->imageKey());
        } else {
            ReplacementPatch now = engine->patchFor(*mainImage, *viewImage, canvas->viewOutline(),
                                                    regions[offered[hovered]], regions, threshold);
            QImage image = now.isEmpty() ? QImage() : now.preview(*mainImage);
            showPatch(std::move(now), std::move(image), mainImage->cacheKey());
        }
    }
    if (patch.isEmpty())
        return;
    const JudgedRegion region = regions[offered[hovered]];
    const QRect r = patch.rect & mainImage->rect();
    auto change = std::make_unique<ImageChangeCommand>(canvas);
    if (!change->canRecord()) {
        canvas->reportLostStep(ScribbleArea::LostStep::Refused);
        return;
    }
    if (patch.apply(mainImage) == 0) {
        // Nothing to undo, and the document stays as it was.
        change->discard();
        emit hint(Hint::SamePixels);
        return;
    }
    if (!change->setRect(r)) {
        // Not kept for undo: setRect has put the pixels back and said so.
        findCandidates();
        return;
    }
    // On screen now; the outlines follow once the regions are found again.
    repaintImageRect(hoverRect | r, lineWidth() * HaloWidthFactor, true);
    pushStep(std::move(change));
    clearHover();
    if (region.selectedHoldsObject)
        emit message(tr("所选图像在此处有自己的对象：像素取自 %1").arg(engine->sourceNames(region)));
}

void AutoTool::pushStep(std::unique_ptr<ImageChangeCommand> change)
{
    // Undo runs a macro's children backwards and redo forwards, so the
    // candidates are recomputed by the command on the far side of the pixel
    // change: before it on undo, after it on redo. Both recompute commands
    // run in every undo or redo; only the second of each pair does the work,
    // and only while auto mode is on (activate recomputes them anyway).
    auto calls = std::make_shared<int>(0);
    auto recompute = [this, calls] {
        if (++*calls % 2 == 0 && canvas->currentTool() == this) {
            BusyCursor busy;
            findCandidates();
        }
    };
    QUndoStack* stack = canvas->undo();
    stack->beginMacro(QString());
    stack->push(new PolygonChangeCommand(std::function<void()>(recompute)));
    stack->push(change.release());
    stack->push(new PolygonChangeCommand(std::function<void()>(recompute)));
    stack->endMacro();
}

void AutoTool::mouseRelease(QMouseEvent*)
{
}

void AutoTool::paint(QPainter* painter)
{
    if (!mainImage || !viewImage)
        return;
    if (!patch.isEmpty() && !preview.isNull())
        painter->drawPixmap(QRectF(patch.rect.x(), patch.rect.y(), patch.rect.width(), patch.rect.height()), preview,
            QRectF(preview.rect()));
    paintOutlines(painter, candidates, hovered, ownObjects, undecided, lineWidth());
}

void AutoTool::paintOutlines(QPainter* painter, const QList<QPolygon>& candidates, int hovered,
    const QList<QPolygon>& ownObjects, const QList<QPolygon>& undecided, int width)
{
    painter->save();
    painter->setBrush(Qt::NoBrush);
    QPen halo(DarkHaloColour, width * HaloWidthFactor, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    QPen line(CandidateColour, width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    for (int i = 0; i < candidates.size(); ++i) {
        painter->setPen(halo);
        painter->drawPolygon(candidates[i], Qt::OddEvenFill);
        line.setColor(i == hovered ? HoveredColour : CandidateColour);
        painter->setPen(line);
        painter->drawPolygon(candidates[i], Qt::OddEvenFill);
    }
    // The view's own objects: shown, but not offered.
    halo.setColor(OwnLightColour);
    line.setColor(OwnDashColour);
    line.setStyle(Qt::DashLine);
    line.setCapStyle(Qt::FlatCap);
    for (const QPolygon& own : ownObjects) {
        painter->setPen(halo);
        painter->drawPolygon(own, Qt::OddEvenFill);
        painter->setPen(line);
        painter->drawPolygon(own, Qt::OddEvenFill);
    }
    // Neither offered nor refused: no halo, so they stay in the background.
    const QPen undecidedLine(UndecidedLineColour, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    const QPen undecidedDots(UndecidedDotColour, width, Qt::DotLine, Qt::FlatCap, Qt::MiterJoin);
    for (const QPolygon& area : undecided) {
        painter->setPen(undecidedLine);
        painter->drawPolygon(area, Qt::OddEvenFill);
        painter->setPen(undecidedDots);
        painter->drawPolygon(area, Qt::OddEvenFill);
    }
    painter->restore();
}

void AutoTool::activate()
{
    findCandidates();
    canvas->update();
}

void AutoTool::imagesChanged()
{
    findCandidates();
}
