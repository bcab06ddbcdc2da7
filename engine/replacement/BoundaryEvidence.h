#pragma once

#include <QImage>
#include <QPoint>
#include <QPolygon>

#include <opencv2/core/mat.hpp>

// Tells which of two aligned photographs holds the object inside a region
// where they differ, from the region's border alone. Outside the region both
// show the same background; inside, one of them still shows that background,
// which simply runs on across the border, while the other shows the object,
// whose silhouette breaks it there. At points along the border, at three
// widths (hard and soft edges), each photograph's inside is predicted from its
// outside; the one predicted worse holds the object. Points where the two
// differ only as a slightly misaligned view would are left out.
//
// An object whose edge fades over many pixels (in motion, out of focus, a soft
// shadow) runs on across the border as smoothly as textured ground does, so
// the fade is measured first (how far out the difference of the two dies
// away) and, on textured ground, the border is compared at that scale, where
// the fade looks hard and the texture is blurred away. A shadow leaves the
// texture under it: where the two share their texture inside the region, the
// brighter one is never named as the holder (the border may follow a bright
// patch of the ground rather than the shadow's edge).
namespace BoundaryEvidence {

enum class Holder {
    Main, // the main photograph holds the object: the view's pixels may replace it
    View, // the view holds it: its pixels must never be copied in
    Unknown,
};

struct Judgement {
    Holder holder = Holder::Unknown;
    // Log evidence; > 0: the main photograph holds the object.
    double score = 0;
    // Border points that both photographs show and that could be compared.
    int samples = 0;
    // How far out beyond the border the difference of the two dies away, in pixels.
    double fade = 0;
};

// Pasting a view's own object into the photograph is far worse than leaving
// a passer-by in it, so the main photograph needs the clearer evidence.
constexpr double mainMargin = 0.8;
constexpr double viewMargin = 0.4;
// Fewer comparable border points than this give no verdict.
constexpr int minimumSamples = 12;

// main, view: 32-bit images in the main image's geometry (the view already
// warped and tone-matched; pixels beyond its width or height are unavailable).
// region: CV_8UC1, nonzero inside the region, filled; its top-left pixel lies
// at origin in image coordinates; parts beyond the main image are ignored.
// viewShows: where the view holds real pixels, in image coordinates (empty:
// its whole rectangle); beyond it a warped view is filled, not photographed.
// Border points whose samples fall beyond the image or what the view shows
// are skipped.
Judgement judge(const QImage& main, const QImage& view, const cv::Mat& region, const QPoint& origin,
                const QPolygon& viewShows = QPolygon());

} // namespace BoundaryEvidence
