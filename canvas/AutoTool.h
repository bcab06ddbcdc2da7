#pragma once

#include "canvas/AbstractTool.h"
#include "engine/pixels/ColorThreshold.h"
#include "engine/replacement/ReplacementEngine.h"

#include <QList>
#include <QPixmap>
#include <QPolygon>
#include <QRect>

#include <functional>
#include <memory>
#include <vector>

class ImageChangeCommand;
class PreviewPrefetch;
class QImage;
class SceneView;

// The tool of auto mode: outlines the regions where the main image and the
// selected view differ by at least the threshold, as the replacement engine
// judges them, and offers exactly what removing everything would remove. The
// main photo's objects are outlined green (red under the pointer, previewed
// with exactly the pixels a click writes); a view's own objects dashed and
// regions the photographs cannot tell about dotted, neither offered; what
// already agrees is not shown. A left click replaces the region under the
// pointer in one undo step; a click that can change nothing says why.
// Once the regions are found their patches are made ahead in the background,
// so a hover shows its preview as soon as it is made, without the busy
// cursor, and a click writes at once what the preview showed.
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

    // The views the engine holds, as it was given them; the patches are
    // made ahead from them.
    using ViewSource = std::function<std::vector<std::unique_ptr<SceneView>>()>;
    // The engine that knows all aligned views (borrowed) and where its views
    // come from; without one the tool judges by the selected view alone. A
    // shared engine without a source makes no patches ahead.
    void setEngine(ReplacementEngine* engine, ViewSource views = {});
    // The background work that makes the patches ahead.
    PreviewPrefetch* prefetch() const { return ahead.get(); }

    const QList<QPolygon>& candidateAreas() const { return candidates; }
    const QList<QPolygon>& viewsOwnAreas() const { return ownObjects; }
    const QList<QPolygon>& undecidedAreas() const { return undecided; }
    int hoveredIndex() const { return hovered; }
    int currentThreshold() const { return threshold.squared(); }
    // What a click on the hovered candidate writes; empty when none is
    // hovered or its patch is not made yet.
    const ReplacementPatch& hoveredPatch() const { return patch; }
    // The hovered candidate's part of the image as the click leaves it.
    const QImage& hoveredPreview() const { return previewImage; }

    // Draws the outlines in image coordinates: the candidates green (the
    // hovered one red) over a dark halo, the view's own objects in dark
    // dashes over a light line, the undecided regions in thin light dots on
    // a dark line, so every outline shows on any content.
    static void paintOutlines(QPainter* painter, const QList<QPolygon>& candidates, int hovered,
        const QList<QPolygon>& ownObjects, const QList<QPolygon>& undecided, int width);

signals:
    // A word for the status bar.
    void message(const QString& text);
    // The hovered candidate's preview is on screen.
    void previewShown(int candidate);
    // A patch made ahead is ready (shown or kept for a later hover).
    void patchMade(int candidate);

public slots:
    // The slider's value.
    void setThreshold(int sliderValue);

private:
    int lineWidth() const;
    // now: painted before returning rather than with the next paint.
    void repaintImageRect(const QRect& r, int grow, bool now = false);
    void clearHover();
    // Shows made as the hovered candidate's preview.
    void showPatch(ReplacementPatch made, QImage preview, qint64 imageKey);
    // Starts making the candidates' patches ahead on the image as it is.
    void startPrefetch();
    // The made patches belong to the image as it is now.
    bool prefetchServes() const;
    void patchReady(int generation, int candidate);
    void prefetchIdle();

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
    ViewSource engineViews;
    std::unique_ptr<PreviewPrefetch> ahead;
    // The working image's cache key when the regions were found: any
    // change of its pixels since makes a new key.
    qint64 regionsKey = 0;
    // The prefetch is to start once the worker has left its old work.
    bool prefetchPending = false;
    int hovered = -1;
    QRect hoverRect;
    ReplacementPatch patch;
    // The image's cache key that patch was made for.
    qint64 patchKey = 0;
    // patch is what the hovered candidate's click writes (it may be empty).
    bool patchSettled = false;
    QImage previewImage;
    QPixmap preview;
};
