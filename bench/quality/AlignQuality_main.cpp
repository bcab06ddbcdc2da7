// tandrel-align-quality [--tandrel-align PATH] [--only NAME]... [--keep]: builds pairs of
// real camera photographs with known homographies (turns, zoom, perspective,
// another resolution and aspect, exposure, noise, JPEG 90, a pasted object),
// plus a pair of different scenes, low-texture pairs cut from flat parts of
// the photographs and unrelated low-texture pairs, runs the tandrel-align
// program on each (refined and --raw) and, side by side and taking turns at
// going first, the tandrel-sift-reference program (decode, SIFT at
// tandrel-align's keypoint counts, FLANN, ratio test, RANSAC), and prints
// the mean corner error against the truth, the method that aligned the view
// and the times of both processes. --keep leaves the pairs and their truth.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

namespace {

// Positive pairs must align within 0.75 px, different scenes be refused.
// The low-texture scenes are flat parts of the photographs (sky, a plain
// wall, sand, water) where SURF finds too little to go on.
enum class Kind { Positive, DifferentScene, LowTexture, UnrelatedLowTexture };

// Recipes are filled by position, so the order of the fields is part of the contract. Many
// neighbours are doubles, and a field added or moved in the middle would shift the values of the
// list below without an error from the compiler.
struct PairRecipe {
    const char* name;
    const char* photo;
    Kind kind = Kind::Positive;
    double megapixels = 0; // of the main image; 0 keeps the photo's size
    double turn = 0;       // degrees
    // At 0.75 a step of one view pixel covers 0.75 main pixels, so the view shows the scene finer
    // than the main image does; at 1.6 it shows it coarser, and build blurs before sampling.
    double zoom = 1;       // main pixels per view pixel
    double perspective = 0;
    // This is the width build starts from: a view that sticks out of the scene is made smaller
    // there, so the final width can be less than this share.
    double viewSize = 1;   // the view's width against the main image's
    double viewAspect = 0; // width / height of the view; 0 keeps the main image's
    double exposure = 1;
    double noise = 0;     // sigma in grey levels
    double object = 0;    // share of the main image's area
    // Has two uses, chosen by the kind: for DifferentScene and UnrelatedLowTexture it replaces the
    // scene the view is taken from, otherwise it is the donor of the pasted object and matters
    // only when object is above 0.
    const char* otherPhoto = nullptr;
    // Given as x, y, width, height. {200, 0, 2000, 900} makes a scene of 2000 x 900 if the photo
    // holds it all, and then a main image of 1600 x 720, as build keeps 80 % of each side.
    cv::Rect crop;      // of the photo; empty keeps the whole photo
    cv::Rect otherCrop; // of the other photo, for the view of another scene
};

// Low-texture pairs differ in turn, zoom, exposure, noise and size, while perspective, viewSize
// and viewAspect stay at their neutral values. A call with an object share must also name
// objectPhoto, or build pastes nothing.
PairRecipe lowTexture(const char* name, const char* photo, cv::Rect crop, double turn, double zoom,
                      double exposure, double noise, double megapixels = 0, double object = 0,
                      const char* objectPhoto = nullptr)
{
    return {name,  photo, Kind::LowTexture, megapixels, turn, zoom, 0, 1, 0, exposure, noise, object, objectPhoto,
            crop, {}};
}

// The view shows another flat scene, turned and brighter as a view would be.
PairRecipe unrelatedLowTexture(const char* name, const char* photo, cv::Rect crop, const char* otherPhoto,
                               cv::Rect otherCrop)
{
    // With object at 0 otherPhoto is not used as a donor. The view keeps a mild geometry, 4
    // degrees and zoom 1.0, so a refusal has to come from the content and not from an extreme
    // pose.
    return {name, photo, Kind::UnrelatedLowTexture, 0, 4, 1.0, 0, 1, 0, 1.05, 2, 0, otherPhoto, crop, otherCrop};
}

const std::vector<PairRecipe>& pairs()
{
    // Built once, on the first call, and returned by reference. The order of the entries matters:
    // the generator that places pasted objects is shared by the pairs, and the program timed first
    // alternates from one built pair to the next, so a new entry can change the results of those
    // after it.
    static const std::vector<PairRecipe> list = {
        {"aitzgorri-turn5", "aitzgorri_by_Aitzol_Berasategi.jpg", Kind::Positive, 0, 5, 1.0, 0, 1, 0, 1, 2, 0, nullptr, {}, {}},
        {"seeding-turn25-zoom0.75", "seeding_by_Clements_Engelhardt.jpg", Kind::Positive, 0, 25, 0.75, 0, 1, 0, 1, 2,
         0.04, "Dragonfly_by_Bolly.jpg", {}, {}},
        {"picos-zoom1.12-persp", "picosdeeuropa_by_Aitzol_Berasategi.jpg", Kind::Positive, 0, -3, 1.12, 0.08, 1, 0,
         1, 2, 0, nullptr, {}, {}},
        {"sunset-other-res-aspect", "sunset_by_Aitzol_Berasategi.jpg", Kind::Positive, 0, 3, 1.6, 0, 0.6, 16.0 / 9,
         1, 2, 0.05, "life_by_Aitzol_Berasategi.jpg", {}, {}},
        {"dragonfly-24mp-object5", "Dragonfly_by_Bolly.jpg", Kind::Positive, 24, 8, 0.95, 0.02, 1, 0, 1.03, 2, 0.05,
         "life_by_Aitzol_Berasategi.jpg", {}, {}},
        {"greentock-24mp-turn12-zoom0.85", "greentock_by_Peter_Nerlich.jpg", Kind::Positive, 24, 12, 0.85, 0.03, 1,
         0, 0.97, 2, 0.04, "Dragonfly_by_Bolly.jpg", {}, {}},
        {"fig-3mp-object10", "Picture_0B_by_freespace.jpg", Kind::Positive, 3, 15, 0.9, 0, 1, 0, 0.95, 2, 0.10,
         "Dragonfly_by_Bolly.jpg", {}, {}},
        {"friends-turn20-persp", "friends_by_Aitzol_Berasategi.jpg", Kind::Positive, 0, 20, 1.0, 0.1, 1, 0, 1, 2,
         0, nullptr, {}, {}},
        {"life-turn-12-object3", "life_by_Aitzol_Berasategi.jpg", Kind::Positive, 0, -12, 1.05, 0, 1, 0, 0.97, 3,
         0.03, "Dragonfly_by_Bolly.jpg", {}, {}},
        {"wine-portrait-turn18-zoom0.8", "Wine_by_Jakkub_Mede.jpg", Kind::Positive, 0, 18, 0.8, 0.05, 1, 0, 1, 2,
         0, nullptr, {}, {}},
        {"pattern-exposure-noise", "analogpattern_by_Peter_Nerlich.jpg", Kind::Positive, 0, 10, 0.95, 0.03, 1, 0,
         1.05, 5, 0, nullptr, {}, {}},
        {"different-scenes", "aitzgorri_by_Aitzol_Berasategi.jpg", Kind::DifferentScene, 0, 0, 1, 0, 1, 0, 1, 2, 0,
         "picosdeeuropa_by_Aitzol_Berasategi.jpg", {}, {}},
        {"low-texture-sky", "Bridge_by_Sander_Klootwijk.jpg", Kind::LowTexture, 0, 4, 1.0, 0, 1, 0, 1, 2, 0, nullptr,
         {}, {}},
        lowTexture("sky-sunset-turn6", "sunset_by_Aitzol_Berasategi.jpg", {200, 0, 2000, 900}, 6, 1.0, 1.1, 2),
        lowTexture("sky-sunset-6mp-turn-9-zoom1.1", "sunset_by_Aitzol_Berasategi.jpg", {2200, 0, 2000, 900}, -9,
                   1.1, 0.9, 2, 6),
        lowTexture("sky-sunset-24mp-turn-7", "sunset_by_Aitzol_Berasategi.jpg", {2200, 0, 2000, 900}, -7, 1.05, 0.9,
                   2, 24),
        lowTexture("sky-picos-zoom0.9", "picosdeeuropa_by_Aitzol_Berasategi.jpg", {1600, 0, 1500, 420}, 3, 0.9,
                   1.05, 2),
        lowTexture("wall-free-turn10", "free_by_Peter_Nerlich.jpg", {1900, 1150, 980, 1010}, 10, 1.0, 0.92, 3),
        lowTexture("wall-free-left-zoom1.08", "free_by_Peter_Nerlich.jpg", {0, 1100, 700, 1060}, -5, 1.08, 1.1, 2,
                   3),
        lowTexture("wall-greentock-turn-4", "greentock_by_Peter_Nerlich.jpg", {2200, 0, 680, 500}, -4, 0.95, 1.0, 2),
        lowTexture("sand-bridge-turn3", "Bridge_by_Sander_Klootwijk.jpg", {0, 2100, 1000, 348}, 3, 1.0, 0.95, 2),
        lowTexture("clouds-aitzgorri-zoom0.95", "aitzgorri_by_Aitzol_Berasategi.jpg", {2300, 0, 780, 270}, 4, 0.95,
                   0.92, 2),
        lowTexture("sky-sunset-turn8-object5", "sunset_by_Aitzol_Berasategi.jpg", {200, 0, 2000, 900}, 8, 0.97, 1.0, 2,
                   0, 0.05, "Dragonfly_by_Bolly.jpg"),
        unrelatedLowTexture("two-skies", "sunset_by_Aitzol_Berasategi.jpg", {200, 0, 2000, 900},
                            "picosdeeuropa_by_Aitzol_Berasategi.jpg", {1600, 0, 1500, 420}),
        unrelatedLowTexture("two-parts-of-one-sky", "sunset_by_Aitzol_Berasategi.jpg", {200, 0, 2000, 900},
                            "sunset_by_Aitzol_Berasategi.jpg", {2200, 0, 2000, 900}),
        unrelatedLowTexture("two-walls", "free_by_Peter_Nerlich.jpg", {1900, 1150, 980, 1010},
                            "greentock_by_Peter_Nerlich.jpg", {2200, 0, 680, 500}),
        unrelatedLowTexture("two-parts-of-one-wall", "free_by_Peter_Nerlich.jpg", {1900, 1150, 980, 1010},
                            "free_by_Peter_Nerlich.jpg", {0, 1100, 700, 1060}),
        unrelatedLowTexture("sand-and-water", "Bridge_by_Sander_Klootwijk.jpg", {0, 2100, 1000, 348},
                            "Bridge_by_Sander_Klootwijk.jpg", {2600, 2150, 1750, 298}),
    };
    return list;
}

// The view is sampled from a scene larger than main, so truth may map view corners outside main,
// even to negative coordinates.
struct Pair {
    cv::Mat main;
    cv::Mat view;
    cv::Matx33d truth; // view -> main
};

cv::Matx33d translation(double x, double y)
{
    return {1, 0, x, 0, 1, y, 0, 0, 1};
}

// Maps the corners through h and divides by the third coordinate, so the scale of h does not
// matter. They come in the order top left, top right, bottom right, bottom left; cornerError pairs
// them by index, and build takes the first two as the top edge.
std::vector<cv::Point2d> cornersOf(cv::Size size, const cv::Matx33d& h)
{
    std::vector<cv::Point2d> corners;
    for (const cv::Point2d p : {cv::Point2d(0, 0), cv::Point2d(size.width, 0), cv::Point2d(size.width, size.height),
                                cv::Point2d(0, size.height)}) {
        const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1);
        corners.emplace_back(q[0] / q[2], q[1] / q[2]);
    }
    return corners;
}

// The mean distance, in main-image pixels, between where the two homographies put the view's
// corners. An estimate that lands (0.3, 0.4) px off at all four corners gives 0.5. Corners are
// where errors in turn, scale and perspective show most, so a fit that is good just in the middle
// scores badly.
double cornerError(cv::Size view, const cv::Matx33d& estimate, const cv::Matx33d& truth)
{
    const auto a = cornersOf(view, estimate);
    const auto b = cornersOf(view, truth);
    double sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += cv::norm(a[size_t(i)] - b[size_t(i)]);
    return sum / 4;
}

// Pastes a soft-edged ellipse cut from another photograph.
void pasteObject(cv::Mat& main, const cv::Mat& donor, double share, std::mt19937& random)
{
    // The half axes follow from area = pi * a * b with a = 1.6 * b. A share of 0.05 in a 1000 x
    // 800 image is 40000 px, which gives a of about 142.7 and b of about 89.2.
    const double area = share * main.cols * main.rows;
    const double a = std::sqrt(area / CV_PI * 1.6);
    const double b = area / (CV_PI * a);
    cv::Mat mask = cv::Mat::zeros(main.size(), CV_32F);
    // Keeps the centre in the middle 40 % of the width and of the height. The two draws advance
    // the shared generator, so the place depends on the objects pasted before.
    std::uniform_real_distribution<double> place(0.3, 0.7);
    const cv::Point centre(int(place(random) * main.cols), int(place(random) * main.rows));
    cv::ellipse(mask, centre, cv::Size(int(a), int(b)), 20, 0, 360, cv::Scalar(1), cv::FILLED);
    // Turns the hard 0/1 mask into weights that fall off over a few pixels (sigma 3; the zero size
    // lets OpenCV derive the kernel). A sharp outline would add a strong artificial edge.
    cv::GaussianBlur(mask, mask, cv::Size(0, 0), 3);
    cv::Mat source;
    // The donor is stretched to main's size whatever its aspect, so that one x, y indexes main,
    // source and mask alike in the loop below.
    cv::resize(donor, source, main.size(), 0, 0, cv::INTER_AREA);
    for (int y = 0; y < main.rows; ++y) {
        auto* m = main.ptr<cv::Vec3b>(y);
        const auto* s = source.ptr<cv::Vec3b>(y);
        const auto* k = mask.ptr<float>(y);
        for (int x = 0; x < main.cols; ++x) {
            // Pixels with no weight keep their exact value. Elsewhere the two images are mixed:
            // with weight 0.25, a main value of 200 and a donor value of 100 give 150 + 25 = 175.
            if (k[x] > 0)
                m[x] = m[x] * (1 - k[x]) + s[x] * k[x];
        }
    }
}

// Scales the brightness first and adds the noise after, so the gain does not amplify the noise. A
// value of 100 with gain 1.1 and a noise sample of -3 becomes 107.
void addNoise(cv::Mat& image, double sigma, double gain, std::mt19937& random)
{
    cv::Mat noise(image.size(), CV_32FC3);
    // The samples come from OpenCV's own default generator, with the same sigma for the three
    // channels.
    cv::randn(noise, 0, sigma);
    (void)random;
    // The sum is made in float because noise is negative about half the time and the gain can
    // exceed 255; the last conversion rounds and clamps to 0..255, so 250 at gain 1.05 ends as
    // 255.
    cv::Mat f;
    image.convertTo(f, CV_32FC3, gain);
    f += noise;
    f.convertTo(image, CV_8UC3);
}

// Makes one pair in a fixed order: scene, main image, geometry and truth, view, pasted object,
// noise. Returns nullopt when the photo of the scene, or of the other scene for the kinds that
// need one, cannot be read.
std::optional<Pair> build(const PairRecipe& recipe, const QString& photoDir, std::mt19937& random)
{
    cv::Mat scene = cv::imread(QDir(photoDir).filePath(recipe.photo).toStdString(), cv::IMREAD_COLOR);
    if (scene.empty())
        return std::nullopt;
    // The intersection with the photo's bounds keeps a crop that reaches past the edge from
    // throwing, and the clone gives the scene its own pixels instead of a window into the whole
    // photo.
    if (!recipe.crop.empty())
        scene = scene(recipe.crop & cv::Rect(0, 0, scene.cols, scene.rows)).clone();
    if (recipe.megapixels > 0) {
        // The main image is 80 % of the scene in each direction.
        const double factor = std::sqrt(recipe.megapixels * 1e6 / (0.64 * scene.cols * scene.rows));
        // Main will hold 0.8 * 0.8 = 0.64 of the scene's pixels, hence the 0.64 in the factor. For
        // 24 MP from a 4000 x 3000 scene it is sqrt(24 / 7.68), about 1.77, which gives a scene of
        // 7071 x 5303 and a main image of 5656 x 4242. Area averaging avoids aliasing when
        // shrinking; cubic is for enlarging.
        cv::resize(scene, scene, cv::Size(), factor, factor, factor < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
    }
    Pair pair;
    // Main is the centre of the scene with a margin of about 10 % on each side, which leaves room
    // for a turned or shifted view to show real pixels beyond main's border.
    const cv::Size mainSize(int(scene.cols * 0.8), int(scene.rows * 0.8));
    const cv::Rect crop((scene.cols - mainSize.width) / 2, (scene.rows - mainSize.height) / 2, mainSize.width,
                        mainSize.height);
    // The clone is needed: source below shares the scene's pixels, and the blur of a coarse view
    // writes into them in place. A main image that was just a window into the scene would be
    // blurred too.
    pair.main = scene(crop).clone();

    // View -> scene: centre, zoom, turn, tilt, then the scene's centre. The
    // view shrinks until it lies inside the scene.
    const double aspect = recipe.viewAspect > 0 ? recipe.viewAspect : double(mainSize.width) / mainSize.height;
    double viewWidth = mainSize.width * recipe.viewSize;
    const double angle = recipe.turn * CV_PI / 180;
    cv::Matx33d viewToScene;
    cv::Size viewSize;
    // Shrinks the view's size by 3 % a time and leaves the zoom alone, so the scale between the
    // images stays as the recipe asks. If no size fits within 60 attempts, the last one tried is
    // used.
    for (int attempt = 0; attempt < 60; ++attempt, viewWidth *= 0.97) {
        viewSize = cv::Size(int(viewWidth), int(viewWidth / aspect));
        // Acts on coordinates centred on the view, so the divisor is 1 in the middle. With
        // perspective 0.08 it is 1 + 0.04 + 0.02 = 1.06 at the bottom right corner and 0.94 at the
        // top left. It is divided by the view's size and so must be rebuilt whenever the view
        // shrinks.
        const cv::Matx33d tilt(1, 0, 0, 0, 1, 0, recipe.perspective / viewSize.width, 0.5 * recipe.perspective / viewSize.height, 1);
        const cv::Matx33d turn(std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle), 0, 0, 0, 1);
        const cv::Matx33d zoom(recipe.zoom, 0, 0, 0, recipe.zoom, 0, 0, 0, 1);
        // The product applies from right to left: the view's centre goes to the origin first and
        // to the scene last. The offset of (17.3, -9.6) keeps the answer off whole pixels, and an
        // estimate that merely laid centre on centre would miss by nearly 20 px.
        viewToScene = translation(scene.cols / 2.0 + 17.3, scene.rows / 2.0 - 9.6) * turn * zoom * tilt
            * translation(-viewSize.width / 2.0, -viewSize.height / 2.0);
        bool inside = true;
        // Checking the corners is enough, as a rectangle seen through these mild tilts stays a
        // convex quadrilateral. The limits of 2 and size - 3 leave room for the 4 x 4
        // neighbourhood that cubic sampling reads.
        for (const cv::Point2d& c : cornersOf(viewSize, viewToScene))
            inside = inside && c.x >= 2 && c.y >= 2 && c.x <= scene.cols - 3 && c.y <= scene.rows - 3;
        if (inside)
            break;
    }
    // Must follow the loop, when viewToScene is final. Subtracting the crop's origin moves from
    // scene to main: with the crop at (400, 300), scene point (1000, 700) is main point (600,
    // 400).
    pair.truth = translation(-crop.x, -crop.y) * viewToScene;

    // Copies the header, not the pixels. For the kinds that must be refused just the image is
    // swapped, while the geometry worked out above still applies.
    cv::Mat source = scene;
    if (recipe.kind == Kind::DifferentScene || recipe.kind == Kind::UnrelatedLowTexture) {
        source = cv::imread(QDir(photoDir).filePath(recipe.otherPhoto).toStdString(), cv::IMREAD_COLOR);
        if (source.empty())
            return std::nullopt;
        if (!recipe.otherCrop.empty())
            source = source(recipe.otherCrop & cv::Rect(0, 0, source.cols, source.rows));
        // Stretched to the scene's size, without regard to aspect, because viewToScene is
        // expressed in that scene's pixels.
        cv::resize(source, source, scene.size(), 0, 0, cv::INTER_AREA);
    }
    // Scene pixels per view pixel, measured along the view's top edge. Without perspective this
    // equals the zoom.
    const double shrinkFactor = cv::norm(cornersOf(viewSize, viewToScene)[1] - cornersOf(viewSize, viewToScene)[0])
        / viewSize.width;
    // The sigma grows with the step between samples: a factor of 1.6 gives 0.5 * sqrt(2.56 - 1),
    // about 0.62. Up to 1.05 the blur would be slight and is left out.
    if (shrinkFactor > 1.05) {
        // The view samples the scene more coarsely: blur first, as optics would.
        cv::GaussianBlur(source, source, cv::Size(0, 0), 0.5 * std::sqrt(shrinkFactor * shrinkFactor - 1));
    }
    // WARP_INVERSE_MAP tells OpenCV that the matrix already leads from the output to the source.
    // Without it the matrix would be inverted first, and the view would no longer agree with
    // truth.
    cv::warpPerspective(source, pair.view, cv::Mat(viewToScene), viewSize, cv::INTER_CUBIC | cv::WARP_INVERSE_MAP,
                        cv::BORDER_REFLECT);
    // Pasted after the view was sampled, so the object is in main alone and hides part of what the
    // view shows; truth is unaffected. An unreadable donor leaves the pair without an object
    // instead of dropping it.
    if (recipe.object > 0 && recipe.otherPhoto) {
        const cv::Mat donor = cv::imread(QDir(photoDir).filePath(recipe.otherPhoto).toStdString(), cv::IMREAD_COLOR);
        if (!donor.empty())
            pasteObject(pair.main, donor, recipe.object, random);
    }
    // The noise comes last so that the warp does not smooth it and the pasted object carries it as
    // well. The two images get separate samples; the view takes the exposure change, and main gets
    // 0.7 of the sigma, 1.4 for a recipe's 2.
    addNoise(pair.view, recipe.noise, recipe.exposure, random);
    addNoise(pair.main, recipe.noise * 0.7, 1.0, random);
    return pair;
}

// The homography, view -> main, has meaning only when found is true. The defaults stand for a
// process that did not start or ran out of time.
struct SiftRun {
    bool found = false;
    cv::Matx33d homography;
    double ms = 0;
};

// The reference (tandrel-sift-reference), run as a process like
// tandrel-align and asked for as many keypoints as tandrel-align found.
SiftRun runSift(const QString& program, const QString& mainPath, const QString& viewPath, int mainKeypoints,
                int viewKeypoints)
{
    SiftRun run;
    QProcess process;
    QElapsedTimer timer;
    // Started before the process, so the time includes launching it, reading the images and
    // writing the output, as in runAligner; the two figures are comparable only while both
    // functions measure alike.
    timer.start();
    process.start(program, {mainPath, viewPath, QString::number(mainKeypoints), QString::number(viewKeypoints)});
    // Waits up to ten minutes. A false result also covers a program that could not be started; the
    // destructor of QProcess kills one that is still running.
    if (!process.waitForFinished(600000))
        return run;
    run.ms = double(timer.nsecsElapsed()) / 1e6;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s", process.readAllStandardError().constData());
        return run;
    }
    // Output that is not valid JSON parses to an empty object, so it ends as not found and needs
    // no check of its own.
    const QJsonObject json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    const QJsonArray h = json["homography"].toArray();
    // Needs the flag and nine numbers. They are read in row-major order, the way Matx stores its
    // values.
    run.found = json["found"].toBool() && h.size() == 9;
    for (int i = 0; i < 9 && run.found; ++i)
        run.homography.val[i] = h[i].toDouble();
    return run;
}

// ok means the process ended normally with exit code 0, aligned is its answer. Keeping them apart
// lets main tell a refusal, which is right for different scenes, from a failed run.
struct AlignRun {
    bool ok = false;
    bool aligned = false;
    cv::Matx33d homography;
    double ms = 0;
    QString reason;
    QJsonObject json;
};

// Called twice per pair, with raw to get the result before refinement and the keypoint counts, and
// without it for the result that is judged and timed.
AlignRun runAligner(const QString& program, const QString& mainPath, const QString& viewPath, bool raw)
{
    AlignRun run;
    // No -o: the SIFT reference writes nothing either.
    QStringList arguments{mainPath, viewPath};
    if (raw)
        arguments << "--raw";
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(600000))
        return run;
    run.ms = double(timer.nsecsElapsed()) / 1e6;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s", process.readAllStandardError().constData());
        return run;
    }
    run.json = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    run.ok = true;
    // run.json is not const here, and Qt's operator[] then inserts a null value for a missing key.
    // Reading "coverage" this way would make the contains test in main true for any run.
    run.aligned = run.json["aligned"].toBool();
    run.reason = run.json["reason"].toString();
    const QJsonArray h = run.json["homography"].toArray();
    if (run.aligned && h.size() == 9) {
        for (int i = 0; i < 9; ++i)
            run.homography.val[i] = h[i].toDouble();
    }
    return run;
}

} // namespace

// Checks the photographs and the two programs before building anything and returns 1 if one is
// missing. Once the loop starts the exit status is 0 whatever the verdicts, so a script has to
// read the summary.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    QString program = QDir(QCoreApplication::applicationDirPath()).filePath("../tandrel-align");
    QStringList only;
    // Looks at neighbouring arguments, so an option given last without its value is ignored.
    // Repeated --only values add up, while the last --tandrel-align wins.
    for (int i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--tandrel-align")
            program = arguments[i + 1];
        if (arguments[i] == "--only")
            only << arguments[i + 1];
    }
    const QByteArray cache = qgetenv("TANDREL_PHOTO_CACHE");
    // The variable replaces the cache folder but not the path below it: with /tmp/photos the
    // images are looked for in /tmp/photos/usr/share/backgrounds.
    const QString photoDir = (cache.isEmpty() ? QDir::homePath() + "/.cache/tandrel/photos" : QString(cache))
        + "/usr/share/backgrounds";
    if (!QFileInfo::exists(photoDir)) {
        std::fprintf(stderr, "no photographs in %s: run bench/fetch-photos.sh first\n", qPrintable(photoDir));
        return 1;
    }
    const QString siftProgram = QDir(QCoreApplication::applicationDirPath()).filePath("tandrel-sift-reference");
    if (!QFileInfo::exists(siftProgram)) {
        std::fprintf(stderr, "tandrel-sift-reference not found beside this program\n");
        return 1;
    }
    if (!QFileInfo::exists(program)) {
        std::fprintf(stderr, "tandrel-align not found at %s (use --tandrel-align PATH)\n", qPrintable(program));
        return 1;
    }
    // Lives until main returns and then deletes the pairs, unless --keep turns that off.
    QTemporaryDir folder;
    if (arguments.contains("--keep")) {
        folder.setAutoRemove(false);
        std::printf("pairs kept in %s\n", qPrintable(folder.path()));
    }
    // The fixed seed puts the pasted objects in the same places on each run with the same
    // selection. Under --only the skipped pairs draw nothing, so an object can land elsewhere than
    // in a full run.
    std::mt19937 random(12);
    std::printf("%-30s %7s %9s %9s %-8s %9s %8s %8s %8s %6s  %s\n", "pair", "MP", "raw px", "refined", "method",
                "sift px", "ms", "sift ms", "refine", "ratio", "verdict");
    // Output to a pipe or file is buffered in blocks; flushing here and after each row shows
    // progress during a long run.
    std::fflush(stdout);
    double ourTotal = 0, siftTotal = 0, worst = 0, worstLowTexture = 0;
    int positives = 0, within = 0, wrongScenes = 0, differentScenes = 0, pairIndex = 0;
    int lowTextures = 0, lowTextureWithin = 0, wrongLowTextures = 0, unrelatedLowTextures = 0;
    for (const PairRecipe& recipe : pairs()) {
        const QString name(recipe.name);
        // A name is kept if it contains any of the given parts, so "sky" picks the sky pairs
        // together. With no --only the whole list runs.
        if (!only.isEmpty() && std::none_of(only.begin(), only.end(), [&name](const QString& part) {
                return name.contains(part);
            }))
            continue;
        const std::optional<Pair> pair = build(recipe, photoDir, random);
        if (!pair) {
            std::printf("%-30s missing photograph %s\n", recipe.name, recipe.photo);
            continue;
        }
        // Must come before imwrite, which does not create folders.
        QDir(folder.path()).mkdir(recipe.name);
        const QString mainPath = folder.filePath(QString(recipe.name) + "/main.jpg");
        const QString viewPath = folder.filePath(QString(recipe.name) + "/view.jpg");
        const std::vector<int> jpeg{cv::IMWRITE_JPEG_QUALITY, 90};
        cv::imwrite(mainPath.toStdString(), pair->main, jpeg);
        cv::imwrite(viewPath.toStdString(), pair->view, jpeg);
        if (arguments.contains("--keep")) {
            // The truth beside the pair, view -> main, row-major.
            QFile truth(folder.filePath(QString(recipe.name) + "/truth.txt"));
            if (truth.open(QIODevice::WriteOnly | QIODevice::Text)) {
                // Seventeen significant digits are enough to read the same double back.
                for (const double value : pair->truth.val)
                    truth.write(QByteArray::number(value, 'g', 17) + ' ');
                truth.write("\n");
            }
        }

        // Has to run before the reference, which takes its keypoint counts from this result. Its
        // own time is not reported.
        const AlignRun raw = runAligner(program, mainPath, viewPath, true);
        // The two timed runs take turns at going first, pair by pair, so
        // that both see the same machine.
        const bool siftFirst = (pairIndex++ % 2) == 0;
        auto runReference = [&] {
            return runSift(siftProgram, mainPath, viewPath, raw.json["main_keypoints"].toInt(),
                           raw.json["view_keypoints"].toInt());
        };
        SiftRun siftRun;
        // Pairs that could not be built do not count for the turn: the first one built runs the
        // reference first, the second runs it last, and so on.
        if (siftFirst)
            siftRun = runReference();
        const AlignRun ours = runAligner(program, mainPath, viewPath, false);
        if (!siftFirst)
            siftRun = runReference();
        const SiftRun& sift = siftRun;
        const cv::Size viewSize = pair->view.size();
        // -1 marks a run without a homography; a real error is a mean of distances and cannot be
        // negative.
        auto error = [&](bool found, const cv::Matx33d& h) {
            return found ? cornerError(viewSize, h, pair->truth) : -1.0;
        };
        const double rawError = error(raw.aligned, raw.homography);
        const double ourError = error(ours.aligned, ours.homography);
        const double siftError = error(sift.found, sift.homography);
        QString verdict;
        // Comes first because a failed process also has aligned false and would otherwise read as
        // a refusal without a reason.
        if (!ours.ok) {
            verdict = "tandrel-align failed";
        } else if (recipe.kind == Kind::DifferentScene || recipe.kind == Kind::UnrelatedLowTexture) {
            verdict = ours.aligned ? "WRONG: different scenes aligned" : "refused: " + ours.reason;
        } else if (!ours.aligned) {
            verdict = "not aligned: " + ours.reason;
        } else {
            verdict = ourError <= 0.75 ? "ok" : "OFF";
        }
        if (ours.json.contains("coverage") && ours.json["patches"].toInt() > 0)
            verdict += QString(" (patches %1/%2, coverage %3, correlation %4)")
                           .arg(ours.json["agreeing_patches"].toInt())
                           .arg(ours.json["patches"].toInt())
                           .arg(ours.json["coverage"].toDouble())
                           .arg(ours.json["correlation"].toDouble());
        const bool good = ours.aligned && ourError <= 0.75;
        // The two kinds with a true alignment count successes, the other two count wrong
        // alignments. Times are added up for Positive alone, so the ratio in the summary leaves
        // out low-texture and refused pairs.
        switch (recipe.kind) {
        case Kind::Positive:
            ++positives;
            within += good ? 1 : 0;
            // 1e9 stands for a pair that was not aligned. It outranks any plausible error, so one
            // such pair decides the worst value.
            worst = std::max(worst, ours.aligned ? ourError : 1e9);
            ourTotal += ours.ms;
            siftTotal += sift.ms;
            break;
        case Kind::LowTexture:
            ++lowTextures;
            lowTextureWithin += good ? 1 : 0;
            worstLowTexture = std::max(worstLowTexture, ours.aligned ? ourError : 1e9);
            break;
        case Kind::DifferentScene:
            ++differentScenes;
            wrongScenes += ours.aligned ? 1 : 0;
            break;
        case Kind::UnrelatedLowTexture:
            ++unrelatedLowTextures;
            wrongLowTextures += ours.aligned ? 1 : 0;
            break;
        }
        const double megapixels = pair->main.cols * double(pair->main.rows) / 1e6;
        auto shown = [](double e) { return e < 0 ? QString("-") : QString::number(e, 'f', 3); };
        const QString method = ours.aligned ? ours.json["method"].toString() : QString("-");
        // The ms columns are measured around the processes, while refine is what tandrel-align
        // reports about itself. A ratio below 1 means tandrel-align was quicker: 300 ms against
        // 600 ms shows 0.50.
        std::printf("%-30s %7.1f %9s %9s %-8s %9s %8.0f %8.0f %8.0f %6.2f  %s\n", recipe.name, megapixels,
                    qPrintable(shown(rawError)), qPrintable(shown(ourError)), qPrintable(method),
                    qPrintable(shown(siftError)), ours.ms, sift.ms, ours.json["ms"].toObject()["refine"].toDouble(),
                    sift.ms > 0 ? ours.ms / sift.ms : 0, qPrintable(verdict));
        std::fflush(stdout);
    }
    // Turns the 1e9 marker into -1, so a worst value of -1.000 in the summary means that at least
    // one pair was not aligned.
    auto worstShown = [](double e) { return e > 1e8 ? -1.0 : e; };
    // The time ratio divides the totals, so slow pairs weigh more than in a mean of the rows: 100
    // / 200 ms and 900 / 600 ms give 1000 / 800 = 1.25, not 1.0.
    std::printf("summary: %d of %d positive pairs within 0.75 px (worst %.3f px), %d of %d different-scene pairs "
                "aligned, %d of %d low-texture pairs within 0.75 px (worst %.3f px), %d of %d unrelated low-texture "
                "pairs aligned, time against the SIFT pipeline %.2f (%.1f s / %.1f s)\n",
                within, positives, worstShown(worst), wrongScenes, differentScenes, lowTextureWithin, lowTextures,
                worstShown(worstLowTexture), wrongLowTextures, unrelatedLowTextures,
                siftTotal > 0 ? ourTotal / siftTotal : 0, ourTotal / 1000, siftTotal / 1000);
    return 0;
}
