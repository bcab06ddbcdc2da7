#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/alignment/MatConversion.h"
#include "engine/pixels/ColorThreshold.h"
#include "engine/replacement/BoundaryEvidence.h"

#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

using BoundaryEvidence::Holder;

Q_DECLARE_METATYPE(BoundaryEvidence::Holder)

namespace {

constexpr int fixtureWidth = 400;
// A soft edge fades over about 4 sigma of blur.
constexpr double softEdgeBlur = 2.0;
// Passers-by whose edge fades over many pixels stand in larger photographs,
// as they do in a 6-megapixel one (a fade of 10-30 px there is 20-60 px at 24).
constexpr int fadedFixtureWidth = 800;
constexpr int fadedFigureHeight = 300;
const cv::Point fadedFigureCorner(300, 110);
constexpr double sigmasPerFade = 4;
constexpr double motionAngle = 0.3; // radians from the horizontal
constexpr double shadowLight = 0.55; // a shadow keeps this share of the light
constexpr double darkGround = 0.1; // foliage in the shade, against its photograph
constexpr double viewNoise = 1.5;
constexpr int viewJpegQuality = 90;

// A real photograph of opencv-doc, scaled to the fixture's width; empty when absent.
cv::Mat photo(const QString& name, int width = fixtureWidth)
{
    const QString path = TestSupport::samplePhoto(name);
    if (path.isEmpty())
        return {};
    cv::Mat image = cv::imread(path.toStdString(), cv::IMREAD_COLOR);
    if (image.empty())
        return image;
    cv::resize(image, image, cv::Size(width, image.rows * width / image.cols), 0, 0, cv::INTER_AREA);
    return image;
}

// A clear sky: blue darkening towards the top, with no texture at all.
cv::Mat sky(cv::Size size)
{
    cv::Mat image(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y)
        image.row(y).setTo(cv::Scalar(235 - 40.0 * y / size.height, 180 - 50.0 * y / size.height, 120));
    return image;
}

// A near-white wall lit from one side.
cv::Mat whiteWall(cv::Size size)
{
    cv::Mat image(size, CV_8UC3);
    for (int x = 0; x < size.width; ++x)
        image.col(x).setTo(cv::Scalar::all(250 - 12.0 * x / size.width));
    return image;
}

QImage toImage(const cv::Mat& bgr)
{
    QImage image(bgr.cols, bgr.rows, QImage::Format_RGB32);
    writeBgrMat(bgr, image);
    return image;
}

// A standing figure, head and body, of the given height with its top-left at
// corner; alpha in [0, 1] over the whole image.
cv::Mat figureAlpha(cv::Size image, cv::Point corner, int height, double blur)
{
    cv::Mat mask = cv::Mat::zeros(image, CV_8UC1);
    const int headRadius = height / 8;
    const cv::Point centre(corner.x + height / 5, corner.y);
    cv::circle(mask, centre + cv::Point(0, headRadius), headRadius, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    cv::ellipse(mask, centre + cv::Point(0, height * 5 / 8), cv::Size(height / 5, height * 3 / 8 - 1), 0, 0, 360,
        cv::Scalar(255), cv::FILLED, cv::LINE_AA);
    cv::Mat alpha;
    mask.convertTo(alpha, CV_32F, 1.0 / 255);
    if (blur > 0)
        cv::GaussianBlur(alpha, alpha, cv::Size(0, 0), blur);
    return alpha;
}

void paste(cv::Mat& target, const cv::Mat& object, const cv::Mat& alpha)
{
    for (int y = 0; y < target.rows; ++y) {
        auto* out = target.ptr<cv::Vec3b>(y);
        const auto* in = object.ptr<cv::Vec3b>(y);
        const auto* a = alpha.ptr<float>(y);
        for (int x = 0; x < target.cols; ++x) {
            for (int c = 0; c < 3; ++c)
                out[x][c] = cv::saturate_cast<uchar>(out[x][c] * (1 - a[x]) + in[x][c] * a[x]);
        }
    }
}

// Another camera: exposure, a sub-pixel shift, sensor noise and JPEG.
cv::Mat retaken(const cv::Mat& scene, double gain, double offset, double shift)
{
    cv::Mat shifted = scene;
    if (shift != 0)
        cv::warpAffine(scene, shifted, cv::Matx23d(1, 0, shift, 0, 1, shift), scene.size(), cv::INTER_CUBIC,
            cv::BORDER_REFLECT);
    cv::Mat exposed;
    shifted.convertTo(exposed, CV_32FC3, gain, offset);
    cv::Mat noise(exposed.size(), CV_32FC3);
    cv::RNG random(7);
    random.fill(noise, cv::RNG::NORMAL, 0, viewNoise);
    exposed += noise;
    exposed.convertTo(exposed, CV_8UC3);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", exposed, jpeg, { cv::IMWRITE_JPEG_QUALITY, viewJpegQuality });
    return cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

struct Region {
    cv::Mat mask;
    QPoint origin;
};

// The region where the two differ around a point, found as the automatic
// tool finds them: thresholded squared distance, a 3x3 opening and closing,
// the outer contour filled. An empty mask when they agree there.
Region differenceAround(const cv::Mat& a, const cv::Mat& b, cv::Point point)
{
    cv::Mat difference;
    cv::absdiff(a, b, difference);
    difference.convertTo(difference, CV_32FC3);
    difference = difference.mul(difference);
    cv::Mat distance = difference.reshape(1, int(difference.total()));
    cv::reduce(distance, distance, 1, cv::REDUCE_SUM);
    distance = distance.reshape(1, a.rows);
    cv::Mat changed = distance >= ColorThreshold().squared();
    const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(3, 3));
    cv::morphologyEx(changed, changed, cv::MORPH_OPEN, kernel);
    cv::morphologyEx(changed, changed, cv::MORPH_CLOSE, kernel);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(changed, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    const auto around = std::find_if(contours.begin(), contours.end(),
        [&](const auto& contour) { return cv::pointPolygonTest(contour, point, false) >= 0; });
    if (around == contours.end())
        return {};
    const cv::Rect box = cv::boundingRect(*around);
    Region region { cv::Mat::zeros(box.size(), CV_8UC1), QPoint(box.x, box.y) };
    cv::drawContours(region.mask, std::vector<std::vector<cv::Point>> { *around }, 0, cv::Scalar(255), cv::FILLED,
        cv::LINE_8, cv::noArray(), INT_MAX, -box.tl());
    return region;
}

enum class Backdrop { Building, Baboon, Foliage, Sky, White };

struct Scene {
    QImage main;
    QImage view;
    Region region;
};

// A passer-by cut from another photograph stands in one of the two
// photographs; the region is found between the two before the view's exposure
// changes, as a tone match would leave it. Nothing when the photographs are
// missing.
std::optional<Scene> scene(Backdrop backdrop, bool mainHolds, double blur, double gain, double offset,
    double shift, cv::Point corner = { 150, 90 }, int height = 110)
{
    cv::Mat background;
    cv::Mat donor;
    switch (backdrop) {
    case Backdrop::Building:
    case Backdrop::Baboon:
    case Backdrop::Foliage:
        background = photo(backdrop == Backdrop::Building ? "building.jpg"
                : backdrop == Backdrop::Baboon             ? "baboon.jpg"
                                                           : "aloeL.jpg");
        donor = photo("fruits.jpg");
        break;
    case Backdrop::Sky:
    case Backdrop::White:
        donor = photo("baboon.jpg");
        if (!donor.empty())
            background = backdrop == Backdrop::Sky ? sky(donor.size()) : whiteWall(donor.size());
        break;
    }
    if (background.empty() || donor.empty())
        return std::nullopt;
    cv::resize(donor, donor, background.size());

    const cv::Mat alpha = figureAlpha(background.size(), corner, height, blur);
    cv::Mat holder = background.clone();
    paste(holder, donor, alpha);
    const cv::Mat main = mainHolds ? holder : background;
    const cv::Mat sameExposure = retaken(mainHolds ? background : holder, 1, 0, shift);
    // The body's middle, or the nearest point of it inside the image.
    const cv::Point body(std::clamp(corner.x + height / 5, 0, main.cols - 1),
        std::clamp(corner.y + height * 5 / 8, 0, main.rows - 1));
    return Scene { toImage(main), toImage(retaken(mainHolds ? background : holder, gain, offset, shift)),
        differenceAround(main, sameExposure, body) };
}

enum class Fade { Focus, Motion, Shadow };

// A straight smear of the given length, as a passer-by in motion leaves.
cv::Mat motionKernel(double length)
{
    const int half = int(std::ceil(length / 2));
    cv::Mat kernel = cv::Mat::zeros(2 * half + 1, 2 * half + 1, CV_32F);
    const cv::Point2d along(std::cos(motionAngle) * length / 2, std::sin(motionAngle) * length / 2);
    const cv::Point2d centre(half, half);
    cv::line(kernel, centre - along, centre + along, cv::Scalar(1), 1, cv::LINE_AA);
    return kernel / cv::sum(kernel)[0];
}

// A passer-by whose edge fades over width pixels (out of focus and in motion
// its texture blurs too; a shadow darkens the ground instead of covering it)
// stands in one of the two photographs.
std::optional<Scene> fadedScene(Backdrop backdrop, bool mainHolds, Fade fade, double width, double shift)
{
    cv::Mat background;
    cv::Mat donor = photo(backdrop == Backdrop::Baboon ? "fruits.jpg" : "baboon.jpg", fadedFixtureWidth);
    switch (backdrop) {
    case Backdrop::Building:
        background = photo("building.jpg", fadedFixtureWidth);
        break;
    case Backdrop::Baboon:
        background = photo("baboon.jpg", fadedFixtureWidth);
        break;
    case Backdrop::Foliage:
        background = photo("aloeL.jpg", fadedFixtureWidth);
        break;
    case Backdrop::Sky:
    case Backdrop::White:
        if (!donor.empty())
            background = backdrop == Backdrop::Sky ? sky(donor.size()) : whiteWall(donor.size());
        break;
    }
    if (background.empty() || donor.empty())
        return std::nullopt;
    cv::resize(donor, donor, background.size());

    cv::Mat alpha = figureAlpha(background.size(), fadedFigureCorner, fadedFigureHeight, 0);
    switch (fade) {
    case Fade::Focus:
        cv::GaussianBlur(alpha, alpha, cv::Size(0, 0), width / sigmasPerFade);
        cv::GaussianBlur(donor, donor, cv::Size(0, 0), width / sigmasPerFade);
        break;
    case Fade::Motion:
        cv::filter2D(alpha, alpha, -1, motionKernel(width), cv::Point(-1, -1), 0, cv::BORDER_CONSTANT);
        cv::filter2D(donor, donor, -1, motionKernel(width));
        break;
    case Fade::Shadow:
        cv::GaussianBlur(alpha, alpha, cv::Size(0, 0), width / sigmasPerFade);
        background.convertTo(donor, CV_8UC3, shadowLight);
        break;
    }
    cv::Mat holder = background.clone();
    paste(holder, donor, alpha);
    const cv::Mat main = mainHolds ? holder : background;
    const cv::Mat sameExposure = retaken(mainHolds ? background : holder, 1, 0, shift);
    const cv::Point body(fadedFigureCorner.x + fadedFigureHeight / 5, fadedFigureCorner.y + fadedFigureHeight * 5 / 8);
    return Scene { toImage(main), sameExposure.empty() ? QImage() : toImage(sameExposure),
        differenceAround(main, sameExposure, body) };
}

// A flat grey ground with a disc that each photograph fills with its own
// flat tone, hard-edged, stepping by mainStep up in the main photo and by
// viewStep down in the view: each border breaks by its own step, so their
// ratio sets the score. The region is the disc.
Scene steppedDisc(int mainStep, int viewStep)
{
    constexpr int ground = 120;
    const cv::Size size(160, 120);
    const cv::Point centre(80, 60);
    constexpr int radius = 30;
    cv::Mat main(size, CV_8UC3, cv::Scalar::all(ground));
    cv::Mat view = main.clone();
    cv::circle(main, centre, radius, cv::Scalar::all(ground + mainStep), cv::FILLED, cv::LINE_8);
    cv::circle(view, centre, radius, cv::Scalar::all(ground - viewStep), cv::FILLED, cv::LINE_8);
    Region region { cv::Mat::zeros(2 * radius + 1, 2 * radius + 1, CV_8UC1),
        QPoint(centre.x - radius, centre.y - radius) };
    cv::circle(region.mask, cv::Point(radius, radius), radius, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    return Scene { toImage(main), toImage(view), region };
}

BoundaryEvidence::Judgement judge(const Scene& s)
{
    return BoundaryEvidence::judge(s.main, s.view, s.region.mask, s.region.origin);
}

QString describe(const BoundaryEvidence::Judgement& judgement)
{
    const char* names[] = { "Main", "View", "Unknown" };
    return QString("%1 (score %2, %3 points, fade %4 px)")
        .arg(names[int(judgement.holder)])
        .arg(judgement.score)
        .arg(judgement.samples)
        .arg(judgement.fade);
}

} // namespace

Q_DECLARE_METATYPE(Backdrop)
Q_DECLARE_METATYPE(Fade)

// Telling whose passer-by a difference region holds, from its border alone.
class BoundaryEvidenceTest : public QObject {
    Q_OBJECT
private slots:
    // The photograph that holds the passer-by is named, whichever it is, on
    // busy and on flat backgrounds, with hard and soft edges, through another
    // exposure, noise, JPEG and a slight misalignment of the view.
    void namesTheHolder_data()
    {
        QTest::addColumn<Backdrop>("backdrop");
        QTest::addColumn<bool>("mainHolds");
        QTest::addColumn<double>("blur");
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("offset");
        QTest::addColumn<double>("shift");

        struct Row {
            const char* name;
            Backdrop backdrop;
            double blur, gain, offset, shift;
        };
        const Row rows[] = {
            { "facade, hard edge", Backdrop::Building, 0, 1, 0, 0 },
            { "facade, soft edge", Backdrop::Building, softEdgeBlur, 1, 0, 0 },
            { "fur, soft edge", Backdrop::Baboon, softEdgeBlur, 1, 0, 0 },
            { "sky, hard edge", Backdrop::Sky, 0, 1, 0, 0 },
            { "sky, soft edge", Backdrop::Sky, softEdgeBlur, 1, 0, 0 },
            { "near-white wall, hard edge", Backdrop::White, 0, 1, 0, 0 },
            { "near-white wall, soft edge, darker view", Backdrop::White, softEdgeBlur, 0.9, 5, 0 },
            { "facade, brighter view", Backdrop::Building, 0, 1.1, -10, 0 },
            { "facade, darker view", Backdrop::Building, softEdgeBlur, 0.9, 10, 0 },
            { "facade, view half a pixel off", Backdrop::Building, 0, 1, 0, 0.35 },
        };
        for (const Row& row : rows) {
            for (const bool mainHolds : { true, false }) {
                QTest::addRow("%s, %s holds", row.name, mainHolds ? "main" : "view")
                    << row.backdrop << mainHolds << row.blur << row.gain << row.offset << row.shift;
            }
        }
    }

    void namesTheHolder()
    {
        QFETCH(Backdrop, backdrop);
        QFETCH(bool, mainHolds);
        QFETCH(double, blur);
        QFETCH(double, gain);
        QFETCH(double, offset);
        QFETCH(double, shift);
        const std::optional<Scene> s = scene(backdrop, mainHolds, blur, gain, offset, shift);
        REQUIRE_SAMPLE_PHOTO(s.has_value());
        QVERIFY2(!s->region.mask.empty(), "the passer-by left no difference region");

        const BoundaryEvidence::Judgement judgement = judge(*s);
        const Holder expected = mainHolds ? Holder::Main : Holder::View;
        QVERIFY2(judgement.holder == expected, qPrintable(describe(judgement)));
    }

    // Passers-by whose edge fades over 12 to 36 px: out of focus, in motion
    // or a soft shadow, on textured and on smooth ground. On texture the
    // fade runs on across the border more smoothly than the ground beside it
    // does, so only a comparison at the fade's own scale names the holder.
    void namesTheHolderOfAFadingEdge_data()
    {
        QTest::addColumn<Backdrop>("backdrop");
        QTest::addColumn<bool>("mainHolds");
        QTest::addColumn<Fade>("fade");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("shift");

        struct Row {
            const char* name;
            Backdrop backdrop;
            Fade fade;
            double width, shift;
        };
        const Row rows[] = {
            { "leaves, out of focus over 12 px", Backdrop::Foliage, Fade::Focus, 12, 0 },
            { "leaves, out of focus over 24 px", Backdrop::Foliage, Fade::Focus, 24, 0 },
            { "leaves, out of focus over 36 px", Backdrop::Foliage, Fade::Focus, 36, 0 },
            { "fur, out of focus over 24 px", Backdrop::Baboon, Fade::Focus, 24, 0 },
            { "leaves, in motion over 30 px", Backdrop::Foliage, Fade::Motion, 30, 0 },
            { "facade, in motion over 20 px, view half a pixel off", Backdrop::Building, Fade::Motion, 20, 0.35 },
            { "leaves, a shadow fading over 24 px", Backdrop::Foliage, Fade::Shadow, 24, 0 },
            { "fur, a shadow fading over 36 px", Backdrop::Baboon, Fade::Shadow, 36, 0 },
            { "sky, out of focus over 30 px", Backdrop::Sky, Fade::Focus, 30, 0 },
            { "near-white wall, in motion over 24 px", Backdrop::White, Fade::Motion, 24, 0 },
            { "sky, a shadow fading over 36 px", Backdrop::Sky, Fade::Shadow, 36, 0 },
        };
        for (const Row& row : rows) {
            for (const bool mainHolds : { true, false }) {
                QTest::addRow("%s, %s holds", row.name, mainHolds ? "main" : "view")
                    << row.backdrop << mainHolds << row.fade << row.width << row.shift;
            }
        }
    }

    void namesTheHolderOfAFadingEdge()
    {
        QFETCH(Backdrop, backdrop);
        QFETCH(bool, mainHolds);
        QFETCH(Fade, fade);
        QFETCH(double, width);
        QFETCH(double, shift);
        const std::optional<Scene> s = fadedScene(backdrop, mainHolds, fade, width, shift);
        REQUIRE_SAMPLE_PHOTO(s.has_value());
        QVERIFY2(!s->region.mask.empty(), "the passer-by left no difference region");

        const BoundaryEvidence::Judgement judgement = judge(*s);
        const Holder expected = mainHolds ? Holder::Main : Holder::View;
        QVERIFY2(judgement.holder == expected, qPrintable(describe(judgement)));
    }

    // A soft shadow of the view falls over a bright patch of dark foliage. It
    // darkens the dark ground too little to count, so the region is the
    // patch, and its border the patch's own edge, which the main photo's
    // inside seems to break: the brighter photograph is never named.
    void shadowOverABrightPatchIsNotTheMainPhotos()
    {
        cv::Mat ground = photo("aloeL.jpg", fadedFixtureWidth);
        REQUIRE_SAMPLE_PHOTO(!ground.empty());
        ground.convertTo(ground, CV_8UC3, darkGround);
        const cv::Point patch(400, 260);
        constexpr int patchRadius = 30;
        cv::Mat light = cv::Mat::zeros(ground.size(), CV_32F);
        cv::circle(light, patch, patchRadius, cv::Scalar(1), cv::FILLED, cv::LINE_AA);
        cv::GaussianBlur(light, light, cv::Size(0, 0), 4);
        cv::Mat lit = ground.clone();
        paste(lit, cv::Mat(ground.size(), CV_8UC3, cv::Scalar(200, 225, 235)), light);
        cv::Mat shade = cv::Mat::zeros(ground.size(), CV_32F);
        cv::circle(shade, patch + cv::Point(30, 40), 150, cv::Scalar(1), cv::FILLED, cv::LINE_AA);
        cv::GaussianBlur(shade, shade, cv::Size(0, 0), 24 / sigmasPerFade);
        cv::Mat shadowed = lit.clone(), darker;
        lit.convertTo(darker, CV_8UC3, shadowLight);
        paste(shadowed, darker, shade);
        const cv::Mat view = retaken(shadowed, 1, 0, 0);
        const Region region = differenceAround(lit, view, patch);
        QVERIFY(!region.mask.empty());
        // The patch alone, not the shadow.
        const int area = cv::countNonZero(region.mask);
        QVERIFY2(area < 4 * patchRadius * patchRadius * 3, qPrintable(QString("a region of %1 px").arg(area)));

        const BoundaryEvidence::Judgement judgement
            = BoundaryEvidence::judge(toImage(lit), toImage(view), region.mask, region.origin);
        QVERIFY2(judgement.holder != Holder::Main, qPrintable(describe(judgement)));
    }

    // Where part of the border cannot be compared (the image's edge, beyond a
    // narrower view) the rest still decides, and a region the view does not
    // cover at all, or too small to show a border, gets no verdict.
    void judgesWhatItCanSee_data()
    {
        QTest::addColumn<bool>("mainHolds");
        QTest::addColumn<QPoint>("corner");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("viewWidth");
        QTest::addColumn<Holder>("expected");
        QTest::addColumn<bool>("compared"); // whether any border point could be compared

        QTest::newRow("main's passer-by cut by the left edge")
            << true << QPoint(-20, 100) << 110 << fixtureWidth << Holder::Main << true;
        QTest::newRow("view's passer-by cut by the top edge")
            << false << QPoint(200, -30) << 110 << fixtureWidth << Holder::View << true;
        QTest::newRow("main's passer-by half beyond a narrower view")
            << true << QPoint(150, 90) << 110 << 190 << Holder::Main << true;
        QTest::newRow("view's passer-by half beyond a narrower view")
            << false << QPoint(150, 90) << 110 << 190 << Holder::View << true;
        // The view ends a few pixels before the region: close enough to be read, never compared.
        QTest::newRow("just beyond the view") << true << QPoint(250, 90) << 110 << 240 << Holder::Unknown << false;
        QTest::newRow("tiny passer-by") << true << QPoint(200, 150) << 6 << fixtureWidth << Holder::Unknown << true;
    }

    void judgesWhatItCanSee()
    {
        QFETCH(bool, mainHolds);
        QFETCH(QPoint, corner);
        QFETCH(int, height);
        QFETCH(int, viewWidth);
        QFETCH(Holder, expected);
        QFETCH(bool, compared);
        std::optional<Scene> s
            = scene(Backdrop::Building, mainHolds, 0, 1, 0, 0, cv::Point(corner.x(), corner.y()), height);
        REQUIRE_SAMPLE_PHOTO(s.has_value());
        QVERIFY2(!s->region.mask.empty(), "the passer-by left no difference region");
        s->view = s->view.copy(0, 0, viewWidth, s->view.height());

        const BoundaryEvidence::Judgement judgement = judge(*s);
        QVERIFY2(judgement.holder == expected, qPrintable(describe(judgement)));
        QCOMPARE(judgement.samples > 0, compared);
    }

    // A dark passer-by of the view stands before a blurred light, and where the
    // light fades the region's border runs through the main image's smooth
    // ramp, with the dark figure and the dark background alike in the view:
    // that ramp goes on across the border and is no edge of the main image.
    void smoothRampIsNoEdge()
    {
        const cv::Size size(fixtureWidth, 300);
        const cv::Point centre(200, 150);
        constexpr double glowRadius = 28;
        cv::Mat background(size, CV_8UC3);
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                const double d2 = cv::norm(cv::Point(x, y) - centre) * cv::norm(cv::Point(x, y) - centre);
                const double light = 170 * std::exp(-d2 / (2 * glowRadius * glowRadius));
                background.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(25 + 0.8 * light),
                    cv::saturate_cast<uchar>(35 + light), cv::saturate_cast<uchar>(30 + 0.9 * light));
            }
        }
        const cv::Mat dark(size, CV_8UC3, cv::Scalar(32, 40, 36));
        cv::Mat view = background.clone();
        paste(view, dark, figureAlpha(size, cv::Point(178, 40), 220, 0));
        const cv::Mat sameExposure = retaken(view, 1, 0, 0);
        const Region region = differenceAround(background, sameExposure, centre);
        QVERIFY(!region.mask.empty());

        const BoundaryEvidence::Judgement judgement
            = BoundaryEvidence::judge(toImage(background), toImage(sameExposure), region.mask, region.origin);
        QVERIFY2(judgement.holder == Holder::View, qPrintable(describe(judgement)));
    }

    // Opaque photographs in the other 32-bit formats hold the same pixels and
    // get the same judgement.
    void formatsReadAlike()
    {
        const std::optional<Scene> s = scene(Backdrop::Building, true, softEdgeBlur, 1, 0, 0);
        REQUIRE_SAMPLE_PHOTO(s.has_value());
        QVERIFY2(!s->region.mask.empty(), "the passer-by left no difference region");
        const BoundaryEvidence::Judgement rgb = judge(*s);
        const BoundaryEvidence::Judgement argb = BoundaryEvidence::judge(s->main.convertToFormat(QImage::Format_ARGB32),
            s->view.convertToFormat(QImage::Format_ARGB32_Premultiplied), s->region.mask, s->region.origin);
        QCOMPARE(argb.samples, rgb.samples);
        QCOMPARE(argb.score, rgb.score);
    }

    // The main photo is named only from a score of 0.8 up, the view from
    // -0.4 down, and a score between leaves the region undecided. Each row's
    // score is set by the steps of a smooth scene and checked first, so that
    // the row stays next to its margin.
    void verdictAtTheMargins_data()
    {
        QTest::addColumn<int>("mainStep");
        QTest::addColumn<int>("viewStep");
        QTest::addColumn<double>("lowest");
        QTest::addColumn<double>("highest");
        QTest::addColumn<Holder>("expected");
        QTest::newRow("score 0.75: under the main photo's margin") << 73 << 50 << 0.70 << 0.80 << Holder::Unknown;
        QTest::newRow("score 0.85: over the main photo's margin") << 77 << 50 << 0.80 << 0.90 << Holder::Main;
        QTest::newRow("score -0.35: inside the view's margin") << 42 << 50 << -0.40 << -0.30 << Holder::Unknown;
        QTest::newRow("score -0.45: beyond the view's margin") << 40 << 50 << -0.50 << -0.40 << Holder::View;
    }

    void verdictAtTheMargins()
    {
        QFETCH(int, mainStep);
        QFETCH(int, viewStep);
        QFETCH(double, lowest);
        QFETCH(double, highest);
        QFETCH(Holder, expected);
        const BoundaryEvidence::Judgement judgement = judge(steppedDisc(mainStep, viewStep));
        QVERIFY2(judgement.score > lowest && judgement.score < highest, qPrintable(describe(judgement)));
        QVERIFY2(judgement.holder == expected, qPrintable(describe(judgement)));
    }

    // Nothing to judge gives no verdict rather than a guess or a crash.
    void emptyInputs_data()
    {
        QTest::addColumn<QImage>("main");
        QTest::addColumn<QImage>("view");
        QTest::addColumn<QPoint>("origin");
        QTest::addColumn<int>("regionSize"); // square; 0 for an empty matrix

        const QImage grey = TestSupport::filledImage(120, 80, QColor(120, 120, 120));
        QTest::newRow("null main") << QImage() << grey << QPoint(10, 10) << 20;
        QTest::newRow("null view") << grey << QImage() << QPoint(10, 10) << 20;
        QTest::newRow("empty region") << grey << grey << QPoint(10, 10) << 0;
        QTest::newRow("region beyond the image") << grey << grey << QPoint(500, 500) << 20;
        QTest::newRow("region above and left of the image") << grey << grey << QPoint(-40, -40) << 20;
    }

    void emptyInputs()
    {
        QFETCH(QImage, main);
        QFETCH(QImage, view);
        QFETCH(QPoint, origin);
        QFETCH(int, regionSize);
        const cv::Mat region(regionSize, regionSize, CV_8UC1, cv::Scalar(255));
        const BoundaryEvidence::Judgement judgement = BoundaryEvidence::judge(main, view, region, origin);
        QCOMPARE(judgement.holder, Holder::Unknown);
        QCOMPARE(judgement.samples, 0);
    }
};

TANDREL_TEST(BoundaryEvidenceTest)

#include "BoundaryEvidenceTest.moc"
