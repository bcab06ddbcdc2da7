// tandrel-fill-quality [--photos DIR] [--only NAMES] [--keep DIR] [--skip-gmic] [--methods LIST] [--cache DIR]:
// cuts person-shaped holes into real photographs (bench/fetch-photos.sh
// fetches them) and fills each with Tandrel's PatchSynthesis, OpenCV's
// Telea inpainting, OpenCV xphoto's FSR_FAST and G'MIC's patch-based
// inpaint (bench/fetch-fill-baselines.sh installs gmic). The photograph is
// the truth. Every method runs in a child process of its own (this program
// again, or gmic), so that its time and peak memory are its own; G'MIC gets
// at most gmicSeconds. Per hole and method it prints the texture energy
// inside the hole as a share of the truth's, the SSIM inside the hole, the
// gradient error across the hole's border, the pixels changed outside the
// hole, the time and the peak memory, and the same scores of a reference
// made from the truth itself (referenceFill); then whether Tandrel met its
// goals.
#include "bench/ChildRun.h"
#include "bench/quality/FillComparison.h"
#include "engine/replacement/PatchSynthesis.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace {

using FillComparison::gmicSeconds;
using FillComparison::referenceShift;
using FillComparison::teleaRadius;
// Limit for the children that are this program itself; gmic has its own, gmicSeconds.
constexpr int inProcessGuardSeconds = 600;
// Tandrel's goals.
constexpr double energyTolerance = 0.15;
// Only printed beside the measured time. It does not enter the count of goals met.
constexpr double personSecondsGoal = 0.5;

// Besides labelling the rows, the kind decides which baselines Tandrel's SSIM is held against in
// the summary.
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
    // Reached only by a value outside the enumeration; the switch returns for each named kind.
    return "";
}

// A person-shaped hole: centre and height as shares of the photograph.
struct Hole {
    // Serves as the printed label, the key for --only and the stem of kept and cached files, so it
    // must be unique and usable in a file name.
    const char* name;
    const char* photo;
    double centreX, centreY, height;
    Kind kind;
    cv::Size resizeTo = {}; // empty: the photograph's own size
    int people = 1; // side by side
};

// The order matters: a hole's random seed follows from its position, so inserting an entry in the
// middle changes the outlines of those after it. Appending leaves the existing ones alone.
const std::vector<Hole>& holes()
{
    static const std::vector<Hole> list {
        { "foliage", "Dragonfly_by_Bolly.jpg", 0.25, 0.55, 0.36, Kind::Texture },
        { "foliage-large", "life_by_Aitzol_Berasategi.jpg", 0.38, 0.52, 0.76, Kind::Texture },
        { "gravel", "picosdeeuropa_by_Aitzol_Berasategi.jpg", 0.2, 0.78, 0.3, Kind::Texture },
        { "rock-ground", "sunset_by_Aitzol_Berasategi.jpg", 0.3, 0.78, 0.28, Kind::Texture },
        { "sky", "Bridge_by_Sander_Klootwijk.jpg", 0.1, 0.22, 0.26, Kind::Smooth },
        { "sky-cable", "Bridge_by_Sander_Klootwijk.jpg", 0.3, 0.3, 0.3, Kind::Structured },
        { "sky-clouds", "picosdeeuropa_by_Aitzol_Berasategi.jpg", 0.2, 0.2, 0.22, Kind::Smooth },
        { "water", "Bridge_by_Sander_Klootwijk.jpg", 0.3, 0.915, 0.15, Kind::Smooth, {}, 2 },
        { "stream", "life_by_Aitzol_Berasategi.jpg", 0.45, 0.7, 0.32, Kind::Texture },
        { "facade-planks", "friends_by_Aitzol_Berasategi.jpg", 0.78, 0.33, 0.22, Kind::Structured },
        { "pier-planks", "friends_by_Aitzol_Berasategi.jpg", 0.8, 0.78, 0.2, Kind::Structured },
        { "horizon-person", "sunset_by_Aitzol_Berasategi.jpg", 0.78, 0.47, 0.33, Kind::Structured },
        { "horizon-ridge", "aitzgorri_by_Aitzol_Berasategi.jpg", 0.62, 0.3, 0.3, Kind::Structured },
        { "border-bottom", "sunset_by_Aitzol_Berasategi.jpg", 0.55, 0.9, 0.3, Kind::Border },
        { "border-left", "Dragonfly_by_Bolly.jpg", 0.02, 0.4, 0.35, Kind::Border },
        { "24mp-meadow", "seeding_by_Clements_Engelhardt.jpg", 0.72, 0.62, 0.4, Kind::Texture, { 6000, 4000 }, 1 },
    };
    return list;
}

cv::Mat personMask(cv::Size size, const Hole& hole, unsigned seed)
{
    return FillComparison::personMask(size, hole.centreX, hole.centreY, hole.height, hole.people, seed);
}

// The variable replaces only the root, and the backgrounds folder is still appended to it. The
// --photos option, by contrast, replaces the whole path.
QString photoFolder()
{
    const QByteArray cache = qgetenv("TANDREL_PHOTO_CACHE");
    const QString root = cache.isEmpty() ? QDir::homePath() + "/.cache/tandrel/photos" : QString::fromLocal8Bit(cache);
    return root + "/usr/share/backgrounds";
}

// ---- the child side: one method on one input ----

// TANDREL_FILL_OPTIONS="name=value,..." overrides PatchSynthesis's options,
// for tuning them against this benchmark.
PatchSynthesis::Options optionsFromEnvironment()
{
    // Starts from the class's defaults, so only the options named in the variable differ from an
    // ordinary run.
    PatchSynthesis::Options options;
    const QString text = QString::fromLocal8Bit(qgetenv("TANDREL_FILL_OPTIONS"));
    for (const QString& pair : text.split(',', Qt::SkipEmptyParts)) {
        // "seamFeather=4" splits into the name and 4. A pair without '=' or with an unreadable
        // number yields 0, which is then set like any other value.
        const QString name = pair.section('=', 0, 0).trimmed();
        const double value = pair.section('=', 1).toDouble();
        // The setters capture options by reference and write straight into the object returned
        // below. Whole-number options drop the fraction, so 2.9 becomes 2, and switches are on for
        // any value but 0.
        const std::map<QString, std::function<void(double)>> setters {
            { "patchRadius", [&](double v) { options.patchRadius = int(v); } },
            { "coarsePatchRadius", [&](double v) { options.coarsePatchRadius = int(v); } },
            { "coarsestHoleDepth", [&](double v) { options.coarsestHoleDepth = int(v); } },
            { "sourcesPerTarget", [&](double v) { options.sourcesPerTarget = v; } },
            { "growCandidates", [&](double v) { options.growCandidates = int(v); } },
            { "textureWeight", [&](double v) { options.textureWeight = v; } },
            { "coarsestRounds", [&](double v) { options.coarsestRounds = int(v); } },
            { "searchIterations", [&](double v) { options.searchIterations = int(v); } },
            { "seamFeather", [&](double v) { options.seamFeather = int(v); } },
            { "seed", [&](double v) { options.seed = std::uint64_t(v); } },
            { "seamMeanSide", [&](double v) { options.seamMeanSide = int(v); } },
            { "wholeLevelSearchSide", [&](double v) { options.wholeLevelSearchSide = int(v); } },
            { "refineRadius", [&](double v) { options.refineRadius = int(v); } },
            { "finestRounds", [&](double v) { options.finestRounds = int(v); } },
            { "finestSearchIterations", [&](double v) { options.finestSearchIterations = int(v); } },
            { "finestSearchRadius", [&](double v) { options.finestSearchRadius = int(v); } },
            { "confidenceBase", [&](double v) { options.confidenceBase = v; } },
            { "similarityShare", [&](double v) { options.similarityShare = v; } },
            { "finestTakesBestPatch", [&](double v) { options.finestTakesBestPatch = v != 0; } },
            { "seamBandWidth", [&](double v) { options.seamBandWidth = int(v); } },
            { "blendSeams", [&](double v) { options.blendSeams = v != 0; } },
            { "coarseTakesBestPatch", [&](double v) { options.coarseTakesBestPatch = v != 0; } },
        };
        // An unknown name is reported on stderr and passed over; the remaining pairs still apply.
        // Stdout is left for the timing line that the parent reads.
        const auto setter = setters.find(name);
        if (setter == setters.end())
            std::fprintf(stderr, "unknown option %s\n", qPrintable(name));
        else
            setter->second(value);
    }
    return options;
}

// Runs in the child process. It hands back the image file, a "ms=" line on stdout and an exit
// code: 0 for success, 2 for unreadable input or an unknown method, 3 for a null fill, 4 when the
// output cannot be written. Each timer covers the fill alone, without reading or writing files.
int runMethod(const QString& method, const QString& inputPath, const QString& maskPath, const QString& outputPath)
{
    const cv::Mat input = cv::imread(inputPath.toStdString(), cv::IMREAD_COLOR);
    const cv::Mat mask = cv::imread(maskPath.toStdString(), cv::IMREAD_GRAYSCALE);
    if (input.empty() || mask.empty())
        return 2;
    cv::Mat output;
    QElapsedTimer timer;
    if (method == "tandrel") {
        // The program's own pixels: RGB32 words.
        QImage image(input.cols, input.rows, QImage::Format_RGB32);
        // A view of the QImage's own memory, with its row stride. Size and type already match what
        // the conversion produces, so cvtColor writes into the image and does not allocate another
        // buffer. On little-endian machines an RGB32 word lies in memory as B, G, R and a fourth
        // byte, hence BGRA.
        cv::Mat words(input.rows, input.cols, CV_8UC4, image.bits(), size_t(image.bytesPerLine()));
        cv::cvtColor(input, words, cv::COLOR_BGR2BGRA);
        // Constructed, with the environment parsed, before the timer starts, so neither counts
        // towards the fill.
        PatchSynthesis synthesis(optionsFromEnvironment());
        timer.start();
        const QImage filled = synthesis.fill(image, mask);
        // Read before the conversion back to BGR, which is the benchmark's own work.
        const qint64 ms = timer.elapsed();
        if (filled.isNull())
            return 3;
        // The cast is needed because cv::Mat takes no const pointer. The view is only read, and
        // filled must outlive it; output gets memory of its own from the conversion.
        const cv::Mat filledWords(filled.height(), filled.width(), CV_8UC4, const_cast<uchar*>(filled.constBits()),
                                  size_t(filled.bytesPerLine()));
        cv::cvtColor(filledWords, output, cv::COLOR_BGRA2BGR);
        std::printf("ms=%lld\n", ms);
    } else if (method == "telea") {
        timer.start();
        output = FillComparison::teleaFill(input, mask);
        std::printf("ms=%lld\n", timer.elapsed());
    } else if (method == "fsr") {
        timer.start();
        output = FillComparison::fsrFill(input, mask);
        std::printf("ms=%lld\n", timer.elapsed());
    } else {
        return 2;
    }
    // Flushed before the image is written, so the time reaches the log even if writing ends the
    // process abruptly.
    std::fflush(stdout);
    return cv::imwrite(outputPath.toStdString(), output) ? 0 : 4;
}

// ---- the parent side: scores ----

struct Score : FillComparison::Scores {
    // True only while there is an output that can be scored; the parent withdraws it when the
    // image turns out to be missing or of the wrong size. With ran, timedOut and skipped all
    // false, the row reads "failed".
    bool ran = false;
    bool timedOut = false;
    bool skipped = false;
    double seconds = 0;
    double peakMegabytes = 0;
};

// Assigns just the base part, so the flags, time and memory recorded when the method ran survive.
// No mayChange mask is passed: a single differing pixel outside the hole counts.
void scoreFill(const cv::Mat& truth, const cv::Mat& input, const cv::Mat& hole, const cv::Mat& output, Score& score)
{
    static_cast<FillComparison::Scores&>(score) = FillComparison::score(truth, input, hole, output);
}

// Takes the first line that begins with "ms=", so "ms=1234" gives 1.234 and other output is
// ignored. Without such a line, as when the child failed before its fill ended, the caller falls
// back to the time of the whole process.
std::optional<double> reportedSeconds(const QString& log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("ms="))
            return line.mid(3).toDouble() / 1000.0;
    return std::nullopt;
}

// The names double as --fill arguments, file stems and keys of Outcome::scores. This list sets the
// order of running and printing, since the map itself sorts alphabetically and would put fsr
// first.
const std::vector<QString>& methods()
{
    static const std::vector<QString> list { "tandrel", "telea", "fsr", "gmic" };
    return list;
}

QString methodLabel(const QString& method)
{
    if (method == "tandrel")
        return "Tandrel";
    if (method == "telea")
        return QString("Telea r=%1").arg(teleaRadius);
    if (method == "fsr")
        return "xphoto FSR_FAST";
    return "G'MIC patch";
}

QStringList gmicCommand(const QString& gmic, const QString& input, const QString& mask, const QString& output)
{
    return FillComparison::gmicCommand(gmic, input, mask, output);
}

// Once its methods have been gone through, scores has an entry for each name in methods(), skipped
// and failed ones included. The summary relies on this when it uses at(), which throws on a
// missing key.
struct Outcome {
    QString hole;
    QString kind;
    cv::Size size;
    double holeShare = 0;
    std::map<QString, Score> scores;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    // Child mode takes exactly the program name, --fill, the method and three paths. It has to be
    // recognised before the option loop, which would answer --fill with the usage text.
    if (arguments.size() == 6 && arguments[1] == "--fill")
        return runMethod(arguments[2], arguments[3], arguments[4], arguments[5]);

    QString folder = photoFolder();
    QString only, keep, cache;
    bool skipGmic = false;
    QStringList chosen;
    // An option that needs a value but comes last fails its bounds check and ends in the usage
    // branch, as an unknown one does.
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--photos" && i + 1 < arguments.size())
            folder = arguments[++i];
        else if (arguments[i] == "--only" && i + 1 < arguments.size())
            only = arguments[++i];
        else if (arguments[i] == "--keep" && i + 1 < arguments.size())
            keep = arguments[++i];
        else if (arguments[i] == "--cache" && i + 1 < arguments.size())
            cache = arguments[++i];
        else if (arguments[i] == "--skip-gmic")
            skipGmic = true;
        else if (arguments[i] == "--methods" && i + 1 < arguments.size())
            chosen = arguments[++i].split(',');
        else {
            std::fprintf(stderr, "usage: %s [--photos DIR] [--only NAME] [--keep DIR] [--skip-gmic] [--methods LIST] [--cache DIR]\n",
                         qPrintable(arguments[0]));
            return 2;
        }
    }
    const QString gmic = QStandardPaths::findExecutable("gmic");
    // Checked before the first hole, so that a long run does not find out halfway.
    if (gmic.isEmpty() && !skipGmic) {
        std::fprintf(stderr, "gmic not found: bench/fetch-fill-baselines.sh installs it (or use --skip-gmic)\n");
        return 1;
    }
    // Holds the files of one hole at a time under fixed names that the next hole overwrites. The
    // folder is deleted when main returns.
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString self = QCoreApplication::applicationFilePath();
    std::vector<Outcome> outcomes;
    unsigned seed = 1;
    for (const Hole& hole : holes()) {
        // Advanced before the filter, so a hole gets the same outline alone as in a full run: the
        // first entry has seed 2, the second 3, whatever --only selects.
        ++seed;
        if (!only.isEmpty() && !only.split(',').contains(hole.name))
            continue;
        const QString photoPath = folder + "/" + hole.photo;
        const QString inputPath = work.filePath("input.ppm"), maskPath = work.filePath("mask.pgm");
        Outcome outcome;
        // Declared outside the block because it later tells whether a cached result belongs to
        // this mask.
        long long holePixels = 0;
        outcome.hole = hole.name;
        outcome.kind = kindName(hole.kind);
        {
            cv::Mat truth = cv::imread(photoPath.toStdString(), cv::IMREAD_COLOR);
            if (truth.empty()) {
                std::printf("%-16s missing photograph %s (bench/fetch-photos.sh)\n", hole.name, qPrintable(photoPath));
                continue;
            }
            // The enlarged picture becomes the truth itself, so each method and the scores work
            // from the same pixels.
            if (!hole.resizeTo.empty())
                cv::resize(truth, truth, hole.resizeTo, 0, 0, cv::INTER_CUBIC);
            const cv::Mat mask = personMask(truth.size(), hole, seed);
            cv::Mat input = truth.clone();
            // The hidden pixels are overwritten with magenta, so a method that reads inside the
            // hole finds no trace of the truth.
            input.setTo(cv::Scalar(255, 0, 255), mask);
            // PPM and PGM store the samples without loss. A lossy format would alter pixels
            // outside the hole and spoil the count of changed ones.
            cv::imwrite(work.filePath("truth.ppm").toStdString(), truth);
            cv::imwrite(inputPath.toStdString(), input);
            cv::imwrite(maskPath.toStdString(), mask);
            outcome.size = truth.size();
            holePixels = cv::countNonZero(mask);
            outcome.holeShare = double(holePixels) / double(truth.total());
        }
        // The children run while this process holds no photograph, so that
        // their peak memory is their own.
        for (const QString& method : methods()) {
            Score score;
            // The paths are the same for each hole, which is why the old output is removed below:
            // a method that fails must not be scored on the previous hole's image.
            const QString outputPath = work.filePath(method + ".ppm"), log = work.filePath(method + ".log");
            // A skipped method still stores an entry, so later lookups find it with ran false.
            if ((method == "gmic" && skipGmic) || (!chosen.isEmpty() && !chosen.contains(method))) {
                score.skipped = true;
                outcome.scores[method] = score;
                continue;
            }
            // G'MIC and FSR take minutes a hole and do not change between
            // runs: with --cache their outputs and figures are kept there.
            QFile::remove(outputPath);
            const bool cacheable = !cache.isEmpty() && (method == "gmic" || method == "fsr");
            // Stem of a pair of files: .txt with the figures and .ppm with the image.
            const QString cached = QString("%1/%2-%3").arg(cache, hole.name, method);
            if (cacheable && QFile::exists(cached + ".txt")) {
                QFile figures(cached + ".txt");
                figures.open(QIODevice::ReadOnly);
                const QList<QByteArray> fields = figures.readAll().simplified().split(' ');
                // The fields are hole pixels, seconds, megabytes, timedOut and ran. Another pixel
                // count means the mask has changed, so the method runs again and its entry is
                // rewritten.
                if (fields.size() == 5 && fields[0].toLongLong() == holePixels) {
                    score.seconds = fields[1].toDouble();
                    score.peakMegabytes = fields[2].toDouble();
                    score.timedOut = fields[3] == "1";
                    score.ran = fields[4] == "1";
                    // Figures without their image cannot be scored, so the method then counts as
                    // failed.
                    if (score.ran && !QFile::copy(cached + ".ppm", outputPath))
                        score.ran = false;
                    outcome.scores[method] = score;
                    continue;
                }
            }
            ChildRun run;
            if (method == "gmic") {
                // Started directly, without a shell or a log. gmic reports no "ms=" line, so its
                // time is that of the whole process, including start-up and file access.
                run = ChildRun::run(gmicCommand(gmic, inputPath, maskPath, outputPath), ChildRun::Output::Discarded,
                                    gmicSeconds);
                score.timedOut = run.hung;
                score.seconds = run.seconds;
            } else {
                // A shell is needed for the redirection that puts the child's stdout into the log.
                const QString command = QString("%1 --fill %2 %3 %4 %5 > %6")
                                            .arg(self, method, inputPath, maskPath, outputPath, log);
                // With exec the shell is replaced by the method's process, so no extra process
                // stands between it and the measurement.
                run = ChildRun::run({ "/bin/sh", "-c", "exec " + command }, ChildRun::Output::Shown,
                                    inProcessGuardSeconds);
                // The child's own figure leaves out start-up and image files; the process time
                // stands in only when the log has none.
                score.seconds = reportedSeconds(log).value_or(run.seconds);
            }
            score.peakMegabytes = run.peakMegabytes;
            score.ran = run.ok();
            outcome.scores[method] = score;
            if (cacheable) {
                QDir().mkpath(cache);
                // QFile::copy refuses to overwrite, so the old image must go first. This also
                // keeps a failed run from leaving an earlier image beside its new figures.
                QFile::remove(cached + ".ppm");
                if (score.ran)
                    QFile::copy(outputPath, cached + ".ppm");
                // Written for failures and timeouts too, so a later run with the cache does not
                // wait for them again.
                QFile figures(cached + ".txt");
                if (figures.open(QIODevice::WriteOnly))
                    figures.write(QString("%1 %2 %3 %4 %5\n")
                                      .arg(holePixels)
                                      .arg(score.seconds)
                                      .arg(score.peakMegabytes)
                                      .arg(int(score.timedOut))
                                      .arg(int(score.ran))
                                      .toUtf8());
            }
        }
        // Read back only now that the children have finished, because this process held no
        // photograph while they ran.
        const cv::Mat truth = cv::imread(work.filePath("truth.ppm").toStdString(), cv::IMREAD_COLOR);
        const cv::Mat input = cv::imread(inputPath.toStdString(), cv::IMREAD_COLOR);
        const cv::Mat mask = cv::imread(maskPath.toStdString(), cv::IMREAD_GRAYSCALE);
        for (auto& [method, score] : outcome.scores) {
            if (!score.ran)
                continue;
            const cv::Mat output = cv::imread(work.filePath(method + ".ppm").toStdString(), cv::IMREAD_COLOR);
            // imread returns an empty matrix for a missing or unreadable file, so this comparison
            // catches that case as well as a wrong size.
            if (output.size() != truth.size()) {
                score.ran = false;
                continue;
            }
            scoreFill(truth, input, mask, output, score);
            if (!keep.isEmpty()) {
                QDir().mkpath(keep);
                // Adds 64 pixels of surroundings on each side, clipped to the photograph: x 100
                // and width 50 become x 36 and width 178.
                const cv::Rect box = (cv::boundingRect(mask) - cv::Point(64, 64) + cv::Size(128, 128))
                    & cv::Rect(cv::Point(), mask.size());
                cv::imwrite(QString("%1/%2-%3.png").arg(keep, hole.name, method).toStdString(), output(box));
                cv::imwrite(QString("%1/%2-truth.png").arg(keep, hole.name).toStdString(), truth(box));
                cv::imwrite(QString("%1/%2-mask.png").arg(keep, hole.name).toStdString(), mask(box));
            }
        }
        Score reference;
        // Goes through the same scoring as the methods but stays out of outcome.scores, so it is
        // printed for comparison and decides no goal.
        scoreFill(truth, input, mask, FillComparison::referenceFill(truth, input, mask), reference);
        outcomes.push_back(outcome);
        // One hole's rows at once, so that a long run shows its progress.
        std::printf("%-16s %-10s %5dx%-5d hole %4.1f %%\n", hole.name, kindName(hole.kind), outcome.size.width,
                    outcome.size.height, 100 * outcome.holeShare);
        for (const QString& method : methods()) {
            const Score& s = outcome.scores[method];
            if (!s.ran) {
                std::printf("    %-16s %s\n", qPrintable(methodLabel(method)),
                            s.timedOut ? qPrintable(QString("timed out after %1 s").arg(gmicSeconds))
                                       : (s.skipped ? "skipped" : "failed"));
                continue;
            }
            std::printf("    %-16s energy %5.1f %%  SSIM %.3f  seam %5.2f  changed outside %9lld (max %3d)  %7.2f s  %7.1f MB\n",
                        qPrintable(methodLabel(method)), 100 * s.energyShare, s.ssim, s.seam, s.changedOutside,
                        s.largestChangeOutside, s.seconds, s.peakMegabytes);
        }
        std::printf("    %-16s energy %5.1f %%  SSIM %.3f  seam %5.2f  (the true texture %d px off)\n", "reference",
                    100 * reference.energyShare, reference.ssim, reference.seam, referenceShift);
        std::fflush(stdout);
    }

    // The goals, hole by hole.
    int met = 0;
    QStringList misses;
    for (const Outcome& outcome : outcomes) {
        const Score& ours = outcome.scores.at("tandrel");
        QStringList why;
        if (!ours.ran) {
            why << "did not fill";
        } else {
            // The limit works both ways: shares from 0.85 to 1.15 pass, so a fill that is too busy
            // misses the goal just as a blurred one does. A share of 0.8 is reported as "energy
            // 80.0 %".
            if (std::abs(ours.energyShare - 1) > energyTolerance)
                why << QString("energy %1 %").arg(100 * ours.energyShare, 0, 'f', 1);
            if (ours.changedOutside != 0)
                why << "changed outside";
            const Score& gmic = outcome.scores.at("gmic");
            // Equal scores pass. If G'MIC was skipped, timed out or failed, both comparisons with
            // it drop out and cannot cause a miss.
            if (gmic.ran && ours.ssim < gmic.ssim)
                why << "SSIM below G'MIC's";
            if (gmic.ran && ours.seam > gmic.seam)
                why << "seam above G'MIC's";
            // Texture holes are exempt because SSIM compares pixel by pixel: a smooth fill can
            // outscore a sharp one whose grain merely lies elsewhere.
            if (outcome.kind != "texture") {
                for (const QString& method : { QString("telea"), QString("fsr") }) {
                    const Score& other = outcome.scores.at(method);
                    if (other.ran && ours.ssim < other.ssim)
                        why << "SSIM below " + methodLabel(method);
                }
            }
        }
        // A hole counts as met only with no reason against it; otherwise all its reasons are
        // listed, as in "sky (changed outside, seam above G'MIC's)".
        if (why.isEmpty())
            ++met;
        else
            misses << outcome.hole + " (" + why.join(", ") + ")";
    }
    // The total covers the holes actually processed, so those left out by --only or lacking their
    // photograph are not in it.
    std::printf("\nsummary: goals met on %d of %d holes%s%s\n", met, int(outcomes.size()),
                misses.isEmpty() ? "" : "; not met: ", qPrintable(misses.join("; ")));
    for (const Outcome& outcome : outcomes) {
        const Score& ours = outcome.scores.at("tandrel");
        const Score& telea = outcome.scores.at("telea");
        const double megapixels = double(outcome.size.area()) / 1e6;
        // Of the table's resized entries only the 6000 by 4000 one exists, at 24 megapixels; any
        // photograph above 20 qualifies. A ratio needs both times, so both methods must have run.
        if (megapixels > 20 && ours.ran && telea.ran)
            std::printf("speed: %s (%.1f MP, hole %.1f %%): Tandrel %.2f s, Telea %.2f s, ratio %.2f (goal below 1)\n",
                        qPrintable(outcome.hole), megapixels, 100 * outcome.holeShare, ours.seconds, telea.seconds,
                        ours.seconds / telea.seconds);
        if (outcome.hole == "horizon-person" && ours.ran)
            std::printf("speed: %s (%.1f MP, hole %.1f %%): Tandrel %.2f s (goal at most %.1f s)\n",
                        qPrintable(outcome.hole), megapixels, 100 * outcome.holeShare, ours.seconds,
                        personSecondsGoal);
    }
    // Missed goals do not change the exit code; a script has to read the summary line to learn of
    // them.
    return 0;
}
