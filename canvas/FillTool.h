#pragma once

#include "canvas/AbstractTool.h"
#include "canvas/BrushStroke.h"
#include "canvas/BusyCursor.h"
#include "engine/pixels/ColorThreshold.h"

#include <QRect>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FillJob;
class QImage;
class SceneView;

// The tool of fill mode: the user paints over anything with the marker's
// brush, and on release everything inside the painted area is removed: the
// aligned views' pixels where they show the background behind the photo's
// object, the rest made from the photo's own surroundings (the replacement
// engine's removeArea). Works without any view. The removal runs on a worker
// thread; while it runs the painted area stays shown, the photo belongs to
// the worker and the tool takes no new stroke. One stroke is one undo step;
// a cancelled one changes nothing.
class FillTool : public AbstractTool {
    Q_OBJECT
public:
    // The aligned views as the engine reads them, asked for at each stroke.
    using ViewSource = std::function<std::vector<std::unique_ptr<SceneView>>()>;

    enum class Outcome {
        Filled, // one undo step
        Unchanged, // the removal changed no pixel
        Cancelled,
        NoSource, // the area covers the whole photo: nothing to make it from
        Failed, // see error
        NotRecorded, // no memory for the undo step: the photo was given back
    };
    struct Result {
        Outcome outcome = Outcome::Unchanged;
        qint64 fromViews = 0;
        qint64 synthesised = 0;
        QString error;
    };

    explicit FillTool(ScribbleArea* canvas);
    ~FillTool() override;

    void mousePress(QMouseEvent* event) override;
    void mouseMove(QMouseEvent* event) override;
    void mouseRelease(QMouseEvent* event) override;
    void paint(QPainter* painter) override;
    void activate() override;
    void imagesChanged() override;
    void updateCursor() override;

    void setViewSource(ViewSource source) { viewSource = std::move(source); }
    int size() const { return markerSize; }
    bool isDrawing() const { return drawing; }
    // From the release until the result is applied or dropped.
    bool isFilling() const { return filling; }
    // Cancels a running removal, waits for it and drops it; finished has
    // been sent when this returns.
    void stop();

    // How long a removal runs before the busy cursor shows.
    static constexpr int busyCursorDelay = 250;

public slots:
    void setMarkerSize(int markerSize);
    // The slider's value.
    void setThreshold(int sliderValue);
    // A running removal changes nothing; finished follows.
    void cancel();

signals:
    // The removal of a painted area of that many pixels has begun.
    void started(qint64 paintedPixels);
    // Percent done, on the interface thread.
    void progress(int percent);
    void finished(const FillTool::Result& result);

private:
    QPoint imagePoint(const QMouseEvent* event) const;
    void markTo(const QPoint& p);
    void startFill();
    void fillFinished();
    Result applyRemoval();
    // Clears the painted area from the mask and from the screen.
    void clearPainted();
    void repaintImageRect(const QRect& r);

    BrushStroke stroke;
    int markerSize = 30;
    ColorThreshold threshold;
    bool drawing = false;
    bool filling = false;
    // The mask's part that holds the stroke.
    QRect painted;
    // The working image the stroke or the removal belongs to.
    const QImage* strokeImage = nullptr;
    ViewSource viewSource;
    std::unique_ptr<FillJob> job;
    QTimer busyDelay;
    std::optional<BusyCursor> busyCursor;
};
