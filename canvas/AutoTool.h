#pragma once

#include "canvas/AbstractTool.h"
#include "engine/pixels/ColorThreshold.h"
#include "engine/replacement/ReplacementEngine.h"

#include <QList>
#include <QPixmap>
#include <QPolygon>
#include <QRect>

#include <memory>

class ImageChangeCommand;
class QImage;

// The tool of auto mode: outlines the regions where the main image and the
// selected view differ by at least the threshold, as the replacement engine
// judges them, and offers exactly what removing everything would remove. The
// main photo's objects are outlined green (red under the pointer, previewed
// with exactly the pixels a click writes); a view's own objects dashed and
// regions the photographs cannot tell about dotted, neither offered; what
// already agrees is not shown. A left click replaces the region under the
// pointer in one undo step; a click that can change nothing says why.
class AutoTool : public AbstractTool {
    Q_OBJECT
public:
    explicit AutoTool(ScribbleArea* canvas);
    ~AutoTool() override;

    void mousePress(QMouseEvent* event) override;
    void mouseMove(QMouseEvent* event) override;
    void mouseRelease(QMouseEvent* event) override;
    void paint(QPainter* painter) override;
    void activate() override;
    void imagesChanged() override;

    // Recomputes the candidate areas from the canvas's images.
    void findCandidates();
    // Pushes an edit of the pixels as one step whose undo and redo also
    // bring the candidate areas up to date.
    void pushStep(std::unique_ptr<ImageChangeCommand> change);

    // The engine that knows all aligned views (borrowed); without one the
    // tool judges by the selected view alone.
    void setEngine(ReplacementEngine* engine);

    const QList<QPolygon>& candidateAreas() const { return candidates; }
    const QList<QPolygon>& viewsOwnAreas() const { return ownObjects; }
    const QList<QPolygon>& undecidedAreas() const { return undecided; }
    int hoveredIndex() const { return hovered; }
    int currentThreshold() const { return threshold.squared(); }
    // What a click on the hovered candidate writes; empty when none is hovered.
    const ReplacementPatch& hoveredPatch() const { return patch; }

    // Draws the outlines in image coordinates: the candidates green (the
    // hovered one red) over a dark halo, the view's own objects in dark
    // dashes over a light line, the undecided regions in thin light dots on
    // a dark line, so every outline shows on any content.
    static void paintOutlines(QPainter* painter, const QList<QPolygon>& candidates, int hovered,
        const QList<QPolygon>& ownObjects, const QList<QPolygon>& undecided, int width);

signals:
    // A word for the status bar.
    void message(const QString& text);

public slots:
    // The slider's value.
    void setThreshold(int sliderValue);

private:
    int lineWidth() const;
    void repaintImageRect(const QRect& r, int grow);
    void clearHover();

    ColorThreshold threshold;
    QImage* mainImage = nullptr;
    QImage* viewImage = nullptr;
    QList<JudgedRegion> regions;
    // The offered regions (indices into regions) and their outlines.
    QList<int> offered;
    QList<QPolygon> candidates;
    QList<QPolygon> ownObjects;
    QList<QPolygon> undecided;
    std::unique_ptr<ReplacementEngine> ownEngine;
    ReplacementEngine* engine;
    int hovered = -1;
    QRect hoverRect;
    ReplacementPatch patch;
    QPixmap preview;
};
