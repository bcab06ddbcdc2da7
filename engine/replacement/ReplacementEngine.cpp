#include "engine/replacement/ReplacementEngine.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "engine/replacement/BoundaryEvidence.h"
#include "engine/replacement/PoissonBlend.h"
#include "engine/replacement/SoftRegion.h"
#include "engine/replacement/SourceConsensus.h"
#include "engine/replacement/ViewAgreement.h"
#include "engine/replacement/ViewMedian.h"

#include <QStringList>

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

// The tile around a region holds its soft edge and the ring the judgement
// and the blend look at.
constexpr int tileMargin = SoftRegion::farthest + 2;
// Other objects are kept this far from a growing region.
constexpr int keepAway = 3;
// Share of the removal's progress bar each stage ends at.
constexpr int consensusDone = 35;
constexpr int regionsFound = 45;
constexpr int regionsJudged = 60;

// A polygon around every pixel of an image of that size, edges included.
QPolygon aroundImage(const QSize& size)
{
    return QPolygon(QVector<QPoint> { QPoint(-1, -1), QPoint(size.width() + 1, -1),
                                      QPoint(size.width() + 1, size.height() + 1), QPoint(-1, size.height() + 1) });
}

cv::Mat filledRegion(const QPolygon& polygon, const QRect& box)
{
    cv::Mat mask = cv::Mat::zeros(box.height(), box.width(), CV_8UC1);
    std::vector<cv::Point> points;
    points.reserve(size_t(polygon.size()));
    for (const QPoint& p : polygon)
        points.emplace_back(p.x() - box.left(), p.y() - box.top());
    if (!points.empty())
        cv::fillPoly(mask, std::vector<std::vector<cv::Point>> { points }, cv::Scalar(255));
    return mask;
}

// CV_8UC1 of box: the outlines other than own, filled and widened a little;
// the background's displacement is not measured there.
cv::Mat otherOutlines(const QPolygon& own, const QList<QPolygon>& outlines, const QRect& box)
{
    cv::Mat elsewhere = cv::Mat::zeros(box.height(), box.width(), CV_8UC1);
    for (const QPolygon& outline : outlines) {
        if (outline != own && outline.boundingRect().intersects(box))
            elsewhere |= filledRegion(outline, box);
    }
    cv::dilate(elsewhere, elsewhere,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * keepAway + 1, 2 * keepAway + 1)));
    return elsewhere;
}

// image's pixels of box (black beyond it) and, in shown, where it has any.
QImage partOf(const QImage& image, const QRect& box, cv::Mat* shown)
{
    *shown = cv::Mat::zeros(box.height(), box.width(), CV_8UC1);
    const QRect own = (image.rect() & box).translated(-box.topLeft());
    if (!own.isEmpty())
        (*shown)(cv::Rect(own.x(), own.y(), own.width(), own.height())).setTo(255);
    return image.copy(box);
}

} // namespace

struct ReplacementEngine::Tile {
    QRect box;
    QImage main;
    std::vector<QImage> views;
    // CV_8UC1 of the box, 255 where the view holds real pixels.
    std::vector<cv::Mat> covered;
    bool readable = true;
};

ReplacementEngine::ReplacementEngine() = default;
ReplacementEngine::~ReplacementEngine() = default;

void ReplacementEngine::setViews(std::vector<std::unique_ptr<SceneView>> newViews)
{
    views = std::move(newViews);
}

QString ReplacementEngine::sourceNames(const JudgedRegion& region) const
{
    QStringList names;
    for (int i : region.sources) {
        if (i >= 0 && i < int(views.size()))
            names << (views[size_t(i)]->name().isEmpty() ? QString::number(i + 1) : views[size_t(i)]->name());
    }
    return names.join(QStringLiteral(", "));
}

QPolygon ReplacementEngine::usableInside(const QPolygon& outline)
{
    return SoftRegion::inset(outline, 2.0);
}

int ReplacementEngine::indexOf(const QImage& selected) const
{
    for (size_t i = 0; i < views.size(); ++i) {
        if (views[i]->image() == &selected)
            return int(i);
    }
    return -1;
}

ReplacementEngine::Tile ReplacementEngine::readTile(const QImage& main, const QRect& box) const
{
    Tile tile;
    tile.box = box;
    tile.main = main.copy(box);
    tile.views.resize(views.size());
    tile.covered.resize(views.size());
    for (size_t i = 0; i < views.size(); ++i) {
        tile.readable = tile.readable && views[i]->read(box, &tile.views[i]);
        ViewMedian::coverageOf(main.size(), views[i]->size(), views[i]->outline(), box, tile.covered[i]);
    }
    return tile;
}

QList<JudgedRegion> ReplacementEngine::findRegions(const QImage& main, const QImage& selected,
                                                   const QPolygon& selectedOutline, ColorThreshold threshold)
{
    QList<JudgedRegion> judged;
    if (main.isNull() || selected.isNull())
        return judged;
    const int selectedIndex = indexOf(selected);
    const QList<QPolygon> found = finder.find(main, selected, usableInside(selectedOutline), threshold.squared());
    for (const QPolygon& polygon : found)
        judged.append(judge(main, &selected, selectedIndex, polygon, found, threshold));
    return judged;
}

JudgedRegion ReplacementEngine::judge(const QImage& main, const QImage* selected, int selectedIndex,
                                      const QPolygon& polygon, const QList<QPolygon>& found,
                                      ColorThreshold threshold) const
{
    JudgedRegion result;
    result.outline = polygon;
    const QRect box = polygon.boundingRect().adjusted(-tileMargin, -tileMargin, tileMargin, tileMargin) & main.rect();
    if (box.isEmpty())
        return result;
    // Fewer than two views make no group: only the border can tell.
    const size_t n = views.size() >= 2 ? views.size() : 0;
    Tile tile = n > 0 ? readTile(main, box) : Tile();
    const cv::Mat region = filledRegion(polygon, box);
    // Where the selected view differs only in highlights that one of the two
    // burnt out (a brighter view's sky), neither shows an object.
    cv::Mat shown;
    const QImage part = selected ? partOf(*selected, box, &shown) : QImage();
    if (selected) {
        const ClippedLevels clipped = selectedIndex >= 0 ? views[size_t(selectedIndex)]->clipped() : ClippedLevels();
        const QImage mainPart = n > 0 ? tile.main : main.copy(box);
        if (ViewAgreement::compareBeyondClipping(mainPart, nullptr, ClippedLevels(), part, &shown, clipped,
                                                 region, threshold)
                .agree) {
            result.verdict = RegionVerdict::Agreeing;
            return result;
        }
    }
    // Views that see the region's surroundings moved by a depth step are
    // compared as they show it where the main photo does.
    if (n > 0) {
        const cv::Mat elsewhere = otherOutlines(polygon, found, box);
        for (size_t i = 0; i < n; ++i)
            parallax.correct(tile.main, region, elsewhere, &tile.views[i], &tile.covered[i]);
    }

    // Which views agree with each other over the region, and with main.
    std::vector<int> members;
    std::vector<std::vector<bool>> agree(n, std::vector<bool>(n, false));
    std::vector<ViewAgreement::Comparison> withMain(n);
    for (size_t i = 0; i < n; ++i) {
        withMain[i] = ViewAgreement::compare(tile.main, nullptr, tile.views[i], &tile.covered[i], region, threshold);
        if (withMain[i].comparable)
            members.push_back(int(i));
    }
    for (size_t a = 0; a < members.size(); ++a) {
        for (size_t b = a + 1; b < members.size(); ++b) {
            const size_t i = size_t(members[a]), j = size_t(members[b]);
            agree[i][j] = agree[j][i]
                = ViewAgreement::compare(tile.views[i], &tile.covered[i], tile.views[j], &tile.covered[j], region,
                                         threshold)
                      .agree;
        }
    }
    const std::vector<int> group = ViewAgreement::largestGroup(members, agree);

    if (!group.empty()) {
        int mainAgrees = 0;
        for (int i : group)
            mainAgrees += withMain[size_t(i)].agree;
        bool selectedAgrees = std::find(group.begin(), group.end(), selectedIndex) != group.end();
        if (!selectedAgrees && selected && selectedIndex < 0) {
            // A selected view the engine does not hold (not aligned): compared on its own.
            int agreeing = 0;
            for (int i : group)
                agreeing += ViewAgreement::compare(part, &shown, tile.views[size_t(i)], &tile.covered[size_t(i)],
                                                   region, threshold)
                                .agree;
            selectedAgrees = 2 * agreeing > int(group.size());
        }
        if (2 * mainAgrees > int(group.size())) {
            result.verdict = selected && !selectedAgrees ? RegionVerdict::ViewsOwn : RegionVerdict::Agreeing;
        } else {
            result.verdict = RegionVerdict::MainObject;
            result.sources = group;
            result.selectedHoldsObject = selected && !selectedAgrees;
        }
        return result;
    }

    // Removing everything from several views that do not agree here: no
    // view can be trusted to show the background.
    if (!selected) {
        result.verdict = RegionVerdict::Uncertain;
        return result;
    }
    // One view, or views that do not agree: the border tells which
    // photograph holds the object.
    const QRect bounds = polygon.boundingRect() & main.rect();
    const BoundaryEvidence::Judgement evidence
        = BoundaryEvidence::judge(main, *selected, filledRegion(polygon, bounds), bounds.topLeft());
    // The main photo counts as one more photograph: where it agrees with
    // other views and the selected view with none of them, the selected view
    // holds an object of its own, unless the border shows that the main photo
    // and one of those views both hold it (an object that stood still while
    // they were taken).
    std::vector<int> photographs = members;
    photographs.push_back(int(n));
    std::vector<std::vector<bool>> photosAgree = agree;
    photosAgree.push_back(std::vector<bool>(n + 1, false));
    for (size_t i = 0; i < n; ++i) {
        photosAgree[i].push_back(withMain[i].agree);
        photosAgree[n][i] = withMain[i].agree;
    }
    const std::vector<int> withMainGroup = ViewAgreement::largestGroup(photographs, photosAgree);
    const auto other = std::find_if(withMainGroup.begin(), withMainGroup.end(), [&](int i) { return i != int(n); });
    if (other != withMainGroup.end()
        && std::find(withMainGroup.begin(), withMainGroup.end(), int(n)) != withMainGroup.end()
        && std::find(withMainGroup.begin(), withMainGroup.end(), selectedIndex) == withMainGroup.end()
        && (selectedIndex >= 0
            || !ViewAgreement::compare(part, &shown, tile.views[size_t(*other)], &tile.covered[size_t(*other)],
                                       region, threshold)
                    .agree)) {
        const bool sharedObject = evidence.holder == BoundaryEvidence::Holder::Main
            && BoundaryEvidence::judge(tile.views[size_t(*other)], part, region, QPoint(0, 0)).holder
                == BoundaryEvidence::Holder::Main;
        result.verdict = sharedObject ? RegionVerdict::MainObject : RegionVerdict::ViewsOwn;
        if (sharedObject && selectedIndex >= 0)
            result.sources = { selectedIndex };
        return result;
    }
    switch (evidence.holder) {
    case BoundaryEvidence::Holder::Main:
        result.verdict = RegionVerdict::MainObject;
        if (selectedIndex >= 0)
            result.sources = { selectedIndex };
        break;
    case BoundaryEvidence::Holder::View:
        result.verdict = RegionVerdict::ViewsOwn;
        break;
    case BoundaryEvidence::Holder::Unknown:
        result.verdict = RegionVerdict::Uncertain;
        break;
    }
    return result;
}

cv::Mat ReplacementEngine::keptAway(const cv::Mat& regionMask, const JudgedRegion& region,
                                    const QList<JudgedRegion>& others, const QRect& box)
{
    cv::Mat forbidden = cv::Mat::zeros(box.height(), box.width(), CV_8UC1);
    for (const JudgedRegion& other : others) {
        if (other.outline == region.outline || other.verdict == RegionVerdict::MainObject
            || other.verdict == RegionVerdict::Agreeing || !other.outline.boundingRect().intersects(box))
            continue;
        forbidden |= filledRegion(other.outline, box);
    }
    cv::dilate(forbidden, forbidden,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * keepAway + 1, 2 * keepAway + 1)));
    // The region itself is always taken whole.
    forbidden.setTo(0, regionMask);
    return forbidden;
}

ReplacementPatch ReplacementEngine::patchFor(const QImage& main, const QImage& selected,
                                             const QPolygon& selectedOutline, const JudgedRegion& region,
                                             const QList<JudgedRegion>& others, ColorThreshold threshold)
{
    ReplacementPatch patch;
    if (main.isNull() || main.depth() != 32 || region.outline.size() < 3)
        return patch;
    const QRect box
        = region.outline.boundingRect().adjusted(-tileMargin, -tileMargin, tileMargin, tileMargin) & main.rect();
    if (box.isEmpty())
        return patch;
    const QPoint corner = box.topLeft();

    // Whatever must not be taken: the other regions that are not the main
    // photo's objects, kept a little away.
    const cv::Mat regionMask = filledRegion(region.outline, box);
    cv::Mat forbidden = keptAway(regionMask, region, others, box);
    // Where the scene steps in depth, each source is first moved onto the
    // main photo as the ring around the region shows it.
    QList<QPolygon> outlines;
    for (const JudgedRegion& other : others)
        outlines.append(other.outline);
    const cv::Mat elsewhere = otherOutlines(region.outline, outlines, box);
    QImage mainPart;
    QImage source;
    QPolygon clip;
    const bool fromSelected = region.sources.empty()
        || (region.sources.size() == 1 && views[size_t(region.sources.front())]->image() == &selected);
    if (fromSelected) {
        if (selected.isNull())
            return patch;
        source = selected.copy(box);
        clip = usableInside(selectedOutline).translated(-corner);
        mainPart = main.copy(box);
        // Moved, the view's black fill may reach inside its outline.
        cv::Mat covered = filledRegion(usableInside(selectedOutline), box);
        if (parallax.correct(mainPart, regionMask, elsewhere, &source, &covered))
            forbidden.setTo(255, covered == 0);
    } else {
        Tile tile = readTile(main, box);
        if (!tile.readable)
            return patch;
        mainPart = std::move(tile.main);
        for (int i : region.sources)
            parallax.correct(mainPart, regionMask, elsewhere, &tile.views[size_t(i)], &tile.covered[size_t(i)]);
        SourceConsensus::Result consensus
            = SourceConsensus::build(tile.views, tile.covered, region.sources, threshold);
        // Beside the region, where the sources dispute a pixel (an object of
        // one of them), the growth stops; an object is disputed almost
        // everywhere but where it happens to match the background, so those
        // gaps are closed first.
        const cv::Mat round
            = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * keepAway + 1, 2 * keepAway + 1));
        cv::morphologyEx(consensus.disputed, consensus.disputed, cv::MORPH_CLOSE, round);
        cv::dilate(consensus.disputed, consensus.disputed, round);
        consensus.disputed.setTo(0, regionMask);
        forbidden |= consensus.disputed | consensus.uncovered;
        source = std::move(consensus.source);
        clip = aroundImage(box.size());
    }

    const SoftRegion::Patch grown
        = SoftRegion::grow(mainPart, source, region.outline.translated(-corner), clip, threshold.squared(), forbidden);
    if (grown.isEmpty())
        return patch;
    const QImage blended = PoissonBlend::blend(mainPart, source, grown.rect, grown.mask);
    if (blended.isNull())
        return patch;
    patch.rect = grown.rect.translated(corner);
    patch.pixels = blended;
    patch.mask = grown.mask;
    return patch;
}

bool ReplacementEngine::buildConsensus(const QImage& main, const Progress& progress, const std::atomic<bool>* cancel)
{
    return ViewMedian::buildInBands(main, views, bandBytes, &consensus, &coverages, [&](int rowsDone) {
        if (progress)
            progress(int(qint64(consensusDone) * rowsDone / std::max(main.height(), 1)));
        return !(cancel && cancel->load());
    });
}

ReplacementEngine::AreaRemoval ReplacementEngine::removeArea(const QImage& main, const QRect& rect,
                                                              const cv::Mat& area, ColorThreshold threshold,
                                                              const Progress& progress,
                                                              const std::atomic<bool>* cancel)
{
    // For now: everything painted is made from the photo's surroundings.
    (void)threshold;
    AreaRemoval removal;
    if (main.isNull() || main.depth() != 32 || area.empty() || area.type() != CV_8UC1 || area.rows != rect.height()
        || area.cols != rect.width())
        return removal;
    const QRect painted = rect & main.rect();
    if (painted.isEmpty())
        return removal;
    const QRect box = PatchSynthesis::neighbourhood(painted, main.size());
    cv::Mat hole = cv::Mat::zeros(box.height(), box.width(), CV_8UC1);
    area(cv::Rect(painted.x() - rect.x(), painted.y() - rect.y(), painted.width(), painted.height()))
        .copyTo(hole(cv::Rect(painted.x() - box.x(), painted.y() - box.y(), painted.width(), painted.height())));
    hole.setTo(255, hole);
    const QImage filled = synthesis.fill(main.copy(box), hole, cv::Mat(), progress, cancel);
    if (filled.isNull()) {
        removal.cancelled = cancel && cancel->load();
        removal.noSource = !removal.cancelled;
        return removal;
    }
    const cv::Rect holeBox = cv::boundingRect(hole);
    const QRect patchRect(box.x() + holeBox.x, box.y() + holeBox.y, holeBox.width, holeBox.height);
    removal.patch.rect = patchRect;
    removal.patch.pixels = filled.copy(patchRect.translated(-box.topLeft()));
    removal.patch.mask = hole(holeBox).clone();
    removal.synthesised = cv::countNonZero(removal.patch.mask);
    return removal;
}

ReplacementEngine::Removal ReplacementEngine::planRemoval(const QImage& main, ColorThreshold threshold,
                                                          const Progress& progress, const std::atomic<bool>* cancel,
                                                          const cv::Mat& remove)
{
    (void)remove;
    Removal removal;
    auto report = [&](int percent) {
        if (progress)
            progress(percent);
    };
    // A cancelled plan keeps nothing, so no caller can apply half of it.
    auto cancelled = [&] {
        removal.cancelled = cancel && cancel->load();
        if (removal.cancelled) {
            removal.patches.clear();
            removal.replaced.clear();
        }
        return removal.cancelled;
    };
    report(0);
    if (views.empty() || main.isNull() || main.depth() != 32)
        return removal;

    // With one view the regions are where it differs from main; with more,
    // where main differs from the median of all photographs.
    QImage single;
    const QImage* selected = nullptr;
    QPolygon selectedOutline;
    const QImage* reference = nullptr;
    QPolygon clip;
    if (views.size() == 1) {
        selected = views.front()->image();
        if (!selected) {
            const QSize size = views.front()->size();
            if (!views.front()->read(QRect(QPoint(0, 0), size), &single)) {
                removal.failed = true;
                return removal;
            }
            selected = &single;
        }
        selectedOutline = AlignmentPipeline::integerOutline(views.front()->outline());
        reference = selected;
        clip = usableInside(selectedOutline);
        report(consensusDone);
    } else {
        if (!buildConsensus(main, progress, cancel)) {
            removal.failed = !cancelled();
            return removal;
        }
        reference = &consensus;
        clip = aroundImage(main.size());
    }
    if (cancelled())
        return removal;

    const QList<QPolygon> found = finder.find(main, *reference, clip, threshold.squared());
    report(regionsFound);
    QList<JudgedRegion> judged;
    for (int i = 0; i < found.size(); ++i) {
        if (cancelled())
            return removal;
        judged.append(judge(main, selected, selected ? 0 : -1, found[i], found, threshold));
        report(regionsFound + (regionsJudged - regionsFound) * (i + 1) / found.size());
    }

    for (int i = 0; i < judged.size(); ++i) {
        if (cancelled())
            return removal;
        const JudgedRegion& region = judged[i];
        if (region.verdict == RegionVerdict::ViewsOwn)
            ++removal.viewsOwn;
        else if (region.verdict == RegionVerdict::Uncertain)
            ++removal.uncertain;
        if (region.verdict != RegionVerdict::MainObject)
            continue;
        ReplacementPatch patch = patchFor(main, selected ? *selected : QImage(), selectedOutline, region, judged, threshold);
        if (!patch.isEmpty()) {
            removal.patches.append(std::move(patch));
            removal.replaced.append(region.outline);
        }
        report(regionsJudged + (100 - regionsJudged) * (i + 1) / judged.size());
    }
    if (cancelled())
        return removal;
    report(100);
    return removal;
}
