/*
 * Finds where the main photo differs from its other views, decides which photograph holds the
 * object there, and makes patches that put background in its place. Outlines come from the finder,
 * judge gives each a verdict, sourceFor gathers and grows the replacement pixels, and patchWith or
 * removeWithin turns them into a patch. planRemoval runs this for a whole photo, removeArea for a
 * painted area. Pixel work happens in tiles whose coordinates start at the tile's corner, while
 * outlines and patches use the main photo's. The methods share the views, the parallax cache and
 * mainSize, which must be set before coverage is asked for.
 */
#include "engine/replacement/ReplacementEngine.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "engine/replacement/BoundaryEvidence.h"
#include "engine/replacement/PatchAssembly.h"
#include "engine/replacement/UncoveredPart.h"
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
// These ends must rise from stage to stage, because each stage spreads its share between the
// previous end and its own: judging the third of five regions reports 45 + 15 * 3 / 5 = 54.
constexpr int regionsFound = 45;
constexpr int regionsJudged = 60;
// Share of a painted area's progress spent finding and judging its regions.
constexpr int areaJudged = 10;

// A polygon around every pixel of an image of that size, edges included.
QPolygon aroundImage(const QSize& size)
{
    // The corners lie outside the pixels, so an inset or edge test on this polygon does not cut
    // off the outermost rows. For a 10 x 10 image they run from -1 to 11 while the pixels run from
    // 0 to 9.
    return QPolygon(QVector<QPoint> { QPoint(-1, -1), QPoint(size.width() + 1, -1),
                                      QPoint(size.width() + 1, size.height() + 1), QPoint(-1, size.height() + 1) });
}

// CV_8UC1 of box, 255 on and inside the polygon. The points are shifted by the box's corner and
// fillPoly clips them, so the polygon may reach beyond the box. An empty polygon gives an all-zero
// mask.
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
        // An outline is recognised as the region's own by having equal points, so own must be
        // passed exactly as it stands in the list; a moved or inset copy would mask out the region
        // itself.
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
    // QImage::copy fills what lies beyond the image with zero pixels, which look like real black.
    // The mask is the only way for a caller to tell the two apart.
    const QRect own = (image.rect() & box).translated(-box.topLeft());
    if (!own.isEmpty())
        (*shown)(cv::Rect(own.x(), own.y(), own.width(), own.height())).setTo(255);
    return image.copy(box);
}

} // namespace

// One box cut out of the main photo and of each view, all in the same coordinates. views and
// covered run parallel to the engine's views, so an index from JudgedRegion::sources fits them
// directly.
struct ReplacementEngine::Tile {
    QRect box;
    QImage main;
    std::vector<QImage> views;
    // CV_8UC1 of the box, 255 where the view holds real pixels.
    std::vector<cv::Mat> covered;
    // Goes false as soon as one view could not be read, and says nothing about which one.
    bool readable = true;
};

ReplacementEngine::ReplacementEngine() = default;
ReplacementEngine::~ReplacementEngine() = default;

void ReplacementEngine::setViews(std::vector<std::unique_ptr<SceneView>> newViews)
{
    // The cache is asked by view index, so measurements made on the old list would be applied to
    // whichever view now has that number. It must be emptied together with the change.
    views = std::move(newViews);
    parallaxCache.clear();
}

QString ReplacementEngine::sourceNames(const JudgedRegion& region) const
{
    QStringList names;
    // Indices outside the present views are skipped, so a region judged before the views changed
    // does no harm here. A view without a name is shown by its number counted from one: index 0
    // becomes "1".
    for (int i : region.sources) {
        if (i >= 0 && i < int(views.size()))
            names << (views[size_t(i)]->name().isEmpty() ? QString::number(i + 1) : views[size_t(i)]->name());
    }
    return names.join(QStringLiteral(", "));
}

QPolygon ReplacementEngine::usableInside(const QPolygon& outline)
{
    // Clipping, coverage and the border judgement all take a selected view's outline through this
    // one inset, so they agree on where that view may be used.
    return SoftRegion::inset(outline, 2.0);
}

// Goes by the address of the image, not by its content: a copy of a view's image gives -1. judge
// then treats the selected view as one the engine does not hold and compares it separately.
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
        // After the first failed read the && skips the remaining reads, so later entries of
        // tile.views stay null images. Coverage is still worked out for each view, as it needs
        // only sizes and outlines.
        tile.readable = tile.readable && views[i]->read(box, &tile.views[i]);
        ViewMedian::coverageOf(main.size(), views[i]->size(), views[i]->outline(), box, tile.covered[i]);
    }
    return tile;
}

// Finds all regions before judging the first, because judge needs the other outlines to keep them
// out of the displacement measurement. Null images give an empty list.
QList<JudgedRegion> ReplacementEngine::findRegions(const QImage& main, const QImage& selected,
                                                   const QPolygon& selectedOutline, ColorThreshold threshold)
{
    QList<JudgedRegion> judged;
    if (main.isNull() || selected.isNull())
        return judged;
    const int selectedIndex = indexOf(selected);
    // Kept measurements serve only the tiles they were made on: after a
    // click the regions it did not touch are judged without measuring again.
    const QList<QPolygon> found = finder.find(main, selected, usableInside(selectedOutline), threshold.squared());
    for (const QPolygon& polygon : found)
        judged.append(judge(main, &selected, selectedIndex, selectedOutline, polygon, found, threshold));
    return judged;
}

// Weighs the evidence from strongest to weakest. A difference explained by burnt-out highlights
// ends it at once; then views that agree among themselves outvote the rest; without such a group,
// a removal with no selected view gives up as Uncertain; otherwise the region's border decides,
// corrected by a vote that counts the main photo as one more photograph. selected may be null, and
// selectedIndex is -1 when the engine does not hold that view.
JudgedRegion ReplacementEngine::judge(const QImage& main, const QImage* selected, int selectedIndex,
                                      const QPolygon& selectedOutline,
                                      const QPolygon& polygon, const QList<QPolygon>& found,
                                      ColorThreshold threshold) const
{
    JudgedRegion result;
    result.outline = polygon;
    // Clipped to the photo, so regions near its edge get a smaller tile. A region wholly outside
    // it returns here with only its outline set.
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
        // With fewer than two views no tile was read, so the main photo's part has to be cut out
        // separately.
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
        // Correction changes the tile's views and their coverage in place, so the comparisons
        // below see the moved pixels. It has to run before them.
        for (size_t i = 0; i < n; ++i)
            parallaxCache.correct(parallax, int(i), polygon, tile.main, region, elsewhere, &tile.views[i],
                                  &tile.covered[i]);
    }

    // Which views agree with each other over the region, and with main.
    std::vector<int> members;
    // Symmetric, with pairs that are never compared left false. Only members, the views comparable
    // with the main photo over this region, are compared with each other.
    std::vector<std::vector<bool>> agree(n, std::vector<bool>(n, false));
    std::vector<ViewAgreement::Comparison> withMain(n);
    for (size_t i = 0; i < n; ++i) {
        // The comparison is kept whole because it serves twice: comparable admits the view as a
        // member, agree is its vote for or against the main photo further down.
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
    // An empty group means that the views settle nothing, and the decision passes on to the
    // border.
    const std::vector<int> group = ViewAgreement::largestGroup(members, agree);

    if (!group.empty()) {
        int mainAgrees = 0;
        for (int i : group)
            mainAgrees += withMain[size_t(i)].agree;
        // With selectedIndex -1 this is false, since the group holds only indices from 0 up; the
        // block below then compares such a view directly.
        bool selectedAgrees = std::find(group.begin(), group.end(), selectedIndex) != group.end();
        if (!selectedAgrees && selected && selectedIndex < 0) {
            // A selected view the engine does not hold (not aligned): compared on its own.
            int agreeing = 0;
            for (int i : group)
                agreeing += ViewAgreement::compare(part, &shown, tile.views[size_t(i)], &tile.covered[size_t(i)],
                                                   region, threshold)
                                .agree;
            // A strict majority is needed: agreeing with two of four views is 4 > 4, false, so a
            // tie counts as not agreeing.
            selectedAgrees = 2 * agreeing > int(group.size());
        }
        // The same strict majority for the main photo. With a group of four, three agreeing views
        // (6 > 4) mean that it shows the background; two (4 > 4 fails) make the region its object.
        if (2 * mainAgrees > int(group.size())) {
            result.verdict = selected && !selectedAgrees ? RegionVerdict::ViewsOwn : RegionVerdict::Agreeing;
        } else {
            result.verdict = RegionVerdict::MainObject;
            // The whole agreeing group becomes the source, from which sourceFor later builds a
            // consensus. Views outside the group are left out, as they differ from it here.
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
    // The mask covers only the region's own box, without the tile's margin, so its corner is
    // passed along to place it in the photo. An empty outline stays empty and sets no limit on the
    // selected view.
    const BoundaryEvidence::Judgement evidence
        = BoundaryEvidence::judge(main, *selected, filledRegion(polygon, bounds), bounds.topLeft(),
                                  selectedOutline.isEmpty() ? QPolygon() : usableInside(selectedOutline));
    // The main photo counts as one more photograph: where it agrees with
    // other views and the selected view with none of them, the selected view
    // holds an object of its own, unless the border shows that the main photo
    // and one of those views both hold it (an object that stood still while
    // they were taken).
    std::vector<int> photographs = members;
    // The main photo takes the number after the last view: with three views, numbered 0 to 2, it
    // is 3. The matrix gets a matching row and column.
    photographs.push_back(int(n));
    std::vector<std::vector<bool>> photosAgree = agree;
    // This row already has n + 1 entries, while the view rows still have n. The loop adds the
    // missing column to those and fills in both halves, so the matrix stays square and symmetric.
    photosAgree.push_back(std::vector<bool>(n + 1, false));
    for (size_t i = 0; i < n; ++i) {
        photosAgree[i].push_back(withMain[i].agree);
        photosAgree[n][i] = withMain[i].agree;
    }
    const std::vector<int> withMainGroup = ViewAgreement::largestGroup(photographs, photosAgree);
    const auto other = std::find_if(withMainGroup.begin(), withMainGroup.end(), [&](int i) { return i != int(n); });
    // The order of these tests matters. Only once a view beside the main photo is known to be in
    // the group may *other be used; with fewer than two views there is none, and the tile's lists
    // are empty. The last test stands in for group membership when the engine does not hold the
    // selected view.
    if (other != withMainGroup.end()
        && std::find(withMainGroup.begin(), withMainGroup.end(), int(n)) != withMainGroup.end()
        && std::find(withMainGroup.begin(), withMainGroup.end(), selectedIndex) == withMainGroup.end()
        && (selectedIndex >= 0
            || !ViewAgreement::compare(part, &shown, tile.views[size_t(*other)], &tile.covered[size_t(*other)],
                                       region, threshold)
                    .agree)) {
        // The second judgement puts the agreeing view in the main photo's place. Its images and
        // mask are all cut to the tile, hence the offset of (0, 0). Both judgements must name the
        // first photograph as the holder before the object counts as shared.
        const bool sharedObject = evidence.holder == BoundaryEvidence::Holder::Main
            && BoundaryEvidence::judge(tile.views[size_t(*other)], part, region, QPoint(0, 0)).holder
                == BoundaryEvidence::Holder::Main;
        result.verdict = sharedObject ? RegionVerdict::MainObject : RegionVerdict::ViewsOwn;
        // Left empty for a view the engine does not hold. sourceFor reads empty sources as "take
        // it from the selected image", so nothing is lost.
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

// CV_8UC1 of box, 255 where the growth must not go: the regions that are neither the main photo's
// objects nor agreeing, widened by keepAway. The region's own pixels are cleared after the
// widening; cleared before it, a neighbour closer than that distance would spread back into the
// region.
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

// Gathers the pixels that may replace a region and grows the region over them. A true result can
// still come with an empty growth, so callers check from->grown as well. On failure from tells
// why: the box is empty when nothing could be started, and after that fromSelected is set before
// the next return, which removeWithin uses to recognise an unreadable view.
bool ReplacementEngine::sourceFor(const QImage& main, const QImage& selected, const QPolygon& selectedOutline,
                                  const JudgedRegion& region, const QList<JudgedRegion>& others,
                                  ColorThreshold threshold, RegionSource* from)
{
    if (main.isNull() || main.depth() != 32 || region.outline.size() < 3)
        return false;
    const QRect box
        = region.outline.boundingRect().adjusted(-tileMargin, -tileMargin, tileMargin, tileMargin) & main.rect();
    if (box.isEmpty())
        return false;
    const QPoint corner = box.topLeft();
    // Set before anything else can fail, because a caller takes a filled box as the sign that the
    // region was really tried.
    from->box = box;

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
    QPolygon clip;
    // A single source is taken straight from the selected image only when it is that very object
    // in memory, by address. Otherwise the views are read again and a consensus is built, even
    // from one source.
    from->fromSelected = region.sources.empty()
        || (region.sources.size() == 1 && views[size_t(region.sources.front())]->image() == &selected);
    if (from->fromSelected) {
        if (selected.isNull())
            return false;
        from->source = selected.copy(box);
        clip = usableInside(selectedOutline).translated(-corner);
        from->mainPart = main.copy(box);
        // Moved, the view's black fill may reach inside its outline.
        from->covered = filledRegion(usableInside(selectedOutline), box);
        const QRect shown = (selected.rect() & box).translated(-corner);
        // Marks where the selected image has no pixels at all. Its copy holds black fill there,
        // and the outline alone would not rule that out if it reached beyond the image.
        cv::Mat beyondView(box.height(), box.width(), CV_8UC1, cv::Scalar(255));
        if (!shown.isEmpty())
            beyondView(cv::Rect(shown.x(), shown.y(), shown.width(), shown.height())).setTo(0);
        from->covered.setTo(0, beyondView);
        // Only after a move are the uncovered pixels forbidden; unmoved, the clip polygon limits
        // the growth. This comes after the region was cleared from forbidden, so pixels inside the
        // region can be refused too.
        if (parallaxCache.correct(parallax, indexOf(selected), region.outline, from->mainPart, regionMask, elsewhere,
                                  &from->source, &from->covered))
            forbidden.setTo(255, from->covered == 0);
    } else {
        // Reads each view, not only the region's sources, so a failure of any one of them ends the
        // attempt.
        Tile tile = readTile(main, box);
        if (!tile.readable)
            return false;
        from->mainPart = std::move(tile.main);
        for (int i : region.sources)
            parallaxCache.correct(parallax, i, region.outline, from->mainPart, regionMask, elsewhere,
                                  &tile.views[size_t(i)], &tile.covered[size_t(i)]);
        SourceConsensus::Result consensus
            = SourceConsensus::build(tile.views, tile.covered, region.sources, threshold);
        // Beside the region, where the sources dispute a pixel (an object of
        // one of them), the growth stops; an object is disputed almost
        // everywhere but where it happens to match the background, so those
        // gaps are closed first.
        const cv::Mat round
            = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * keepAway + 1, 2 * keepAway + 1));
        // With the 7 x 7 ellipse, narrow gaps of up to about 6 pixels are closed. The widening
        // then keeps the growth a few pixels clear of the disputed object.
        cv::morphologyEx(consensus.disputed, consensus.disputed, cv::MORPH_CLOSE, round);
        cv::dilate(consensus.disputed, consensus.disputed, round);
        // Inside the region disputes do not count, since it is to be replaced whole.
        // consensus.uncovered is not cleared in the same way: where no source has pixels, growth
        // stays forbidden even inside.
        consensus.disputed.setTo(0, regionMask);
        forbidden |= consensus.disputed | consensus.uncovered;
        from->covered = consensus.uncovered == 0;
        from->source = std::move(consensus.source);
        // Missing coverage is already in forbidden, so the clip need not limit anything and simply
        // surrounds the tile.
        clip = aroundImage(box.size());
    }
    // All inputs are in tile coordinates, and so is grown.rect. Callers add the box's corner to
    // get back to the main photo.
    from->grown = SoftRegion::grow(from->mainPart, from->source, region.outline.translated(-corner), clip,
                                   threshold.squared(), forbidden);
    return true;
}

// CV_8UC1 of area, 255 where the background can be had from the views. For a selected view that is
// its inset outline cut to its real pixels; with a single view held, what the region's sources
// cover; with more, where at least two views overlap. mainSize must be set beforehand.
cv::Mat ReplacementEngine::coverageOver(const QRect& area, const QImage& selected, const QPolygon& selectedOutline,
                                        const JudgedRegion& region, bool fromSelected) const
{
    if (fromSelected) {
        cv::Mat covered = filledRegion(usableInside(selectedOutline), area);
        const QRect beyond = (selected.rect() & area).translated(-area.topLeft());
        cv::Mat shown = cv::Mat::zeros(area.height(), area.width(), CV_8UC1);
        if (!beyond.isEmpty())
            shown(cv::Rect(beyond.x(), beyond.y(), beyond.width(), beyond.height())).setTo(255);
        // Both are needed: the outline may reach beyond the image, and the image may hold fill
        // outside the outline.
        return covered & shown;
    }
    cv::Mat covered = cv::Mat::zeros(area.height(), area.width(), CV_8UC1), one;
    if (views.size() < 2) {
        for (int i : region.sources) {
            const SceneView& view = *views[size_t(i)];
            ViewMedian::coverageOf(mainSize, view.size(), view.outline(), area, one);
            covered |= one;
        }
        return covered;
    }
    // Regions are found against the views' median, which needs two views:
    // where only one covers, an object goes unseen and counts as beyond.
    cv::Mat count = cv::Mat::zeros(area.height(), area.width(), CV_8UC1);
    for (const std::unique_ptr<SceneView>& view : views) {
        ViewMedian::coverageOf(mainSize, view->size(), view->outline(), area, one);
        // Dividing by 255 turns each coverage mask into ones, so count holds the number of views.
        // A pixel covered by three views counts 3 and passes; one covered by a single view fails.
        // All views count here, not only the region's sources.
        cv::add(count, one / 255, count);
    }
    return count >= 2;
}

// The counterpart of keptAway: there pixels come from the views, so the views' own objects are
// refused; here they come from the main photo, so its objects are. Uncertain regions are refused
// in both, as either photograph may hold the object.
QList<QPolygon> ReplacementEngine::avoidedOutlines(const JudgedRegion& region, const QList<JudgedRegion>& others)
{
    QList<QPolygon> avoided;
    for (const JudgedRegion& other : others) {
        if (other.outline != region.outline
            && (other.verdict == RegionVerdict::MainObject || other.verdict == RegionVerdict::Uncertain))
            avoided.append(other.outline);
    }
    return avoided;
}

// CV_8UC1 of *area, marking where the object runs on past what the views cover. An empty matrix
// means that there is no such part, and *area may then be unset, so callers look at the matrix
// first.
cv::Mat ReplacementEngine::partBeyondCover(const QImage& main, const QImage& selected,
                                           const QPolygon& selectedOutline, const JudgedRegion& region,
                                           const QList<JudgedRegion>& others, const RegionSource& from,
                                           QRect* area) const
{
    // Quick look first: most regions lie well inside what the views cover.
    const cv::Mat core = filledRegion(region.outline, from.box);
    cv::Mat nearEdge;
    // Widening the uncovered pixels lets a region that only comes near the cover's edge count as
    // touching it. Fewer than leastCut region pixels in that band end the search before the larger
    // area is examined.
    cv::dilate(coverageOver(from.box, selected, selectedOutline, region, from.fromSelected) == 0, nearEdge,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * UncoveredPart::Options().touch + 1,
                                                                     2 * UncoveredPart::Options().touch + 1)));
    if (cv::countNonZero(core & nearEdge) < UncoveredPart::Options().leastCut)
        return {};
    *area = UncoveredPart::searchArea(region.outline.boundingRect() & main.rect(), main.size());
    // Worked out again because the search area may reach beyond the tile that the quick look used.
    const cv::Mat covered = coverageOver(*area, selected, selectedOutline, region, from.fromSelected);
    // Only the covered part of the region is handed over as known object; the search continues
    // from there into the uncovered side.
    const cv::Mat object = filledRegion(region.outline, *area) & covered;
    cv::Mat avoided = cv::Mat::zeros(area->height(), area->width(), CV_8UC1);
    for (const QPolygon& outline : avoidedOutlines(region, others)) {
        if (outline.boundingRect().intersects(*area))
            avoided |= filledRegion(outline, *area);
    }
    return UncoveredPart::find(main, *area, object, covered, avoided);
}

ReplacementPatch ReplacementEngine::patchFor(const QImage& main, const QImage& selected,
                                             const QPolygon& selectedOutline, const JudgedRegion& region,
                                             const QList<JudgedRegion>& others, ColorThreshold threshold)
{
    // The null pointer means that the caller does not learn which other regions went along with
    // this one.
    return patchWith(main, selected, selectedOutline, region, others, threshold, nullptr);
}

// Makes the patch for one region: a plain blend when the views cover all of it, or a removal as an
// area when the object runs on beyond them. An empty patch means that nothing could be made.
// takenWhole, if given, is indexed like others and is only ever set to true here.
ReplacementPatch ReplacementEngine::patchWith(const QImage& main, const QImage& selected,
                                              const QPolygon& selectedOutline, const JudgedRegion& region,
                                              const QList<JudgedRegion>& others, ColorThreshold threshold,
                                              std::vector<bool>* takenWhole)
{
    ReplacementPatch patch;
    // coverageOver reads it through partBeyondCover, so it has to be current before that call.
    mainSize = main.size();
    RegionSource from;
    if (!sourceFor(main, selected, selectedOutline, region, others, threshold, &from) || from.grown.isEmpty())
        return patch;
    const QPoint corner = from.box.topLeft();
    QRect area;
    const cv::Mat beyond = partBeyondCover(main, selected, selectedOutline, region, others, from, &area);
    if (beyond.empty()) {
        // Everything here is in tile coordinates, source included, as blend requires both images
        // to have the same size. Only the finished rect is moved to the main photo's coordinates.
        const QImage blended = PoissonBlend::blend(from.mainPart, from.source, from.grown.rect, from.grown.mask);
        if (blended.isNull())
            return patch;
        patch.rect = from.grown.rect.translated(corner);
        patch.pixels = blended;
        patch.mask = from.grown.mask;
        return patch;
    }

    // The object runs on where no view shows the background: that part is
    // made from the photo, and the whole blended in at once.
    const QRect grownRect = from.grown.rect.translated(corner);
    // The two rectangles can overlap or lie side by side; their union gives one mask that holds
    // both. The growth is copied in first and the part beyond is then or-ed on, since a plain copy
    // would erase the growth where they overlap.
    const QRect box = grownRect | area;
    cv::Mat removed = cv::Mat::zeros(box.height(), box.width(), CV_8UC1);
    from.grown.mask.copyTo(removed(cv::Rect(grownRect.x() - box.x(), grownRect.y() - box.y(), grownRect.width(),
                                            grownRect.height())));
    removed(cv::Rect(area.x() - box.x(), area.y() - box.y(), area.width(), area.height())) |= beyond;
    // The cover's edge is drawn a little differently for the growth and for
    // the part beyond it; no sliver of the object may stay between the two.
    cv::morphologyEx(removed, removed, cv::MORPH_CLOSE,
                     cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * keepAway + 1, 2 * keepAway + 1)));
    // Removed as an area: other regions of the same object (a head found
    // apart from its body) go with it, so no blend's border runs over them.
    QList<JudgedRegion> judged = others;
    // removeWithin takes only regions from this list, so the region has to be in it for its own
    // view pixels to be used. It is added at the end, which leaves the indices of others
    // unchanged.
    if (std::none_of(judged.cbegin(), judged.cend(),
                     [&](const JudgedRegion& other) { return other.outline == region.outline; }))
        judged.append(region);
    std::vector<bool> taken(size_t(judged.size()), false);
    AreaRemoval removal = removeWithin(main, box, removed, selected.isNull() ? nullptr : &selected, selectedOutline,
                                       judged, threshold, {}, nullptr, &taken);
    if (takenWhole) {
        // Stops at others.size(), because taken may have one more entry for the region added
        // above. Or-ing keeps marks that earlier patches made.
        for (int i = 0; i < others.size() && size_t(i) < takenWhole->size(); ++i)
            (*takenWhole)[size_t(i)] = (*takenWhole)[size_t(i)] || taken[size_t(i)];
    }
    return removal.patch;
}

// Finds and judges the regions within area only, against the selected view or, without one,
// against the median of the views. Gives an empty list when there are no views or one cannot be
// read.
QList<JudgedRegion> ReplacementEngine::regionsAround(const QImage& main, const QImage* selected,
                                                     const QPolygon& selectedOutline, const QRect& area,
                                                     ColorThreshold threshold)
{
    QList<JudgedRegion> judged;
    if (views.empty() || area.isEmpty())
        return judged;
    const QRect box = area & main.rect();
    Tile tile = readTile(main, box);
    if (!tile.readable)
        return judged;
    QImage reference;
    QPolygon clip;
    if (selected) {
        reference = selected->copy(box);
        // The finder works on the tile, so the clip is moved to the tile's corner here and the
        // outlines it returns are moved back below. judge expects them in the main photo's
        // coordinates.
        clip = usableInside(selectedOutline).translated(-box.topLeft());
    } else {
        std::vector<ViewMedian::Layer> layers(views.size());
        for (size_t i = 0; i < views.size(); ++i) {
            layers[i].image = &tile.views[i];
            layers[i].coverage = tile.covered[i];
        }
        ViewMedian::build(tile.main, layers, &reference);
        clip = aroundImage(box.size());
    }
    QList<QPolygon> found = finder.find(tile.main, reference, clip, threshold.squared());
    for (QPolygon& polygon : found)
        polygon.translate(box.topLeft());
    // A selected image here comes from singleView and so belongs to the only view, index 0.
    for (const QPolygon& polygon : found)
        judged.append(judge(main, selected, selected ? 0 : -1, selectedOutline, polygon, found, threshold));
    return judged;
}

// Removes the nonzero pixels of area, a mask of box's size, using view pixels where a judged
// region supplies them and leaving the rest to the assembly. cancelled, failed and noSource tell
// apart the ways to end without a patch. takenWhole, if given, must have at least as many entries
// as judged.
ReplacementEngine::AreaRemoval ReplacementEngine::removeWithin(const QImage& main, const QRect& box,
                                                              const cv::Mat& area, const QImage* selected,
                                                              const QPolygon& selectedOutline,
                                                              const QList<JudgedRegion>& judged,
                                                              ColorThreshold threshold, const Progress& progress,
                                                              const std::atomic<bool>* cancel,
                                                              std::vector<bool>* takenWhole,
                                                              const QList<QPolygon>& alsoAvoided)
{
    AreaRemoval removal;
    // What is removed grows by the main photo's objects that lie mostly
    // inside the area: each is taken whole, with its soft edge.
    QRect removedBox = box;
    // The comparison makes a new matrix, so widening what is removed never changes area itself.
    cv::Mat removed = area != 0;
    std::vector<PatchAssembly::ViewPiece> pieces;
    QList<QPolygon> avoided = alsoAvoided;
    const QImage noView;
    for (int i = 0; i < judged.size(); ++i) {
        const JudgedRegion& region = judged[i];
        // Done before the skip below, so that objects outside the box are avoided too when pixels
        // are taken from the photo.
        if (region.verdict == RegionVerdict::MainObject || region.verdict == RegionVerdict::Uncertain)
            avoided.append(region.outline);
        // The box is widened by one pixel so that a region which only touches its edge is tried as
        // well; its soft edge may still reach inside.
        if (region.verdict != RegionVerdict::MainObject
            || !region.outline.boundingRect().intersects(box.adjusted(-1, -1, 1, 1)))
            continue;
        if (cancel && cancel->load()) {
            removal.cancelled = true;
            return removal;
        }
        RegionSource from;
        // noView gives the reference something to bind to when there is no selected view.
        // sourceFor returns false if the region would need pixels from it.
        if (!sourceFor(main, selected ? *selected : noView, selectedOutline, region, judged, threshold, &from)) {
            // A tile that was set up for the held views and still failed means that a view could
            // not be read, which ends the whole removal. Other refusals concern just this region,
            // which is skipped.
            removal.failed = !from.box.isEmpty() && !from.fromSelected;
            if (removal.failed)
                return removal;
            continue;
        }
        if (from.grown.isEmpty())
            continue;
        const QRect grownRect = from.grown.rect.translated(from.box.topLeft());
        const QRect overlap = grownRect & box;
        // The same overlap is cut from two masks with different corners, so each is shifted by its
        // own. It is counted against the original area, not the grown one, so the outcome does not
        // depend on the order of the regions.
        const int inside = overlap.isEmpty()
            ? 0
            : cv::countNonZero(from.grown.mask(cv::Rect(overlap.x() - grownRect.x(), overlap.y() - grownRect.y(),
                                                        overlap.width(), overlap.height()))
                               & area(cv::Rect(overlap.x() - box.x(), overlap.y() - box.y(), overlap.width(),
                                               overlap.height())));
        if (inside == 0)
            continue;
        // At least half counts as mostly inside: of 1000 grown pixels, 500 take the object whole,
        // 499 do not.
        if (2 * inside >= cv::countNonZero(from.grown.mask)) {
            // The mask grows to the union of both rectangles. What was removed so far is copied to
            // its new place before the object is or-ed on, and box and mask are replaced together
            // so that they keep matching.
            const QRect wider = removedBox | grownRect;
            cv::Mat widened = cv::Mat::zeros(wider.height(), wider.width(), CV_8UC1);
            removed.copyTo(widened(cv::Rect(removedBox.x() - wider.x(), removedBox.y() - wider.y(),
                                            removedBox.width(), removedBox.height())));
            widened(cv::Rect(grownRect.x() - wider.x(), grownRect.y() - wider.y(), grownRect.width(),
                             grownRect.height()))
                |= from.grown.mask;
            removedBox = wider;
            removed = widened;
            if (takenWhole)
                (*takenWhole)[size_t(i)] = true;
        }
        // Added whether or not the object was taken whole: one that is only partly inside still
        // offers view pixels for the part that is removed.
        PatchAssembly::ViewPiece piece;
        piece.box = grownRect;
        piece.pixels = from.source.copy(from.grown.rect);
        piece.taken = from.grown.mask;
        pieces.push_back(std::move(piece));
    }
    bool cancelled = false;
    removal.patch = PatchAssembly::assemble(main, removedBox, removed, pieces, avoided, synthesis, progress, cancel,
                                            &cancelled);
    removal.cancelled = cancelled;
    if (removal.patch.isEmpty()) {
        // An empty patch without a cancel means that there was nothing to fill the area from.
        removal.noSource = !cancelled;
        return removal;
    }
    removal.synthesised = removal.patch.synthesised;
    // Counts the removed pixels that were not synthesised, so the two numbers add up to the
    // patch's mask.
    removal.fromViews = cv::countNonZero(removal.patch.mask) - removal.synthesised;
    return removal;
}

// Gives the image of the only view, with its outline. A null pointer has two meanings: with failed
// false there is no single view and callers fall back on the median; with failed true it could not
// be read. The result may point into *buffer, which must then live as long as it is used.
const QImage* ReplacementEngine::singleView(QImage* buffer, QPolygon* outline, bool* failed) const
{
    *failed = false;
    if (views.size() != 1)
        return nullptr;
    *outline = AlignmentPipeline::integerOutline(views.front()->outline());
    // An image already in memory is used directly, which saves a full read and keeps its address,
    // the thing indexOf goes by.
    if (const QImage* image = views.front()->image())
        return image;
    if (!views.front()->read(QRect(QPoint(0, 0), views.front()->size()), buffer)) {
        *failed = true;
        return nullptr;
    }
    return buffer;
}

// Removes a painted area. area is CV_8UC1 of rect's size, and rect may reach beyond the photo.
// Input that does not fit, or an area with nothing painted inside the photo, gives an empty result
// with no flag set.
ReplacementEngine::AreaRemoval ReplacementEngine::removeArea(const QImage& main, const QRect& rect,
                                                              const cv::Mat& area, ColorThreshold threshold,
                                                              const Progress& progress,
                                                              const std::atomic<bool>* cancel)
{
    AreaRemoval removal;
    if (main.isNull() || main.depth() != 32 || area.empty() || area.type() != CV_8UC1 || area.rows != rect.height()
        || area.cols != rect.width())
        return removal;
    mainSize = main.size();
    const QRect box = rect & main.rect();
    if (box.isEmpty())
        return removal;
    // Cuts away what lies outside the photo: for a rect starting at x = -5 the box starts at 0, so
    // the mask is read from column 5 on.
    const cv::Mat painted = area(cv::Rect(box.x() - rect.x(), box.y() - rect.y(), box.width(), box.height())) != 0;
    const int paintedPixels = cv::countNonZero(painted);
    if (paintedPixels == 0)
        return removal;
    // With the whole photo painted, no pixel is left to make the filling from. The product is
    // formed in 64 bits so that a very large photo does not overflow it.
    if (qint64(paintedPixels) == qint64(main.width()) * main.height()) {
        removal.noSource = true;
        return removal;
    }
    auto report = [&](int percent) {
        if (progress)
            progress(percent);
    };
    report(0);
    QImage single;
    QPolygon selectedOutline;
    bool failed = false;
    const QImage* selected = singleView(&single, &selectedOutline, &failed);
    if (failed) {
        removal.failed = true;
        return removal;
    }
    // Searched a margin wider than the painted box, so that objects reaching over its edge are
    // seen with their surroundings.
    const QList<JudgedRegion> judged = regionsAround(
        main, selected, selectedOutline, box.adjusted(-tileMargin, -tileMargin, tileMargin, tileMargin), threshold);
    if (cancel && cancel->load()) {
        removal.cancelled = true;
        return removal;
    }
    report(areaJudged);
    // The removal's own 0 to 100 is squeezed into what is left of the bar: 50 becomes 10 + 90 * 50
    // / 100 = 55.
    return removeWithin(main, box, painted, selected, selectedOutline, judged, threshold,
                        [&](int percent) { report(areaJudged + (100 - areaJudged) * percent / 100); }, cancel,
                        nullptr);
}

// Fills consensus and coverages with the median of the photographs, band by band. A false result
// can mean a failure or a cancel; planRemoval checks the cancel flag to tell which.
bool ReplacementEngine::buildConsensus(const QImage& main, const Progress& progress, const std::atomic<bool>* cancel)
{
    return ViewMedian::buildInBands(main, views, bandBytes, &consensus, &coverages, [&](int rowsDone) {
        if (progress)
            progress(int(qint64(consensusDone) * rowsDone / std::max(main.height(), 1)));
        // Returning false stops the build, so a cancel takes effect between bands.
        return !(cancel && cancel->load());
    });
}

// Boxes around the separate parts of the mask, with those close together merged. outlines gets one
// entry for each outer contour, unmerged, so a box may hold several of them. The clone keeps the
// caller's mask from being written to.
std::vector<QRect> ReplacementEngine::maskAreas(const cv::Mat& remove, QList<QPolygon>* outlines)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(remove.clone(), contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<QRect> boxes;
    for (const std::vector<cv::Point>& contour : contours) {
        const cv::Rect r = cv::boundingRect(contour);
        boxes.emplace_back(r.x, r.y, r.width, r.height);
        QPolygon outline;
        for (const cv::Point& p : contour)
            outline << QPoint(p.x, p.y);
        outlines->append(outline);
    }
    // Parts close together are removed as one, so neither is made from the other.
    const int apart = 2 * keepAway + 1;
    // Starts over after each merge, since the larger box may now come near one that was too far
    // away before. The distance is 7: a box over columns 0 to 9 reaches to 16, so it merges with
    // one starting at 16 but not with one starting at 17.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t a = 0; a < boxes.size() && !merged; ++a) {
            for (size_t b = a + 1; b < boxes.size(); ++b) {
                if (boxes[a].adjusted(-apart, -apart, apart, apart).intersects(boxes[b])) {
                    boxes[a] |= boxes[b];
                    // b is greater than a, so boxes[a] keeps its place, and the loops are left
                    // before the shifted list is used again.
                    boxes.erase(boxes.begin() + std::ptrdiff_t(b));
                    merged = true;
                    break;
                }
            }
        }
    }
    return boxes;
}

// Plans the removal of all the photo's objects and, when remove is not empty, of the pixels it
// marks. The order is fixed: find the regions, judge them all, handle the marked areas, then patch
// the objects those did not take. Nothing is changed in main; the patches are returned together
// with the outlines they replace.
ReplacementEngine::Removal ReplacementEngine::planRemoval(const QImage& main, ColorThreshold threshold,
                                                          const Progress& progress, const std::atomic<bool>* cancel,
                                                          const cv::Mat& remove)
{
    Removal removal;
    auto report = [&](int percent) {
        if (progress)
            progress(percent);
    };
    // A cancelled plan keeps nothing, so no caller can apply half of it.
    auto cancelled = [&] {
        removal.cancelled = removal.cancelled || (cancel && cancel->load());
        if (removal.cancelled) {
            removal.patches.clear();
            removal.replaced.clear();
        }
        return removal.cancelled;
    };
    report(0);
    const bool masked = !remove.empty();
    // Without views only marked pixels can be removed, as there is nothing to compare the photo
    // with.
    if (main.isNull() || main.depth() != 32 || (views.empty() && !masked))
        return removal;
    // The mask must match the photo's size exactly, because it is cut by the photo's coordinates
    // without clipping.
    if (masked && (remove.type() != CV_8UC1 || remove.rows != main.height() || remove.cols != main.width()))
        return removal;
    mainSize = main.size();
    // Each plan measures displacements afresh, since kept ones may come from another photo or
    // other regions.
    parallaxCache.clear();

    // With one view the regions are where it differs from main; with more,
    // where main differs from the median of all photographs.
    QImage single;
    QPolygon selectedOutline;
    bool unreadable = false;
    // May point into single, which therefore stays in scope to the end of the plan.
    const QImage* selected = singleView(&single, &selectedOutline, &unreadable);
    if (unreadable) {
        removal.failed = true;
        return removal;
    }
    QList<JudgedRegion> judged;
    if (!views.empty()) {
        const QImage* reference = selected;
        QPolygon clip;
        if (selected) {
            clip = usableInside(selectedOutline);
            report(consensusDone);
        } else {
            if (!buildConsensus(main, progress, cancel)) {
                // A build stopped by a cancel is not a failure, and cancelled() also drops what
                // was gathered.
                removal.failed = !cancelled();
                return removal;
            }
            reference = &consensus;
            clip = aroundImage(main.size());
        }
        if (cancelled())
            return removal;

        const QList<QPolygon> found = finder.find(main, *reference, clip, threshold.squared());
        // Only the finder needs the full-size median; judging reads tiles from the views. Unless
        // it is to be kept, its memory is freed here, and reference must not be used after that.
        if (!keepsMedian) {
            consensus = QImage();
            coverages.clear();
        }
        report(regionsFound);
        for (int i = 0; i < found.size(); ++i) {
            if (cancelled())
                return removal;
            judged.append(judge(main, selected, selected ? 0 : -1, selectedOutline, found[i], found, threshold));
            report(regionsFound + (regionsJudged - regionsFound) * (i + 1) / found.size());
        }
    }
    report(regionsJudged);

    // Counts before moving, since the patch is empty afterwards. patches and replaced grow
    // together, so the same index belongs to the same removal.
    auto add = [&](ReplacementPatch&& patch, const QPolygon& outline) {
        removal.synthesised += patch.synthesised;
        removal.fromViews += cv::countNonZero(patch.mask) - patch.synthesised;
        removal.patches.append(std::move(patch));
        removal.replaced.append(outline);
    };
    // The pixels asked for first; an object of the photo mostly inside
    // them goes with them.
    std::vector<bool> takenWhole(size_t(judged.size()), false);
    QList<QPolygon> maskOutlines;
    const std::vector<QRect> areas = masked ? maskAreas(remove, &maskOutlines) : std::vector<QRect>();
    // Counts all judged regions, though those skipped below never advance the step, so the bar may
    // stop short until the final report of 100. With nothing to do it is zero, but then neither
    // loop divides by it.
    const int steps = int(areas.size()) + judged.size();
    int step = 0;
    for (const QRect& area : areas) {
        if (cancelled())
            return removal;
        QList<QPolygon> others;
        // Marked parts outside this box are still in the photo and are to go as well, so they are
        // avoided as a source for the filling.
        for (const QPolygon& outline : maskOutlines) {
            if (!area.contains(outline.boundingRect()))
                others.append(outline);
        }
        AreaRemoval part = removeWithin(main, area, remove(cv::Rect(area.x(), area.y(), area.width(), area.height())),
                                        selected, selectedOutline, judged, threshold, {}, cancel, &takenWhole, others);
        if (part.cancelled) {
            // The flag is set first, so that cancelled() clears the patches made so far on the
            // strength of this step's report.
            removal.cancelled = true;
            cancelled();
            return removal;
        }
        // One unreadable view drops the whole plan, so the caller never gets patches for only some
        // of the areas.
        if (part.failed) {
            removal.failed = true;
            removal.patches.clear();
            removal.replaced.clear();
            return removal;
        }
        // An area that cannot be filled is only noted; the others are still tried.
        if (part.noSource)
            removal.unfilled = true;
        // The outline recorded is the area's rectangle, not the shape that was marked.
        if (!part.patch.isEmpty())
            add(std::move(part.patch), QPolygon(area, true));
        report(regionsJudged + (100 - regionsJudged) * ++step / steps);
    }

    for (int i = 0; i < judged.size(); ++i) {
        if (cancelled())
            return removal;
        const JudgedRegion& region = judged[i];
        if (region.verdict == RegionVerdict::ViewsOwn)
            ++removal.viewsOwn;
        else if (region.verdict == RegionVerdict::Uncertain)
            ++removal.uncertain;
        // takenWhole may have been set by a marked area or by an earlier pass of this loop; such
        // an object is already in a patch and must not be blended again.
        if (region.verdict != RegionVerdict::MainObject || takenWhole[size_t(i)])
            continue;
        // others is the full judged list, region included, so the indices of takenWhole fit it.
        // The helpers leave the region out by comparing outlines.
        ReplacementPatch patch = patchWith(main, selected ? *selected : QImage(), selectedOutline, region, judged,
                                           threshold, &takenWhole);
        if (!patch.isEmpty())
            add(std::move(patch), region.outline);
        report(regionsJudged + (100 - regionsJudged) * ++step / steps);
    }
    if (cancelled())
        return removal;
    report(100);
    return removal;
}
