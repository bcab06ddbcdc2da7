#include "BenchSupport.h"
#include "ChildRun.h"

#include "engine/alignment/AlignmentPipeline.h"
#include "engine/alignment/MatConversion.h"
#include "engine/alignment/ToneMatch.h"
#include "engine/replacement/ReplacementEngine.h"
#include "tools/BatchCleaner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

// How well tandrel-clean and the automatic tool restore real camera
// photographs: multi-shot scenes made from the photographs of Debian's
// ukui-wallpapers and lomiri-wallpapers-16.04 (extracted under
// ${TANDREL_PHOTO_CACHE:-~/.cache/tandrel/photos}), with passers-by pasted at
// other places in every shot (some with soft, blurred edges; in the faded
// scenes all fading over 20-60 px at 24 megapixels, out of focus, in motion
// or as soft shadows), views turned, shifted and up to 12 % brighter or
// darker, sensor noise and JPEG. In the parallax scenes a disc around one of
// the main shot's passers-by stands closer than the rest of the scene, so that
// every view sees it moved a few pixels beyond what the homography explains.
// The counters are shares of pixels measured against the photograph without
// passers-by; and the peak memory of a 24-megapixel job with 2 and with 20
// views, each run as its own tandrel-clean process.
namespace {

QString cachedPhoto(const QString& name)
{
    QString root = qEnvironmentVariable("TANDREL_PHOTO_CACHE");
    if (root.isEmpty())
        root = QDir::home().filePath(QStringLiteral(".cache/tandrel/photos"));
    const QString path = QDir(root).filePath(QStringLiteral("usr/share/backgrounds/") + name);
    return QFileInfo::exists(path) ? path : QString();
}

cv::Mat loadBgr(const QString& path, double megapixels)
{
    QImage image(path);
    if (image.isNull())
        return {};
    if (megapixels > 0) {
        const double scale = std::sqrt(megapixels * 1e6 / (double(image.width()) * image.height()));
        image = image.scaled(int(std::lround(image.width() * scale)), int(std::lround(image.height() * scale)),
                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    cv::Mat bgr;
    toBgrMat(image.convertToFormat(QImage::Format_RGB32), bgr);
    return bgr;
}

bool saveBgr(const cv::Mat& bgr, const QString& path, int quality)
{
    QImage image(bgr.cols, bgr.rows, QImage::Format_RGB32);
    writeBgrMat(bgr, image);
    return image.save(path, nullptr, quality);
}

QImage loadRgb32(const QString& path)
{
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// view(v) = clean(H v): the shot a camera turned by H would have taken.
cv::Mat shotOf(const cv::Mat& clean, const cv::Mat& h)
{
    cv::Mat warped;
    cv::warpPerspective(clean, warped, h, clean.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    return warped;
}

cv::Mat homography(double turnDegrees, double zoom, double dx, double dy, const cv::Size& size)
{
    cv::Mat h = cv::Mat::eye(3, 3, CV_64F);
    cv::getRotationMatrix2D(cv::Point2f(size.width / 2.0f, size.height / 2.0f), turnDegrees, zoom)
        .copyTo(h.rowRange(0, 2));
    h.at<double>(0, 2) += dx;
    h.at<double>(1, 2) += dy;
    return h;
}

// How a passer-by's edge looks: cut sharp, its outline blurred (a Gaussian
// of size sigma), or faded over size pixels as one out of focus, in motion
// (both blur its texture too) or a soft shadow (which darkens what lies
// under it instead of covering it).
struct EdgeStyle {
    enum Kind { Hard, Blurred, Focus, Motion, Shadow };
    Kind kind = Hard;
    double size = 0;
};

// A faded edge's width over its fade is about four Gaussian sigmas, or the whole smear of a motion.
constexpr double fadeInSigmas = 4;
// A shadow keeps this share of the light.
constexpr double shadowLight = 0.55;
// A faded passer-by moves at this angle to the horizontal (radians).
constexpr double motionAngle = 0.3;
// Faded edges fade over these widths at 24 megapixels, in proportion at other sizes.
constexpr double fadeReferenceMegapixels = 24;
constexpr std::array<double, 3> fadeWidths { 20, 40, 60 };

// A passer-by: a figure (body and head) filled with a piece of another
// photograph, or a shadow of that shape, its edge as edge says.
struct Passer {
    cv::Rect box;
    cv::Mat texture; // CV_32FC3, box size; empty for a shadow
    cv::Mat alpha;   // CV_32F, box size, 0..1
    double shadow = 0; // a shadow's share of the light kept; 0: an object
};

// A straight smear of the given length and direction, as a moving passer-by leaves.
cv::Mat motionKernel(double length, double angle)
{
    const int half = int(std::ceil(length / 2));
    cv::Mat kernel = cv::Mat::zeros(2 * half + 1, 2 * half + 1, CV_32F);
    const cv::Point2d along(std::cos(angle) * length / 2, std::sin(angle) * length / 2);
    constexpr int subpixelBits = 4;
    auto fixed = [](const cv::Point2d& p) {
        return cv::Point(int(std::lround(p.x * (1 << subpixelBits))), int(std::lround(p.y * (1 << subpixelBits))));
    };
    const cv::Point2d centre(half, half);
    cv::line(kernel, fixed(centre - along), fixed(centre + along), cv::Scalar(1), 1, cv::LINE_AA, subpixelBits);
    return kernel / cv::sum(kernel)[0];
}

Passer makePasser(const cv::Mat& texture, cv::Point at, int height, const EdgeStyle& edge, std::mt19937& random)
{
    Passer p;
    const int width = height * 2 / 5;
    const int margin = int(std::ceil(edge.kind == EdgeStyle::Blurred ? 3 * edge.size : edge.size)) + 2;
    p.box = cv::Rect(at.x - width / 2 - margin, at.y - height / 2 - margin, width + 2 * margin, height + 2 * margin);
    cv::Mat mask(p.box.size(), CV_8U, cv::Scalar(0));
    const cv::Point centre(p.box.width / 2, p.box.height / 2);
    cv::ellipse(mask, centre + cv::Point(0, height / 10), cv::Size(width / 2, height * 2 / 5), 0, 0, 360,
                cv::Scalar(255), cv::FILLED);
    cv::circle(mask, centre - cv::Point(0, height * 3 / 8), width / 3, cv::Scalar(255), cv::FILLED);
    mask.convertTo(p.alpha, CV_32F, 1.0 / 255);
    std::uniform_int_distribution<int> x(0, texture.cols - p.box.width - 1), y(0, texture.rows - p.box.height - 1);
    texture(cv::Rect(x(random), y(random), p.box.width, p.box.height)).convertTo(p.texture, CV_32FC3);
    switch (edge.kind) {
    case EdgeStyle::Hard:
        break;
    case EdgeStyle::Blurred:
        cv::GaussianBlur(p.alpha, p.alpha, cv::Size(0, 0), edge.size);
        break;
    case EdgeStyle::Focus:
        cv::GaussianBlur(p.alpha, p.alpha, cv::Size(0, 0), edge.size / fadeInSigmas);
        cv::GaussianBlur(p.texture, p.texture, cv::Size(0, 0), edge.size / fadeInSigmas, 0, cv::BORDER_REFLECT);
        break;
    case EdgeStyle::Motion: {
        const cv::Mat smear = motionKernel(edge.size, motionAngle);
        cv::filter2D(p.alpha, p.alpha, CV_32F, smear, cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        cv::filter2D(p.texture, p.texture, CV_32F, smear, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
        break;
    }
    case EdgeStyle::Shadow:
        cv::GaussianBlur(p.alpha, p.alpha, cv::Size(0, 0), edge.size / fadeInSigmas);
        p.texture.release();
        p.shadow = shadowLight;
        break;
    }
    return p;
}

// Composites the passer into image (CV_32FC3) and its alpha into coverage.
void paste(const Passer& p, cv::Mat& image, cv::Mat& coverage)
{
    const cv::Rect box = p.box & cv::Rect(0, 0, image.cols, image.rows);
    if (box.empty())
        return;
    const cv::Rect inner(box.x - p.box.x, box.y - p.box.y, box.width, box.height);
    for (int y = 0; y < box.height; ++y) {
        const float* a = p.alpha.ptr<float>(inner.y + y) + inner.x;
        const cv::Vec3f* t = p.shadow > 0 ? nullptr : p.texture.ptr<cv::Vec3f>(inner.y + y) + inner.x;
        cv::Vec3f* out = image.ptr<cv::Vec3f>(box.y + y) + box.x;
        float* c = coverage.ptr<float>(box.y + y) + box.x;
        for (int x = 0; x < box.width; ++x) {
            out[x] = t ? out[x] * (1 - a[x]) + t[x] * a[x] : out[x] * (1 - a[x] * float(1 - p.shadow));
            c[x] = std::max(c[x], a[x]);
        }
    }
}

// The scene as a camera a little beside the main one sees it when the disc
// (centre, radius) stands closer than the rest: moved by shift over the
// rest, its edge antialiased.
cv::Mat withDiscMoved(const cv::Mat& clean, cv::Point2f centre, float radius, cv::Point2f shift)
{
    cv::Mat moved;
    const cv::Mat translation = (cv::Mat_<double>(2, 3) << 1, 0, shift.x, 0, 1, shift.y);
    cv::warpAffine(clean, moved, translation, clean.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
    // Drawn four times finer, then averaged down: a disc at a fraction of a pixel.
    constexpr int fine = 4;
    cv::Mat disc(clean.rows * fine, clean.cols * fine, CV_8U, cv::Scalar(0));
    cv::circle(disc, cv::Point(int(std::lround((centre.x + shift.x + 0.5f) * fine - 0.5f)),
                               int(std::lround((centre.y + shift.y + 0.5f) * fine - 0.5f))),
               int(std::lround(radius * fine)), cv::Scalar(255), cv::FILLED);
    cv::Mat alpha;
    cv::resize(disc, alpha, clean.size(), 0, 0, cv::INTER_AREA);
    alpha.convertTo(alpha, CV_32F, 1.0 / 255);
    cv::Mat out = clean.clone();
    for (int y = 0; y < out.rows; ++y) {
        const float* a = alpha.ptr<float>(y);
        const cv::Vec3f* m = moved.ptr<cv::Vec3f>(y);
        cv::Vec3f* o = out.ptr<cv::Vec3f>(y);
        for (int x = 0; x < out.cols; ++x)
            o[x] = o[x] * (1 - a[x]) + m[x] * a[x];
    }
    return out;
}

// The shot as the camera writes it: exposure, sensor noise, 8 bits.
cv::Mat finished(const cv::Mat& image, double gain, double noise)
{
    cv::Mat grain(image.size(), CV_32FC3);
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(noise));
    cv::Mat out;
    cv::Mat(image * gain + grain).convertTo(out, CV_8UC3);
    return out;
}

struct SceneRecipe {
    const char* name;
    const char* photo;
    const char* passers; // the photograph the passers-by are cut from
    double megapixels;
    std::vector<double> gains; // one per view
    double soft;               // blur of the soft passers-by (pixels, sigma)
    // How far each view sees the disc around the main shot's second
    // passer-by moved (pixels, each view in its own direction); 0: the scene
    // is flat.
    double parallax = 0;
    // Every passer-by fades: out of focus, in motion or as a soft shadow,
    // over 20-60 px at 24 megapixels (in proportion at other sizes).
    bool faded = false;
};

const std::vector<SceneRecipe>& scenes()
{
    static const std::vector<SceneRecipe> list = {
        { "picos-2views", "picosdeeuropa_by_Aitzol_Berasategi.jpg", "seeding_by_Clements_Engelhardt.jpg", 6,
          { 1.08, 0.92 }, 5 },
        { "seeding-4views", "seeding_by_Clements_Engelhardt.jpg", "Bridge_by_Sander_Klootwijk.jpg", 12,
          { 0.95, 1.12, 0.88, 1.0 }, 10 },
        { "bridge-3views", "Bridge_by_Sander_Klootwijk.jpg", "Dragonfly_by_Bolly.jpg", 8, { 1.12, 0.88, 1.05 }, 12 },
        { "umang-2views", "umang_by_Abhishek_Mudgal.jpg", "life_by_Aitzol_Berasategi.jpg", 8, { 0.9, 1.1 }, 8 },
        { "greentock-3views", "greentock_by_Peter_Nerlich.jpg", "sunset_by_Aitzol_Berasategi.jpg", 6,
          { 0.88, 1.12, 0.95 }, 10 },
        { "aitzgorri-2views", "aitzgorri_by_Aitzol_Berasategi.jpg", "Dragonfly_by_Bolly.jpg", 6, { 0.90, 1.10 }, 8 },
        { "sunset-3views", "sunset_by_Aitzol_Berasategi.jpg", "life_by_Aitzol_Berasategi.jpg", 8,
          { 1.12, 0.88, 1.05 }, 12 },
        // One view: the view's own passers-by must be told from the photo's.
        { "picos-1view", "picosdeeuropa_by_Aitzol_Berasategi.jpg", "seeding_by_Clements_Engelhardt.jpg", 6, { 1.05 },
          5 },
        { "seeding-1view", "seeding_by_Clements_Engelhardt.jpg", "Bridge_by_Sander_Klootwijk.jpg", 6, { 0.95 }, 10 },
        { "bridge-1view", "Bridge_by_Sander_Klootwijk.jpg", "Dragonfly_by_Bolly.jpg", 6, { 1.08 }, 0 },
        { "umang-1view", "umang_by_Abhishek_Mudgal.jpg", "life_by_Aitzol_Berasategi.jpg", 6, { 0.92 }, 8 },
        { "greentock-1view", "greentock_by_Peter_Nerlich.jpg", "sunset_by_Aitzol_Berasategi.jpg", 6, { 1.0 }, 0 },
        { "sunset-1view", "sunset_by_Aitzol_Berasategi.jpg", "life_by_Aitzol_Berasategi.jpg", 6, { 1.1 }, 12 },
        // A closer disc under a passer-by, moved in every view.
        { "picos-2views-parallax5", "picosdeeuropa_by_Aitzol_Berasategi.jpg", "seeding_by_Clements_Engelhardt.jpg", 6,
          { 1.08, 0.92 }, 5, 5 },
        { "bridge-3views-parallax3", "Bridge_by_Sander_Klootwijk.jpg", "Dragonfly_by_Bolly.jpg", 8,
          { 1.12, 0.88, 1.05 }, 12, 3 },
        { "aitzgorri-2views-parallax8", "aitzgorri_by_Aitzol_Berasategi.jpg", "Dragonfly_by_Bolly.jpg", 6,
          { 0.90, 1.10 }, 8, 8 },
        { "sunset-1view-parallax5", "sunset_by_Aitzol_Berasategi.jpg", "life_by_Aitzol_Berasategi.jpg", 6, { 1.1 }, 12,
          5 },
        { "seeding-1view-parallax8", "seeding_by_Clements_Engelhardt.jpg", "Bridge_by_Sander_Klootwijk.jpg", 6,
          { 0.95 }, 10, 8 },
        // Edges that fade over 20-60 px at 24 megapixels, on textured and on flat backgrounds.
        { "picos-1view-faded", "picosdeeuropa_by_Aitzol_Berasategi.jpg", "seeding_by_Clements_Engelhardt.jpg", 6,
          { 1.05 }, 0, 0, true },
        { "aitzgorri-1view-faded", "aitzgorri_by_Aitzol_Berasategi.jpg", "Dragonfly_by_Bolly.jpg", 6, { 0.92 }, 0, 0,
          true },
        { "bridge-1view-faded", "Bridge_by_Sander_Klootwijk.jpg", "Dragonfly_by_Bolly.jpg", 6, { 1.08 }, 0, 0, true },
        { "greentock-1view-faded", "greentock_by_Peter_Nerlich.jpg", "sunset_by_Aitzol_Berasategi.jpg", 6, { 0.95 }, 0,
          0, true },
        { "aitzgorri-2views-faded", "aitzgorri_by_Aitzol_Berasategi.jpg", "Dragonfly_by_Bolly.jpg", 6, { 0.90, 1.10 },
          0, 0, true },
        { "sunset-2views-faded", "sunset_by_Aitzol_Berasategi.jpg", "life_by_Aitzol_Berasategi.jpg", 8, { 1.1, 0.92 },
          0, 0, true },
        { "dragonfly-2views-faded-24mp", "Dragonfly_by_Bolly.jpg", "seeding_by_Clements_Engelhardt.jpg", 24,
          { 1.06, 0.94 }, 0, 0, true },
    };
    return list;
}

int worstChannel(QRgb a, QRgb b)
{
    return std::max({ std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)) });
}

double meanError(QRgb a, QRgb b)
{
    return (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b))) / 3.0;
}

// The views aligned by their true homographies and tone matched as the
// alignment does.
std::vector<std::unique_ptr<AlignedView>> alignedByTruth(const QStringList& paths,
                                                         const std::vector<cv::Mat>& homographies, const QImage& main)
{
    const cv::Size size(main.width(), main.height());
    std::vector<std::unique_ptr<AlignedView>> views;
    for (size_t v = 0; v < homographies.size(); ++v) {
        auto view = std::make_unique<AlignedView>();
        cv::Mat shot, warped;
        toBgrMat(loadRgb32(paths[int(v)]), shot);
        cv::warpPerspective(shot, warped, homographies[v], size, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        *view->image = QImage(size.width, size.height, QImage::Format_RGB32);
        writeBgrMat(warped, *view->image);
        const float w = float(size.width), h = float(size.height);
        view->outline = { { 0, 0 }, { w, 0 }, { w, h }, { 0, h } };
        cv::perspectiveTransform(view->outline, view->outline, homographies[v]);
        ToneMatch::match(view->image.get(), main, view->outline);
        views.push_back(std::move(view));
    }
    return views;
}

// What the replacement engine makes of main with these views (every object
// at once, as tandrel-clean), its parallax correction set by options.
QImage cleanedBy(const QImage& main, const std::vector<std::unique_ptr<AlignedView>>& views,
                 const ParallaxCorrection::Options& options)
{
    ReplacementEngine engine;
    engine.setParallaxOptions(options);
    std::vector<std::unique_ptr<SceneView>> scene;
    for (const std::unique_ptr<AlignedView>& view : views)
        scene.push_back(SceneView::inMemory(view->image.get(), view->outline));
    engine.setViews(std::move(scene));
    QImage result = main;
    const ReplacementEngine::Removal removal
        = engine.planRemoval(main, ColorThreshold::fromSlider(ColorThreshold::defaultValue));
    for (const ReplacementPatch& patch : removal.patches)
        patch.apply(&result);
    return result;
}

} // namespace

static void BM_CleanQuality(benchmark::State& state)
{
    const SceneRecipe& recipe = scenes()[size_t(state.range(0))];
    state.SetLabel(recipe.name);
    const QString photoPath = cachedPhoto(recipe.photo), passerPath = cachedPhoto(recipe.passers);
    QTemporaryDir dir;
    if (photoPath.isEmpty() || passerPath.isEmpty() || !dir.isValid()) {
        state.SkipWithError("the wallpaper photographs are not in the photo cache");
        return;
    }
    const cv::Mat clean8 = loadBgr(photoPath, recipe.megapixels);
    const cv::Mat texture = loadBgr(passerPath, recipe.megapixels);
    cv::Mat clean;
    clean8.convertTo(clean, CV_32FC3);
    const cv::Size size = clean.size();
    const int shots = int(recipe.gains.size()) + 1;
    std::mt19937 random(17);

    // Passers-by at places of their own in every shot, alternately soft and
    // hard; or all faded, in turn out of focus, in motion and shadows.
    const int columns = 2 * shots;
    const int passerHeight = size.height / 4;
    const double fadeScale = std::sqrt(double(size.area()) / (fadeReferenceMegapixels * 1e6));
    std::vector<std::vector<Passer>> passers(static_cast<size_t>(shots));
    for (int shot = 0; shot < shots; ++shot) {
        for (int k = 0; k < 2; ++k) {
            const int slot = k * shots + shot;
            const cv::Point at(int((slot + 0.5) * size.width / columns), int(size.height * (0.35 + 0.3 * k)));
            EdgeStyle edge;
            if (recipe.faded) {
                const int turn = 2 * shot + k;
                static const EdgeStyle::Kind kinds[] = { EdgeStyle::Focus, EdgeStyle::Motion, EdgeStyle::Shadow };
                edge.kind = kinds[turn % 3];
                edge.size = fadeScale * fadeWidths[size_t(turn + turn / 3) % fadeWidths.size()];
            } else if ((shot + k) % 2 == 0 && recipe.soft > 0) {
                edge = { EdgeStyle::Blurred, recipe.soft };
            }
            passers[size_t(shot)].push_back(makePasser(texture, at, passerHeight, edge, random));
        }
    }

    // The main shot and the views; a view's passers are also mapped into
    // the main image, where they must never be copied to.
    cv::Mat mainObjects(size, CV_32F, cv::Scalar(0)), viewObjects(size, CV_32F, cv::Scalar(0));
    CleanArguments arguments;
    std::vector<cv::Mat> homographies;
    // The parallax scenes' disc lies under the main shot's second passer-by,
    // well beyond its figure; each view sees it moved in its own direction.
    // Their views are also made flat (the disc not moved, the same noise),
    // for the figures a flat scene gives.
    const bool parallax = recipe.parallax > 0;
    const Passer& onDisc = passers[0][1];
    const cv::Point2f discCentre(float(onDisc.box.x + onDisc.box.width / 2),
                                 float(onDisc.box.y + onDisc.box.height / 2));
    const float discRadius = 0.7f * float(passerHeight);
    QStringList flatViewPaths;
    // The faded scenes' grain does not depend on the scenes run before them either.
    auto grainFor = [&](int v) {
        if (parallax || recipe.faded)
            cv::theRNG().state = 0x5eedull + uint64(v);
    };
    {
        cv::Mat main = clean.clone();
        paste(passers[0][0], main, mainObjects);
        paste(passers[0][1], main, mainObjects);
        arguments.mainPath = dir.filePath("main.jpg");
        if (recipe.faded)
            grainFor(0);
        saveBgr(finished(main, 1.0, 1.5), arguments.mainPath, 92);
    }
    for (int v = 1; v < shots; ++v) {
        const cv::Mat h = homography(v % 2 ? 1.2 * v : -0.9 * v, 1.0 + 0.01 * v, 14.0 * v, -9.0 * v, size);
        homographies.push_back(h);
        // Whole pixels, so that the disc keeps its sharpness.
        const double direction = 0.7 + 1.9 * (v - 1);
        const cv::Point2f shift(float(std::round(recipe.parallax * std::cos(direction))),
                                float(std::round(recipe.parallax * std::sin(direction))));
        cv::Mat view = shotOf(parallax ? withDiscMoved(clean, discCentre, discRadius, shift) : clean, h);
        cv::Mat own(size, CV_32F, cv::Scalar(0));
        paste(passers[size_t(v)][0], view, own);
        paste(passers[size_t(v)][1], view, own);
        cv::Mat inMain;
        cv::warpPerspective(own, inMain, h, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        cv::max(viewObjects, inMain, viewObjects);
        arguments.viewPaths << dir.filePath(QString("view%1.jpg").arg(v));
        grainFor(v);
        saveBgr(finished(view, recipe.gains[size_t(v - 1)], 1.5), arguments.viewPaths.last(), 92);
        if (parallax) {
            cv::Mat flat = shotOf(clean, h), unused(size, CV_32F, cv::Scalar(0));
            paste(passers[size_t(v)][0], flat, unused);
            paste(passers[size_t(v)][1], flat, unused);
            flatViewPaths << dir.filePath(QString("flat%1.jpg").arg(v));
            grainFor(v);
            saveBgr(finished(flat, recipe.gains[size_t(v - 1)], 1.5), flatViewPaths.last(), 92);
        }
    }
    arguments.outPath = dir.filePath("out.png");

    BatchCleaner::Summary summary;
    bool jobDone = false;
    for (auto _ : state) {
        BatchCleaner cleaner;
        jobDone = cleaner.run(arguments);
        summary = cleaner.summary();
    }

    const QImage main = loadRgb32(arguments.mainPath);
    QImage truth(size.width, size.height, QImage::Format_RGB32);
    writeBgrMat(clean8, truth);
    // "Away" is farther than the growth can reach from every passer-by.
    cv::Mat near;
    const cv::Mat any = (mainObjects > 0.01) | (viewObjects > 0.01);
    cv::dilate(any, near, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(121, 121)));

    struct Restoration {
        double object = 1, band = 1, away = 1;
        double copied = 0, copiedShare = 0; // of the views' passer-by pixels
        double tint = 0;
    };
    auto restoration = [&](const QImage& result) {
        Restoration quality;
        qint64 object = 0, objectGood = 0, band = 0, bandGood = 0, away = 0, awayKept = 0, copied = 0, viewsOwn = 0;
        for (int y = 0; y < size.height; ++y) {
            const auto* r = reinterpret_cast<const QRgb*>(result.constScanLine(y));
            const auto* m = reinterpret_cast<const QRgb*>(main.constScanLine(y));
            const auto* t = reinterpret_cast<const QRgb*>(truth.constScanLine(y));
            const float* a = mainObjects.ptr<float>(y);
            const float* o = viewObjects.ptr<float>(y);
            const uchar* n = near.ptr<uchar>(y);
            for (int x = 0; x < size.width; ++x) {
                const bool good = worstChannel(r[x], t[x]) <= 12;
                if (a[x] >= 0.5f) {
                    ++object;
                    objectGood += good;
                } else if (a[x] >= 0.05f) {
                    ++band;
                    bandGood += good;
                } else if (!n[x]) {
                    ++away;
                    awayKept += r[x] == m[x];
                }
                // A view's passer-by copied in: the result left the truth where the main image had it.
                if (o[x] >= 0.5f && a[x] < 0.05f && worstChannel(m[x], t[x]) <= 12) {
                    ++viewsOwn;
                    copied += !good;
                }
            }
        }
        quality.object = object ? double(objectGood) / double(object) : 0;
        quality.band = band ? double(bandGood) / double(band) : 0;
        quality.away = away ? double(awayKept) / double(away) : 0;
        quality.copied = double(copied);
        quality.copiedShare = viewsOwn ? double(copied) / double(viewsOwn) : 0;

        // Tint: per object of the main shot the mean signed error of the patch
        // against the truth in each channel; the worst object and channel.
        cv::Mat labels;
        const cv::Mat cores = mainObjects >= 0.5f;
        const int count = cv::connectedComponents(cores, labels, 8, CV_32S);
        std::vector<std::array<double, 3>> sums(size_t(count), { 0, 0, 0 });
        std::vector<qint64> pixels(size_t(count), 0);
        for (int y = 0; y < size.height; ++y) {
            const auto* r = reinterpret_cast<const QRgb*>(result.constScanLine(y));
            const auto* t = reinterpret_cast<const QRgb*>(truth.constScanLine(y));
            const int* l = labels.ptr<int>(y);
            for (int x = 0; x < size.width; ++x) {
                if (l[x] == 0)
                    continue;
                auto& sum = sums[size_t(l[x])];
                sum[0] += qRed(r[x]) - qRed(t[x]);
                sum[1] += qGreen(r[x]) - qGreen(t[x]);
                sum[2] += qBlue(r[x]) - qBlue(t[x]);
                ++pixels[size_t(l[x])];
            }
        }
        for (int k = 1; k < count; ++k) {
            for (double sum : sums[size_t(k)])
                quality.tint = std::max(quality.tint, std::abs(sum / double(std::max<qint64>(pixels[size_t(k)], 1))));
        }
        return quality;
    };
    auto publish = [&](const Restoration& quality, const std::string& prefix) {
        state.counters[prefix + "object_restored"] = quality.object;
        state.counters[prefix + "edge_band_restored"] = quality.band;
        state.counters[prefix + "away_kept_exactly"] = quality.away;
        state.counters[prefix + "view_object_pixels_copied"] = quality.copied;
        state.counters[prefix + "view_object_copied_share"] = quality.copiedShare;
        state.counters[prefix + "ghosted_share"] = quality.copied / double(size.area());
        state.counters[prefix + "worst_object_tint"] = quality.tint;
    };
    auto measure = [&](const QImage& result, const std::string& prefix) { publish(restoration(result), prefix); };

    // The job as tandrel-clean runs it, its own alignment included.
    state.counters["job_views_aligned"] = summary.viewsUsed;
    if (jobDone) {
        measure(loadRgb32(arguments.outPath), "job_");
        state.counters["job_share_replaced"] = summary.shareReplaced;
    }

    // The cleaning proper with every view aligned by its true homography
    // (and tone matched as the alignment does): what the alignment's own
    // errors do not blur.
    const std::vector<std::unique_ptr<AlignedView>> views = alignedByTruth(arguments.viewPaths, homographies, main);
    std::vector<const AlignedView*> given;
    for (const std::unique_ptr<AlignedView>& view : views)
        given.push_back(view.get());
    QImage result = main;
    BatchCleaner cleaner;
    const BatchCleaner::Cleaned cleaned = cleaner.clean(&result, given, ColorThreshold::defaultValue);
    measure(result, "given_");
    state.counters["given_share_replaced"] = double(cleaned.pixels) / double(size.area());
    state.counters["megapixels"] = size.area() / 1e6;

    // The automatic tool with the same views, each selected in turn: what
    // clicking every region judged the photo's object writes (click_), and
    // every region it offers, undecided ones included (offered_), one after
    // the other with the regions found again after each click as the tool
    // does; the worst selection of each.
    {
        ReplacementEngine engine;
        std::vector<std::unique_ptr<SceneView>> scene;
        for (const std::unique_ptr<AlignedView>& view : views)
            scene.push_back(SceneView::inMemory(view->image.get(), view->outline));
        engine.setViews(std::move(scene));
        const ColorThreshold threshold = ColorThreshold::fromSlider(ColorThreshold::defaultValue);
        Restoration clicks, offers;
        auto keepWorst = [](Restoration& worst, const Restoration& quality) {
            worst.object = std::min(worst.object, quality.object);
            worst.band = std::min(worst.band, quality.band);
            worst.away = std::min(worst.away, quality.away);
            worst.copied = std::max(worst.copied, quality.copied);
            worst.copiedShare = std::max(worst.copiedShare, quality.copiedShare);
            worst.tint = std::max(worst.tint, quality.tint);
        };
        std::array<int, 4> firstVerdicts {};
        // Far more clicks than regions: only so that a region that never goes away cannot loop.
        constexpr int clickLimit = 40;
        for (const std::unique_ptr<AlignedView>& view : views) {
            const QPolygon outline = AlignmentPipeline::integerOutline(view->outline);
            for (const bool undecidedToo : { false, true }) {
                QImage image = main;
                QList<QPolygon> clicked;
                for (int click = 0; click < clickLimit; ++click) {
                    const QList<JudgedRegion> regions = engine.findRegions(image, *view->image, outline, threshold);
                    if (click == 0 && !undecidedToo) {
                        for (const JudgedRegion& region : regions)
                            ++firstVerdicts[size_t(region.verdict)];
                    }
                    const auto next = std::find_if(regions.begin(), regions.end(), [&](const JudgedRegion& region) {
                        return (region.verdict == RegionVerdict::MainObject
                                   || (undecidedToo && region.verdict == RegionVerdict::Uncertain))
                            && !clicked.contains(region.outline);
                    });
                    if (next == regions.end())
                        break;
                    engine.patchFor(image, *view->image, outline, *next, regions, threshold).apply(&image);
                    clicked.append(next->outline);
                }
                keepWorst(undecidedToo ? offers : clicks, restoration(image));
            }
        }
        publish(clicks, "click_");
        publish(offers, "offered_");
        // Over the selections, as first found.
        state.counters["click_regions_main"] = firstVerdicts[size_t(RegionVerdict::MainObject)];
        state.counters["click_regions_undecided"] = firstVerdicts[size_t(RegionVerdict::Uncertain)];
        state.counters["click_regions_views_own"] = firstVerdicts[size_t(RegionVerdict::ViewsOwn)];
    }
    if (!parallax)
        return;

    // The passer-by on the disc: the share of its pixels restored, their
    // mean error, and the mean error in a band along its border, where a
    // patch from a view that lies off shows the scene's edges twice.
    cv::Mat discObject(size, CV_32F, cv::Scalar(0));
    {
        const cv::Rect box = onDisc.box & cv::Rect(0, 0, size.width, size.height);
        onDisc.alpha(cv::Rect(box.tl() - onDisc.box.tl(), box.size())).copyTo(discObject(box));
    }
    constexpr int bandOutside = 16, bandInside = 8;
    cv::Mat band, core;
    cv::dilate(discObject >= 0.05f, band,
               cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * bandOutside + 1, 2 * bandOutside + 1)));
    cv::erode(discObject >= 0.5f, core,
              cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * bandInside + 1, 2 * bandInside + 1)));
    band.setTo(0, core);
    auto measureDisc = [&](const QImage& cleanedImage, const std::string& prefix) {
        qint64 object = 0, objectGood = 0, bandCount = 0;
        double objectError = 0, bandError = 0;
        for (int y = 0; y < size.height; ++y) {
            const auto* r = reinterpret_cast<const QRgb*>(cleanedImage.constScanLine(y));
            const auto* t = reinterpret_cast<const QRgb*>(truth.constScanLine(y));
            const float* a = discObject.ptr<float>(y);
            const uchar* b = band.ptr<uchar>(y);
            for (int x = 0; x < size.width; ++x) {
                if (a[x] >= 0.5f) {
                    ++object;
                    objectGood += worstChannel(r[x], t[x]) <= 12;
                    objectError += meanError(r[x], t[x]);
                }
                if (b[x]) {
                    ++bandCount;
                    bandError += meanError(r[x], t[x]);
                }
            }
        }
        state.counters[prefix + "disc_object_restored"] = object ? double(objectGood) / double(object) : 0;
        state.counters[prefix + "disc_object_error"] = object ? objectError / double(object) : 0;
        state.counters[prefix + "disc_band_error"] = bandCount ? bandError / double(bandCount) : 0;
    };
    if (jobDone)
        measureDisc(loadRgb32(arguments.outPath), "job_");
    measureDisc(result, "given_");
    ParallaxCorrection::Options off;
    off.enabled = false;
    measureDisc(cleanedBy(main, views, off), "given_uncorrected_");
    measureDisc(cleanedBy(main, alignedByTruth(flatViewPaths, homographies, main), ParallaxCorrection::Options()),
                "flat_");
}
BENCHMARK(BM_CleanQuality)->DenseRange(0, int(scenes().size()) - 1)->Iterations(1)->Unit(benchmark::kSecond);

#if defined(Q_OS_LINUX)
namespace {

// Far beyond any job here: only so that a stuck run cannot hold the benchmark for ever.
constexpr int jobGuardSeconds = 3600;

ChildRun runChild(const QString& program, const QStringList& arguments)
{
    return ChildRun::run(QStringList { program } + arguments, ChildRun::Output::Shown, jobGuardSeconds);
}

} // namespace

// A 24-megapixel job with 2 views and with 20, each in a process of its own.
// Four distinct views (turned, shifted, 5 to 10 % off in exposure) are given
// five times over for 20; the peak memory must not grow with their number.
static void BM_CleanMemory2vs20Views(benchmark::State& state)
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("../tandrel-clean");
    const QString photoPath = cachedPhoto("seeding_by_Clements_Engelhardt.jpg");
    QTemporaryDir dir;
    if (!QFileInfo(program).isExecutable() || photoPath.isEmpty() || !dir.isValid()) {
        state.SkipWithError("needs tandrel-clean built beside the benchmarks and the wallpaper photographs");
        return;
    }
    QImage photo(photoPath);
    photo = photo.scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    cv::Mat clean;
    toBgrMat(photo, clean);
    const QString main = dir.filePath("main.jpg");
    saveBgr(clean, main, 92);
    QStringList views;
    for (int v = 0; v < 4; ++v) {
        const cv::Mat h = homography(v % 2 ? 1.0 : -1.0, 1.0 + 0.01 * v, 20.0 * (v + 1), -12.0 * v, clean.size());
        cv::Mat shot = shotOf(clean, h), out;
        shot.convertTo(out, CV_8UC3, v % 2 ? 1.05 + 0.025 * v : 0.95 - 0.025 * v);
        views << dir.filePath(QString("view%1.jpg").arg(v));
        saveBgr(out, views.last(), 92);
    }
    QStringList many;
    for (int i = 0; i < 5; ++i)
        many << views;

    ChildRun two, twenty;
    for (auto _ : state) {
        two = runChild(program, QStringList { main } + views.mid(0, 2) + QStringList { "-o", dir.filePath("out2.jpg") });
        twenty = runChild(program, QStringList { main } + many + QStringList { "-o", dir.filePath("out20.jpg") });
        if (!two.ok() || !twenty.ok()) {
            state.SkipWithError("tandrel-clean failed");
            return;
        }
    }
    state.counters["peak_MB_2_views"] = two.peakMegabytes;
    state.counters["peak_MB_20_views"] = twenty.peakMegabytes;
    state.counters["peak_ratio_20_to_2"] = twenty.peakMegabytes / two.peakMegabytes;
    state.counters["seconds_2_views"] = two.seconds;
    state.counters["seconds_20_views"] = twenty.seconds;
    // Linear in the views: the extra 18 views cost about 9 times the extra of 2.
    state.counters["seconds_per_view_2"] = two.seconds / 2;
    state.counters["seconds_per_view_20"] = twenty.seconds / 20;
}
BENCHMARK(BM_CleanMemory2vs20Views)->Iterations(1)->Unit(benchmark::kSecond);
#endif

// A view shot brighter than the main photo burns out highlights the photo
// kept. Scenes without any passer-by, each photograph with one view 1.0 to
// 1.3 times as bright (turned and shifted a little), cleaned by tandrel-clean:
// nothing may be replaced, and no region may be left alone as a view's own
// object or as undecided. Counted over the photographs, per brightness.
static void BM_BrighterViewLeavesNoObject(benchmark::State& state)
{
    const QString program = QDir(QCoreApplication::applicationDirPath()).filePath("../tandrel-clean");
    const QStringList photos { "aitzgorri_by_Aitzol_Berasategi.jpg", "sunset_by_Aitzol_Berasategi.jpg",
                               "picosdeeuropa_by_Aitzol_Berasategi.jpg", "Bridge_by_Sander_Klootwijk.jpg" };
    const std::vector<double> gains { 1.0, 1.1, 1.2, 1.3 };
    QTemporaryDir dir;
    if (!QFileInfo(program).isExecutable() || !dir.isValid()) {
        state.SkipWithError("needs tandrel-clean built beside the benchmarks");
        return;
    }
    const QRegularExpression leftAlone(QStringLiteral("left alone: (\\d+) objects of the views themselves, (\\d+) regions"));
    const QRegularExpression replaced(QStringLiteral("regions replaced: (\\d+)"));
    std::vector<int> own(gains.size()), undecided(gains.size()), regions(gains.size());
    int scenes = 0;
    for (auto _ : state) {
        for (const QString& name : photos) {
            const QString path = cachedPhoto(name);
            if (path.isEmpty())
                continue;
            const cv::Mat clean = loadBgr(path, 6);
            const QString main = dir.filePath("main.jpg");
            saveBgr(clean, main, 92);
            const cv::Mat shot = shotOf(clean, homography(1.5, 1.0, 14.0, -9.0, clean.size()));
            ++scenes;
            for (size_t g = 0; g < gains.size(); ++g) {
                cv::Mat exposed;
                shot.convertTo(exposed, CV_8UC3, gains[g]);
                const QString view = dir.filePath("view.jpg");
                saveBgr(exposed, view, 92);
                QProcess job;
                job.start(program, { main, view, "-o", dir.filePath("out.jpg"), "--force" });
                if (!job.waitForFinished(600000) || job.exitCode() != 0) {
                    state.SkipWithError("tandrel-clean failed");
                    return;
                }
                const QString report = QString::fromUtf8(job.readAllStandardError());
                const QRegularExpressionMatch alone = leftAlone.match(report);
                if (alone.hasMatch()) {
                    own[g] += alone.captured(1).toInt();
                    undecided[g] += alone.captured(2).toInt();
                }
                const QRegularExpressionMatch done = replaced.match(report);
                if (done.hasMatch())
                    regions[g] += done.captured(1).toInt();
                if (alone.hasMatch() || (done.hasMatch() && done.captured(1).toInt() > 0))
                    std::fprintf(stderr, "%s at %.1f: %s", qPrintable(name), gains[g], qPrintable(report.section('\n', -3)));
            }
        }
    }
    if (scenes == 0) {
        state.SkipWithError("needs the wallpaper photographs (bench/fetch-photos.sh)");
        return;
    }
    state.counters["photos"] = scenes;
    for (size_t g = 0; g < gains.size(); ++g) {
        const std::string gain = QString::number(gains[g], 'f', 1).toStdString();
        state.counters["views_own_at_" + gain] = own[g];
        state.counters["undecided_at_" + gain] = undecided[g];
        state.counters["replaced_at_" + gain] = regions[g];
    }
}
BENCHMARK(BM_BrighterViewLeavesNoObject)->Iterations(1)->Unit(benchmark::kSecond);
