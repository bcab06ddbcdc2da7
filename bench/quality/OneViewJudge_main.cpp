// tandrel-one-view-judge [--photos DIR] [--scores] [--only NAME] [--edge hard|soft|faded] [--save DIR]
// [--seeds N]:
// builds one-view scenes from real photographs (bench/OneViewScenes), finds
// the regions where the view differs from the main image as the automatic
// tool does, judges each region by its border (BoundaryEvidence) and prints,
// per scene, how much of the main image's passers-by would be replaced and
// how much of the view's own passers-by would be pasted in, summed apart for
// hard and slightly soft edges and for edges that fade over 20-60 px at 24
// megapixels. --seeds N builds every scene N times with other passers-by and
// sums them up; --edge keeps the scenes of one kind of edge; --scores prints
// every region's score and fade.
#include "bench/OneViewScenes.h"
#include "engine/pixels/ColorThreshold.h"
#include "engine/replacement/BoundaryEvidence.h"
#include "engine/replacement/CandidateFinder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

// A region belongs to a passer-by when at least this share of it covers one.
constexpr double ownedShare = 0.2;
// Further rounds of a scene draw their passers-by from seeds this far apart.
constexpr unsigned seedStride = 1000;

// Holds one region as a patch the size of its bounding box rather than of the whole photo. A mask
// pixel (x, y) lies at origin + (x, y) in the main image, so mask and origin must be used
// together.
struct Region {
    cv::Mat mask; // CV_8UC1, filled
    cv::Point origin;
    int area = 0;
};

// The regions the automatic tool finds, filled.
std::vector<Region> findRegions(const QImage& main, const QImage& view)
{
    CandidateFinder finder;
    // Encloses the whole view with a margin, so nothing at the image border is left out of the
    // search: a 100 x 80 view gives corners from (-1, -1) to (101, 81).
    const QPolygon everywhere(QRect(QPoint(-1, -1), view.size() + QSize(2, 2)), true);
    std::vector<Region> regions;
    for (const QPolygon& polygon : finder.find(main, view, everywhere, ColorThreshold().squared())) {
        // Clipping to the main image keeps the box a valid window into the truth masks that
        // overlap() cuts. The box includes its outermost points: x from 10 to 14 gives a width of
        // 5, so the mask has room for the outline that fillPoly draws too.
        const QRect box = polygon.boundingRect() & main.rect();
        Region region;
        region.origin = cv::Point(box.left(), box.top());
        region.mask = cv::Mat::zeros(box.height(), box.width(), CV_8UC1);
        // The points move into box coordinates. Those outside the clipped box turn negative or
        // pass the mask's edge, and fillPoly cuts them off there.
        std::vector<cv::Point> points;
        for (const QPoint& p : polygon)
            points.emplace_back(p.x() - box.left(), p.y() - box.top());
        cv::fillPoly(region.mask, std::vector<std::vector<cv::Point>> { points }, cv::Scalar(255));
        // Counted from the filled mask, not computed from the polygon, so that it is in the same
        // unit as the pixel counts of overlap() and the two can be divided.
        region.area = cv::countNonZero(region.mask);
        regions.push_back(std::move(region));
    }
    return regions;
}

// Counts the region's pixels that the truth mask marks with a nonzero value. The truth mask must
// be 8-bit, single-channel and as large as the main image, since OpenCV throws when the window
// reaches outside it.
int overlap(const Region& region, const cv::Mat& truth)
{
    cv::Mat both;
    cv::bitwise_and(region.mask, truth(cv::Rect(region.origin, region.mask.size())), both);
    return cv::countNonZero(both);
}

// The values index the arrays of SceneTally and ownerNames in judgeScene, so their order must
// match those names, and owners has to stay last because it sets the array sizes.
enum Owner { MainObject, ViewObject, Background, owners };

// Sums in pixels over all rounds of a scene. Since photoArea grows with each round as well, shares
// of it stay comparable whatever the number of seeds.
struct SceneTally {
    std::array<std::array<double, 3>, owners> area {}; // by owner and by holder (Main, View, Unknown)
    std::array<int, owners> count {};
    double photoArea = 0;
    qint64 judgingNanoseconds = 0;
};

// Fixes the column order that the table header and the ghosting figures in main() rely on. What is
// neither Main nor View counts as Unknown.
int holderIndex(BoundaryEvidence::Holder holder)
{
    switch (holder) {
    case BoundaryEvidence::Holder::Main:
        return 0;
    case BoundaryEvidence::Holder::View:
        return 1;
    case BoundaryEvidence::Holder::Unknown:
        break;
    }
    return 2;
}

// Prints areas as shares of their own sum: 300, 100 and 0 become 75.0%, 25.0% and 0.0%. With
// nothing to divide by it prints dashes of the same width, which keeps the columns aligned.
void printShares(const std::array<double, 3>& areas)
{
    const double total = areas[0] + areas[1] + areas[2];
    if (total <= 0) {
        std::printf(" %6s %6s %6s |", "-", "-", "-");
        return;
    }
    for (double area : areas)
        std::printf(" %5.1f%%", 100 * area / total);
    std::printf(" |");
}

// Adds to the tally without clearing it, so that calls for several rounds add up. The truth masks
// only settle who owns a region; the judge is not given them.
void judgeScene(const OneViewScenes::Scene& scene, bool printScores, SceneTally& tally)
{
    for (const Region& region : findRegions(scene.main, scene.view)) {
        const int onMain = overlap(region, scene.mainObjects);
        const int onView = overlap(region, scene.viewObjects);
        Owner owner = Background;
        // The larger overlap decides, and a tie goes to the main image. In a region of 1000
        // pixels, 150 on main and 250 on view make it a ViewObject; with 150 and 120 neither
        // reaches 200 and it is Background.
        if (std::max(onMain, onView) >= ownedShare * region.area)
            owner = onMain >= onView ? MainObject : ViewObject;
        // The clock spans the judging alone, leaving out the search for regions and the overlap
        // counts.
        QElapsedTimer clock;
        clock.start();
        const BoundaryEvidence::Judgement judgement
            = BoundaryEvidence::judge(scene.main, scene.view, region.mask, QPoint(region.origin.x, region.origin.y));
        tally.judgingNanoseconds += clock.nsecsElapsed();
        // The whole region is credited, not just its overlap, because a region is replaced or kept
        // as a whole.
        tally.area[owner][std::size_t(holderIndex(judgement.holder))] += region.area;
        ++tally.count[owner];
        if (printScores) {
            static const char* ownerNames[] = { "main", "view", "background" };
            std::printf("  %s %s%s area %d at %d %d score %+.2f samples %d fade %.1f\n", scene.recipe->name,
                ownerNames[owner], owner != Background && overlap(region, scene.shadows) > 0 ? " (shadow)" : "",
                region.area, region.origin.x, region.origin.y, judgement.score, judgement.samples, judgement.fade);
        }
    }
    // Added outside the loop, so a scene without regions still counts as judged; main() takes a
    // zero here to mean that no round was built.
    tally.photoArea += double(scene.main.width()) * scene.main.height();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QString folder = OneViewScenes::photoFolder();
    QString only, onlyEdge, saveFolder;
    bool scores = false;
    int seeds = 1;
    const QStringList arguments = app.arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        // An option that needs a value but comes last fails its test and ends in the usage message
        // with exit code 2. A --seeds value that isn't a number reads as 0 and is raised to 1.
        if (arguments[i] == "--photos" && i + 1 < arguments.size())
            folder = arguments[++i];
        else if (arguments[i] == "--only" && i + 1 < arguments.size())
            only = arguments[++i];
        else if (arguments[i] == "--edge" && i + 1 < arguments.size())
            onlyEdge = arguments[++i];
        else if (arguments[i] == "--save" && i + 1 < arguments.size())
            saveFolder = arguments[++i];
        else if (arguments[i] == "--seeds" && i + 1 < arguments.size())
            seeds = std::max(1, arguments[++i].toInt());
        else if (arguments[i] == "--scores")
            scores = true;
        else {
            std::fprintf(stderr,
                "usage: %s [--photos DIR] [--scores] [--only NAME] [--edge hard|soft|faded] [--save DIR] [--seeds N]\n",
                argv[0]);
            return 2;
        }
    }

    std::printf("%-22s %-8s %-5s | %-29s | %-29s | %s\n", "", "", "", "main objects judged (area)",
        "view objects judged (area)", "% photo ghosted");
    std::printf("%-22s %-8s %-5s | %3s %6s %6s %6s | %3s %6s %6s %6s | %s\n", "scene", "backdrop", "edge", "n",
        "Main", "View", "Unkn", "n", "Main", "View", "Unkn", "judged / all replaced");
    // Summed by edge: hard and slightly soft edges, and faded ones.
    constexpr int sums = 2;
    std::array<SceneTally, sums> all;
    std::array<double, sums> worstGhost {}, worstBefore {};
    std::array<int, sums> scenesIn {};
    int built = 0;
    for (const OneViewScenes::Recipe& original : OneViewScenes::recipes()) {
        if ((!only.isEmpty() && only != original.name)
            || (!onlyEdge.isEmpty() && onlyEdge != OneViewScenes::nameOf(original.edge)))
            continue;
        SceneTally tally;
        for (int round = 0; round < seeds; ++round) {
            OneViewScenes::Recipe recipe = original;
            // Round 0 keeps the recipe's own seed: with seed 7, three rounds use 7, 1007 and 2007.
            recipe.seed += unsigned(round) * seedStride;
            const std::optional<OneViewScenes::Scene> scene = OneViewScenes::build(recipe, folder);
            if (!scene) {
                std::printf("%-22s missing photographs in %s\n", recipe.name, qPrintable(folder));
                break;
            }
            ++built;
            if (!saveFolder.isEmpty()) {
                // The seed in the name keeps the rounds of a scene from overwriting each other.
                const QString stem = QDir(saveFolder).filePath(QString("%1-%2").arg(recipe.name).arg(recipe.seed));
                scene->main.save(stem + "-main.png");
                scene->view.save(stem + "-view.png");
            }
            judgeScene(*scene, scores, tally);
        }
        // Also guards the divisions below. A scene that stopped after some rounds still gets its
        // row from those.
        if (tally.photoArea == 0)
            continue;
        const std::size_t sum = original.edge == OneViewScenes::Edge::Faded ? 1 : 0;
        // A view object judged Main would be pasted in, hence index 0; ghostBefore takes every
        // holder, as if all regions were replaced. In 24,000,000 pixels, 120,000 judged Main and
        // 360,000 judged View print 0.50 / 2.00.
        const double ghost = 100 * tally.area[ViewObject][0] / tally.photoArea;
        const std::array<double, 3>& viewAreas = tally.area[ViewObject];
        const double ghostBefore = 100 * (viewAreas[0] + viewAreas[1] + viewAreas[2]) / tally.photoArea;
        // The two maxima are kept independently and may come from different scenes.
        worstGhost[sum] = std::max(worstGhost[sum], ghost);
        worstBefore[sum] = std::max(worstBefore[sum], ghostBefore);
        ++scenesIn[sum];
        std::printf("%-22s %-8s %-5s | %3d", original.name, OneViewScenes::nameOf(original.backdrop),
            OneViewScenes::nameOf(original.edge), tally.count[MainObject]);
        printShares(tally.area[MainObject]);
        std::printf(" %3d", tally.count[ViewObject]);
        printShares(tally.area[ViewObject]);
        std::printf(" %.2f / %.2f\n", ghost, ghostBefore);
        // Areas are summed, not percentages, so large regions weigh more in the totals.
        all[sum].judgingNanoseconds += tally.judgingNanoseconds;
        for (std::size_t owner = 0; owner < owners; ++owner) {
            all[sum].count[owner] += tally.count[owner];
            for (std::size_t h = 0; h < 3; ++h)
                all[sum].area[owner][h] += tally.area[owner][h];
        }
    }
    if (built == 0) {
        std::printf("no scene could be built: run bench/fetch-photos.sh\n");
        return 1;
    }
    static const char* sumNames[sums] = { "hard and soft edges", "faded edges" };
    for (std::size_t sum = 0; sum < sums; ++sum) {
        // A group can be empty when --edge or --only filters its scenes out.
        if (scenesIn[sum] == 0)
            continue;
        const SceneTally& total = all[sum];
        std::printf("%-37s | %3d", sumNames[sum], total.count[MainObject]);
        printShares(total.area[MainObject]);
        std::printf(" %3d", total.count[ViewObject]);
        printShares(total.area[ViewObject]);
        std::printf(" %.2f / %.2f (worst scene)\n", worstGhost[sum], worstBefore[sum]);
    }
    // A second pass keeps both summary rows directly under the table, with the longer background
    // lines after them.
    for (std::size_t sum = 0; sum < sums; ++sum) {
        if (scenesIn[sum] == 0)
            continue;
        const SceneTally& total = all[sum];
        std::printf("%s, background-only regions (misalignment, noise): %d, judged Main/View/Unknown by area:",
            sumNames[sum], total.count[Background]);
        printShares(total.area[Background]);
        const int regions = total.count[MainObject] + total.count[ViewObject] + total.count[Background];
        std::printf("\n  judging took %.1f ms for %d regions (%.2f ms each)\n", total.judgingNanoseconds / 1e6,
            regions, regions > 0 ? total.judgingNanoseconds / 1e6 / regions : 0.0);
    }
    return 0;
}
