#include "app/CleanStandIns.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>

namespace CleanStandIns {

bool loadImage(const QString& path, Loaded* loaded, QString* error)
{
    QImage image;
    if (!image.load(path)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    loaded->wasIndexed8 = image.format() == QImage::Format_Indexed8;
    if (loaded->wasIndexed8)
        image = image.convertToFormat(QImage::Format_RGB32);
    else if (image.depth() != 32)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    loaded->image = image;
    return true;
}

Exiv2::ExifData readExif(const QString& path)
{
    try {
        auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        if (file.get()) {
            file->readMetadata();
            return file->exifData();
        }
    } catch (...) {
    }
    return {};
}

bool saveImage(const QImage& image, bool wasIndexed8, const QString& path, int quality, const Exiv2::ExifData& exif,
               QString* error)
{
    const QFileInfo info(path);
    QTemporaryFile temp(info.absoluteDir().filePath(QStringLiteral(".XXXXXX.") + info.suffix()));
    if (!temp.open()) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    temp.close();
    const QImage out = wasIndexed8 ? image.convertToFormat(QImage::Format_Indexed8) : image;
    if (!out.save(temp.fileName(), info.suffix().toLatin1().constData(), quality)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    try {
        auto file = Exiv2::ImageFactory::open(QFile::encodeName(temp.fileName()).toStdString());
        if (file.get() && !exif.empty()) {
            file->setExifData(exif);
            file->writeMetadata();
        }
    } catch (...) {
    }
    if (std::rename(QFile::encodeName(temp.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    temp.setAutoRemove(false);
    return true;
}

static cv::Mat gray(const QImage& image, double scale)
{
    cv::Mat g(image.height(), image.width(), CV_8UC1);
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const quint32 w = row[x];
            g.at<uchar>(y, x) = uchar((11 * ((w >> 16) & 255) + 16 * ((w >> 8) & 255) + 5 * (w & 255)) >> 5);
        }
    }
    if (scale < 1.0)
        cv::resize(g, g, cv::Size(), scale, scale, cv::INTER_LINEAR);
    return g;
}

static double scaleOf(const QImage& image)
{
    const double s = std::sqrt(600000.0 / (double(image.width()) * image.height()));
    return s >= 1.0 ? 1.0 : s;
}

AlignResult align(AlignedView& view, const QImage& main, FeatureCache& cache)
{
    AlignResult result;
    QImage& v = *view.image;
    const float w = v.width(), h = v.height();
    view.outline = { { 0, 0 }, { w, 0 }, { w, h }, { 0, h } };
    auto sift = cv::SIFT::create();
    const double s = scaleOf(v);
    std::vector<cv::KeyPoint> viewKeys;
    cv::Mat viewDesc;
    sift->detectAndCompute(gray(v, s), cv::noArray(), viewKeys, viewDesc);
    if (cache.isEmpty()) {
        cache.mainScale = scaleOf(main);
        sift->detectAndCompute(gray(main, cache.mainScale), cv::noArray(), cache.mainKeypoints, cache.mainDescriptors);
    }
    if (viewDesc.empty() || cache.mainDescriptors.empty())
        return result;
    cv::BFMatcher matcher(cv::NORM_L2);
    std::vector<std::vector<cv::DMatch>> knn;
    matcher.knnMatch(cache.mainDescriptors, viewDesc, knn, 2);
    std::vector<cv::Point2f> src, dst;
    for (const auto& m : knn) {
        if (m.size() == 2 && m[0].distance < 0.75f * m[1].distance) {
            src.push_back(viewKeys[m[0].trainIdx].pt / float(s));
            dst.push_back(cache.mainKeypoints[m[0].queryIdx].pt / float(cache.mainScale));
        }
    }
    result.goodMatches = int(src.size());
    if (src.size() < 15)
        return result;
    cv::Mat H = cv::findHomography(src, dst, cv::RANSAC, 3.0);
    if (H.empty())
        H = cv::Mat::zeros(3, 3, CV_64F);
    cv::perspectiveTransform(view.outline, view.outline, H);
    cv::Mat bgr(v.height(), v.width(), CV_8UC3);
    for (int y = 0; y < v.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(v.constScanLine(y));
        auto* out = bgr.ptr<uchar>(y);
        for (int x = 0; x < v.width(); ++x) {
            out[3 * x] = row[x] & 255;
            out[3 * x + 1] = (row[x] >> 8) & 255;
            out[3 * x + 2] = (row[x] >> 16) & 255;
        }
    }
    cv::Mat warped;
    cv::warpPerspective(bgr, warped, H, bgr.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar());
    for (int y = 0; y < v.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(v.scanLine(y));
        const auto* in = warped.ptr<uchar>(y);
        for (int x = 0; x < v.width(); ++x)
            row[x] = 0xff000000u | (quint32(in[3 * x + 2]) << 16) | (quint32(in[3 * x + 1]) << 8) | in[3 * x];
    }
    result.aligned = true;
    return result;
}

QList<QPolygon> findCandidates(const QImage& main, const QImage& view, const QPolygon& outline, int squaredThreshold)
{
    const int W = main.width(), H = main.height();
    cv::Mat map(H, W, CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < H && y < view.height(); ++y) {
        const auto* m = reinterpret_cast<const quint32*>(main.constScanLine(y));
        const auto* v = reinterpret_cast<const quint32*>(view.constScanLine(y));
        for (int x = 0; x < W && x < view.width(); ++x) {
            if (!outline.containsPoint(QPoint(x, y), Qt::OddEvenFill))
                continue;
            const int dr = int((m[x] >> 16) & 255) - int((v[x] >> 16) & 255);
            const int dg = int((m[x] >> 8) & 255) - int((v[x] >> 8) & 255);
            const int db = int(m[x] & 255) - int(v[x] & 255);
            if (dr * dr + dg * dg + db * db >= squaredThreshold)
                map.at<uchar>(y, x) = 255;
        }
    }
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    cv::morphologyEx(map, map, cv::MORPH_OPEN, kernel);
    cv::morphologyEx(map, map, cv::MORPH_CLOSE, kernel);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(map, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    QList<QPolygon> candidates;
    for (const auto& contour : contours) {
        const cv::Rect box = cv::boundingRect(contour);
        if (box.width < W / 100 || box.height < H / 100)
            continue;
        QPolygon polygon;
        for (const cv::Point& p : contour)
            polygon << QPoint(p.x, p.y);
        candidates << polygon;
    }
    return candidates;
}

void compose(QImage* image, const QImage* view, const QImage* mask, const QRect& rect, const QPolygon& clip)
{
    if (clip.isEmpty())
        return;
    for (int y = std::max(rect.top(), 0); y <= std::min(rect.bottom(), view->height() - 1); ++y) {
        for (int x = std::max(rect.left(), 0); x <= std::min(rect.right(), view->width() - 1); ++x) {
            if (reinterpret_cast<const quint32*>(mask->constScanLine(y))[x] != 0
                && clip.containsPoint(QPoint(x, y), Qt::OddEvenFill))
                reinterpret_cast<quint32*>(image->scanLine(y))[x] = reinterpret_cast<const quint32*>(view->constScanLine(y))[x];
        }
    }
}

} // namespace CleanStandIns
