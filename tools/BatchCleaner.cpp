/*
 * Runs the cleaning job from file paths to a saved photo, and offers its middle part for images
 * already in memory. run() checks the output, loads the main image and the mask, aligns the views
 * one by one and spills them to temporary files, then hands them to cleanWith(), which lets the
 * engine plan patches, applies them and counts what changed. clean() enters at cleanWith() with
 * views that are already aligned. Both share the engine, the stage times and the lists of replaced
 * regions, so one object serves one job at a time. The output is saved as the last step of run(),
 * after every check that can refuse the result.
 */
#include "tools/BatchCleaner.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/OutlineRule.h"
#include "engine/files/ExifBlock.h"
#include "engine/files/ImageFile.h"
#include "engine/pixels/StageTimer.h"
#include "engine/replacement/ReplacementEngine.h"
#include "engine/replacement/SceneView.h"
#include "engine/files/ViewFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>

#include <opencv2/core.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <new>

namespace {

// A view decoded on another thread, or why it could not be.
struct ReadView {
    QImage image;
    QString reason;
};

// Decodes on a thread of its own and carries the failure text back with the image. The path is
// captured by value because the task can outlive the caller's reference. The destructor of a
// future from std::async waits for its task, so leaving run() early still waits for a decode in
// progress.
std::future<ReadView> startReading(const QString& path)
{
    return std::async(std::launch::async, [path] {
        ReadView read;
        read.image = ImageFile::read(path, &read.reason);
        return read;
    });
}

QString tr(const char* text)
{
    return QCoreApplication::translate("BatchCleaner", text);
}

QString shown(const QString& path)
{
    // For messages only; the file functions get the path as it was given.
    return QDir::toNativeSeparators(path);
}

} // namespace

BatchCleaner::BatchCleaner(Reporter reporter)
    : reporter(std::move(reporter))
{
}

void BatchCleaner::report(const QString& line) const
{
    if (reporter)
        reporter(line);
}

bool BatchCleaner::fail(const QString& message)
{
    // Returns false so that run() can record the message and leave in one statement.
    error = message;
    return false;
}

QString BatchCleaner::summaryLine(const Summary& summary)
{
    // Each arg() fills the lowest-numbered marker left, so the calls must stay in the order of the
    // numbers. The share is stored as 0 to 1: 0.0312 is shown as 3.12 %.
    return tr("views used: %1, skipped: %2; regions replaced: %3, pixels replaced: %4 (%5 % of the photo): "
              "%6 from the views, %7 made from the photo; %8 s")
        .arg(summary.viewsUsed)
        .arg(summary.viewsSkipped)
        .arg(summary.regionsReplaced)
        .arg(summary.pixelsReplaced)
        .arg(100.0 * summary.shareReplaced, 0, 'f', 2)
        .arg(summary.pixelsFromViews)
        .arg(summary.pixelsMade)
        .arg(summary.seconds, 0, 'f', 1);
}

bool BatchCleaner::run(const CleanArguments& arguments)
{
    double totalMs = 0;
    const StageTimer total(totalMs);
    // The object can be used for several runs, so the results of the one before are dropped before
    // anything can fail.
    error.clear();
    badCommandLine = false;
    totals = {};
    times = {};

    // Refuse an output nobody can write before hours of work, not after.
    if (ImageFile::formatForSuffix(arguments.outPath).isEmpty())
        return fail(tr("cannot write %1: no image format for its suffix").arg(shown(arguments.outPath)));
    // A mask alone is a complete job: its pixels can be made from the photo itself.
    if (arguments.viewPaths.isEmpty() && arguments.removePath.isEmpty())
        return fail(tr("no view given"));
    const QString outputProblem = ImageFile::outputProblem(arguments.outPath);
    if (!outputProblem.isEmpty())
        return fail(tr("cannot write %1: %2").arg(shown(arguments.outPath), outputProblem));
    // The aligned views wait in temporary files: a folder for them must be there.
    const QString temporaryProblem = ViewFile::temporaryFolderProblem();
    if (!temporaryProblem.isEmpty())
        return fail(temporaryProblem);

    try {
        bool wasIndexed8 = false;
        QString reason;
        QImage main;
        Exiv2::ExifData exif;
        // The next view is decoded while the one before it is aligned (the
        // first while the main image is): two views in memory at most.
        std::future<ReadView> nextView;
        if (!arguments.viewPaths.isEmpty())
            nextView = startReading(arguments.viewPaths.first());
        {
            const StageTimer timer(times.load);
            main = ImageFile::loadEditable(arguments.mainPath, &wasIndexed8, &reason);
            if (main.isNull())
                return fail(tr("cannot read the main image %1: %2").arg(shown(arguments.mainPath), reason));
            // This check needs the main image's dimensions, so it cannot join the ones made before
            // loading.
            const QString sizeProblem = ImageFile::formatSizeProblem(arguments.outPath, main.size());
            if (!sizeProblem.isEmpty())
                return fail(tr("cannot write %1: %2").arg(shown(arguments.outPath), sizeProblem));
            exif = ExifBlock::read(arguments.mainPath);
        }
        cv::Mat mask;
        if (!arguments.removePath.isEmpty()) {
            QString problem;
            if (!readMask(arguments.removePath, main.size(), &mask, &problem)) {
                // Tells commandLineFault() that the mask is to blame and not the job; the other
                // failures here leave it false.
                badCommandLine = true;
                return fail(problem);
            }
        }

        // Unreadable views are refused before the long work starts.
        for (const QString& path : arguments.viewPaths) {
            // An unreadable view ends the job, while one that is read but cannot be aligned is
            // skipped later with a warning.
            const QString problem = ImageFile::readProblem(path);
            if (!problem.isEmpty())
                return fail(tr("cannot read the view %1: %2").arg(shown(path), problem));
        }

        // Each view waits as decoded in a temporary file, with its homography
        // and tone fit, and is warped only where the engine reads it: memory
        // does not grow with the number of views (each one kept in memory
        // instead would cost more than writing and reading it back).
        FeatureCache cache;
        // align() wants a cancel flag, but this job offers no way to cancel; cleanWith() gets a
        // null pointer for the same reason.
        const std::atomic<bool> neverCancelled { false };
        AlignmentPipeline::Options options;
        options.warpView = false;
        options.fitToneUnwarped = true;
        std::vector<std::unique_ptr<SceneView>> scene;
        const int count = int(arguments.viewPaths.size());
        for (int i = 0; i < count; ++i) {
            double viewMs = 0;
            const StageTimer viewTimer(viewMs);
            const QString& path = arguments.viewPaths.at(i);
            const QString name = shown(path);
            AlignedView view;
            {
                const StageTimer timer(times.load);
                // get() may be called once per future, so each call is paired with one start. With
                // three views, round 0 takes view 0 and starts view 1, round 1 takes view 1 and
                // starts view 2, and round 2 starts nothing. Taking the finished view before
                // starting the next keeps the read-ahead to a single image.
                ReadView loaded = nextView.get();
                if (i + 1 < count)
                    nextView = startReading(arguments.viewPaths.at(i + 1));
                if (loaded.image.isNull())
                    return fail(tr("cannot read the view %1: %2").arg(name, loaded.reason));
                // Any view is taken in the main image's format.
                *view.image = ImageFile::toFormatOf(loaded.image, main.format());
            }

            // Held by pointer so that the timer can be ended in the middle of the loop body,
            // before the reporting and spilling that follow.
            std::unique_ptr<StageTimer> aligning = std::make_unique<StageTimer>(times.align);
            const AlignmentPipeline::Result result
                = AlignmentPipeline::align(view, main, cache, neverCancelled, {}, options);
            times.alignment += result.ms;
            // Stays empty when the view can be used. The causes are tried from the most specific
            // down: an error of the pipeline, too few good matches, enough matches but no
            // alignment, and last an alignment whose outline is unusable.
            QString problem;
            if (!result.error.isEmpty())
                problem = result.error;
            else if (!result.aligned && result.goodMatches < AlignmentPipeline::minGoodMatches)
                problem = tr("only %1 good matches with the main image, %2 needed")
                              .arg(result.goodMatches)
                              .arg(AlignmentPipeline::minGoodMatches);
            else if (!result.aligned)
                problem = result.reason.isEmpty()
                              ? tr("no usable homography from %1 good matches").arg(result.goodMatches)
                              : tr("%1 (%2 good matches)").arg(result.reason).arg(result.goodMatches);
            else {
                const QString outline = outlineProblem(view.outline, main.size());
                if (!outline.isEmpty())
                    problem = tr("its outline %1").arg(outline);
            }
            aligning.reset();
            if (!problem.isEmpty()) {
                report(tr("warning: view %1/%2 %3 skipped: %4").arg(i + 1).arg(count).arg(name, problem));
                ++totals.viewsSkipped;
                continue;
            }

            {
                const StageTimer timer(times.spill);
                // Unlike a failed alignment, a failed spill ends the whole job.
                std::unique_ptr<ViewFile> file = ViewFile::write(*view.image, view.outline);
                if (!file)
                    return fail(
                        tr("cannot write the aligned view %1 to a temporary file; nothing was written").arg(name));
                // The scene view takes over the file. The image in it is not warped yet, so the
                // homography and the tone fit must travel with it.
                scene.push_back(SceneView::warped(std::move(file), result.homography, result.tone));
                scene.back()->setClipped(view.clipped);
            }
            report(tr("view %1/%2 %3 aligned (%4 good matches, %5 s)")
                       .arg(i + 1)
                       .arg(count)
                       .arg(name)
                       .arg(result.goodMatches)
                       .arg(viewTimer.elapsedMs() / 1000.0, 0, 'f', 1));
        }
        totals.viewsUsed = int(scene.size());
        // With a mask the job goes on even when every view was skipped.
        if (scene.empty() && mask.empty())
            return fail(tr("no view could be aligned with the main image; nothing was written"));

        // The job's median serves it once: its memory goes to the judgement.
        engine.setKeepsMedian(false);
        // This changes main in memory only. The refusals below can therefore still return with
        // nothing written at the output path.
        const Cleaned cleaned = cleanWith(&main, std::move(scene), arguments.threshold, {}, nullptr, mask);
        if (cleaned.failed)
            return fail(tr("cannot read an aligned view back from its temporary file; nothing was written"));
        if (cleaned.viewsOwn > 0 || cleaned.uncertain > 0)
            report(tr("left alone: %1 objects of the views themselves, %2 regions that could not be judged")
                       .arg(cleaned.viewsOwn)
                       .arg(cleaned.uncertain));
        if (cleaned.unfilled)
            report(tr("warning: part of the mask could not be filled: too little of the photo is left around it"));
        totals.regionsReplaced = cleaned.regions;
        totals.pixelsReplaced = cleaned.pixels;
        totals.pixelsFromViews = cleaned.fromViews;
        totals.pixelsMade = cleaned.made;
        // Widened before multiplying, so the product is not computed in int.
        const double pixelCount = double(main.width()) * main.height();
        totals.shareReplaced = double(cleaned.pixels) / pixelCount;
        // What the mask asks for is the user's choice; only what the views
        // replace on their own tells whether they match.
        const double shareByViews = double(cleaned.pixels - cleaned.pixelsAsked) / pixelCount;
        // In a photo of 4000 x 3000 pixels, 3,600,000 changed pixels are a share of 0.30. If the
        // mask asked for 1,200,000 of them, the views account for 0.20 and the result is written.
        // A share of exactly 0.25 still passes.
        if (shareByViews > largestShare && !arguments.force)
            return fail(tr("the views would replace %1 % of the photo, more than a quarter: they do not match it "
                           "well enough; nothing was written (--force writes it anyway)")
                            .arg(100.0 * shareByViews, 0, 'f', 1));

        const StageTimer timer(times.save);
        // wasIndexed8 was set when the main image was loaded and is handed back here, since main
        // itself was converted for editing.
        if (!ImageFile::save(ImageFile::forSaving(main, wasIndexed8), arguments.outPath, arguments.quality, exif,
                             &reason))
            return fail(tr("cannot write %1: %2").arg(shown(arguments.outPath), reason));
    } catch (const std::bad_alloc&) {
        // A failure on the decoding thread can arrive here too: get() rethrows what the task
        // threw.
        return fail(tr("not enough memory for these images; nothing was written"));
    } catch (const cv::Exception& e) {
        return fail(tr("image library failure (%1); nothing was written").arg(QString::fromStdString(e.msg)));
    }

    // Set on success only; after a failed run the seconds stay 0.
    totals.seconds = total.elapsedMs() / 1000.0;
    return true;
}

BatchCleaner::Cleaned BatchCleaner::clean(QImage* main, const std::vector<const AlignedView*>& views, int threshold,
                                          const Progress& progress, const std::atomic<bool>* cancel)
{
    // Set on each call because the engine is kept between jobs and run() turns this off.
    engine.setKeepsMedian(true);
    std::vector<std::unique_ptr<SceneView>> scene;
    for (const AlignedView* view : views) {
        // The scene view is built on a plain pointer to the caller's image, so the AlignedViews
        // must stay alive for the whole call. cleanWith() clears the engine before it returns.
        scene.push_back(SceneView::inMemory(view->image.get(), view->outline));
        scene.back()->setClipped(view->clipped);
    }
    return cleanWith(main, std::move(scene), threshold, progress, cancel);
}

bool BatchCleaner::readMask(const QString& path, const QSize& mainSize, cv::Mat* mask, QString* problem)
{
    QString reason;
    const QImage picture = ImageFile::read(path, &reason);
    if (picture.isNull()) {
        *problem = tr("cannot read the mask %1: %2").arg(shown(path), reason);
        return false;
    }
    // The mask is matched pixel for pixel and not scaled, so any other size is refused.
    if (picture.size() != mainSize) {
        *problem = tr("the mask %1 is %2 x %3 pixels, the main image %4 x %5")
                       .arg(shown(path))
                       .arg(picture.width())
                       .arg(picture.height())
                       .arg(mainSize.width())
                       .arg(mainSize.height());
        return false;
    }
    // One known layout of 32 bits per pixel, whatever the file held, so that the loop can read
    // alpha and colour directly.
    const QImage words = picture.convertToFormat(QImage::Format_ARGB32);
    *mask = cv::Mat::zeros(mainSize.height(), mainSize.width(), CV_8UC1);
    qint64 marked = 0;
    for (int y = 0; y < words.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(words.constScanLine(y));
        uchar* out = mask->ptr<uchar>(y);
        for (int x = 0; x < words.width(); ++x) {
            // Both conditions are needed: 0xff000000 is opaque black and 0x00ffffff is transparent
            // white, and neither marks. Any other visible colour does, however dark: 0xff000001 is
            // enough.
            if (qAlpha(row[x]) != 0 && (row[x] & 0xffffffu) != 0) {
                out[x] = 255;
                ++marked;
            }
        }
    }
    if (marked == 0) {
        *problem = tr("the mask %1 marks no pixel (every pixel is black or transparent)").arg(shown(path));
        return false;
    }
    // One factor is widened first so that the product cannot overflow int.
    if (marked == qint64(mainSize.width()) * mainSize.height()) {
        *problem = tr("the mask %1 marks every pixel: nothing is left to fill it from").arg(shown(path));
        return false;
    }
    return true;
}

BatchCleaner::Cleaned BatchCleaner::cleanWith(QImage* main, std::vector<std::unique_ptr<SceneView>> views,
                                              int threshold, const Progress& progress, const std::atomic<bool>* cancel,
                                              const cv::Mat& remove)
{
    // Cleared before the early returns, so that an empty, cancelled or failed clean does not leave
    // the regions of the one before.
    regions.clear();
    touched.clear();
    Cleaned cleaned;
    if ((views.empty() && remove.empty()) || main->isNull())
        return cleaned;
    ReplacementEngine::Removal removal;
    // clean() does not reset the times as run() does, so this stage starts from zero here.
    times.replace = 0;
    {
        const StageTimer timer(times.replace);
        // The engine owns the views while it plans. They are released straight after, before the
        // copies below take memory of their own.
        engine.setViews(std::move(views));
        removal = engine.planRemoval(*main, ColorThreshold::fromSlider(threshold), progress, cancel, remove);
        engine.clear();
    }
    cleaned.cancelled = removal.cancelled;
    cleaned.failed = removal.failed;
    cleaned.viewsOwn = removal.viewsOwn;
    cleaned.uncertain = removal.uncertain;
    cleaned.fromViews = removal.fromViews;
    cleaned.made = removal.synthesised;
    cleaned.unfilled = removal.unfilled;
    // The patches are applied only below this point, so a cancelled or failed plan puts none of
    // them into main.
    if (removal.cancelled || removal.failed)
        return cleaned;
    // The pixels that end up other than they were, each once, however
    // many patches overlap there.
    QList<QImage> before;
    // All copies are taken before the first patch is applied. Where two patches overlap, a copy
    // taken later would already hold the first one's pixels, and the comparison below would miss
    // that change.
    for (const ReplacementPatch& patch : removal.patches)
        before.append(main->copy(patch.rect));
    for (const ReplacementPatch& patch : removal.patches) {
        patch.apply(main);
        touched.append(patch.rect);
    }
    // One flag per pixel of main, row by row, so that a pixel under several patches is counted
    // once.
    std::vector<bool> counted(size_t(main->width()) * size_t(main->height()));
    for (int i = 0; i < removal.patches.size(); ++i) {
        const QRect& rect = removal.patches[i].rect;
        // A patch may reach past the edge of the photo; only the part inside has pixels to
        // compare.
        const QRect area = rect & main->rect();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const auto* now = reinterpret_cast<const quint32*>(main->constScanLine(y));
            // The copy's rows start at the patch's top left corner. Shifting the pointer by
            // rect.left() lets both rows be indexed by main's x: with left at 100, was[100] is the
            // first pixel of the copy. Pixels are compared as whole 32-bit words, so main must be
            // in a 32-bit format.
            const auto* was = reinterpret_cast<const quint32*>(before[i].constScanLine(y - rect.top())) - rect.left();
            for (int x = area.left(); x <= area.right(); ++x) {
                const size_t index = size_t(y) * size_t(main->width()) + size_t(x);
                // A pixel that a patch set to the value it already had is not counted, so this
                // total can be smaller than the area of the patches.
                if (now[x] != was[x] && !counted[index]) {
                    counted[index] = true;
                    ++cleaned.pixels;
                    if (!remove.empty() && remove.at<uchar>(y, x))
                        ++cleaned.pixelsAsked;
                }
            }
        }
    }
    // These are the candidate polygons, not the patches, so the number of regions can differ from
    // the number of touched rectangles.
    regions = removal.replaced;
    cleaned.regions = regions.size();
    return cleaned;
}

QString BatchCleaner::outlineProblem(const std::vector<cv::Point2f>& outline, const QSize& mainSize)
{
    // The texts returned below are sentence endings: run() puts them after "its outline".
    const OutlineRule::Verdict verdict = OutlineRule::check(outline, mainSize);
    switch (verdict.problem) {
    case OutlineRule::Problem::None:
        return {};
    case OutlineRule::Problem::NotFourCorners:
        return tr("does not have four corners");
    case OutlineRule::Problem::NotFinite:
        return tr("is not finite");
    case OutlineRule::Problem::FoldedOrMirrored:
        return tr("is folded, mirrored or collapsed");
    case OutlineRule::Problem::AreaOutOfRange:
        // Three significant digits keep small ratios readable: 0.01234 becomes 1.23 %.
        return tr("is %1 % of the main image's size").arg(100.0 * verdict.areaRatio, 0, 'g', 3);
    case OutlineRule::Problem::OutsideMain:
        // Leads to the last return, which also catches any value that has no case of its own.
        break;
    }
    return tr("lies outside the main image");
}
