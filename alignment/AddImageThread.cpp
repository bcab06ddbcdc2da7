#include "alignment/AddImageThread.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "alignment/ViewListItem.h"
#include "app/MainWindow.h"
#include "canvas/ScribbleArea.h"
#include "engine/threads/HandOff.h"

AddImageThread::AddImageThread(MainWindow* window)
    : window(window)
{
}

void AddImageThread::run()
{
    // Whatever this thread wrote comes before what addImageFinished reads.
    struct HandOverAtEnd {
        const AddImageThread* thread;
        ~HandOverAtEnd() { markHandOver(thread); }
    } handOver{this};
    if (!window->pendingView)
        return;
    // Until addImageFinished runs, the pending view, its thumbnail and the
    // cache are this thread's; the main image is only read.
    const QImage* mainImage = window->scribbleArea->workingImage();
    const QImage noImage;
    MainWindow* const target = window;
    AlignmentPipeline::Result result = AlignmentPipeline::align(
        *window->pendingView, mainImage ? *mainImage : noImage, window->features, window->cancelRequested,
        [target](int percent) { emit target->progress(percent); });
    if (result.cancelled) {
        window->pendingView.reset();
        return;
    }
    window->pendingThumbnail = result.thumbnail;
    window->pendingOutcome = ViewListItem::outcomeOf(result);
    window->pendingError = result.error;
}
