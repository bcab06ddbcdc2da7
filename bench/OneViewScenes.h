#pragma once

#include <QImage>
#include <QString>

#include <opencv2/core/mat.hpp>

#include <optional>
#include <vector>

// Scenes of one main photograph and one aligned view, built from real
// photographs: the main image is a background photograph with two passers-by
// pasted in, the view the same background (another exposure, sensor noise,
// JPEG, optionally a sub-pixel misalignment) with two other passers-by at
// other places. A passer-by is an irregular blob or an upright person-like
// shape cut from another photograph, with a hard edge, a slightly soft one, or
// one that fades over 20-60 px at 24 megapixels (scaled with the scene): out of
// focus, in motion, or a soft shadow. Both sets of passers-by are known, so a
// judgement of each difference region can be checked.
namespace OneViewScenes {

enum class Backdrop { Textured, Flat };
enum class Edge { Hard, Soft, Faded };

struct Recipe {
    const char* name;
    const char* background; // a file of the photograph folder
    Backdrop backdrop;
    Edge edge;
    unsigned seed;
    // The view's exposure: each channel c becomes gain * c + offset (before noise and JPEG).
    double gain = 1;
    double offset = 0;
    double shift = 0; // the view's misalignment in x (and 0.6 of it in y), px
    double viewWidth = 1; // the view's width against the main image's
    double megapixels = 1.5;
};

struct Scene {
    const Recipe* recipe = nullptr;
    QImage main; // Format_RGB32
    QImage view; // Format_RGB32, tone-matched to the main image as the alignment does; may be narrower
    cv::Mat mainObjects; // CV_8UC1 of the main image's size: 255 where a passer-by of the main image shows
    cv::Mat viewObjects; // the same for the view's passers-by, in the main image's coordinates
    cv::Mat shadows; // CV_8UC1: 255 where the passer-by of either photograph is a shadow
};

const std::vector<Recipe>& recipes();

// Where bench/fetch-photos.sh unpacks the photographs.
QString photoFolder();

// Nothing when the background or the photographs the passers-by are cut from are missing.
std::optional<Scene> build(const Recipe& recipe, const QString& folder);

const char* nameOf(Backdrop backdrop);
const char* nameOf(Edge edge);

} // namespace OneViewScenes
