/*
 * Makes patches for a list of regions on one worker thread, one at a time, and hands out copies of
 * the results. start packs the work into a shared Run and wakes workLoop, which asks next for a
 * region, computes with the mutex released, stores the result in the Run, wakes waitFor and emits
 * ready or idle. Work is dropped by resetting current; the worker notices when it compares its own
 * Run with it. The mutex guards current, busy, the states and the results, while snapshot is
 * written only when no work is current and the worker is not busy.
 */
#include "canvas/PreviewPrefetch.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include <opencv2/core.hpp>

namespace {

// A view in memory whose pixels it shares instead of borrowing, so that the
// list entry owning them may go while a worker still reads them.
class HeldView : public SceneView {
public:
    HeldView(const SceneView& view, const QImage& pixels)
        : held(pixels)
        , inner(SceneView::inMemory(&held, view.outline()))
    {
        setName(view.name());
        setClipped(view.clipped());
    }

    QSize size() const override { return inner->size(); }
    const std::vector<cv::Point2f>& outline() const override { return inner->outline(); }
    bool read(const QRect& rect, QImage* out) const override { return inner->read(rect, out); }
    const QImage* image() const override { return &held; }

private:
    // Declared before inner, which is constructed with its address; the members must keep this
    // order.
    QImage held;
    std::unique_ptr<SceneView> inner;
};

// How far the pointer is from a region's box; 0 inside it.
qint64 distanceSquared(const QRect& box, const QPoint& p)
{
    // For a box over columns and rows 10 to 19, the point (25, 7) gives dx = 6, dy = 3 and a
    // result of 45.
    const qint64 dx = p.x() < box.left() ? box.left() - p.x() : p.x() > box.right() ? p.x() - box.right() : 0;
    const qint64 dy = p.y() < box.top() ? box.top() - p.y() : p.y() > box.bottom() ? p.y() - box.bottom() : 0;
    return dx * dx + dy * dy;
}

} // namespace

PreviewPrefetch::PreviewPrefetch(QObject* parent)
    : QObject(parent)
{
}

PreviewPrefetch::~PreviewPrefetch()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        current.reset();
    }
    // Notified and joined with the mutex released, since the worker needs it to finish. The join
    // waits for a patch in progress.
    changed.notify_all();
    finished.notify_all();
    if (worker.joinable())
        worker.join();
}

// Does not interrupt a patch in progress: the worker keeps its Run alive through its own pointer.
// A caller blocked in waitFor wakes and gets false.
void PreviewPrefetch::cancel()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        current.reset();
        preferred = -1;
        waited = -1;
    }
    finished.notify_all();
}

void PreviewPrefetch::release()
{
    cancel();
    const std::lock_guard<std::mutex> lock(mutex);
    // The worker reads snapshot without the lock while busy, so the buffer then stays until a
    // later start or release.
    if (!busy)
        snapshot = QImage();
}

bool PreviewPrefetch::isBusy() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Also true during a patch of the current work, not just of dropped work.
    return busy;
}

bool PreviewPrefetch::isActive() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return current != nullptr;
}

bool PreviewPrefetch::start(const QImage& image, Work work)
{
    // Comes first, so the previous work is gone even when start returns false. Without current
    // work next returns -1, and an idle worker stays asleep while the buffer is refilled.
    cancel();
    if (image.isNull() || !work.selected || isBusy())
        return false;
    auto run = std::make_shared<Run>();
    // Views are shared, not copied: an aligned view's pixels never change.
    std::vector<std::unique_ptr<SceneView>> views;
    for (const std::unique_ptr<SceneView>& view : work.views) {
        if (!view || !view->image())
            return false;
        views.push_back(std::make_unique<HeldView>(*view, *view->image()));
        // Matched by address. The new pointer leads into a HeldView on the heap, so moving the
        // vector does not change it.
        if (view->image() == work.selected)
            run->selected = views.back()->image();
    }
    if (!run->selected) {
        run->selectedHeld = *work.selected;
        run->selected = &run->selectedHeld;
    }
    work.views = std::move(views);
    work.selected = nullptr;

    // The worker is idle and has no work: the buffer is the interface's.
    try {
        if (snapshot.size() != image.size() || snapshot.format() != image.format()
            || snapshot.bytesPerLine() != image.bytesPerLine() || !snapshot.isDetached())
            snapshot = QImage(image.size(), image.format());
        if (snapshot.isNull())
            return false;
        std::memcpy(snapshot.bits(), image.constBits(), size_t(image.sizeInBytes()));
        snapshot.setColorTable(image.colorTable());
    } catch (const std::bad_alloc&) {
        snapshot = QImage();
        return false;
    }

    // The first generation is 1, while workLoop starts from 0, so the first Run also loads its
    // views into the engine.
    run->generation = ++started;
    startedKey = image.cacheKey();
    for (int index : work.wanted)
        run->boxes.push_back(index >= 0 && index < work.regions.size() ? work.regions[index].outline.boundingRect()
                                                                        : QRect());
    run->states.assign(run->boxes.size(), State::Waiting);
    run->made.resize(run->boxes.size());
    // Moved last, because the boxes above are still read from it.
    run->work = std::move(work);
    {
        // Publishing under the mutex also makes the snapshot written above visible to the worker.
        const std::lock_guard<std::mutex> lock(mutex);
        current = std::move(run);
        if (!worker.joinable())
            worker = std::thread([this] { workLoop(); });
    }
    changed.notify_all();
    return true;
}

void PreviewPrefetch::prefer(int wantedIndex)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // cancel, and so start, resets this to -1; an index that is out of range or no longer
        // waiting is passed over by next.
        preferred = wantedIndex;
    }
    changed.notify_all();
}

void PreviewPrefetch::setPointer(const QPoint& imagePosition)
{
    // No wake-up is needed: the pointer changes the order of the regions, not whether there is
    // work.
    const std::lock_guard<std::mutex> lock(mutex);
    pointer = imagePosition;
}

void PreviewPrefetch::setHeld(bool hold)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        held = hold;
    }
    changed.notify_all();
}

bool PreviewPrefetch::take(int wantedIndex, Ready* ready) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    if (!current || wantedIndex < 0 || size_t(wantedIndex) >= current->states.size()
        || current->states[size_t(wantedIndex)] != State::Made)
        return false;
    *ready = current->made[size_t(wantedIndex)];
    return true;
}

bool PreviewPrefetch::waitFor(int wantedIndex, Ready* ready)
{
    std::unique_lock<std::mutex> lock(mutex);
    // This copy keeps the Run alive during the wait and shows whether current has been replaced
    // meanwhile.
    const std::shared_ptr<Run> run = current;
    if (!run || wantedIndex < 0 || size_t(wantedIndex) >= run->states.size())
        return false;
    waited = wantedIndex;
    // A held worker may be asleep, and waited is the one request next serves in that state.
    changed.notify_all();
    finished.wait(lock,
                  [&] { return current != run || run->states[size_t(wantedIndex)] == State::Made || stopping; });
    if (waited == wantedIndex)
        waited = -1;
    // The wait also ends on cancel or destruction, so the state is checked again.
    if (current != run || run->states[size_t(wantedIndex)] != State::Made)
        return false;
    *ready = run->made[size_t(wantedIndex)];
    return true;
}

int PreviewPrefetch::next() const
{
    if (!current)
        return -1;
    const std::vector<State>& states = current->states;
    auto waiting = [&](int i) { return i >= 0 && size_t(i) < states.size() && states[size_t(i)] == State::Waiting; };
    if (waiting(waited))
        return waited;
    if (held)
        return -1;
    if (waiting(preferred))
        return preferred;
    int nearest = -1;
    qint64 best = LLONG_MAX;
    for (size_t i = 0; i < states.size(); ++i) {
        if (states[i] != State::Waiting)
            continue;
        const qint64 distance = distanceSquared(current->boxes[i], pointer);
        // Strictly less, so the lowest index wins a tie: distances 45, 0, 0 choose index 1.
        if (distance < best) {
            best = distance;
            nearest = int(i);
        }
    }
    return nearest;
}

void PreviewPrefetch::workLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    int engineGeneration = 0;
    for (;;) {
        changed.wait(lock, [&] { return stopping || next() >= 0; });
        if (stopping)
            return;
        const int index = next();
        const std::shared_ptr<Run> run = current;
        // Keeps next from choosing this region again.
        run->states[size_t(index)] = State::Working;
        busy = true;
        lock.unlock();

        Ready made;
        try {
            // Once per Run, because setViews takes the views away from it.
            if (engineGeneration != run->generation) {
                // Only this thread touches the views once they are handed over.
                engine.setViews(std::move(run->work.views));
                engine.setParallaxMeasurements(run->work.measured);
                engineGeneration = run->generation;
            }
            const Work& work = run->work;
            made.patch = engine.patchFor(snapshot, *run->selected, work.selectedOutline,
                                         work.regions[work.wanted[index]], work.regions, work.threshold);
            if (!made.patch.isEmpty())
                made.preview = made.patch.preview(snapshot);
        } catch (const std::bad_alloc&) {
            // A failed patch is stored empty and still marked Made, so it is not retried and
            // waitFor returns true with an empty Ready.
            made = Ready();
        } catch (const cv::Exception&) {
            made = Ready();
        }

        lock.lock();
        busy = false;
        run->made[size_t(index)] = std::move(made);
        run->states[size_t(index)] = State::Made;
        // Read under the lock, as current may change once it is released; receivers can compare
        // the generation in ready.
        const bool stillWanted = current == run;
        const bool leaving = stopping;
        finished.notify_all();
        // Signals are emitted unlocked, so a directly connected slot can call methods that take
        // the mutex.
        lock.unlock();
        if (leaving)
            return;
        if (stillWanted)
            emit ready(run->generation, index);
        else
            emit idle();
        lock.lock();
    }
}
