#pragma once

#include "TestSupport.h"

#include "engine/alignment/MatConversion.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <QRect>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <vector>

// A scene for the batch cleaner made from real photographs: a clean photo,
// the main image (the clean photo with an object pasted in) and views warped
// from the clean photo by known homographies, one of them optionally with an
// object of its own.
namespace BatchCleanFixture {

struct Scene {
    QImage clean;
    QImage main;
    QRect object;
    std::vector<cv::Mat> homographies; // view to main image
    std::vector<QImage> views;
    QPolygon viewObject; // in main-image coordinates; empty when no view has one
};

// A sample photo scaled to the width, in the working format.
inline QImage photo(const QString& name, int width)
{
    const QImage image(TestSupport::samplePhoto(name));
    if (image.isNull())
        return {};
    return image.scaledToWidth(width, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
}

inline cv::Mat homography(int index, const QSize& size)
{
    const double cx = size.width() / 2.0, cy = size.height() / 2.0;
    switch (index % 3) {
    case 0: { // turned by 1.5 degrees about the centre, shifted
        const cv::Mat turn = cv::getRotationMatrix2D(cv::Point2f(float(cx), float(cy)), 1.5, 1.0);
        cv::Mat h = cv::Mat::eye(3, 3, CV_64F);
        turn.copyTo(h.rowRange(0, 2));
        h.at<double>(0, 2) += 12;
        h.at<double>(1, 2) -= 8;
        return h;
    }
    case 1: // a little larger, shifted the other way
        return (cv::Mat_<double>(3, 3) << 1.03, 0, -9 - 0.03 * cx, 0, 1.03, 7 - 0.03 * cy, 0, 0, 1);
    default: // seen slightly from the side
        return (cv::Mat_<double>(3, 3) << 1.01, 0.01, -6, -0.008, 0.995, 5, 1.5e-5, -1.0e-5, 1);
    }
}

// The view a camera would have taken: view(v) = clean(H v).
inline QImage warpToView(const QImage& clean, const cv::Mat& h)
{
    cv::Mat bgr, warped;
    toBgrMat(clean, bgr);
    cv::warpPerspective(bgr, warped, h, bgr.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REFLECT);
    QImage view(clean.size(), QImage::Format_RGB32);
    writeBgrMat(warped, view);
    return view;
}

// The view brought back into the main image's geometry as the alignment does.
inline QImage warpToMain(const QImage& view, const cv::Mat& h)
{
    cv::Mat bgr, warped;
    toBgrMat(view, bgr);
    cv::warpPerspective(bgr, warped, h, bgr.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    QImage back(view.size(), QImage::Format_RGB32);
    writeBgrMat(warped, back);
    return back;
}

inline QPolygon mapped(const QRect& rect, const cv::Mat& h)
{
    std::vector<cv::Point2f> corners { { float(rect.left()), float(rect.top()) },
                                       { float(rect.right() + 1), float(rect.top()) },
                                       { float(rect.right() + 1), float(rect.bottom() + 1) },
                                       { float(rect.left()), float(rect.bottom() + 1) } };
    cv::perspectiveTransform(corners, corners, h);
    QPolygon polygon;
    for (const cv::Point2f& p : corners)
        polygon << QPoint(int(std::floor(p.x)), int(std::floor(p.y)));
    return polygon;
}

inline void paste(QImage* image, const QImage& patch, const QRect& rect)
{
    QPainter painter(image);
    painter.drawImage(rect, patch.scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

// Empty when the sample photos are missing.
inline Scene makeScene(int viewCount, bool viewWithObject, int width = 560)
{
    Scene scene;
    scene.clean = photo("building.jpg", width);
    const QImage object = photo("baboon.jpg", 200);
    const QImage ownObject = photo("fruits.jpg", 200);
    if (scene.clean.isNull() || object.isNull() || ownObject.isNull())
        return {};
    const int w = scene.clean.width(), h = scene.clean.height();

    scene.object = QRect(w * 45 / 100, h * 35 / 100, w * 12 / 100, h * 20 / 100);
    scene.main = scene.clean;
    paste(&scene.main, object, scene.object);

    for (int i = 0; i < viewCount; ++i) {
        scene.homographies.push_back(homography(i, scene.clean.size()));
        scene.views.push_back(warpToView(scene.clean, scene.homographies.back()));
    }
    if (viewWithObject) {
        // Placed in the view where it lands on untouched ground in the main image.
        const cv::Mat& h0 = scene.homographies.front();
        const QRect inMain(w * 15 / 100, h * 60 / 100, w * 10 / 100, h * 12 / 100);
        const QRect inView = mapped(inMain, h0.inv()).boundingRect();
        paste(&scene.views.front(), ownObject, inView);
        scene.viewObject = mapped(inView, h0);
    }
    return scene;
}

// Mean absolute difference over the red, green and blue channels inside rect.
inline double meanAbsDifference(const QImage& a, const QImage& b, const QRect& rect)
{
    double sum = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * rect.width() * rect.height());
}

// Whether p belongs to a region outlined by the polygon: inside it by the
// odd-even rule or on one of its edges, which run straight or at 45 degrees
// as the contours of a region do.
inline bool inRegion(const QPolygon& polygon, const QPoint& p)
{
    if (polygon.containsPoint(p, Qt::OddEvenFill))
        return true;
    for (int i = 0; i < polygon.size(); ++i) {
        const QPoint a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        const QPoint step((b.x() > a.x()) - (b.x() < a.x()), (b.y() > a.y()) - (b.y() < a.y()));
        for (QPoint q = a;; q += step) {
            if (q == p)
                return true;
            if (q == b)
                break;
        }
    }
    return false;
}

} // namespace BatchCleanFixture
