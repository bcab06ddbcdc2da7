#pragma once

#include "alignment/AlignedView.h"
#include "canvas/CandidateFinder.h"
#include "clean/CleanArguments.h"

#include <QImage>
#include <QList>
#include <QPolygon>
#include <QSize>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <functional>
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
        double seconds = 0;
    };

    // Wall-clock milliseconds of each stage of the last run.
    struct StageTimes {
        double load = 0;
        // The alignment of every view, and its parts summed over the views.
        double align = 0;
        double viewFeatures = 0;
        double mainFeatures = 0;
        double matching = 0;
        double homography = 0;
        double warp = 0;
        double median = 0;
        double candidates = 0;
        double replace = 0;
        double save = 0;
    };

    struct Cleaned {
        int regions = 0;
        qint64 pixels = 0;
    };

    // Receives the progress and warning lines meant for the user.
    using Reporter = std::function<void(const QString& line)>;

    explicit BatchCleaner(Reporter reporter = {});

    // The whole job. False when it could not be done; errorString() then
    // says why and nothing has been written at the output path.
    bool run(const CleanArguments& arguments);
    QString errorString() const { return error; }
    const Summary& summary() const { return totals; }
    const StageTimes& stageTimes() const { return times; }
    // The candidate polygons replaced by the last clean, in main-image coordinates.
    const QList<QPolygon>& replacedRegions() const { return regions; }
    static QString summaryLine(const Summary& summary);

    // Cleans main in place from views already aligned to it: with one view
    // every region where the two differ is taken from the view; with more,
    // the regions where main differs from the median of all are taken from
    // that median. threshold is the slider value (10 x on squared distance).
    Cleaned clean(QImage* main, const std::vector<const AlignedView*>& views, int threshold);

    // Replaces each candidate in turn as a click of the automatic tool does:
    // the candidate painted into mask with the tool's three-pixel pen, so
    // that its own outline pixels (the right column and bottom row, which
    // the odd-even rule leaves outside) and a border of about a pixel are
    // marked, then compose over its bounding rectangle with clip (the view's
    // outline) keeping out whatever the source does not hold. mask is an
    // all-zero ARGB32 image of image's size (made when it is not) and is all
    // zero again afterwards. Returns the number of pixels whose value changed.
    static qint64 replaceCandidates(QImage* image, const QImage& source, const QList<QPolygon>& candidates,
                                    const QPolygon& clip, QImage* mask);

    // Empty when an aligned view's outline can be used, else why not: it must
    // be a convex quadrilateral turning the way the view's own rectangle
    // does (a fold or mirror means a failed estimate), of an area within a
    // factor of 25 of the view's, and it must reach into the main image.
    static QString outlineProblem(const std::vector<cv::Point2f>& outline, const QSize& viewSize,
                                  const QSize& mainSize);

private:
    void report(const QString& line) const;
    bool fail(const QString& message);

    Reporter reporter;
    QString error;
    Summary totals;
    StageTimes times;
    // Kept between runs so repeated cleaning reuses the large buffers.
    QImage median;
    QImage mask;
    CandidateFinder finder;
    QList<QPolygon> regions;
    std::vector<cv::Mat> coverages;
};
