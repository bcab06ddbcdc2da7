// tandrel-align MAIN VIEW [-o ALIGNED] [--raw] [--verbose]: aligns VIEW to MAIN as the program
// does when a view is added and prints what the alignment found as JSON.
// Exit status: 0 done, 1 the job failed, 2 bad command line.
#include "tools/AlignArguments.h"
#include "tools/ToolStart.h"
#include "engine/alignment/AlignmentPipeline.h"
#include "engine/files/ImageFile.h"
#include "engine/pixels/StageTimer.h"

#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <future>
#include <cmath>
#include <cstdio>

namespace {

// Looks the text up in the "main" context; translate() gives the source text back when no
// translation matches.
QString tr(const char* text)
{
    return QCoreApplication::translate("main", text);
}

// Returns the failure status so that main() can report and end in one statement. qPrintable()
// encodes with the locale codec, so once keepFileNameBytes() has replaced it, escaped bytes of a
// file name are printed as they were given.
int fail(const QString& message)
{
    std::fprintf(stderr, "tandrel-align: %s\n", qPrintable(message));
    return 1;
}

// Keeps three decimals: 0.98765 becomes 987.65, then 988, then 0.988.
double round3(double value)
{
    return std::round(value * 1000.0) / 1000.0;
}

// Flattens a 3x3 matrix row by row into nine numbers. Any other shape or element type, an empty
// matrix included, gives null, because at<double>() may only read elements that are stored as
// doubles.
QJsonValue matrix(const cv::Mat& homography)
{
    if (homography.rows != 3 || homography.cols != 3 || homography.type() != CV_64F)
        return QJsonValue::Null;
    QJsonArray values;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            values.append(homography.at<double>(row, col));
    }
    return values;
}

QJsonObject report(const AlignmentPipeline::Result& result, const AlignedView& view, double totalMs)
{
    QJsonObject json;
    json["view_scale"] = result.viewScale;
    json["main_scale"] = result.mainScale;
    json["view_keypoints"] = result.viewKeypoints;
    json["main_keypoints"] = result.mainKeypoints;
    json["matches"] = result.matches;
    json["good_matches"] = result.goodMatches;
    json["inliers"] = result.inliers;
    json["aligned"] = result.aligned;
    json["refined"] = result.refined;
    json["method"] = result.method == AlignmentPipeline::Method::Direct ? "direct" : "features";
    if (!result.aligned)
        json["reason"] = result.reason;
    // Null unless aligned, while raw_homography below is given whenever its matrix has the
    // expected shape, so a rejected alignment can still be looked into.
    json["homography"] = result.aligned ? matrix(result.homography) : QJsonValue::Null;
    json["raw_homography"] = matrix(result.rawHomography);
    json["patches"] = result.patches;
    json["agreeing_patches"] = result.agreeingPatches;
    json["correlation"] = round3(result.correlation);
    json["coverage"] = round3(result.coverage);
    json["direct_correlation"] = round3(result.directCorrelation);
    QJsonArray outline;
    for (const cv::Point2f& corner : view.outline)
        outline.append(QJsonArray{double(corner.x), double(corner.y)});
    json["outline"] = outline;
    const AlignmentPipeline::StageTimes& ms = result.ms;
    json["ms"] = QJsonObject{
        {"thumbnail", round3(ms.thumbnail)},   {"view_features", round3(ms.viewFeatures)},
        {"main_features", round3(ms.mainFeatures)}, {"matching", round3(ms.matching)},
        {"homography", round3(ms.homography)}, {"refine", round3(ms.refine)}, {"direct", round3(ms.direct)},
        {"warp", round3(ms.warp)},
        {"tone_match", round3(ms.toneMatch)},
        {"total", round3(totalMs)},
    };
    return json;
}

} // namespace

int main(int argc, char* argv[])
{
    // The application object makes the image plug-ins (TIFF and others) available.
    QCoreApplication app(argc, argv);
    ToolStart::nameApplication(QStringLiteral("tandrel-align"), QStringLiteral(TANDREL_VERSION));
    ToolStart::speakEnglish();
    ToolStart::keepFreedMemory();
    ToolStart::keepFileNameBytes();

    AlignArguments arguments;
    const QString usageError = AlignArguments::parse(ToolStart::arguments(argc, argv), &arguments);
    const int status = ToolStart::answer(usageError, arguments.helpRequested, arguments.versionRequested,
                                         AlignArguments::usage());
    if (status != ToolStart::runTheJob)
        return status;
    ToolStart::quietLibraries(arguments.verbose);
    const QString& outputPath = arguments.outPath;
    AlignmentOptions options;
    options.refine = !arguments.raw;
    // Without an output nothing looks at the warped pixels.
    options.warpView = !outputPath.isEmpty();

    // The output path is checked before the photos are read, so a bad one costs no decoding or
    // alignment.
    if (!outputPath.isEmpty() && ImageFile::formatForSuffix(outputPath).isEmpty())
        return fail(tr("cannot write %1: no image format for its suffix").arg(outputPath));
    if (!outputPath.isEmpty()) {
        const QString problem = ImageFile::outputProblem(outputPath);
        if (!problem.isEmpty())
            return fail(tr("cannot write %1: %2").arg(outputPath, problem));
    }

    // The two photos are decoded side by side.
    QString viewReason;
    // The lambda writes viewReason from another thread, so main() must not read it before get()
    // has returned. Each read has its own reason string for the same cause. The captured variables
    // are declared before the future and therefore outlive it.
    std::future<QImage> readingView = std::async(std::launch::async, [&arguments, &viewReason] {
        return ImageFile::read(arguments.viewPath, &viewReason);
    });
    QString reason;
    QImage mainImage = ImageFile::read(arguments.mainPath, &reason);
    AlignedView view;
    *view.image = readingView.get();
    // Both reads have ended by now. The main image is checked first, so when both fail only its
    // reason is printed.
    if (mainImage.isNull())
        return fail(tr("cannot read the image %1: %2").arg(arguments.mainPath, reason));
    mainImage = ImageFile::toEditable(mainImage, nullptr);
    // The aligned view has the main image's size: refuse a format that cannot
    // hold it before the work, not after.
    if (!outputPath.isEmpty()) {
        const QString problem = ImageFile::formatSizeProblem(outputPath, mainImage.size());
        if (!problem.isEmpty())
            return fail(tr("cannot write %1: %2").arg(outputPath, problem));
    }
    if (view.image->isNull())
        return fail(tr("cannot read the image %1: %2").arg(arguments.viewPath, viewReason));
    *view.image = ImageFile::toFormatOf(*view.image, mainImage.format());

    FeatureCache cache;
    // Nothing sets this flag: align() takes one, but the tool offers no way to cancel.
    const std::atomic<bool> neverCancel{false};
    double totalMs = 0;
    AlignmentPipeline::Result result;
    {
        // The timer lives only for this block, so saving the picture and building the report fall
        // outside its lifetime.
        const StageTimer timer(totalMs);
        result = AlignmentPipeline::align(view, mainImage, cache, neverCancel, {}, options);
    }
    // Only an error ends the run here. A result that is merely not aligned goes on: its JSON
    // carries the reason and the exit status is 0.
    if (!result.error.isEmpty())
        return fail(tr("alignment failed: %1").arg(result.error));

    // Saving comes before the JSON is printed, so a script never gets a report from a run whose
    // output could not be written.
    if (!outputPath.isEmpty() && !ImageFile::save(*view.image, outputPath, -1, {}, &reason))
        return fail(tr("cannot write %1: %2").arg(outputPath, reason));

    const QByteArray json = QJsonDocument(report(result, view, totalMs)).toJson(QJsonDocument::Indented);
    // toJson() gives UTF-8, which is written by length as it stands, without passing through the
    // locale codec.
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return 0;
}
