#include "alignment/AddImageThread.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "alignment/ViewListItem.h"
#include "app/MainWindow.h"
#include "canvas/ScribbleArea.h"
#include "engine/alignment/ToneMatch.h"
#include "engine/alignment/ViewWarp.h"
#include "engine/threads/HandOff.h"
#include "engine/threads/ParallelRanges.h"

#include <exception>

namespace {

// Rows warped at a time: their coordinates stay small.
constexpr int rowsPerPart = 32;

// The view warped and tone matched in one pass over its rows on every core,
// into a buffer that each core touches first where it writes: the same
// pixels as warping the whole and matching its tone afterwards.
QImage warpedAndToned(const QImage& view, const cv::Mat& homography, const ToneMatch::Fit& tone)
{
    const ViewWarp warp(homography, view.size());
    QImage target(view.size(), view.format());
    if (target.isNull() || !warp.isValid())
        return {};
    target.bits(); // its own before the cores write to it
    const int parts = (view.height() + rowsPerPart - 1) / rowsPerPart;
    parallelRanges(cv::Range(0, parts), [&](const cv::Range& range) {
        ViewWarp::Plan plan;
        for (int part = range.start; part < range.end; ++part) {
            warp.plan(QRect(0, part * rowsPerPart, view.width(), rowsPerPart), &plan);
            ViewWarp::apply(plan, view, QPoint(0, 0), &target, plan.target.topLeft());
            ToneMatch::apply(&target, tone, plan.target);
        }
    });
    return target;
}

} // namespace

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
    // Aligned as tandrel-align aligns; the view is then warped and tone
    // matched in one pass over it, from its decoded pixels.
    AlignmentOptions options;
    options.warpView = false;
    options.fitToneUnwarped = true;
    AlignmentPipeline::Result result = AlignmentPipeline::align(
        *window->pendingView, mainImage ? *mainImage : noImage, window->features, window->cancelRequested,
        [target](int percent) { emit target->progress(percent); }, options);
    if (result.cancelled) {
        window->pendingView.reset();
        return;
    }
    if (result.aligned) {
        QImage& image = *window->pendingView->image;
        QImage warped;
        try {
            warped = warpedAndToned(image, result.homography, result.tone);
        } catch (const std::exception& e) {
            warped = QImage();
            result.error = QString::fromLocal8Bit(e.what());
        }
        if (warped.isNull()) {
            // Listed unaligned, as loaded, as when the alignment itself fails.
            result.aligned = false;
            if (result.error.isEmpty())
                result.error = QStringLiteral("the aligned view could not be made");
            window->pendingView->outline = AlignmentPipeline::rectangleOutline(image);
            window->pendingView->clipped = {};
        } else {
            image = warped;
        }
    }
    window->pendingThumbnail = result.thumbnail;
    window->pendingOutcome = ViewListItem::outcomeOf(result);
    window->pendingError = result.error;
}
