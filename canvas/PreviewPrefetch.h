#pragma once

#include "engine/pixels/ColorThreshold.h"
#include "engine/replacement/ParallaxCache.h"
#include "engine/replacement/ReplacementEngine.h"
#include "engine/replacement/ReplacementPatch.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPolygon>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Makes the patches of the auto mode's regions ahead, on a worker thread
// with an engine of its own, so that hovering a region shows its preview at
// once and a click writes it at once. The worker reads a copy of the working
// image taken when the work starts and shallow copies of the views (a view
// is never changed once aligned), so the interface thread may go on editing
// and removing views while it works; whatever it finishes for an earlier
// start is dropped. The region asked for comes first, then the others,
// nearest to the pointer first.
class PreviewPrefetch : public QObject {
    Q_OBJECT
public:
    // What one start works on; the caller fills it on the interface thread.
    struct Work {
        // The views as the engine that found the regions holds them (each
        // must be in memory); they are held, not borrowed, by the worker.
        std::vector<std::unique_ptr<SceneView>> views;
        // The selected view, and its outline as the canvas gives it.
        const QImage* selected = nullptr;
        QPolygon selectedOutline;
        QList<JudgedRegion> regions;
        // The regions to make patches for (indices into regions).
        QList<int> wanted;
        ColorThreshold threshold;
        // What judging the regions measured, so it is not measured again.
        ParallaxCache measured;
    };

    // A finished patch and the part of the image with it in, as it will look.
    struct Ready {
        ReplacementPatch patch;
        QImage preview;
    };

    explicit PreviewPrefetch(QObject* parent = nullptr);
    ~PreviewPrefetch() override;

    // Drops the current work; what the worker finishes of it is never handed out.
    void cancel();
    // Drops the work and, unless the worker still reads it, the image's copy.
    void release();
    // True while the worker is still inside a patch of dropped work: start
    // must wait for idle().
    bool isBusy() const;
    // Starts on image (copied into a buffer kept between starts) as it is
    // now. False when the worker is busy or a view is not in memory.
    bool start(const QImage& image, Work work);
    // True while work is started and not dropped.
    bool isActive() const;
    // The image's cache key when the current work was started.
    qint64 imageKey() const { return startedKey; }
    // Which start the current work is; ready() names it.
    int generation() const { return started; }

    // The region (an index into wanted) under the pointer goes first.
    void prefer(int wantedIndex);
    // Where the pointer is: the nearest regions come next.
    void setPointer(const QPoint& imagePosition);
    // False until the patch is made.
    bool take(int wantedIndex, Ready* ready) const;
    // Waits until the patch is made, even while held; false when the work
    // is dropped or there is none.
    bool waitFor(int wantedIndex, Ready* ready);

    // While held the worker starts no patch but one waited for: for a caller
    // that wants the cores for a while, and for tests that look at a region
    // before its patch is made.
    void setHeld(bool held);

signals:
    // A patch of work generation is made; emitted on the worker thread.
    void ready(int generation, int wantedIndex);
    // The worker has left the patch of dropped work it was making.
    void idle();

private:
    enum class State { Waiting, Working, Made };
    struct Run {
        int generation = 0;
        Work work;
        const QImage* selected = nullptr;
        // The copy of the selected view when the engine does not hold it.
        QImage selectedHeld;
        std::vector<QRect> boxes;
        std::vector<State> states;
        std::vector<Ready> made;
    };

    void workLoop();
    // The next region to make (index into wanted), or -1; with the lock held.
    int next() const;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable finished;
    std::shared_ptr<Run> current;
    bool busy = false;
    bool stopping = false;
    bool held = false;
    int preferred = -1;
    int waited = -1;
    QPoint pointer;
    // Read by the worker while it works on a start, written only before.
    QImage snapshot;
    ReplacementEngine engine;
    int started = 0;
    qint64 startedKey = 0;
    std::thread worker;
};
