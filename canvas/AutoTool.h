#pragma once

#include "canvas/AbstractTool.h"
#include "engine/replacement/CandidateFinder.h"

#include <QList>
#include <QPixmap>
#include <QPolygon>
#include <QRect>

class ConsensusJudge;
class QImage;

// The tool of auto mode: outlines the regions where the main image and the
// selected view differ by at least the threshold; a left click replaces the
// region under the pointer, grown into its soft edge and feathered, in one
// undo step.
class AutoTool : public AbstractTool {
    Q_OBJECT
public:
    explicit AutoTool(ScribbleArea* canvas);

    void mousePress(QMouseEvent* event) override;
    void mouseMove(QMouseEvent* event) override;
    void mouseRelease(QMouseEvent* event) override;
    void paint(QPainter* painter) override;
    void activate() override;
    void imagesChanged() override;

    // Recomputes the candidate areas from the canvas's images.
    void findCandidates();

    // With a consensus of two or more views, the view's own objects are
    // outlined apart and a click on one only says so; regions that already
    // agree with the consensus are not offered. The judge is borrowed.
    void setConsensus(const ConsensusJudge* judge);

    const QList<QPolygon>& candidateAreas() const { return candidates; }
    const QList<QPolygon>& viewsOwnAreas() const { return ownObjects; }
    int hoveredIndex() const { return hovered; }
    int currentThreshold() const { return threshold; }

signals:
    // A word for the status bar.
    void message(const QString& text);

public slots:
    // The slider's value; the least squared colour distance is ten times it.
    void setThreshold(int sliderValue);

private:
    int lineWidth() const;
    void repaintImageRect(const QRect& r, int grow);

    int threshold = 300;
    QImage* mainImage = nullptr;
    QImage* viewImage = nullptr;
    // The view's outline less its outer two pixels.
    QPolygon inside;
    QList<QPolygon> candidates;
    QList<QPolygon> ownObjects;
    const ConsensusJudge* consensus = nullptr;
    int hovered = -1;
    QRect hoverRect;
    QPixmap preview;
    CandidateFinder finder;
};
