#pragma once

#include "engine/alignment/AlignedView.h"
#include "engine/alignment/AlignmentPipeline.h"
#include "engine/replacement/ReplacementEngine.h"
#include "tools/CleanArguments.h"

#include <QImage>
#include <QList>
#include <QPolygon>
#include <QSize>
#include <QString>

#include <opencv2/core/mat.hpp>

class ViewFile;

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The job of tandrel-clean, without a window or a process: load the main
// image and the views, align each view to the main image, replace what moved
// and write the result atomically with the main file's Exif block.
class BatchCleaner {
public:
    struct Summary {
        int viewsUsed = 0;
        int viewsSkipped = 0;
        int regionsReplaced = 0;
        qint64 pixelsReplaced = 0;
        // Of those, taken from the views and made from the photo itself.
        qint64 pixelsFromViews = 0;
        qint64 pixelsMade = 0;
        // pixelsReplaced as a share of the photo, 0 to 1.
        double shareReplaced = 0;
        double seconds = 0;
    };

    // Wall-clock milliseconds of each stage of the last run.
    struct StageTimes {
        double load = 0;
        // The alignment of every view, and its stages summed over the views.
        double align = 0;
        AlignmentPipeline::StageTimes alignment;
        // Writing the decoded views to their temporary files.
        double spill = 0;
        // The replacement engine: the consensus, the regions, their
        // judgement, growth and blend.
        double replace = 0;
        double save = 0;
    };

    struct Cleaned {
        int regions = 0;
        qint64 pixels = 0;
        // Of the patches' pixels: taken from the views, made from the photo.
        qint64 fromViews = 0;
        qint64 made = 0;
        // Of the changed pixels, those the mask asked for.
        qint64 pixelsAsked = 0;
        // Part of the mask could not be made: nothing around it was left.
        bool unfilled = false;
        // Regions left alone: the views' own objects, and those not judged.
        int viewsOwn = 0;
        int uncertain = 0;
        bool cancelled = false;
        // A view could not be read back.
        bool failed = false;
    };

    // A result that replaces more than this share of the photo is not
    // written unless forced: it comes from views that do not match.
    static constexpr double largestShare = 0.25;

    // Receives the progress and warning lines meant for the user.
    using Reporter = std::function<void(const QString& line)>;
    // Percent done of a clean, 0 to 100.
    using Progress = std::function<void(int percent)>;

    explicit BatchCleaner(Reporter reporter = {});

    // The whole job. False when it could not be done; errorString() then
    // says why and nothing has been written at the output path.
    bool run(const CleanArguments& arguments);
    QString errorString() const { return error; }
    // The last run failed on its command line's content (a mask that cannot
    // be used) rather than in the job.
    bool commandLineFault() const { return badCommandLine; }
    const Summary& summary() const { return totals; }
    const StageTimes& stageTimes() const { return times; }
    // The candidate polygons replaced by the last clean, in main-image
    // coordinates, and the rectangles the replacement of each touched
    // (the candidate grown into its soft edge).
    const QList<QPolygon>& replacedRegions() const { return regions; }
    const QList<QRect>& replacedRects() const { return touched; }
    static QString summaryLine(const Summary& summary);

    // Cleans main in place from views already aligned (and tone matched) to
    // it with the replacement engine: only the main photo's objects are
    // replaced, each from the views that show the background there, grown
    // into its soft edge and blended in. threshold is the slider value. When
    // cancel is seen set, main is left as it was and the result says
    // cancelled. Needs no window.
    Cleaned clean(QImage* main, const std::vector<const AlignedView*>& views, int threshold,
                  const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr);

    // The pixels a mask picture marks (neither black nor transparent), as
    // CV_8UC1 of mainSize; false when it cannot be used, and then why.
    static bool readMask(const QString& path, const QSize& mainSize, cv::Mat* mask, QString* problem);

    // Empty when an aligned view's outline can be used (OutlineRule), else
    // why not, in the tool's words.
    static QString outlineProblem(const std::vector<cv::Point2f>& outline, const QSize& mainSize);

private:
    Cleaned cleanWith(QImage* main, std::vector<std::unique_ptr<SceneView>> views, int threshold,
                      const Progress& progress, const std::atomic<bool>* cancel, const cv::Mat& remove = cv::Mat());
    void report(const QString& line) const;
    bool fail(const QString& message);

    Reporter reporter;
    QString error;
    bool badCommandLine = false;
    Summary totals;
    StageTimes times;
    ReplacementEngine engine;
    QList<QPolygon> regions;
    QList<QRect> touched;
};
