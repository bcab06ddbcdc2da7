#pragma once

#include "engine/pixels/ColorThreshold.h"
#include "engine/replacement/CandidateFinder.h"
#include "engine/replacement/ParallaxCache.h"
#include "engine/replacement/ParallaxCorrection.h"
#include "engine/replacement/PatchSynthesis.h"
#include "engine/replacement/ReplacementPatch.h"
#include "engine/replacement/SceneView.h"
#include "engine/replacement/SoftRegion.h"

#include <QImage>
#include <QList>
#include <QPolygon>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// What a difference region between the main photo and a view is.
enum class RegionVerdict {
    MainObject, // the main photo holds an object there: replace it
    ViewsOwn, // a view holds an object of its own there: never copy it in
    Agreeing, // the main photo already shows what the views agree on
    Uncertain, // the photographs do not tell
};

struct JudgedRegion {
    QPolygon outline;
    RegionVerdict verdict = RegionVerdict::Uncertain;
    // The views (indices into the engine's) whose consensus supplies the
    // pixels; empty: the selected view alone.
    std::vector<int> sources;
    // The selected view holds an object of its own in the region, so the
    // pixels come from the other views.
    bool selectedHoldsObject = false;
};

// The one place that decides which pixels of the main photo are replaced and
// from what: it finds the regions where the photographs differ, judges each,
// picks the views that show the background there, grows the region into its
// soft edge and blends the patch into the photo in the gradient domain. The
// automatic tool (outlines, preview, click), removing everything at once and
// tandrel-clean all ask it, so they cannot disagree.
//
// Several views are judged by the views that agree with each other over a
// region (the largest group whose members agree pairwise): the main photo
// holds an object where it differs from that group, the selected view holds
// one where it does. Where the views do not agree, or there is one view, the
// evidence at the region's border tells which photograph holds the object.
class ReplacementEngine {
public:
    using Progress = std::function<void(int percent)>;

    ReplacementEngine();
    ~ReplacementEngine();

    // The aligned views that take part (usable outlines), in list order.
    void setViews(std::vector<std::unique_ptr<SceneView>> views);
    // The names of the views that supply a region's pixels, comma separated.
    QString sourceNames(const JudgedRegion& region) const;
    void clear() { setViews({}); }
    // Memory the rows of the views read for their median may take at once
    // (views in memory are read in place): small enough that a job's peak
    // does not grow with the number of its views.
    static constexpr qint64 defaultBandBytes = qint64(32) << 20;
    void setBandBytes(qint64 bytes) { bandBytes = bytes; }
    // False: the views' median is dropped as soon as the regions are found
    // (a single job needs its memory for the judgement); true (the default)
    // keeps it for the next removal.
    void setKeepsMedian(bool keep) { keepsMedian = keep; }
    // How a source view is moved onto the main photo around each region
    // where the scene's depth steps.
    void setParallaxOptions(const ParallaxCorrection::Options& options)
    {
        parallax = ParallaxCorrection(options);
        parallaxCache.clear();
    }
    // The parallax measured since the views were set (judging a region,
    // making its patch and judging it again on the same pixels measure it
    // once).
    const ParallaxCache& parallaxMeasurements() const { return parallaxCache; }
    // Starts from what another engine with the same views measured on the
    // same photo (a worker's engine from the interface's judgement).
    void setParallaxMeasurements(const ParallaxCache& measured) { parallaxCache = measured; }

    // The regions where main and the selected view differ (the view given by
    // its image and integer outline; it need not be one of the engine's),
    // each judged.
    QList<JudgedRegion> findRegions(const QImage& main, const QImage& selected, const QPolygon& selectedOutline,
                                    ColorThreshold threshold);

    // Exactly the pixels replacing region: grown into its soft edge, never
    // into the other regions that are not the main photo's, from the region's
    // sources, blended in. others: the regions found with it.
    ReplacementPatch patchFor(const QImage& main, const QImage& selected, const QPolygon& selectedOutline,
                              const JudgedRegion& region, const QList<JudgedRegion>& others,
                              ColorThreshold threshold);

    struct Removal {
        QList<ReplacementPatch> patches;
        QList<QPolygon> replaced;
        int viewsOwn = 0;
        int uncertain = 0;
        bool cancelled = false;
        // A view's pixels could not be read back.
        bool failed = false;
        // Pixels of the patches taken from the views, and made from the
        // photo's own surroundings where no view shows the background.
        qint64 fromViews = 0;
        qint64 synthesised = 0;
        // Part of the pixels asked for could not be made: nothing around
        // them was left to make them from.
        bool unfilled = false;
    };
    // Every object of the main photo at once, without changing it: with one
    // view the regions where the two differ, with more those where main
    // differs from the per-pixel median of all photographs; only the main
    // photo's objects are replaced. Progress runs from 0 to 100; cancel is
    // polled between the steps.
    // remove: empty, or CV_8UC1 of main's size whose nonzero pixels are
    // removed as well, by removeArea's rule (then no view is needed).
    Removal planRemoval(const QImage& main, ColorThreshold threshold, const Progress& progress = {},
                        const std::atomic<bool>* cancel = nullptr, const cv::Mat& remove = cv::Mat());

    struct AreaRemoval {
        ReplacementPatch patch;
        // Of the patch's pixels: taken from the views, made from the photo.
        qint64 fromViews = 0;
        qint64 synthesised = 0;
        bool cancelled = false;
        // Nothing is left to make the area from: it covers the whole photo.
        bool noSource = false;
        // A view's pixels could not be read back.
        bool failed = false;
    };
    // Removes everything inside area (CV_8UC1 of rect's size, nonzero where
    // removed; rect in main's coordinates), whatever the views show: where an
    // aligned view shows the background behind one of the main photo's
    // objects its pixels are taken, as for a region; the rest is made from
    // the photo's own surroundings; both are blended in as one patch. Works
    // without any view. Progress runs from 0 to 100; cancel is polled.
    AreaRemoval removeArea(const QImage& main, const QRect& rect, const cv::Mat& area, ColorThreshold threshold,
                           const Progress& progress = {}, const std::atomic<bool>* cancel = nullptr);

    // The view's outline less its outer two pixels, where the warp blends in
    // its black fill.
    static QPolygon usableInside(const QPolygon& outline);

private:
    struct Tile;
    // Where a region's pixels come from: the views' pixels of box (moved
    // where the depth steps) and the region grown into its soft edge there.
    struct RegionSource {
        QRect box;
        QImage mainPart;
        QImage source;
        // CV_8UC1 of box: 255 where source holds the views' real pixels.
        cv::Mat covered;
        SoftRegion::Patch grown;
        bool fromSelected = false;
    };
    // patchFor; takenWhole (indices into others), when given, marks the
    // other regions its patch removes as well.
    ReplacementPatch patchWith(const QImage& main, const QImage& selected, const QPolygon& selectedOutline,
                               const JudgedRegion& region, const QList<JudgedRegion>& others,
                               ColorThreshold threshold, std::vector<bool>* takenWhole);
    bool sourceFor(const QImage& main, const QImage& selected, const QPolygon& selectedOutline,
                   const JudgedRegion& region, const QList<JudgedRegion>& others, ColorThreshold threshold,
                   RegionSource* from);
    // CV_8UC1 of area: where the region's sources hold real pixels (with
    // several views: where at least two do, as the regions are found).
    cv::Mat coverageOver(const QRect& area, const QImage& selected, const QPolygon& selectedOutline,
                         const JudgedRegion& region, bool fromSelected) const;
    // The region's object beyond what its sources cover (CV_8UC1 of area),
    // or empty.
    cv::Mat partBeyondCover(const QImage& main, const QImage& selected, const QPolygon& selectedOutline,
                            const JudgedRegion& region, const QList<JudgedRegion>& others, const RegionSource& from,
                            QRect* area) const;
    // The other regions no fill may copy from.
    static QList<QPolygon> avoidedOutlines(const JudgedRegion& region, const QList<JudgedRegion>& others);
    // The regions found and judged inside area.
    QList<JudgedRegion> regionsAround(const QImage& main, const QImage* selected, const QPolygon& selectedOutline,
                                      const QRect& area, ColorThreshold threshold);
    // Removes area (CV_8UC1 of box) with the regions judged around it;
    // takenWhole, when given, marks the regions removed whole with it.
    AreaRemoval removeWithin(const QImage& main, const QRect& box, const cv::Mat& area, const QImage* selected,
                             const QPolygon& selectedOutline, const QList<JudgedRegion>& judged,
                             ColorThreshold threshold, const Progress& progress, const std::atomic<bool>* cancel,
                             std::vector<bool>* takenWhole, const QList<QPolygon>& alsoAvoided = {});
    // The only view, in memory or read into buffer; null with several views.
    const QImage* singleView(QImage* buffer, QPolygon* outline, bool* failed) const;
    // The bounding boxes of remove's parts, merged where they come close,
    // and the outlines of the parts.
    static std::vector<QRect> maskAreas(const cv::Mat& remove, QList<QPolygon>* outlines);
    Tile readTile(const QImage& main, const QRect& box) const;
    // found: every region found with it.
    // selectedOutline: what the selected view covers in the main image.
    JudgedRegion judge(const QImage& main, const QImage* selected, int selectedIndex,
                       const QPolygon& selectedOutline, const QPolygon& region, const QList<QPolygon>& found,
                       ColorThreshold threshold) const;
    int indexOf(const QImage& selected) const;
    // CV_8UC1 of box: the other regions that are not the main photo's
    // objects, widened a little, but never the region itself (regionMask,
    // filled in box); a growing region stays out of them.
    static cv::Mat keptAway(const cv::Mat& regionMask, const JudgedRegion& region, const QList<JudgedRegion>& others,
                            const QRect& box);
    bool buildConsensus(const QImage& main, const Progress& progress, const std::atomic<bool>* cancel);

    std::vector<std::unique_ptr<SceneView>> views;
    CandidateFinder finder;
    PatchSynthesis synthesis;
    ParallaxCorrection parallax;
    mutable ParallaxCache parallaxCache;
    // Kept between runs so repeated removals reuse the large buffers.
    QImage consensus;
    std::vector<cv::Mat> coverages;
    qint64 bandBytes = defaultBandBytes;
    bool keepsMedian = true;
    // The main photo's size in the current call.
    QSize mainSize;
};
