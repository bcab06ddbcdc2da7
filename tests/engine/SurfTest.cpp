/*
 * Tests the SURF detector and descriptor, from the integral image underneath up to homographies
 * estimated between photographs. Expected values come from three sources: sums and box filters
 * computed directly with OpenCV, synthetic blobs and warps whose truth is known, and recorded
 * keypoint counts or SIFT run on the same images. The helpers form a chain: a photo is loaded in
 * grey, turned into keypoints with descriptors, matched, fitted with a homography, and compared
 * with the true one. Helpers answer a missing photo with an empty matrix and a failed estimate
 * with a huge error, so the tests can tell the two apart. The warp cases share one photo and its
 * features, which the first row to run computes.
 */
#include "TestRegistry.h"
#include "TestSupport.h"

#include "engine/alignment/Surf.h"
#include "engine/alignment/SurfIntegral.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

// addColumn and QFETCH carry values through QVariant, which needs a type such as cv::Mat to be
// declared as a metatype first.
Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(cv::Matx33d)

namespace {

// A photograph of the opencv-doc package in grey, shrunk to at most maxPixels.
cv::Mat greyPhoto(const QString& name, double maxPixels = 1e12)
{
    // An empty path and an unreadable file both give an empty matrix, which the calling test hands
    // on to REQUIRE_SAMPLE_PHOTO.
    const QString path = TestSupport::samplePhoto(name);
    if (path.isEmpty())
        return {};
    QImage image(path);
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_Grayscale8);
    // A view onto the pixels of the QImage, not a copy, so it must not outlive the image. The
    // stride has to be passed because QImage pads its rows to multiples of four bytes. The
    // const_cast is there for the constructor's signature; nothing writes through the view.
    const cv::Mat wrapped(image.height(), image.width(), CV_8UC1, const_cast<uchar*>(image.constBits()),
                          size_t(image.bytesPerLine()));
    // The root turns a ratio of areas into a factor per side: 480,000 pixels with a limit of
    // 120,000 give sqrt(0.25) = 0.5, which halves both sides. The default limit of 1e12 keeps the
    // factor above 1 for ordinary photos, so they stay at their own size.
    const double factor = std::sqrt(maxPixels / double(wrapped.total()));
    cv::Mat grey;
    if (factor < 1)
        cv::resize(wrapped, grey, cv::Size(), factor, factor, cv::INTER_AREA);
    else
        grey = wrapped.clone();
    // In both branches the result owns its pixels: resize allocates a new matrix, and clone copies
    // the view before the QImage behind it is destroyed.
    return grey;
}

// The true homography from graf1 to graf3; the package may ship it gzipped.
cv::Mat grafHomography()
{
    QByteArray xml;
    const QString path = TestSupport::samplePhoto("H1to3p.xml");
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            xml = file.readAll();
    } else {
        const QString packed = TestSupport::samplePhoto("H1to3p.xml.gz");
        if (packed.isEmpty())
            return {};
        QProcess gzip;
        // Decompresses to standard output, so no file is written beside the sample. A gzip program
        // that can't be started, runs longer than 10 seconds or exits with an error leads to an
        // empty matrix, the same as a missing sample.
        gzip.start("gzip", {"-dc", packed});
        if (!gzip.waitForFinished(10000) || gzip.exitStatus() != QProcess::NormalExit || gzip.exitCode() != 0)
            return {};
        xml = gzip.readAllStandardOutput();
    }
    if (xml.isEmpty())
        return {};
    cv::Mat homography;
    // The MEMORY flag makes FileStorage parse the string itself rather than take it for a file
    // name. Reading the first top-level node avoids depending on the name the matrix has in the
    // file.
    cv::FileStorage(xml.toStdString(), cv::FileStorage::READ | cv::FileStorage::MEMORY).getFirstTopLevelNode() >> homography;
    return homography;
}

cv::Mat randomImage(int rows, int cols, int type, unsigned seed)
{
    cv::Mat image(rows, cols, type);
    // Resetting the state of OpenCV's generator on each call makes the image depend on its
    // arguments alone, not on which tests ran earlier. The upper bound of randu is exclusive, so
    // 256 gives bytes from 0 to 255.
    cv::theRNG().state = seed;
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(256));
    return image;
}

// Row i of the descriptors belongs to keypoint i. Matches are turned back into positions by that
// index, so neither member may be filtered or reordered without the other.
struct Features {
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
};

// Detector and extractor configured as the alignment uses them.
Features surfFeatures(const cv::Mat& grey)
{
    Features features;
    // Two differently configured objects share one keypoint list. Threshold 400 and two layers
    // decide what is detected, while the second object's extended = false decides that the
    // descriptors have 64 columns. compute() may remove keypoints it can't measure, so it has to
    // work on the same vector to keep rows and keypoints in step.
    Surf(400.0, 4, 2, true, false).detect(grey, features.keypoints);
    Surf(100.0, 4, 3, false, false).compute(grey, features.keypoints, features.descriptors);
    return features;
}

Features siftFeatures(const cv::Mat& grey)
{
    Features features;
    cv::SIFT::create()->detectAndCompute(grey, cv::noArray(), features.keypoints, features.descriptors);
    return features;
}

// Nearest-neighbour matches passing the ratio test, then a robust homography
// from a to b (RANSAC by default); empty when no estimate is possible.
cv::Mat estimateHomography(const Features& a, const Features& b, int method = cv::RANSAC, double reprojection = 3.0)
{
    // The ratio test needs a second neighbour for comparison, so b must have at least two rows.
    if (a.descriptors.empty() || b.descriptors.rows < 2)
        return {};
    std::vector<std::vector<cv::DMatch>> matches;
    cv::BFMatcher(cv::NORM_L2).knnMatch(a.descriptors, b.descriptors, matches, 2);
    std::vector<cv::Point2f> from, to;
    for (const auto& pair : matches) {
        // Keeps a match only if its best neighbour is clearly nearer than the runner-up: distances
        // 0.30 and 0.40 pass, since 0.30 < 0.32, while 0.35 and 0.40 are dropped as ambiguous.
        if (pair.size() == 2 && pair[0].distance < 0.8f * pair[1].distance) {
            from.push_back(a.keypoints[size_t(pair[0].queryIdx)].pt);
            to.push_back(b.keypoints[size_t(pair[0].trainIdx)].pt);
        }
    }
    // A homography has eight degrees of freedom and each point pair fixes two, so fewer than four
    // pairs can't determine one.
    if (from.size() < 4)
        return {};
    return cv::findHomography(from, to, method, reprojection);
}

// The division by the third coordinate is what makes a perspective term work. It is 1 for pure
// rotation, scale and shift, but 1.03 for a px of 3e-4 at an x of 100.
cv::Point2d mapPoint(const cv::Matx33d& h, cv::Point2d p)
{
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    return {q[0] / q[2], q[1] / q[2]};
}

// Median distance from its true position of the matched point, over the
// ratio-test matches from a to b that land within 3 pixels of it.
double medianMatchError(const Features& a, const Features& b, const cv::Matx33d& truth)
{
    if (a.descriptors.empty() || b.descriptors.rows < 2)
        return 1e9;
    std::vector<std::vector<cv::DMatch>> matches;
    cv::BFMatcher(cv::NORM_L2).knnMatch(a.descriptors, b.descriptors, matches, 2);
    std::vector<double> errors;
    for (const auto& pair : matches) {
        if (pair.size() != 2 || !(pair[0].distance < 0.8f * pair[1].distance))
            continue;
        const double error = cv::norm(mapPoint(truth, a.keypoints[size_t(pair[0].queryIdx)].pt)
                                      - cv::Point2d(b.keypoints[size_t(pair[0].trainIdx)].pt));
        if (error < 3.0)
            errors.push_back(error);
    }
    // A median over a few matches says little, so fewer than 20 count as a failure. The value 1e9
    // exceeds every limit the tests compare it with.
    if (errors.size() < 20)
        return 1e9;
    // Puts only the middle element in its sorted place, which is cheaper than sorting. With an
    // even count this is the upper of the two middle values.
    std::nth_element(errors.begin(), errors.begin() + std::ptrdiff_t(errors.size() / 2), errors.end());
    return errors[errors.size() / 2];
}

// Mean distance between the images of the given points under both homographies.
double meanError(const cv::Mat& estimate, const cv::Matx33d& truth, const std::vector<cv::Point2d>& points)
{
    // An empty estimate means that matching or fitting failed. Returning 1e9 lets a caller compare
    // the result with its limit without treating that case separately.
    if (estimate.empty() || points.empty())
        return 1e9;
    const cv::Matx33d h(estimate);
    double sum = 0;
    for (const cv::Point2d& p : points)
        sum += cv::norm(mapPoint(h, p) - mapPoint(truth, p));
    return sum / double(points.size());
}

std::vector<cv::Point2d> corners(cv::Size size)
{
    return {{0, 0}, {double(size.width), 0}, {double(size.width), double(size.height)}, {0, double(size.height)}};
}

// Share of a's keypoints, among those whose true image lies on b, that b found
// again within the tolerance.
double repeatability(const std::vector<cv::KeyPoint>& a, const std::vector<cv::KeyPoint>& b, const cv::Matx33d& truth,
                     cv::Size sizeB, double tolerance = 1.5)
{
    // inside is the denominator, so keypoints that the warp moves out of b don't count against the
    // detector. The break counts a keypoint of a once, however many neighbours it has in b. With
    // nothing inside, the share is 0 rather than a division by zero.
    int inside = 0, found = 0;
    for (const cv::KeyPoint& point : a) {
        const cv::Point2d mapped = mapPoint(truth, point.pt);
        if (mapped.x < 0 || mapped.y < 0 || mapped.x > sizeB.width - 1 || mapped.y > sizeB.height - 1)
            continue;
        ++inside;
        for (const cv::KeyPoint& other : b) {
            if (cv::norm(cv::Point2d(other.pt) - mapped) <= tolerance) {
                ++found;
                break;
            }
        }
    }
    return inside > 0 ? double(found) / inside : 0.0;
}

// A homography about the image centre: rotation, scale and a perspective term.
cv::Matx33d centredHomography(cv::Size size, double degrees, double scale, double px, double py)
{
    // The factors act from right to left: move the centre to the origin, turn and scale, apply the
    // perspective, move back. The centre therefore stays where it is. px and py act on offsets
    // that are already turned and scaled: with px = 3e-4 an x offset of 200 is divided by 1.06 and
    // becomes about 189.
    const double cx = size.width / 2.0, cy = size.height / 2.0;
    const double a = degrees * CV_PI / 180.0;
    const cv::Matx33d toCentre(1, 0, -cx, 0, 1, -cy, 0, 0, 1);
    const cv::Matx33d back(1, 0, cx, 0, 1, cy, 0, 0, 1);
    const cv::Matx33d similarity(scale * std::cos(a), -scale * std::sin(a), 0, scale * std::sin(a), scale * std::cos(a), 0,
                                 0, 0, 1);
    const cv::Matx33d perspective(1, 0, 0, 0, 1, 0, px, py, 1);
    return back * perspective * similarity * toCentre;
}

// The reference's determinant of the Hessian at pixel (x, y) for one filter
// size, from box means computed here with cv::sum: the 9 x 9 pattern (lobes
// 1, -2, 1 of 3 x 5 and mixed lobes of 3 x 3 one pixel off the axes) with
// every edge scaled by size / 9, each lobe divided by its own area, and
// det = Dxx * Dyy - 0.81 * Dxy^2.
double referenceDeterminant(const cv::Mat& grey, int x, int y, int size)
{
    // The filter reaches half pixels to each side of (x, y), and the caller must choose a point
    // and size for which it lies inside the image, as the rectangles are cut from it directly.
    const int half = (size - 1) / 2;
    // Edges are rounded, not widths, so lobes that share a pattern edge also share a pixel edge,
    // with no gap or overlap. For size 15 the pattern edges 0, 3, 6 and 9 become 0, 5, 10 and 15,
    // and edges 2 and 7 become 3 and 12, so a Dxx lobe is 5 wide and 9 high.
    auto edge = [&](int k) { return cvRound(double(k) * size / 9.0); };
    // A lobe given by pattern edges, as the mean of its pixels.
    auto mean = [&](int kx0, int ky0, int kx1, int ky1) {
        const cv::Rect lobe(x - half + edge(kx0), y - half + edge(ky0), edge(kx1) - edge(kx0), edge(ky1) - edge(ky0));
        return cv::sum(grey(lobe))[0] / lobe.area();
    };
    // The middle lobe weighs -2 against 1 on either side. As each lobe is a mean, the weights add
    // up to zero and a uniform area gives 0 at any filter size.
    const double dxx = mean(0, 2, 3, 7) - 2 * mean(3, 2, 6, 7) + mean(6, 2, 9, 7);
    const double dyy = mean(2, 0, 7, 3) - 2 * mean(2, 3, 7, 6) + mean(2, 6, 7, 9);
    const double dxy = mean(1, 1, 4, 4) - mean(5, 1, 8, 4) - mean(1, 5, 4, 8) + mean(5, 5, 8, 8);
    return dxx * dyy - 0.81 * dxy * dxy;
}

// A Gaussian blob of the given contrast on a grey ground, centred on a pixel
// that every octave samples; sigma across its long axis, which is
// `elongation` times longer and turned by `degrees` from the x axis.
cv::Mat blobImage(int side, double sigma, double contrast, cv::Point centre, double elongation = 1, double degrees = 0)
{
    const double c = std::cos(degrees * CV_PI / 180), s = std::sin(degrees * CV_PI / 180);
    const double along = sigma * elongation;
    cv::Mat image(side, side, CV_8UC1);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Turns the offset from the centre into the blob's own axes, u along the long one and
            // v across it. Dividing each by its own sigma then makes the contours ellipses.
            const double u = c * (x - centre.x) + s * (y - centre.y), v = -s * (x - centre.x) + c * (y - centre.y);
            const double r2 = u * u / (along * along) + v * v / (sigma * sigma);
            // The centre reaches exactly 128 + contrast: 248 for a contrast of 120, and 38 for
            // -90, which makes a dark blob. Contrasts beyond about 127 either way would be clipped
            // and flatten the peak.
            image.at<uchar>(y, x) = cv::saturate_cast<uchar>(128.0 + contrast * std::exp(-r2 / 2));
        }
    return image;
}

} // namespace

class SurfTest : public QObject {
    Q_OBJECT

private slots:
    void integralMatchesDirectSums();
    void integralStaysExactOnLargeImages();
    void brightBlobFoundAtItsCentre_data();
    void brightBlobFoundAtItsCentre();
    void degenerateInputsGiveNoCrash_data();
    void degenerateInputsGiveNoCrash();
    void descriptorsFollowTheParameters_data();
    void descriptorsFollowTheParameters();
    void computeDropsUnmeasurableKeypoints();
    void responseOnTheReferenceScale_data();
    void responseOnTheReferenceScale();
    void countsMatchTheReference_data();
    void countsMatchTheReference();
    void outOfRangeParametersStillWork();
    void maskLimitsDetection();
    void unsupportedInputIsRefused();
    void syntheticWarpsAreRecovered_data();
    void syntheticWarpsAreRecovered();
    void grafViewpointChangeNoWorseThanSift();
    void quarterTurnRefindsFirstOctave();

private:
    // The photograph of the warp cases and its features, made once.
    cv::Mat photo;
    // Valid only once photo is filled. syntheticWarpsAreRecovered() sets all three together and
    // takes an empty photo as the sign that they are still to be made.
    Features photoSurf, photoSift;
};

// Compares every box of a 13 x 11 window with a direct sum, 8190 boxes in all. Boxes of zero width
// or height are among them and must give 0, which also shows that the upper bounds are exclusive.
void SurfTest::integralMatchesDirectSums()
{
    // A window of a larger image, so rows are not contiguous.
    const cv::Mat big = randomImage(20, 23, CV_8UC1, 7);
    const cv::Mat image = big(cv::Rect(3, 2, 13, 11));
    const SurfIntegral integral(image);
    QCOMPARE(integral.width(), 13);
    QCOMPARE(integral.height(), 11);
    for (int y0 = 0; y0 <= image.rows; ++y0)
        for (int y1 = y0; y1 <= image.rows; ++y1)
            for (int x0 = 0; x0 <= image.cols; ++x0)
                for (int x1 = x0; x1 <= image.cols; ++x1) {
                    const int direct = int(cv::sum(image(cv::Range(y0, y1), cv::Range(x0, x1)))[0]);
                    if (integral.boxSum(x0, y0, x1, y1) != direct)
                        QFAIL(qPrintable(QString("box %1,%2-%3,%4: %5 instead of %6")
                                             .arg(x0).arg(y0).arg(x1).arg(y1)
                                             .arg(integral.boxSum(x0, y0, x1, y1)).arg(direct)));
                }
    // The table has one more row and column than the image. Column 0 holds zeros, and the entry at
    // (width, height) holds the sum of the whole image. The x coordinate comes first.
    QCOMPARE(integral.at(0, 5), 0u);
    QCOMPARE(integral.at(13, 11), std::uint32_t(cv::sum(image)[0]));
    QVERIFY(SurfIntegral(cv::Mat()).empty());
}

void SurfTest::integralStaysExactOnLargeImages()
{
    // The whole sum, 255 * 9e6, does not fit 31 bits; box sums must still be exact.
    const cv::Mat white(3000, 3000, CV_8UC1, cv::Scalar(255));
    // The total is 2,295,000,000, above the signed limit of 2,147,483,647 but below 2^32, so the
    // table entries need all 32 unsigned bits.
    const SurfIntegral integral(white);
    // The corners of this box have table entries above 2^31, yet their difference is only 25,500.
    // An implementation that went through signed or floating-point values could lose exactness
    // here.
    QCOMPARE(integral.boxSum(2990, 2990, 3000, 3000), 255 * 100);
    QCOMPARE(integral.boxSum(0, 2999, 3000, 3000), 255 * 3000);
    QCOMPARE(integral.boxSum(1000, 1000, 1100, 1200), 255 * 100 * 200);
}

void SurfTest::brightBlobFoundAtItsCentre_data()
{
    QTest::addColumn<double>("sigma");
    QTest::addColumn<bool>("dark");
    QTest::newRow("sigma 3, finest filters") << 3.0 << false;
    QTest::newRow("sigma 4.5") << 4.5 << false;
    QTest::newRow("sigma 7, second octave") << 7.0 << false;
    QTest::newRow("sigma 10, third octave") << 10.0 << false;
    QTest::newRow("sigma 16") << 16.0 << false;
    QTest::newRow("sigma 24") << 24.0 << false;
    QTest::newRow("dark blob, sigma 5") << 5.0 << true;
}

void SurfTest::brightBlobFoundAtItsCentre()
{
    QFETCH(double, sigma);
    QFETCH(bool, dark);
    // The image grows with the blob to leave room for the larger filters: 96 pixels for sigma 3,
    // 624 for sigma 24.
    const int side = std::max(96, int(std::ceil(26 * sigma)));
    // The centre lies off the pixel grid on purpose, so a detector that reports whole sample
    // positions shows up as an offset.
    const cv::Point2d centre(side / 2.0 + 0.3, side / 2.0 - 0.4);
    cv::Mat image(side, side, CV_8UC1);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const double r2 = (x - centre.x) * (x - centre.x) + (y - centre.y) * (y - centre.y);
            const double blob = 180.0 * std::exp(-r2 / (2 * sigma * sigma));
            // Bright blobs rise from 40 to 220 and dark ones fall from 220 to 40, so nothing is
            // clipped and both kinds have the same contrast.
            image.at<uchar>(y, x) = cv::saturate_cast<uchar>(dark ? 220.0 - blob : 40.0 + blob);
        }
    std::vector<cv::KeyPoint> keypoints;
    Surf(100.0, 4, 3).detect(image, keypoints);
    QVERIFY(!keypoints.empty());
    // Other, weaker keypoints are allowed; only the one with the highest response is judged.
    const auto strongest = *std::max_element(keypoints.begin(), keypoints.end(),
                                              [](const cv::KeyPoint& a, const cv::KeyPoint& b) { return a.response < b.response; });
    const double offset = cv::norm(cv::Point2d(strongest.pt) - centre);
    // Converts a filter size to the sigma it stands for, with size 9 corresponding to 1.2. A
    // keypoint of size 27 therefore has scale 3.6, which is 0.72 of a blob with sigma 5.
    const double scale = strongest.size * 1.2 / 9.0;
    qInfo("sigma %.1f: offset %.2f px, scale %.2f (ratio %.2f), octave %d", sigma, offset, scale, scale / sigma,
          strongest.octave);
    // Half a pixel is allowed up to sigma 5, and a tenth of sigma beyond that, so 2.4 pixels for
    // sigma 24.
    QVERIFY2(offset <= std::max(0.5, 0.1 * sigma), qPrintable(QString("found %1 px away").arg(offset)));
    // The box filters peak on a Gaussian blob at about 0.72 of its sigma,
    // whatever its size.
    QVERIFY2(scale / sigma > 0.62 && scale / sigma < 0.82, qPrintable(QString("scale %1").arg(scale)));
    // The determinant is the same for a bright blob and its dark counterpart, because both second
    // derivatives change sign together. class_id is what tells the two apart.
    QCOMPARE(strongest.class_id, dark ? 1 : 0);
}

void SurfTest::degenerateInputsGiveNoCrash_data()
{
    QTest::addColumn<cv::Mat>("image");
    QTest::addColumn<bool>("expectNone");
    QTest::newRow("empty") << cv::Mat() << true;
    QTest::newRow("1 x 1") << cv::Mat(1, 1, CV_8UC1, cv::Scalar(128)) << true;
    QTest::newRow("constant grey") << cv::Mat(300, 200, CV_8UC1, cv::Scalar(90)) << true;
    QTest::newRow("8 x 8 noise") << randomImage(8, 8, CV_8UC1, 1) << true;
    // The smallest filter, 9 x 9, just fits, but the smallest size searched for a maximum is 15,
    // which does not.
    QTest::newRow("9 x 9 noise") << randomImage(9, 9, CV_8UC1, 2) << true;
    QTest::newRow("one row") << randomImage(1, 500, CV_8UC1, 3) << true;
    QTest::newRow("one column") << randomImage(500, 1, CV_8UC1, 4) << true;
    // From here on false means that keypoints may be found, not that they must be: the test then
    // checks only the form of whatever comes out.
    QTest::newRow("24 x 24 noise") << randomImage(24, 24, CV_8UC1, 5) << false;
    QTest::newRow("long strip") << randomImage(20, 700, CV_8UC1, 6) << false;
    QTest::newRow("colour noise") << randomImage(120, 90, CV_8UC3, 7) << false;
    QTest::newRow("colour noise with alpha") << randomImage(90, 120, CV_8UC4, 9) << false;
    QTest::newRow("window of a larger image") << randomImage(200, 200, CV_8UC1, 8)(cv::Rect(17, 5, 101, 77)) << false;
}

void SurfTest::degenerateInputsGiveNoCrash()
{
    QFETCH(cv::Mat, image);
    QFETCH(bool, expectNone);
    Surf surf(100.0, 4, 3);
    std::vector<cv::KeyPoint> keypoints{cv::KeyPoint(0, 0, 10)};  // stale content must go
    cv::Mat descriptors;
    surf.detectAndCompute(image, cv::noArray(), keypoints, descriptors);
    // There must be one descriptor row per keypoint in all cases, including zero rows for an image
    // without keypoints.
    QCOMPARE(descriptors.rows, int(keypoints.size()));
    if (expectNone) {
        QVERIFY(keypoints.empty());
        QVERIFY(descriptors.empty());
    } else if (!keypoints.empty()) {
        QCOMPARE(descriptors.cols, 64);
        QCOMPARE(descriptors.type(), CV_32F);
    }
    for (const cv::KeyPoint& point : keypoints)
        QVERIFY(point.pt.x >= 0 && point.pt.y >= 0 && point.pt.x <= image.cols - 1 && point.pt.y <= image.rows - 1);

    // Through the separate calls too.
    std::vector<cv::KeyPoint> detected;
    // The count is compared before compute() runs, because compute() may shorten the list.
    // Afterwards the rows are compared with the list as compute() left it.
    surf.detect(image, detected);
    QCOMPARE(detected.size(), keypoints.size());
    cv::Mat computed;
    surf.compute(image, detected, computed);
    QCOMPARE(computed.rows, int(detected.size()));
}

void SurfTest::descriptorsFollowTheParameters_data()
{
    QTest::addColumn<bool>("extended");
    QTest::addColumn<bool>("upright");
    QTest::newRow("64, oriented") << false << false;
    QTest::newRow("128, oriented") << true << false;
    QTest::newRow("64, upright") << false << true;
    QTest::newRow("128, upright") << true << true;
}

void SurfTest::descriptorsFollowTheParameters()
{
    QFETCH(bool, extended);
    QFETCH(bool, upright);
    const cv::Mat grey = greyPhoto("building.jpg", 120000);
    REQUIRE_SAMPLE_PHOTO(!grey.empty());
    const cv::Ptr<Surf> surf = Surf::create(400.0, 3, 2, extended, upright);
    QCOMPARE(surf->hessianThreshold(), 400.0);
    QCOMPARE(surf->nOctaves(), 3);
    QCOMPARE(surf->nOctaveLayers(), 2);
    QCOMPARE(surf->extended(), extended);
    QCOMPARE(surf->upright(), upright);
    QCOMPARE(surf->descriptorSize(), extended ? 128 : 64);
    QCOMPARE(surf->descriptorType(), CV_32F);
    QCOMPARE(surf->defaultNorm(), int(cv::NORM_L2));

    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    surf->detectAndCompute(grey, cv::noArray(), keypoints, descriptors);
    // Makes sure that the loops below have something to check; with an empty list they would pass
    // without testing anything.
    QVERIFY(keypoints.size() > 50);
    QCOMPARE(descriptors.rows, int(keypoints.size()));
    QCOMPARE(descriptors.cols, surf->descriptorSize());
    // Descriptors have unit length, which keeps distances comparable between areas of strong and
    // weak contrast.
    for (int i = 0; i < descriptors.rows; ++i)
        QVERIFY(std::abs(cv::norm(descriptors.row(i)) - 1.0) < 1e-4);
    bool turned = false;
    for (const cv::KeyPoint& point : keypoints) {
        QVERIFY(point.octave >= 0 && point.octave < 3);
        QVERIFY(point.size >= 9 - 3 && point.response > 400);
        // Without orientation the angle stays at -1, OpenCV's mark for "not applicable"; otherwise
        // it lies in [0, 360).
        if (upright)
            QCOMPARE(point.angle, -1.0f);
        else
            QVERIFY(point.angle >= 0 && point.angle < 360);
        // An oriented detector that reported 0 for each keypoint would satisfy the range check
        // above. At least one angle over 1 degree rules that out, and upright mode, with its -1,
        // must leave the flag false.
        turned = turned || point.angle > 1;
    }
    QCOMPARE(turned, !upright);

    // Detection then description gives the same as both at once, and repeats exactly.
    std::vector<cv::KeyPoint> again;
    cv::Mat againDescriptors;
    surf->detect(grey, again);
    surf->compute(grey, again, againDescriptors);
    QCOMPARE(again.size(), keypoints.size());
    for (size_t i = 0; i < again.size(); ++i) {
        QCOMPARE(again[i].pt, keypoints[i].pt);
        QCOMPARE(again[i].angle, keypoints[i].angle);
    }
    // The largest absolute difference over all elements must be exactly zero, so the two ways of
    // calling have to give the same numbers, not just similar ones.
    QCOMPARE(cv::norm(againDescriptors, descriptors, cv::NORM_INF), 0.0);
}

void SurfTest::computeDropsUnmeasurableKeypoints()
{
    const cv::Mat grey = greyPhoto("building.jpg", 120000);
    REQUIRE_SAMPLE_PHOTO(!grey.empty());
    Surf surf(100.0, 4, 3);
    std::vector<cv::KeyPoint> good;
    surf.detect(grey, good);
    // min() keeps resize() from padding a shorter list with default keypoints; the next line then
    // fails the test if fewer than 20 were found.
    good.resize(std::min<size_t>(good.size(), 20));
    QVERIFY(good.size() == 20);
    cv::Mat expected;
    surf.compute(grey, good, expected);
    QCOMPARE(expected.rows, 20);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<cv::KeyPoint> mixed;
    for (size_t i = 0; i < good.size(); ++i) {
        mixed.push_back(good[i]);
        // Bad keypoints follow the good ones at 0, 4, 8, 12 and 16, five each time, so 45 go in
        // and 20 must remain. Mixing them in, rather than appending them, shows whether rows and
        // keypoints stay in step when something in the middle is removed.
        if (i % 4 == 0) {
            mixed.emplace_back(-40.f, 10.f, 20.f);                      // off the image
            mixed.emplace_back(float(grey.cols) + 3, 10.f, 20.f);     // off the image
            // NaN makes every ordered comparison false, so a test for "outside the image" would
            // let it through, while a negated test for "inside" catches it.
            mixed.emplace_back(nan, 10.f, 20.f);                        // not a number
            mixed.emplace_back(30.f, 30.f, 0.f);                        // no scale
            mixed.emplace_back(30.f, 30.f, 1e9f);                       // absurd scale
        }
    }
    cv::Mat descriptors;
    surf.compute(grey, mixed, descriptors);
    QCOMPARE(mixed.size(), good.size());
    QCOMPARE(descriptors.rows, expected.rows);
    // The survivors must be the good keypoints in their original order, and the comparison after
    // the loop requires their descriptors to be unaffected by the dropped neighbours.
    for (size_t i = 0; i < good.size(); ++i)
        QCOMPARE(mixed[i].pt, good[i].pt);
    QCOMPARE(cv::norm(descriptors, expected, cv::NORM_INF), 0.0);

    // Nothing measurable on an empty image: no keypoints stay behind without rows.
    surf.compute(cv::Mat(), mixed, descriptors);
    QVERIFY(mixed.empty());
    QVERIFY(descriptors.empty());
}

void SurfTest::responseOnTheReferenceScale_data()
{
    QTest::addColumn<double>("sigma");
    QTest::addColumn<double>("contrast");
    QTest::addColumn<double>("elongation");
    QTest::addColumn<double>("degrees");
    // The expected octave follows from sigma: the response peaks at a scale of about 0.72 sigma,
    // and a scale is 1.2 / 9 of the filter size. Sigma 5 gives scale 3.6 and size 27, in octave 1;
    // sigma 9 gives 6.5 and about 49, nearest to 51 in octave 2; sigma 20 gives 14.4 and 108,
    // nearest to 99 in octave 3.
    QTest::addColumn<int>("octave");
    // Octave 0 searches the sizes 15 and 21, 1 27 and 39, 2 51 and 75, 3 99 and 147.
    QTest::newRow("sigma 2.5, contrast 120") << 2.5 << 120.0 << 1.0 << 0.0 << 0;
    QTest::newRow("sigma 2.5, contrast 30") << 2.5 << 30.0 << 1.0 << 0.0 << 0;
    QTest::newRow("dark, sigma 3, contrast -90") << 3.0 << -90.0 << 1.0 << 0.0 << 0;
    QTest::newRow("sigma 5, contrast 100") << 5.0 << 100.0 << 1.0 << 0.0 << 1;
    QTest::newRow("sigma 9, contrast 110") << 9.0 << 110.0 << 1.0 << 0.0 << 2;
    QTest::newRow("sigma 20, contrast 120") << 20.0 << 120.0 << 1.0 << 0.0 << 3;
    // Turned elongated blobs weigh the mixed derivative in.
    QTest::newRow("elongated 1.4, turned 45") << 3.0 << 120.0 << 1.4 << 45.0 << 0;
    QTest::newRow("elongated 1.3, turned 30") << 6.0 << 100.0 << 1.3 << 30.0 << 1;
}

void SurfTest::responseOnTheReferenceScale()
{
    QFETCH(double, sigma);
    QFETCH(double, contrast);
    QFETCH(double, elongation);
    QFETCH(double, degrees);
    QFETCH(int, octave);
    // A side that is a multiple of 16 puts the centre on a multiple of 8. Sigma 20 gives 16 * 35 =
    // 560 and a centre of 280; small blobs get 128 and 64.
    const int side = std::max(128, 16 * int(std::ceil(1.75 * sigma * elongation)));
    const cv::Point centre(side / 2, side / 2);  // a multiple of 8: sampled by every octave
    const cv::Mat image = blobImage(side, sigma, contrast, centre, elongation, degrees);

    // The strongest sample of the blob is its centre at the best searched size.
    const int searched[] = {15, 21, 27, 39, 51, 75, 99, 147};
    double strongest = 0;
    int bestSize = 0;
    // The sizes ascend, so the first one larger than the image ends the search. In an image of 128
    // pixels the last size tried is 99.
    for (int size : searched) {
        if (size > side)
            break;
        const double det = referenceDeterminant(image, centre.x, centre.y, size);
        if (det > strongest) {
            strongest = det;
            bestSize = size;
        }
    }
    QVERIFY(strongest > 0);

    // A threshold is compared with the samples themselves: just below the
    // strongest the blob is found, just above it nothing is.
    std::vector<cv::KeyPoint> below, above;
    // The two thresholds bracket the directly computed value within 2 %. A detector whose
    // responses were off by a constant factor, for instance from a different division by lobe
    // area, would fail one of the two checks.
    Surf(0.98 * strongest, 4, 2).detect(image, below);
    Surf(1.02 * strongest, 4, 2).detect(image, above);
    qInfo("det %.1f at size %d; %zu point(s) below, %zu above", strongest, bestSize, below.size(), above.size());
    QCOMPARE(int(below.size()), 1);
    QVERIFY(above.empty());
    const cv::KeyPoint& point = below.front();
    QCOMPARE(point.octave, octave);
    // The blob is centred on a pixel, so interpolation between samples should hardly move the
    // keypoint.
    QVERIFY(cv::norm(cv::Point2d(point.pt) - cv::Point2d(centre)) < 0.5);
    QCOMPARE(point.class_id, contrast < 0 ? 1 : 0);
    // The reported response is the interpolated peak, a little above the sample.
    QVERIFY2(point.response >= 0.999 * strongest && point.response <= 1.1 * strongest,
             qPrintable(QString("response %1 against the sample's %2").arg(point.response).arg(strongest)));
}

void SurfTest::countsMatchTheReference_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("threshold");
    QTest::addColumn<int>("reference");
    // Keypoints the reference SURF (4 octaves, 2 layers) finds on these images at their own size.
    const struct {
        const char* name;
        int at100, at400, at1000;
    } images[] = {{"graf1.png", 4106, 2432, 1530},
                  {"building.jpg", 3538, 2510, 1664},
                  {"aero1.jpg", 2553, 1703, 974},
                  {"baboon.jpg", 2840, 1648, 748}};
    // Three thresholds per image show whether responses have the reference's distribution: a wrong
    // scale could happen to match the count at one threshold but hardly at all three.
    for (const auto& image : images) {
        QTest::addRow("%s at 100", image.name) << QString(image.name) << 100.0 << image.at100;
        QTest::addRow("%s at 400", image.name) << QString(image.name) << 400.0 << image.at400;
        QTest::addRow("%s at 1000", image.name) << QString(image.name) << 1000.0 << image.at1000;
    }
}

void SurfTest::countsMatchTheReference()
{
    QFETCH(QString, name);
    QFETCH(double, threshold);
    QFETCH(int, reference);
    // No size limit is passed, because the reference counts hold for the images at their own size
    // and shrinking would change them.
    const cv::Mat grey = greyPhoto(name);
    REQUIRE_SAMPLE_PHOTO(!grey.empty());
    std::vector<cv::KeyPoint> keypoints;
    Surf(threshold, 4, 2, true).detect(grey, keypoints);
    // A relative deviation, negative when too few are found. With a reference of 4106 the 15 %
    // allowed below accept 3491 to 4721 keypoints.
    const double deviation = double(keypoints.size()) / reference - 1.0;
    qInfo("%zu keypoints against the reference's %d (%+.1f %%)", keypoints.size(), reference, 100.0 * deviation);
    QVERIFY2(std::abs(deviation) <= 0.15, qPrintable(QString("%1 keypoints").arg(keypoints.size())));
    for (const cv::KeyPoint& point : keypoints)
        QVERIFY(point.response > threshold);
}

void SurfTest::outOfRangeParametersStillWork()
{
    const cv::Mat grey = greyPhoto("building.jpg", 120000);
    REQUIRE_SAMPLE_PHOTO(!grey.empty());
    // The counts are raised to the least usable value, one octave and one layer. The negative
    // threshold must not let in samples with a response of zero or less, which the loop below
    // checks.
    Surf surf(-5.0, 0, -3);
    QCOMPARE(surf.nOctaves(), 1);
    QCOMPARE(surf.nOctaveLayers(), 1);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    surf.detectAndCompute(grey, cv::noArray(), keypoints, descriptors);
    QVERIFY(!keypoints.empty());
    QCOMPARE(descriptors.rows, int(keypoints.size()));
    for (const cv::KeyPoint& point : keypoints)
        QVERIFY(point.response > 0);
    // The octave count has an upper limit as well, so an absurd request can't demand ever larger
    // filters.
    QCOMPARE(Surf(100.0, 1000, 1000).nOctaves(), 16);
}

void SurfTest::maskLimitsDetection()
{
    const cv::Mat grey = greyPhoto("building.jpg", 120000);
    REQUIRE_SAMPLE_PHOTO(!grey.empty());
    Surf surf(200.0, 4, 3);
    std::vector<cv::KeyPoint> all, masked;
    surf.detect(grey, all);
    cv::Mat mask(grey.size(), CV_8UC1, cv::Scalar(0));
    // The mask admits the left half, columns 0 to cols / 2 - 1.
    mask(cv::Rect(0, 0, grey.cols / 2, grey.rows)).setTo(255);
    surf.detect(grey, masked, mask);
    // The expected number is counted from the unmasked run, with positions rounded to the pixel at
    // which the mask applies. Equal counts show that the mask only selects keypoints and doesn't
    // change the responses near its edge.
    int left = 0;
    for (const cv::KeyPoint& point : all)
        left += cvRound(point.pt.x) < grey.cols / 2 ? 1 : 0;
    QVERIFY(left > 20);
    QCOMPARE(int(masked.size()), left);
    for (const cv::KeyPoint& point : masked)
        QVERIFY(cvRound(point.pt.x) < grey.cols / 2);
}

void SurfTest::unsupportedInputIsRefused()
{
    // Refused with OpenCV's exception, never read out of bounds.
    Surf surf;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    const cv::Mat grey = randomImage(64, 64, CV_8UC1, 11);
    // A mask must have the image's size and be of 8-bit type; this line breaks the first rule and
    // the next one the second. The two calls after them pass images of 16-bit and floating-point
    // depth.
    QVERIFY_EXCEPTION_THROWN(surf.detect(grey, keypoints, cv::Mat(3, 3, CV_8UC1, cv::Scalar(255))), cv::Exception);
    QVERIFY_EXCEPTION_THROWN(surf.detect(grey, keypoints, cv::Mat(64, 64, CV_32F, cv::Scalar(1))), cv::Exception);
    QVERIFY_EXCEPTION_THROWN(surf.detect(cv::Mat(64, 64, CV_16UC1, cv::Scalar(1000)), keypoints), cv::Exception);
    QVERIFY_EXCEPTION_THROWN(surf.detectAndCompute(cv::Mat(64, 64, CV_32FC1, cv::Scalar(0.5)), cv::noArray(), keypoints,
                                                   descriptors),
                             cv::Exception);
}

void SurfTest::syntheticWarpsAreRecovered_data()
{
    QTest::addColumn<double>("degrees");
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("px");
    QTest::addColumn<double>("py");
    QTest::newRow("rotation 10") << 10.0 << 1.0 << 0.0 << 0.0;
    QTest::newRow("rotation 30") << 30.0 << 1.0 << 0.0 << 0.0;
    QTest::newRow("rotation -20") << -20.0 << 1.0 << 0.0 << 0.0;
    QTest::newRow("scale 0.7") << 0.0 << 0.7 << 0.0 << 0.0;
    QTest::newRow("scale 1.4") << 0.0 << 1.4 << 0.0 << 0.0;
    QTest::newRow("rotation 25, scale 0.8") << 25.0 << 0.8 << 0.0 << 0.0;
    QTest::newRow("rotation -15, scale 1.25") << -15.0 << 1.25 << 0.0 << 0.0;
    QTest::newRow("mild perspective") << 5.0 << 1.0 << 3e-4 << -2e-4;
    QTest::newRow("perspective, rotation, scale") << 20.0 << 0.9 << -2e-4 << 3e-4;
}

void SurfTest::syntheticWarpsAreRecovered()
{
    QFETCH(double, degrees);
    QFETCH(double, scale);
    QFETCH(double, px);
    QFETCH(double, py);
    // The unwarped photo and its features are the same for each row, so only the first row
    // computes them. If the sample is missing, photo stays empty and the next row tries again.
    if (photo.empty()) {
        // The size at which the alignment analyses photographs.
        photo = greyPhoto("building.jpg", 600000);
        REQUIRE_SAMPLE_PHOTO(!photo.empty());
        photoSurf = surfFeatures(photo);
        photoSift = siftFeatures(photo);
    }
    const cv::Mat& grey = photo;
    // Maps points of the photo to points of the warped image. warpPerspective takes the matrix in
    // the same direction and inverts it internally, so the same truth serves for checking the
    // estimate.
    const cv::Matx33d truth = centredHomography(grey.size(), degrees, scale, px, py);
    cv::Mat warped;
    // The output keeps the size of the input. Parts turned or enlarged beyond it are lost, and
    // areas without source pixels turn black, which adds artificial edges that the matching has to
    // cope with.
    cv::warpPerspective(grey, warped, cv::Mat(truth), grey.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));

    const Features& ours = photoSurf;
    const Features& sift = photoSift;
    const Features oursWarped = surfFeatures(warped), siftWarped = siftFeatures(warped);
    // The corners are the hardest points for an estimate, since errors in rotation and perspective
    // grow with distance from the matched points.
    const double error = meanError(estimateHomography(ours, oursWarped), truth, corners(grey.size()));
    // SIFT's figures only go into the log for comparison here; the limits below apply to SURF
    // alone.
    const double siftError = meanError(estimateHomography(sift, siftWarped), truth, corners(grey.size()));
    const double matchError = medianMatchError(ours, oursWarped, truth);
    qInfo("corner error %.3f px (SIFT %.3f); median match error %.3f px; repeatability %.2f (SIFT %.2f); "
          "%zu / %zu keypoints (SIFT %zu / %zu)",
          error, siftError, matchError, repeatability(ours.keypoints, oursWarped.keypoints, truth, warped.size()),
          repeatability(sift.keypoints, siftWarped.keypoints, truth, warped.size()), ours.keypoints.size(),
          oursWarped.keypoints.size(), sift.keypoints.size(), siftWarped.keypoints.size());
    QVERIFY2(error < 1.5, qPrintable(QString("mean corner error %1 px").arg(error)));
    // The re-location on a Gaussian keeps correct matches within about half a
    // pixel (0.2 to 0.55 px); the box filters' own positions are off by 0.4 to
    // 1 px here, beyond 0.65 px on the larger turns and zooms.
    QVERIFY2(matchError < 0.65, qPrintable(QString("median match error %1 px").arg(matchError)));
}

void SurfTest::grafViewpointChangeNoWorseThanSift()
{
    const cv::Mat first = greyPhoto("graf1.png"), third = greyPhoto("graf3.png");
    const cv::Mat truthMat = grafHomography();
    REQUIRE_SAMPLE_PHOTO(!first.empty() && !third.empty() && !truthMat.empty());
    QCOMPARE(truthMat.size(), cv::Size(3, 3));
    const cv::Matx33d truth(truthMat);

    // Error measured over the part of graf1 that graf3 shows.
    std::vector<cv::Point2d> overlap;
    // A grid point every 8 pixels is enough to average the error evenly over the area, independent
    // of where keypoints happen to lie.
    for (int y = 0; y < first.rows; y += 8)
        for (int x = 0; x < first.cols; x += 8) {
            const cv::Point2d mapped = mapPoint(truth, cv::Point2d(x, y));
            if (mapped.x >= 0 && mapped.y >= 0 && mapped.x < third.cols && mapped.y < third.rows)
                overlap.emplace_back(x, y);
        }
    QVERIFY(overlap.size() > 1000);

    const Features ours = surfFeatures(first), oursThird = surfFeatures(third);
    const Features sift = siftFeatures(first), siftThird = siftFeatures(third);
    // One estimate swings by a pixel with the luck of which matches end up
    // inliers, for either detector; the median over several estimators does not.
    const struct {
        int method;
        double reprojection;
    } estimators[] = {{cv::RANSAC, 3.0}, {cv::RANSAC, 1.5}, {cv::USAC_MAGSAC, 1.5}, {cv::LMEDS, 3.0},
                      {cv::USAC_ACCURATE, 3.0}};
    // Five estimators give five errors, so index 2 is a true median after sorting. A failed
    // estimate enters as 1e9 and sorts to the end, and up to two such failures leave the median
    // among the real errors.
    std::vector<double> errors, siftErrors;
    for (const auto& estimator : estimators) {
        errors.push_back(meanError(estimateHomography(ours, oursThird, estimator.method, estimator.reprojection), truth,
                                   overlap));
        siftErrors.push_back(meanError(estimateHomography(sift, siftThird, estimator.method, estimator.reprojection),
                                       truth, overlap));
    }
    std::sort(errors.begin(), errors.end());
    std::sort(siftErrors.begin(), siftErrors.end());
    const double error = errors[errors.size() / 2], siftError = siftErrors[siftErrors.size() / 2];
    qInfo("graf1 -> graf3: median error %.3f px (SIFT %.3f); repeatability %.2f (SIFT %.2f); %zu / %zu keypoints (SIFT %zu / %zu)",
          error, siftError, repeatability(ours.keypoints, oursThird.keypoints, truth, third.size()),
          repeatability(sift.keypoints, siftThird.keypoints, truth, third.size()), ours.keypoints.size(),
          oursThird.keypoints.size(), sift.keypoints.size(), siftThird.keypoints.size());
    // No worse than SIFT, give or take a twentieth of a pixel of estimation noise.
    QVERIFY2(error <= siftError + 0.05, qPrintable(QString("%1 px against SIFT's %2 px").arg(error).arg(siftError)));
}

void SurfTest::quarterTurnRefindsFirstOctave()
{
    const cv::Mat grey = greyPhoto("building.jpg", 200000);
    REQUIRE_SAMPLE_PHOTO(!grey.empty());
    cv::Mat turned;
    // A quarter turn only moves pixels and needs no interpolation, so whatever is not found again
    // is lost by the detector, not by resampling.
    cv::rotate(grey, turned, cv::ROTATE_90_CLOCKWISE);
    // Clockwise on screen: (x, y) goes to (rows - 1 - y, x).
    const cv::Matx33d truth(0, -1, grey.rows - 1, 1, 0, 0, 0, 0, 1);

    const Features ours = surfFeatures(grey), oursTurned = surfFeatures(turned);
    std::vector<cv::DMatch> matches;
    // Takes the nearest neighbour of each descriptor without a ratio test, so each keypoint of the
    // first image appears exactly once in matches and the loop below visits all of them.
    cv::BFMatcher(cv::NORM_L2).match(ours.descriptors, oursTurned.descriptors, matches);
    int firstOctave = 0, refound = 0, matched = 0;
    for (const cv::DMatch& match : matches) {
        const cv::KeyPoint& point = ours.keypoints[size_t(match.queryIdx)];
        // Coarser octaves sample a sparser grid, which the turn need not map onto itself: y = 8 in
        // an image of 400 rows goes to 391, which is not a multiple of 8.
        if (point.octave != 0)
            continue;
        ++firstOctave;
        const cv::Point2d expected = mapPoint(truth, point.pt);
        // refound asks only whether some first-octave keypoint lies at the expected place, whereas
        // matched, below, asks whether the descriptor leads there. The gap between the two
        // separates weaknesses of the detector from those of the descriptor.
        for (const cv::KeyPoint& other : oursTurned.keypoints)
            if (other.octave == 0 && cv::norm(cv::Point2d(other.pt) - expected) <= 1.0) {
                ++refound;
                break;
            }
        if (cv::norm(cv::Point2d(oursTurned.keypoints[size_t(match.trainIdx)].pt) - expected) <= 1.0)
            ++matched;
    }
    // max() avoids a division by zero when no first-octave keypoint exists; the count check below
    // then fails the test.
    const double refoundShare = double(refound) / std::max(1, firstOctave);
    const double matchedShare = double(matched) / std::max(1, firstOctave);
    qInfo("quarter turn: %d first-octave keypoints, %.2f found again, %.2f matched to their turned position",
          firstOctave, refoundShare, matchedShare);
    QVERIFY(firstOctave > 100);
    QVERIFY(refoundShare > 0.9);
    QVERIFY(matchedShare > 0.75);
}

// The class with Q_OBJECT lives in this .cpp file, so the moc output has to be included here,
// after the class definition.
TANDREL_TEST(SurfTest)
#include "SurfTest.moc"
