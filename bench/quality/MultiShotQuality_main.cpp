// tandrel-multishot-quality [--photos DIR] [--only NAMES] [--part standing|beyond] [--keep DIR]
//                           [--skip-gmic] [--skip-fsr] [--cache DIR] [--clean PATH]
// Multi-shot scenes made from real photographs (bench/fetch-photos.sh
// fetches them): a main shot and views turned a few degrees, shifted, up to
// 10 % brighter or darker, with sensor noise and JPEG, each shot with
// passers-by of its own. Two kinds of scene, each run through the real
// tandrel-clean:
//
// standing: one person-shaped object stands at the same place of the scene
// in every shot, so no shot shows what lies behind it.
// `tandrel-clean MAIN VIEW1 VIEW2 --remove MASK -o OUT` (MASK: the object's
// silhouette, dilated a little) is scored inside the mask exactly as
// tandrel-fill-quality scores its holes, side by side with OpenCV's Telea,
// xphoto's FSR_FAST and G'MIC filling the same mask on the main shot; and
// the main shot's passers-by elsewhere must be restored, everything else
// left as it was.
//
// beyond: a passer-by of the main shot lies partly beyond what the views
// cover (their edge crosses it). `tandrel-clean MAIN VIEW... -o OUT`: the
// covered part is to be restored, the rest made from the photo, and the view's
// edge is not to show inside the object.
//
// The truth is the main shot as the camera would have taken it without the
// object and the passers-by: the same grain and JPEG.
#include "bench/ChildRun.h"
#include "bench/quality/FillComparison.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

namespace {

constexpr int jpegQuality = 92;
constexpr double sensorNoise = 1.5;
constexpr double sceneMegapixels = 6;
// A restored pixel lies within this many levels of the truth in every channel.
constexpr int restoredLevels = 12;
// Farther than this from every passer-by the engine's growth never reaches.
constexpr int passerReach = 60;
// The remove mask: the standing object's silhouette dilated by this share of
// the photo's height (3 px at 6 MP, 6 px at 24 MP).
constexpr double maskGrowth = 0.0015;
// Passers-by are this share of the photo's height tall.
constexpr double passerHeight = 0.2;
// The bands across the view's edge and across the object's border.
constexpr int bandReach = 3;
// The outer pixels of a view's outline that the engine does not take.
constexpr int outlineInset = 2;
// Goals.
constexpr double energyTolerance = 0.15;
constexpr double passersGoal = 0.97;
constexpr double coveredGoal = 0.97;
constexpr int cleanGuardSeconds = 1800;

QString photoFolder()
{
    const QByteArray cache = qgetenv("TANDREL_PHOTO_CACHE");
    const QString root = cache.isEmpty() ? QDir::homePath() + "/.cache/tandrel/photos" : QString::fromLocal8Bit(cache);
    return root + "/usr/share/backgrounds";
}

// ---- making the shots ----

// The photograph at sceneMegapixels, or at size when given.
cv::Mat loadPhoto(const QString& path, cv::Size size = {})
{
    const cv::Mat photo = cv::imread(path.toStdString(), cv::IMREAD_COLOR);
    if (photo.empty())
        return photo;
    if (size.empty()) {
        const double scale = std::sqrt(sceneMegapixels * 1e6 / double(photo.total()));
        size = cv::Size(int(std::lround(photo.cols * scale)), int(std::lround(photo.rows * scale)));
    }
    cv::Mat out;
    cv::resize(photo, out, size, 0, 0, size.area() < photo.size().area() ? cv::INTER_AREA : cv::INTER_CUBIC);
    return out;
}

// Maps a view's pixels to the main shot's: turned about the centre, zoomed, shifted.
cv::Mat homography(double turnDegrees, double zoom, double dx, double dy, cv::Size size)
{
    cv::Mat h = cv::Mat::eye(3, 3, CV_64F);
    cv::getRotationMatrix2D(cv::Point2f(size.width / 2.0f, size.height / 2.0f), turnDegrees, zoom)
        .copyTo(h.rowRange(0, 2));
    h.at<double>(0, 2) += dx;
    h.at<double>(1, 2) += dy;
    return h;
}

// view(v) = scene(H v): the shot a camera turned by H would have taken.
cv::Mat shotOf(const cv::Mat& scene, const cv::Mat& h)
{
    cv::Mat shot;
    cv::warpPerspective(scene, shot, h, scene.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    return shot;
}

// The shot as the camera writes it: exposure and sensor noise (the grain
// fixed by seed, so that a shot and its truth share it), then JPEG; the
// decoded pixels.
cv::Mat written(const cv::Mat& shot, double gain, std::uint64_t seed, const QString& path)
{
    cv::Mat levels, grain(shot.size(), CV_16SC3);
    shot.convertTo(levels, CV_16SC3, gain);
    cv::theRNG().state = seed;
    cv::randn(grain, cv::Scalar::all(0), cv::Scalar::all(sensorNoise));
    levels += grain;
    cv::Mat out;
    levels.convertTo(out, CV_8UC3);
    cv::imwrite(path.toStdString(), out, { cv::IMWRITE_JPEG_QUALITY, jpegQuality });
    return cv::imread(path.toStdString(), cv::IMREAD_COLOR);
}

// A person cut from another photograph: its alpha (0..255) on box, and
// where in the texture photograph its pixels come from.
struct Figure {
    cv::Rect box;
    cv::Mat alpha;
    cv::Point textureAt;
};

// Of a few pieces of the texture photograph, the figure takes the one whose
// colour differs most from the background under it, so that what is left of
// it shows.
constexpr int texturePieces = 8;

Figure personFigure(const cv::Mat& background, double centreX, double centreY, double height, int people,
                    unsigned seed, const cv::Mat& texture)
{
    const cv::Size size = background.size();
    const cv::Mat silhouette = FillComparison::personMask(size, centreX, centreY, height, people, seed);
    // Edges antialiased as a lens draws them.
    const int margin = 4;
    Figure figure;
    figure.box = (cv::boundingRect(silhouette) - cv::Point(margin, margin) + cv::Size(2 * margin, 2 * margin))
        & cv::Rect(cv::Point(), size);
    cv::GaussianBlur(silhouette(figure.box), figure.alpha, cv::Size(), 0.8);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> x(0, std::max(0, texture.cols - figure.box.width - 1));
    std::uniform_int_distribution<int> y(0, std::max(0, texture.rows - figure.box.height - 1));
    const cv::Scalar under = cv::mean(background(figure.box), figure.alpha);
    double best = -1;
    for (int piece = 0; piece < texturePieces; ++piece) {
        const cv::Point at(x(random), y(random));
        const cv::Rect source = cv::Rect(at, figure.box.size()) & cv::Rect(cv::Point(), texture.size());
        const cv::Scalar colour = cv::mean(texture(source));
        const double contrast = cv::norm(colour - under);
        if (contrast > best) {
            best = contrast;
            figure.textureAt = at;
        }
    }
    return figure;
}

// A figure whose centre is at (x, y) in shares of size.
Figure passerAt(const cv::Mat& background, cv::Point2d at, unsigned seed, const cv::Mat& texture)
{
    return personFigure(background, at.x, at.y, passerHeight, 1, seed, texture);
}

void paste(const Figure& figure, const cv::Mat& texture, cv::Mat& image)
{
    const cv::Rect box = figure.box & cv::Rect(cv::Point(), image.size());
    for (int y = 0; y < box.height; ++y) {
        const uchar* a = figure.alpha.ptr<uchar>(box.y - figure.box.y + y) + (box.x - figure.box.x);
        const int ty = std::min(texture.rows - 1, figure.textureAt.y + y);
        cv::Vec3b* out = image.ptr<cv::Vec3b>(box.y + y) + box.x;
        for (int x = 0; x < box.width; ++x) {
            const int tx = std::min(texture.cols - 1, figure.textureAt.x + x);
            const cv::Vec3b t = texture.at<cv::Vec3b>(ty, tx);
            const float share = a[x] / 255.0f;
            for (int c = 0; c < 3; ++c)
                out[x][c] = cv::saturate_cast<uchar>(out[x][c] * (1 - share) + t[c] * share);
        }
    }
}

// The figure's alpha on the whole of size.
cv::Mat alphaOn(const Figure& figure, cv::Size size)
{
    cv::Mat alpha = cv::Mat::zeros(size, CV_8UC1);
    const cv::Rect box = figure.box & cv::Rect(cv::Point(), size);
    figure.alpha(cv::Rect(box.tl() - figure.box.tl(), box.size())).copyTo(alpha(box));
    return alpha;
}

// A figure pasted in a view (drawn in the view's pixels), where it lies in the main shot.
cv::Mat alphaInMain(const Figure& figure, cv::Size viewSize, const cv::Mat& viewToMain, cv::Size mainSize)
{
    cv::Mat inMain;
    cv::warpPerspective(alphaOn(figure, viewSize), inMain, viewToMain, mainSize, cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT);
    return inMain;
}

cv::Mat disc(int reach)
{
    return cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * reach + 1, 2 * reach + 1));
}

int worstChannel(const cv::Vec3b& a, const cv::Vec3b& b)
{
    return std::max({ std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2]) });
}

// The share of where's pixels at which result lies within restoredLevels of truth.
double restoredShare(const cv::Mat& result, const cv::Mat& truth, const cv::Mat& where)
{
    long long all = 0, good = 0;
    for (int y = 0; y < where.rows; ++y) {
        const uchar* w = where.ptr<uchar>(y);
        for (int x = 0; x < where.cols; ++x) {
            if (!w[x])
                continue;
            ++all;
            good += worstChannel(result.at<cv::Vec3b>(y, x), truth.at<cv::Vec3b>(y, x)) <= restoredLevels;
        }
    }
    return all ? double(good) / double(all) : 1;
}

// Of where's pixels at which the object tells from the truth (main differs
// from it by more than restoredLevels), the share that result still shows
// (within restoredLevels of main).
double objectLeftShare(const cv::Mat& result, const cv::Mat& main, const cv::Mat& truth, const cv::Mat& where)
{
    long long telling = 0, left = 0;
    for (int y = 0; y < where.rows; ++y) {
        const uchar* w = where.ptr<uchar>(y);
        for (int x = 0; x < where.cols; ++x) {
            if (!w[x] || worstChannel(main.at<cv::Vec3b>(y, x), truth.at<cv::Vec3b>(y, x)) <= restoredLevels)
                continue;
            ++telling;
            left += worstChannel(result.at<cv::Vec3b>(y, x), main.at<cv::Vec3b>(y, x)) <= restoredLevels;
        }
    }
    return telling ? double(left) / double(telling) : 0;
}

// The mean gradient error (result - truth, grey Sobel) over band.
double gradientError(const cv::Mat& result, const cv::Mat& truth, const cv::Mat& band)
{
    if (cv::countNonZero(band) == 0)
        return 0;
    const int margin = 8;
    const cv::Rect box = (cv::boundingRect(band) - cv::Point(margin, margin) + cv::Size(2 * margin, 2 * margin))
        & cv::Rect(cv::Point(), band.size());
    cv::Mat resultDx, resultDy, truthDx, truthDy, error;
    FillComparison::gradients(FillComparison::greyOf(result(box)), resultDx, resultDy);
    FillComparison::gradients(FillComparison::greyOf(truth(box)), truthDx, truthDy);
    cv::magnitude(resultDx - truthDx, resultDy - truthDy, error);
    return cv::mean(error, band(box))[0];
}

struct CleanRun {
    bool ok = false;
    QString summary; // tandrel-clean's last line
    QString failure;
    double seconds = 0;
};

CleanRun runClean(const QString& program, const QStringList& arguments)
{
    CleanRun run;
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    const bool finished = process.waitForFinished(cleanGuardSeconds * 1000);
    run.seconds = timer.elapsed() / 1000.0;
    const QStringList lines
        = QString::fromLocal8Bit(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    run.ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!lines.isEmpty())
        (run.ok ? run.summary : run.failure) = lines.last().trimmed();
    if (!finished) {
        process.kill();
        process.waitForFinished();
        run.failure = QString("no result after %1 s").arg(cleanGuardSeconds);
    }
    return run;
}

// ---- standing: an object in every shot, removed with --remove ----

enum class Kind { Texture, Smooth, Structured, Border };

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Texture:
        return "texture";
    case Kind::Smooth:
        return "smooth";
    case Kind::Structured:
        return "structured";
    case Kind::Border:
        return "border";
    }
    return "";
}

// The holes of tandrel-fill-quality, now an object standing in the scene.
struct StandingScene {
    const char* name;
    const char* photo;
    const char* texture; // the photograph the object and the passers-by are cut from
    double centreX, centreY, height;
    Kind kind;
    cv::Size size = {}; // empty: sceneMegapixels
    int people = 1;
};

const std::vector<StandingScene>& standingScenes()
{
    static const std::vector<StandingScene> list {
        { "foliage", "Dragonfly_by_Bolly.jpg", "sunset_by_Aitzol_Berasategi.jpg", 0.25, 0.55, 0.36, Kind::Texture },
        { "foliage-large", "life_by_Aitzol_Berasategi.jpg", "Bridge_by_Sander_Klootwijk.jpg", 0.38, 0.52, 0.76,
          Kind::Texture },
        { "gravel", "picosdeeuropa_by_Aitzol_Berasategi.jpg", "seeding_by_Clements_Engelhardt.jpg", 0.2, 0.78, 0.3,
          Kind::Texture },
        { "sky", "Bridge_by_Sander_Klootwijk.jpg", "Dragonfly_by_Bolly.jpg", 0.1, 0.22, 0.26, Kind::Smooth },
        { "water", "Bridge_by_Sander_Klootwijk.jpg", "Dragonfly_by_Bolly.jpg", 0.3, 0.915, 0.15, Kind::Smooth, {},
          2 },
        { "facade-planks", "friends_by_Aitzol_Berasategi.jpg", "life_by_Aitzol_Berasategi.jpg", 0.78, 0.33, 0.22,
          Kind::Structured },
        { "pier-planks", "friends_by_Aitzol_Berasategi.jpg", "life_by_Aitzol_Berasategi.jpg", 0.8, 0.78, 0.2,
          Kind::Structured },
        { "horizon-person", "sunset_by_Aitzol_Berasategi.jpg", "life_by_Aitzol_Berasategi.jpg", 0.78, 0.47, 0.33,
          Kind::Structured },
        { "border-bottom", "sunset_by_Aitzol_Berasategi.jpg", "life_by_Aitzol_Berasategi.jpg", 0.55, 0.9, 0.3,
          Kind::Border },
        { "border-left", "Dragonfly_by_Bolly.jpg", "sunset_by_Aitzol_Berasategi.jpg", 0.02, 0.4, 0.35,
          Kind::Border },
        { "24mp-meadow", "seeding_by_Clements_Engelhardt.jpg", "Bridge_by_Sander_Klootwijk.jpg", 0.72, 0.62, 0.4,
          Kind::Texture, { 6000, 4000 } },
    };
    return list;
}

// The views of a standing scene: turned, shifted, zoomed a little, one
// brighter and one darker.
struct ViewRecipe {
    double turn, zoom, dx, dy, gain;
};
const std::vector<ViewRecipe>& standingViews()
{
    static const std::vector<ViewRecipe> list { { 1.2, 1.01, 14, -9, 1.1 }, { -1.8, 1.02, 28, -18, 0.9 } };
    return list;
}

// Places for passers-by (centres in shares of the photo), in the order they
// are handed out: first the main shot's two, then two per view.
const std::vector<cv::Point2d>& passerSlots()
{
    static const std::vector<cv::Point2d> list = [] {
        std::vector<cv::Point2d> places;
        for (double y : { 0.32, 0.68 })
            for (int column = 0; column < 8; ++column)
                places.emplace_back(0.09 + 0.117 * ((column * 3) % 8), y);
        return places;
    }();
    return list;
}

const std::vector<QString>& methods()
{
    static const std::vector<QString> list { "tandrel", "telea", "fsr", "gmic" };
    return list;
}

QString methodLabel(const QString& method)
{
    if (method == "tandrel")
        return "tandrel-clean";
    if (method == "telea")
        return QString("Telea r=%1").arg(FillComparison::teleaRadius);
    if (method == "fsr")
        return "xphoto FSR_FAST";
    return "G'MIC patch";
}

struct MethodResult {
    bool ran = false;
    bool skipped = false;
    bool timedOut = false;
    QString failure;
    FillComparison::Scores scores;
    double objectLeft = 0;
    double seconds = 0;
};

struct StandingOutcome {
    QString name, kind;
    cv::Size size;
    double maskShare = 0;
    double passersRestored = 0;
    QString cleanSummary;
    // Where tandrel-clean changed pixels it should have left.
    cv::Rect changedBox;
    std::map<QString, MethodResult> results;
    FillComparison::Scores reference;
};

struct Options {
    QString folder, only, keep, cache, clean, gmic, part;
    bool skipGmic = false, skipFsr = false;
};

bool chosen(const Options& options, const char* name)
{
    return options.only.isEmpty() || options.only.split(',').contains(name);
}

QString digestOf(const QStringList& paths)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (const QString& path : paths) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            hash.addData(&file);
    }
    return QString::fromLatin1(hash.result().toHex().left(12));
}

// FSR and G'MIC take minutes a scene and do not change between runs: with
// --cache their outputs and times are kept there, under the digest of what
// they were given.
bool fromCache(const Options& options, const QString& key, const QString& outputPath, MethodResult& result)
{
    if (options.cache.isEmpty())
        return false;
    QFile figures(options.cache + "/" + key + ".txt");
    if (!figures.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> fields = figures.readAll().simplified().split(' ');
    if (fields.size() != 3)
        return false;
    result.seconds = fields[0].toDouble();
    result.timedOut = fields[1] == "1";
    result.ran = fields[2] == "1";
    QFile::remove(outputPath);
    if (result.ran && !QFile::copy(options.cache + "/" + key + ".png", outputPath))
        return false;
    return true;
}

void toCache(const Options& options, const QString& key, const QString& outputPath, const MethodResult& result)
{
    if (options.cache.isEmpty())
        return;
    QDir().mkpath(options.cache);
    QFile::remove(options.cache + "/" + key + ".png");
    if (result.ran)
        QFile::copy(outputPath, options.cache + "/" + key + ".png");
    QFile figures(options.cache + "/" + key + ".txt");
    if (figures.open(QIODevice::WriteOnly))
        figures.write(QString("%1 %2 %3\n").arg(result.seconds).arg(int(result.timedOut)).arg(int(result.ran)).toUtf8());
}

// With --keep: the scene's files and the command that cleans them, to run again by hand.
void keepScene(const Options& options, const QString& name, const QStringList& files, const QStringList& command)
{
    if (options.keep.isEmpty())
        return;
    const QString folder = options.keep + "/" + name;
    QDir().mkpath(folder);
    for (const QString& path : files) {
        QFile::remove(folder + "/" + QFileInfo(path).fileName());
        QFile::copy(path, folder + "/" + QFileInfo(path).fileName());
    }
    QStringList shown;
    for (const QString& argument : command)
        shown << (argument.contains(QLatin1Char('/')) ? QFileInfo(argument).fileName() : argument);
    QFile script(folder + "/clean.sh");
    if (script.open(QIODevice::WriteOnly)) {
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
        script.write(("cd \"$(dirname \"$0\")\" && \"${TANDREL_CLEAN:-tandrel-clean}\" " + shown.join(' ') + "\n").toUtf8());
    }
}

void keepCrops(const Options& options, const QString& name, const cv::Rect& around,
               const std::map<QString, cv::Mat>& images)
{
    if (options.keep.isEmpty())
        return;
    QDir().mkpath(options.keep);
    const cv::Rect box = around & cv::Rect(cv::Point(), images.begin()->second.size());
    for (const auto& [label, image] : images)
        cv::imwrite(QString("%1/%2-%3.png").arg(options.keep, name, label).toStdString(), image(box));
}

// The box around the pixels outside allowed at which output differs from main.
cv::Rect changedOutsideBox(const cv::Mat& main, const cv::Mat& output, const cv::Mat& allowed)
{
    cv::Mat difference, summed;
    cv::absdiff(main, output, difference);
    cv::transform(difference, summed, cv::Matx13f(1, 1, 1));
    cv::Mat changed = summed > 0;
    changed.setTo(0, allowed);
    return cv::boundingRect(changed);
}

bool runStanding(const StandingScene& scene, unsigned seed, const Options& options, const QTemporaryDir& work,
                 StandingOutcome& outcome)
{
    const cv::Mat clean = loadPhoto(options.folder + "/" + scene.photo, scene.size);
    if (clean.empty())
        return false;
    const cv::Size size = clean.size();
    const cv::Mat texture = loadPhoto(options.folder + "/" + scene.texture, size);
    if (texture.empty())
        return false;

    // The object stands in the scene itself, so every shot sees it at the same place.
    const Figure object
        = personFigure(clean, scene.centreX, scene.centreY, scene.height, scene.people, seed, texture);
    cv::Mat withObject = clean.clone();
    paste(object, texture, withObject);

    // Passers-by at places well away from the object and from each other.
    const double reach = passerReach + passerHeight * size.height * 0.3;
    const cv::Rect keepOut = (object.box - cv::Point(int(reach), int(reach)) + cv::Size(int(2 * reach), int(2 * reach)));
    const int views = int(standingViews().size());
    std::vector<std::vector<Figure>> passers(size_t(views + 1));
    unsigned passerSeed = seed * 100;
    int handedOut = 0;
    for (const cv::Point2d& slot : passerSlots()) {
        const Figure figure = passerAt(clean, slot, ++passerSeed, texture);
        if ((figure.box & keepOut).area() > 0)
            continue;
        const int shot = handedOut < 2 ? 0 : 1 + (handedOut - 2) / 2;
        if (shot > views)
            break;
        passers[size_t(shot)].push_back(figure);
        ++handedOut;
    }

    const QString mainPath = work.filePath("main.jpg"), maskPath = work.filePath("mask.png");
    const std::uint64_t mainGrain = 0x5eed00 + seed;
    cv::Mat mainShot = withObject.clone();
    cv::Mat passersNear = cv::Mat::zeros(size, CV_8UC1), mainPassers = cv::Mat::zeros(size, CV_8UC1);
    for (const Figure& figure : passers[0]) {
        paste(figure, texture, mainShot);
        cv::max(mainPassers, alphaOn(figure, size), mainPassers);
    }
    const cv::Mat main = written(mainShot, 1.0, mainGrain, mainPath);
    const cv::Mat truth = written(clean, 1.0, mainGrain, work.filePath("truth.jpg"));
    passersNear = mainPassers > 2;

    QStringList viewPaths;
    for (int v = 0; v < views; ++v) {
        const ViewRecipe& recipe = standingViews()[size_t(v)];
        const cv::Mat h = homography(recipe.turn, recipe.zoom, recipe.dx, recipe.dy, size);
        cv::Mat shot = shotOf(withObject, h);
        for (const Figure& figure : passers[size_t(v + 1)]) {
            paste(figure, texture, shot);
            passersNear |= alphaInMain(figure, size, h, size) > 2;
        }
        viewPaths << work.filePath(QString("view%1.jpg").arg(v + 1));
        written(shot, recipe.gain, mainGrain + 1 + std::uint64_t(v), viewPaths.last());
    }
    cv::dilate(passersNear, passersNear, disc(passerReach));

    cv::Mat mask;
    const int growth = std::max(3, int(std::lround(maskGrowth * size.height)));
    cv::dilate(alphaOn(object, size) > 2, mask, disc(growth));
    cv::imwrite(maskPath.toStdString(), mask);
    outcome.size = size;
    outcome.maskShare = double(cv::countNonZero(mask)) / double(size.area());

    // The baselines read the main shot as decoded.
    const QString inputPath = work.filePath("input.ppm"), holePath = work.filePath("hole.pgm");
    cv::imwrite(inputPath.toStdString(), main);
    cv::imwrite(holePath.toStdString(), mask);
    const QString digest = digestOf({ mainPath, maskPath });
    std::map<QString, cv::Mat> outputs;
    for (const QString& method : methods()) {
        MethodResult result;
        const QString outputPath = work.filePath(method + ".png");
        QFile::remove(outputPath);
        const QString key = QString("%1-%2-%3").arg(scene.name, method, digest);
        if ((method == "gmic" && options.skipGmic) || (method == "fsr" && options.skipFsr)) {
            result.skipped = true;
        } else if (method == "tandrel") {
            const QStringList command
                = QStringList { mainPath } + viewPaths + QStringList { "--remove", maskPath, "-o", outputPath };
            keepScene(options, scene.name, QStringList { mainPath, maskPath } + viewPaths, command);
            const CleanRun run = runClean(options.clean, command);
            result.ran = run.ok;
            result.failure = run.failure;
            result.seconds = run.seconds;
            outcome.cleanSummary = run.ok ? run.summary : run.failure;
        } else if (!fromCache(options, key, outputPath, result)) {
            if (method == "gmic") {
                const ChildRun run = ChildRun::run(FillComparison::gmicCommand(options.gmic, inputPath, holePath, outputPath),
                                                   ChildRun::Output::Discarded, FillComparison::gmicSeconds);
                result.ran = run.ok();
                result.timedOut = run.hung;
                result.seconds = run.seconds;
            } else {
                QElapsedTimer timer;
                timer.start();
                const cv::Mat filled
                    = method == "telea" ? FillComparison::teleaFill(main, mask) : FillComparison::fsrFill(main, mask);
                result.seconds = timer.elapsed() / 1000.0;
                result.ran = cv::imwrite(outputPath.toStdString(), filled);
            }
            if (method != "telea")
                toCache(options, key, outputPath, result);
        }
        if (result.ran) {
            const cv::Mat output = cv::imread(outputPath.toStdString(), cv::IMREAD_COLOR);
            if (output.size() != size) {
                result.ran = false;
                result.failure = "no output of the photo's size";
            } else {
                result.scores = FillComparison::score(truth, main, mask, output, passersNear);
                result.objectLeft = objectLeftShare(output, main, truth, mask);
                if (method == "tandrel") {
                    outcome.passersRestored = restoredShare(output, truth, mainPassers >= 128);
                    outcome.changedBox = changedOutsideBox(main, output, mask | passersNear);
                }
                outputs[method] = output;
            }
        }
        outcome.results[method] = result;
    }
    outcome.reference = FillComparison::score(truth, main, mask, FillComparison::referenceFill(truth, main, mask));
    outputs["main"] = main;
    outputs["truth"] = truth;
    outputs["mask"] = mask;
    keepCrops(options, scene.name, cv::boundingRect(mask) - cv::Point(64, 64) + cv::Size(128, 128), outputs);
    if (!options.keep.isEmpty() && outputs.count("tandrel"))
        cv::imwrite(QString("%1/%2-whole-tandrel.jpg").arg(options.keep, scene.name).toStdString(), outputs["tandrel"]);
    return true;
}

void printStanding(const StandingOutcome& outcome)
{
    std::printf("%-15s %-10s %5dx%-5d mask %4.1f %%  passers-by restored %5.1f %%  (%s)\n", qPrintable(outcome.name),
                qPrintable(outcome.kind), outcome.size.width, outcome.size.height, 100 * outcome.maskShare,
                100 * outcome.passersRestored, qPrintable(outcome.cleanSummary));
    for (const QString& method : methods()) {
        const MethodResult& r = outcome.results.at(method);
        if (!r.ran) {
            std::printf("    %-16s %s\n", qPrintable(methodLabel(method)),
                        r.timedOut ? qPrintable(QString("timed out after %1 s").arg(FillComparison::gmicSeconds))
                                   : (r.skipped ? "skipped" : qPrintable("failed: " + r.failure)));
            continue;
        }
        const FillComparison::Scores& s = r.scores;
        if (method == "tandrel" && !outcome.changedBox.empty())
            std::printf("    (tandrel-clean changed pixels outside within x %d-%d, y %d-%d)\n", outcome.changedBox.x,
                        outcome.changedBox.br().x - 1, outcome.changedBox.y, outcome.changedBox.br().y - 1);
        std::printf("    %-16s energy %5.1f %%  SSIM %.3f  seam %5.2f  object left %5.1f %%  changed outside %8lld "
                    "(max %3d)  %7.2f s\n",
                    qPrintable(methodLabel(method)), 100 * s.energyShare, s.ssim, s.seam, 100 * r.objectLeft,
                    s.changedOutside, s.largestChangeOutside, r.seconds);
    }
    std::printf("    %-16s energy %5.1f %%  SSIM %.3f  seam %5.2f  (the true texture %d px off)\n", "reference",
                100 * outcome.reference.energyShare, outcome.reference.ssim, outcome.reference.seam,
                FillComparison::referenceShift);
    std::fflush(stdout);
}

// The goals of tandrel-fill-quality, and the passers-by restored.
QStringList standingMisses(const StandingOutcome& outcome)
{
    const MethodResult& ours = outcome.results.at("tandrel");
    if (!ours.ran)
        return { "did not run" };
    QStringList why;
    if (std::abs(ours.scores.energyShare - 1) > energyTolerance)
        why << QString("energy %1 %").arg(100 * ours.scores.energyShare, 0, 'f', 1);
    if (ours.scores.changedOutside != 0)
        why << QString("%1 changed outside").arg(ours.scores.changedOutside);
    const MethodResult& gmic = outcome.results.at("gmic");
    if (gmic.ran && ours.scores.ssim < gmic.scores.ssim)
        why << "SSIM below G'MIC's";
    if (gmic.ran && ours.scores.seam > gmic.scores.seam)
        why << "seam above G'MIC's";
    if (outcome.kind != "texture") {
        for (const QString& method : { QString("telea"), QString("fsr") }) {
            const MethodResult& other = outcome.results.at(method);
            if (other.ran && ours.scores.ssim < other.scores.ssim)
                why << "SSIM below " + methodLabel(method);
        }
    }
    if (outcome.passersRestored < passersGoal)
        why << QString("passers-by %1 %").arg(100 * outcome.passersRestored, 0, 'f', 1);
    return why;
}

void summariseStanding(const std::vector<StandingOutcome>& outcomes)
{
    if (outcomes.empty())
        return;
    // Means over the scenes each method filled, and over those every method filled.
    auto everyoneRan = [](const StandingOutcome& outcome) {
        return std::all_of(methods().begin(), methods().end(),
                           [&](const QString& method) { return outcome.results.at(method).ran; });
    };
    for (const bool common : { false, true }) {
        const long sharedScenes = std::count_if(outcomes.begin(), outcomes.end(), everyoneRan);
        if (common && sharedScenes == long(outcomes.size()))
            break;
        std::printf(common ? "standing, means over the %ld scenes every method filled:\n"
                           : "\nstanding, means over the scenes each method filled:\n",
                    sharedScenes);
        for (const QString& method : methods()) {
            double energy = 0, ssim = 0, seam = 0, left = 0;
            int count = 0;
            long long changed = 0;
            for (const StandingOutcome& outcome : outcomes) {
                const MethodResult& r = outcome.results.at(method);
                if (!r.ran || (common && !everyoneRan(outcome)))
                    continue;
                ++count;
                energy += r.scores.energyShare;
                ssim += r.scores.ssim;
                seam += r.scores.seam;
                left += r.objectLeft;
                changed += r.scores.changedOutside;
            }
            if (count == 0)
                continue;
            std::printf("    %-16s %2d scenes  energy %5.1f %%  SSIM %.3f  seam %5.2f  object left %5.1f %%  changed "
                        "outside %lld in all\n",
                        qPrintable(methodLabel(method)), count, 100 * energy / count, ssim / count, seam / count,
                        100 * left / count, changed);
        }
    }
    int met = 0;
    QStringList misses;
    double worstPassers = 1;
    for (const StandingOutcome& outcome : outcomes) {
        worstPassers = std::min(worstPassers, outcome.passersRestored);
        const QStringList why = standingMisses(outcome);
        if (why.isEmpty())
            ++met;
        else
            misses << outcome.name + " (" + why.join(", ") + ")";
    }
    std::printf("summary standing: goals met on %d of %d scenes; passers-by restored at least %.1f %%%s%s\n", met,
                int(outcomes.size()), 100 * worstPassers, misses.isEmpty() ? "" : "; not met: ",
                qPrintable(misses.join("; ")));
}

// ---- beyond: a passer-by partly beyond what the views cover ----

struct BeyondScene {
    const char* name;
    const char* background;
    const char* photo;
    const char* texture;
    cv::Point2d at; // the passer-by's centre, shares of the photo
    int views;
    double beyond; // the share of the passer-by no view covers; 0: the views are not cut (a control)
};

const std::vector<BeyondScene>& beyondScenes()
{
    static const std::vector<BeyondScene> list {
        { "foliage-1view-half", "foliage", "Dragonfly_by_Bolly.jpg", "sunset_by_Aitzol_Berasategi.jpg",
          { 0.25, 0.55 }, 1, 0.5 },
        { "foliage-2views-third", "foliage", "Dragonfly_by_Bolly.jpg", "sunset_by_Aitzol_Berasategi.jpg",
          { 0.25, 0.55 }, 2, 1.0 / 3 },
        { "facade-1view-twothirds", "facade", "friends_by_Aitzol_Berasategi.jpg", "life_by_Aitzol_Berasategi.jpg",
          { 0.78, 0.33 }, 1, 2.0 / 3 },
        { "facade-2views-half", "facade", "friends_by_Aitzol_Berasategi.jpg", "life_by_Aitzol_Berasategi.jpg",
          { 0.78, 0.33 }, 2, 0.5 },
        { "sky-1view-third", "sky", "Bridge_by_Sander_Klootwijk.jpg", "Dragonfly_by_Bolly.jpg", { 0.12, 0.24 }, 1,
          1.0 / 3 },
        { "sky-2views-twothirds", "sky", "Bridge_by_Sander_Klootwijk.jpg", "Dragonfly_by_Bolly.jpg", { 0.12, 0.24 },
          2, 2.0 / 3 },
        { "gravel-1view-twothirds", "gravel", "picosdeeuropa_by_Aitzol_Berasategi.jpg",
          "seeding_by_Clements_Engelhardt.jpg", { 0.2, 0.78 }, 1, 2.0 / 3 },
        { "gravel-2views-half", "gravel", "picosdeeuropa_by_Aitzol_Berasategi.jpg",
          "seeding_by_Clements_Engelhardt.jpg", { 0.2, 0.78 }, 2, 0.5 },
        // Controls: the same scenes with whole views.
        { "foliage-2views-whole", "foliage", "Dragonfly_by_Bolly.jpg", "sunset_by_Aitzol_Berasategi.jpg",
          { 0.25, 0.55 }, 2, 0 },
        { "facade-1view-whole", "facade", "friends_by_Aitzol_Berasategi.jpg", "life_by_Aitzol_Berasategi.jpg",
          { 0.78, 0.33 }, 1, 0 },
        { "gravel-2views-whole", "gravel", "picosdeeuropa_by_Aitzol_Berasategi.jpg",
          "seeding_by_Clements_Engelhardt.jpg", { 0.2, 0.78 }, 2, 0 },
    };
    return list;
}

const std::vector<ViewRecipe>& beyondViews()
{
    static const std::vector<ViewRecipe> list { { 1.0, 1.0, 12, -8, 1.08 }, { -1.5, 1.01, -10, 12, 0.92 } };
    return list;
}

struct BeyondOutcome {
    QString name, background;
    int views = 0;
    bool cut = true; // false: a control with whole views
    double beyond = 0; // measured
    bool ran = false;
    QString cleanSummary;
    double coveredRestored = 0;
    double objectLeft = 0;
    double edgeError = 0, restError = 0;
    double seconds = 0;
};

bool runBeyond(const BeyondScene& scene, unsigned seed, const Options& options, const QTemporaryDir& work,
               BeyondOutcome& outcome)
{
    const cv::Mat clean = loadPhoto(options.folder + "/" + scene.photo);
    if (clean.empty())
        return false;
    const cv::Size size = clean.size();
    const cv::Mat texture = loadPhoto(options.folder + "/" + scene.texture, size);
    if (texture.empty())
        return false;
    const Figure passer = passerAt(clean, scene.at, seed, texture);
    const cv::Mat alpha = alphaOn(passer, size);
    const cv::Mat object = alpha >= 128;
    // The part beyond the views lies towards the nearer side of the photo.
    const bool beyondLeft = scene.at.x < 0.5;

    const QString mainPath = work.filePath("main.jpg");
    const std::uint64_t mainGrain = 0xbe70d00 + seed;
    cv::Mat mainShot = clean.clone();
    paste(passer, texture, mainShot);
    const cv::Mat main = written(mainShot, 1.0, mainGrain, mainPath);
    const cv::Mat truth = written(clean, 1.0, mainGrain, work.filePath("truth.jpg"));

    std::vector<cv::Point> objectPoints;
    cv::findNonZero(object, objectPoints);
    QStringList viewPaths;
    cv::Mat coverage = cv::Mat::zeros(size, CV_8UC1);
    for (int v = 0; v < scene.views; ++v) {
        const ViewRecipe& recipe = beyondViews()[size_t(v)];
        const cv::Mat h = homography(recipe.turn, recipe.zoom, recipe.dx, recipe.dy, size);
        cv::Mat shot = shotOf(clean, h);
        // A passer-by of the view's own, on the covered side.
        const Figure own = passerAt(clean, { beyondLeft ? 0.62 + 0.12 * v : 0.38 - 0.12 * v, 0.5 },
                                    seed * 10 + unsigned(v), texture);
        paste(own, texture, shot);
        // The view's edge crosses the passer-by: its columns beyond the
        // share's quantile of the object, seen in the view, are cut off.
        std::vector<cv::Point2f> inMain(objectPoints.begin(), objectPoints.end()), inView;
        cv::perspectiveTransform(inMain, inView, h.inv());
        std::vector<float> columns;
        for (const cv::Point2f& p : inView)
            columns.push_back(p.x);
        const size_t at = size_t(std::clamp((beyondLeft ? scene.beyond : 1 - scene.beyond) * double(columns.size()),
                                            0.0, double(columns.size() - 1)));
        std::nth_element(columns.begin(), columns.begin() + std::ptrdiff_t(at), columns.end());
        const int cut = int(std::lround(columns[at]));
        const cv::Rect kept = scene.beyond <= 0 ? cv::Rect(cv::Point(), size)
            : beyondLeft                        ? cv::Rect(cut, 0, size.width - cut, size.height)
                                                : cv::Rect(0, 0, cut, size.height);
        viewPaths << work.filePath(QString("view%1.jpg").arg(v + 1));
        written(shot(kept).clone(), recipe.gain, mainGrain + 1 + std::uint64_t(v), viewPaths.last());
        // What the view covers in the main shot, less the outline's outer pixels.
        const cv::Mat toMain = h * (cv::Mat_<double>(3, 3) << 1, 0, kept.x, 0, 1, kept.y, 0, 0, 1);
        cv::Mat covered;
        cv::warpPerspective(cv::Mat(kept.size(), CV_8UC1, cv::Scalar(255)), covered, toMain, size, cv::INTER_NEAREST,
                            cv::BORDER_CONSTANT);
        cv::erode(covered, covered, disc(outlineInset));
        coverage |= covered;
    }

    const cv::Mat coveredPart = object & coverage, uncoveredPart = object & ~coverage;
    outcome.beyond = double(cv::countNonZero(uncoveredPart)) / double(std::max(1, cv::countNonZero(object)));

    const QString outputPath = work.filePath("out.png");
    QFile::remove(outputPath);
    const QStringList command = QStringList { mainPath } + viewPaths + QStringList { "-o", outputPath };
    keepScene(options, scene.name, QStringList { mainPath } + viewPaths, command);
    const CleanRun run = runClean(options.clean, command);
    outcome.seconds = run.seconds;
    outcome.cleanSummary = run.ok ? run.summary : run.failure;
    const cv::Mat output = run.ok ? cv::imread(outputPath.toStdString(), cv::IMREAD_COLOR) : cv::Mat();
    outcome.ran = output.size() == size;
    if (!outcome.ran)
        return true;

    outcome.coveredRestored = restoredShare(output, truth, coveredPart);
    outcome.objectLeft = objectLeftShare(output, main, truth, uncoveredPart);
    // The band across the view's edge inside the object, and the band
    // across the rest of the object's border, clear of the edge.
    cv::Mat coverageEdge, objectBorder, nearEdge, outer, inner;
    cv::dilate(coverage, outer, disc(bandReach));
    cv::erode(coverage, inner, disc(bandReach), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(255));
    coverageEdge = outer & ~inner;
    const cv::Mat edgeBand = coverageEdge & object;
    cv::dilate(object, outer, disc(bandReach));
    cv::erode(object, inner, disc(bandReach));
    objectBorder = outer & ~inner;
    cv::dilate(coverageEdge, nearEdge, disc(bandReach));
    const cv::Mat restBand = objectBorder & ~nearEdge;
    outcome.edgeError = gradientError(output, truth, edgeBand);
    outcome.restError = gradientError(output, truth, restBand);

    std::map<QString, cv::Mat> crops { { "tandrel", output }, { "main", main }, { "truth", truth } };
    cv::Mat shown;
    cv::cvtColor(edgeBand | restBand, shown, cv::COLOR_GRAY2BGR);
    crops["bands"] = shown;
    keepCrops(options, scene.name, passer.box - cv::Point(64, 64) + cv::Size(128, 128), crops);
    return true;
}

void printBeyond(const BeyondOutcome& o)
{
    if (!o.ran) {
        std::printf("%-24s %-8s %d view%s  beyond %5.1f %%  tandrel-clean failed: %s\n", qPrintable(o.name),
                    qPrintable(o.background), o.views, o.views > 1 ? "s" : " ", 100 * o.beyond,
                    qPrintable(o.cleanSummary));
        return;
    }
    std::printf("%-24s %-8s %d view%s  beyond %5.1f %%  covered restored %5.1f %%  object left %5.1f %%  gradient "
                "error: edge %6.2f  rest %6.2f  %6.1f s\n    (%s)\n",
                qPrintable(o.name), qPrintable(o.background), o.views, o.views > 1 ? "s" : " ", 100 * o.beyond,
                100 * o.coveredRestored, 100 * o.objectLeft, o.edgeError, o.restError, o.seconds,
                qPrintable(o.cleanSummary));
    std::fflush(stdout);
}

void summariseBeyond(const std::vector<BeyondOutcome>& outcomes)
{
    if (outcomes.empty())
        return;
    int cutScenes = 0, ran = 0, coveredMet = 0, edgeMet = 0, controls = 0;
    double worstCovered = 1, worstLeft = 0, edge = 0, rest = 0, worstControl = 1;
    QStringList misses;
    for (const BeyondOutcome& o : outcomes) {
        if (!o.cut) {
            ++controls;
            worstControl = std::min(worstControl, o.ran ? o.coveredRestored : 0.0);
            continue;
        }
        ++cutScenes;
        if (!o.ran) {
            misses << o.name + " (did not run)";
            continue;
        }
        ++ran;
        worstCovered = std::min(worstCovered, o.coveredRestored);
        worstLeft = std::max(worstLeft, o.objectLeft);
        edge += o.edgeError;
        rest += o.restError;
        QStringList why;
        if (o.coveredRestored >= coveredGoal)
            ++coveredMet;
        else
            why << QString("covered %1 %").arg(100 * o.coveredRestored, 0, 'f', 1);
        if (o.edgeError <= o.restError)
            ++edgeMet;
        else
            why << QString("edge %1 > rest %2").arg(o.edgeError, 0, 'f', 2).arg(o.restError, 0, 'f', 2);
        if (!why.isEmpty())
            misses << o.name + " (" + why.join(", ") + ")";
    }
    std::printf("\nsummary beyond: %d of %d scenes ran; covered part restored >= %.0f %% on %d, at least %.1f %%; "
                "object left at most %.1f %%; edge error <= rest on %d (means %.2f / %.2f)%s%s\n",
                ran, cutScenes, 100 * coveredGoal, coveredMet, 100 * worstCovered, 100 * worstLeft, edgeMet,
                ran ? edge / ran : 0, ran ? rest / ran : 0, misses.isEmpty() ? "" : "; not met: ",
                qPrintable(misses.join("; ")));
    if (controls > 0)
        std::printf("controls with whole views: %d scenes, passer-by restored at least %.1f %%\n", controls,
                    100 * worstControl);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    Options options;
    options.folder = photoFolder();
    options.clean = QDir(QCoreApplication::applicationDirPath()).filePath("../tandrel-clean");
    for (int i = 1; i < arguments.size(); ++i) {
        const bool hasValue = i + 1 < arguments.size();
        if (arguments[i] == "--photos" && hasValue)
            options.folder = arguments[++i];
        else if (arguments[i] == "--only" && hasValue)
            options.only = arguments[++i];
        else if (arguments[i] == "--part" && hasValue)
            options.part = arguments[++i];
        else if (arguments[i] == "--keep" && hasValue)
            options.keep = arguments[++i];
        else if (arguments[i] == "--cache" && hasValue)
            options.cache = arguments[++i];
        else if (arguments[i] == "--clean" && hasValue)
            options.clean = arguments[++i];
        else if (arguments[i] == "--skip-gmic")
            options.skipGmic = true;
        else if (arguments[i] == "--skip-fsr")
            options.skipFsr = true;
        else {
            std::fprintf(stderr,
                         "usage: %s [--photos DIR] [--only NAMES] [--part standing|beyond] [--keep DIR] [--skip-gmic] "
                         "[--skip-fsr] [--cache DIR] [--clean PATH]\n",
                         qPrintable(arguments[0]));
            return 2;
        }
    }
    if (!QFileInfo(options.clean).isExecutable()) {
        std::fprintf(stderr, "tandrel-clean not found at %s (build it, or --clean PATH)\n", qPrintable(options.clean));
        return 1;
    }
    options.gmic = QStandardPaths::findExecutable("gmic");
    if (options.gmic.isEmpty() && !options.skipGmic) {
        std::fprintf(stderr, "gmic not found: bench/fetch-fill-baselines.sh installs it (or use --skip-gmic)\n");
        return 1;
    }
    QTemporaryDir work;
    if (!work.isValid())
        return 1;

    if (options.part.isEmpty() || options.part == "standing") {
        std::vector<StandingOutcome> outcomes;
        unsigned seed = 1;
        for (const StandingScene& scene : standingScenes()) {
            ++seed;
            if (!chosen(options, scene.name))
                continue;
            StandingOutcome outcome;
            outcome.name = scene.name;
            outcome.kind = kindName(scene.kind);
            if (!runStanding(scene, seed, options, work, outcome)) {
                std::printf("%-15s missing photograph %s or %s (bench/fetch-photos.sh)\n", scene.name, scene.photo,
                            scene.texture);
                continue;
            }
            printStanding(outcome);
            outcomes.push_back(outcome);
        }
        summariseStanding(outcomes);
    }
    if (options.part.isEmpty() || options.part == "beyond") {
        std::printf("\n");
        std::vector<BeyondOutcome> outcomes;
        unsigned seed = 40;
        for (const BeyondScene& scene : beyondScenes()) {
            ++seed;
            if (!chosen(options, scene.name))
                continue;
            BeyondOutcome outcome;
            outcome.name = scene.name;
            outcome.background = scene.background;
            outcome.views = scene.views;
            outcome.cut = scene.beyond > 0;
            if (!runBeyond(scene, seed, options, work, outcome)) {
                std::printf("%-24s missing photograph %s or %s (bench/fetch-photos.sh)\n", scene.name, scene.photo,
                            scene.texture);
                continue;
            }
            printBeyond(outcome);
            outcomes.push_back(outcome);
        }
        summariseBeyond(outcomes);
    }
    return 0;
}
