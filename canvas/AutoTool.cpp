#include "canvas/AutoTool.h"

#include "canvas/BusyCursor.h"
#include "engine/replacement/ConsensusJudge.h"
#include "canvas/ImageChangeCommand.h"
#include "canvas/PolygonChangeCommand.h"
#include "canvas/ScribbleArea.h"
#include "engine/replacement/SoftRegion.h"
#include "canvas/ViewPreview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <memory>

AutoTool::AutoTool(ScribbleArea* canvas)
    : AbstractTool(canvas)
{
}

void AutoTool::setThreshold(int sliderValue)
{
    threshold = sliderValue * 10;
    BusyCursor busy;
    findCandidates();
}

void AutoTool::findCandidates()
{
    QImage* image = canvas->workingImage();
    QImage* view = canvas->view();
    hovered = -1;
    hoverRect = QRect();
    if (!image || !view) {
        mainImage = nullptr;
        viewImage = nullptr;
        candidates.clear();
        ownObjects.clear();
        return;
    }
    mainImage = image;
    viewImage = view;
    // The warp blends its black fill into the outline's outer two pixels: a
    // line of difference along the edge would join unrelated regions.
    inside = SoftRegion::inset(canvas->viewOutline(), 2.0);
    ownObjects.clear();
    candidates = finder.find(*image, *view, inside, threshold);
    if (consensus && !consensus->isEmpty()) {
        QList<QPolygon> found;
        found.swap(candidates);
        for (QPolygon& region : found) {
            switch (consensus->judge(*image, *view, region, threshold)) {
            case ConsensusJudge::Verdict::Candidate:
                candidates.append(std::move(region));
                break;
            case ConsensusJudge::Verdict::ViewsOwn:
                ownObjects.append(std::move(region));
                break;
            case ConsensusJudge::Verdict::Settled:
                break;
            }
        }
    }
    canvas->update();
}

void AutoTool::setConsensus(const ConsensusJudge* judge)
{
    consensus = judge;
}

int AutoTool::lineWidth() const
{
    // About one screen pixel at the current zoom, in image pixels.
    return int(std::max(1.0 / double(canvas->zoomFactor()) + 0.5, 1.0));
}

void AutoTool::repaintImageRect(const QRect& r, int grow)
{
    if (!r.isValid())
        return;
    // The mapping rounds corners and the last pixel reaches a whole zoom step
    // beyond its mapped corner: pad so nothing stale stays on screen.
    const int pad = int(std::ceil(double(canvas->zoomFactor()) * grow)) + int(std::ceil(canvas->zoomFactor())) + 1;
    canvas->update(canvas->imageToWidget(r).adjusted(-pad, -pad, pad, pad));
}

void AutoTool::mouseMove(QMouseEvent* event)
{
    if (!mainImage || !viewImage)
        return;
    const int c = lineWidth();
    const QPoint p = canvas->widgetToImage(event->pos());
    const int previous = hovered;
    if (hovered >= 0) {
        repaintImageRect(candidates[hovered].boundingRect(), c);
        hoverRect = QRect();
        hovered = -1;
    }
    const auto found = std::find_if(candidates.cbegin(), candidates.cend(),
        [&p](const QPolygon& candidate) { return candidate.containsPoint(p, Qt::OddEvenFill); });
    if (found == candidates.cend())
        return;
    hovered = int(found - candidates.cbegin());
    hoverRect = found->boundingRect();
    if (hovered == previous)
        return;

    QPainterPath shape;
    shape.setFillRule(Qt::OddEvenFill);
    shape.addPolygon(found->translated(-hoverRect.topLeft()));
    preview = viewThroughShape(*mainImage, *viewImage, hoverRect, hoverRect.size(), shape);
    repaintImageRect(hoverRect, c);
}

void AutoTool::mousePress(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !mainImage || !viewImage)
        return;
    if (hovered < 0) {
        const QPoint p = canvas->widgetToImage(event->pos());
        for (const QPolygon& own : qAsConst(ownObjects)) {
            if (own.containsPoint(p, Qt::OddEvenFill)) {
                emit message(tr("这是所选图像自己的对象，不会复制到照片中"));
                return;
            }
        }
        return;
    }
    // The candidates belong to the images they were found in.
    if (mainImage != canvas->workingImage() || viewImage != canvas->view())
        return;

    BusyCursor busy;
    // The region is taken whole, holes and soft edge included, and blended
    // in over a short ramp, as tandrel-clean takes it.
    const SoftRegion::Patch patch = SoftRegion::grow(*mainImage, *viewImage, candidates[hovered], inside, threshold);
    QRect r = patch.rect;
    canvas->clipToImage(r);
    if (r.isEmpty())
        return;
    auto change = std::make_unique<ImageChangeCommand>(canvas);
    SoftRegion::apply(mainImage, *viewImage, patch);
    if (!change->setRect(r)) {
        // Not kept for undo (no memory): no step that would pretend otherwise.
        findCandidates();
        return;
    }

    // Undo runs a macro's children backwards and redo forwards, so the
    // candidates are recomputed by the command on the far side of the pixel
    // change: before it on undo, after it on redo. Both recompute commands
    // run in every undo or redo; only the second of each pair does the work.
    auto calls = std::make_shared<int>(0);
    auto recompute = [this, calls] {
        if (++*calls % 2 == 0)
            findCandidates();
    };
    QUndoStack* stack = canvas->undo();
    stack->beginMacro(QString());
    stack->push(new PolygonChangeCommand(std::function<void()>(recompute)));
    stack->push(change.release());
    stack->push(new PolygonChangeCommand(std::function<void()>(recompute)));
    stack->endMacro();

    hoverRect = QRect();
    hovered = -1;
}

void AutoTool::mouseRelease(QMouseEvent*)
{
}

void AutoTool::paint(QPainter* painter)
{
    if (!mainImage || !viewImage)
        return;
    if (hoverRect.isValid() && !preview.isNull())
        painter->drawPixmap(QRectF(hoverRect.x(), hoverRect.y(), hoverRect.width(), hoverRect.height()), preview,
            QRectF(preview.rect()));
    QPen pen;
    pen.setWidth(lineWidth());
    painter->setBrush(Qt::NoBrush);
    for (int i = 0; i < candidates.size(); ++i) {
        pen.setColor(QColor::fromRgba(i == hovered ? 0xffff0000u : 0xff00ff00u));
        painter->setPen(pen);
        painter->drawPolygon(candidates[i], Qt::OddEvenFill);
    }
    // The view's own objects: shown, but not offered.
    pen.setColor(QColor(0x9a, 0x9a, 0x9a));
    pen.setStyle(Qt::DashLine);
    painter->setPen(pen);
    for (const QPolygon& own : qAsConst(ownObjects))
        painter->drawPolygon(own, Qt::OddEvenFill);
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
