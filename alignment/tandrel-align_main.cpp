// tandrel-align MAIN VIEW [-o ALIGNED] [--raw]: aligns VIEW to MAIN as the program
// does when a view is added and prints what the alignment found as JSON.
#include "alignment/AlignmentPipeline.h"
#include "app/ImageFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// Hands back the exit status, so main can report and leave in one statement. Messages go to
// stderr, which keeps stdout for the JSON alone.
int fail(const QString& message)
{
    std::fprintf(stderr, "tandrel-align: %s\n", qPrintable(message));
    return 1;
}

// Keeps three decimals: 12.34567 becomes 12.346.
double round3(double value)
{
    return std::round(value * 1000.0) / 1000.0;
}

// Flattens the 3 by 3 matrix row by row into nine numbers.
QJsonValue matrix(const cv::Mat& homography)
{
    // at<double> reads the raw memory as doubles, so the element type must be checked first. An
    // empty matrix has no rows and becomes null as well.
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
    if (!result.aligned)
        json["reason"] = result.reason;
    // The key is present in every report, null when the view was not aligned, so a reader need not
    // test for it. The raw matrix below is given whether or not the alignment was accepted.
    json["homography"] = result.aligned ? matrix(result.homography) : QJsonValue::Null;
    json["raw_homography"] = matrix(result.rawHomography);
    json["patches"] = result.patches;
    json["agreeing_patches"] = result.agreeingPatches;
    json["correlation"] = round3(result.correlation);
    json["coverage"] = round3(result.coverage);
    QJsonArray outline;
    for (const cv::Point2f& corner : view.outline)
        outline.append(QJsonArray{double(corner.x), double(corner.y)});
    json["outline"] = outline;
    const AlignmentPipeline::StageTimes& ms = result.ms;
    json["ms"] = QJsonObject{
        {"thumbnail", round3(ms.thumbnail)},   {"view_features", round3(ms.viewFeatures)},
        {"main_features", round3(ms.mainFeatures)}, {"matching", round3(ms.matching)},
        {"homography", round3(ms.homography)}, {"refine", round3(ms.refine)}, {"warp", round3(ms.warp)},
        {"total", round3(totalMs)},
    };
    return json;
}

} // namespace

// Exits with 0 once a report is printed, even one that says the view was not aligned; 1 means a
// failure told on stderr, 2 a wrong number of arguments.
int main(int argc, char* argv[])
{
    // The application object makes the image plug-ins (TIFF and others) available.
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    AlignmentPipeline::Options options;
    // Options are taken out of the list before the names are counted, so they may stand before,
    // between or after the two images.
    if (arguments.removeAll("--raw") > 0)
        options.refine = false;
    QString outputPath;
    const int option = arguments.indexOf("-o");
    if (option >= 0) {
        // With "MAIN VIEW -o" the list has 3 entries and the option is at 2, so no name follows
        // it.
        if (option + 1 >= arguments.size())
            return fail("-o needs a file name");
        outputPath = arguments.at(option + 1);
        arguments.erase(arguments.begin() + option, arguments.begin() + option + 2);
    }
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: tandrel-align MAIN VIEW [-o ALIGNED] [--raw]\n");
        return 2;
    }
    const QString mainPath = arguments.at(0);
    const QString viewPath = arguments.at(1);

    // Checked before anything is loaded, so that a name no writer can handle fails at once and not
    // after the alignment.
    if (!outputPath.isEmpty()) {
        const QByteArray suffix = QFileInfo(outputPath).suffix().toLower().toLatin1();
        if (!QImageWriter::supportedImageFormats().contains(suffix))
            return fail(QString("cannot write images of type \"%1\": %2").arg(QString(suffix), outputPath));
    }

    QImage mainImage;
    if (!mainImage.load(mainPath))
        return fail(QString("cannot read the image %1").arg(mainPath));
    // A palette main image becomes RGB32 here, while toPixelFormat below leaves a palette view as
    // it is, so such a view fails the format comparison.
    mainImage = ImageFile::toEditable(mainImage, nullptr);

    AlignedView view;
    if (!view.image->load(viewPath))
        return fail(QString("cannot read the image %1").arg(viewPath));
    *view.image = ImageFile::toPixelFormat(*view.image);
    if (view.image->format() != mainImage.format())
        return fail(QString("the view %1 must have the same pixel format as the main image").arg(viewPath));

    FeatureCache cache;
    const std::atomic<bool> neverCancel{false};
    // The steady clock is not moved by changes of the system time. Only the align call is
    // measured, not the loading before it or the writing after it.
    const auto start = std::chrono::steady_clock::now();
    const AlignmentPipeline::Result result = AlignmentPipeline::align(view, mainImage, cache, neverCancel, {}, options);
    const double totalMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!result.error.isEmpty())
        return fail(QString("alignment failed: %1").arg(result.error));

    // Writes view.image as align left it, also when result.aligned is false.
    if (!outputPath.isEmpty()) {
        QSaveFile file(outputPath);
        const QByteArray suffix = QFileInfo(outputPath).suffix().toLower().toLatin1();
        // The format is passed by name because a device gives the writer no suffix to go by. The
        // commit comes last: a failure before it leaves an existing file as it was.
        if (!file.open(QIODevice::WriteOnly) || !view.image->save(&file, suffix.constData()) || !file.commit())
            return fail(QString("cannot write %1").arg(outputPath));
    }

    const QByteArray json = QJsonDocument(report(result, view, totalMs)).toJson(QJsonDocument::Indented);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return 0;
}
