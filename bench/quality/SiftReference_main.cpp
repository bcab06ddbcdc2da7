// tandrel-sift-reference MAIN VIEW [MAIN_KEYPOINTS VIEW_KEYPOINTS]: the
// reference alignment the quality benchmark times beside tandrel-align, as a
// process of its own like it: decode both photographs, OpenCV's SIFT on grey
// copies shrunk to the same pixel budget as tandrel-align's features (at most
// the keypoint counts given, so both match as many), two nearest neighbours
// by FLANN, Lowe's ratio test and RANSAC at 3 feature pixels. Prints
// {"found": bool, "homography": [9 numbers, view -> main]} on standard
// output. Like tandrel-align without -o it writes no warped view.
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// tandrel-align's feature budget, in pixels of the shrunken grey copy.
constexpr double featurePixelBudget = 600000.0;
constexpr float ratioTest = 0.75f;
constexpr double ransacFeaturePixels = 3.0;

struct Features {
    double scale = 1;
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
};

Features findFeatures(const cv::Mat& image, int wanted)
{
    Features features;
    features.scale = std::min(1.0, std::sqrt(featurePixelBudget / (double(image.cols) * image.rows)));
    cv::Mat gray, small;
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
    cv::resize(gray, small, cv::Size(), features.scale, features.scale, cv::INTER_AREA);
    cv::SIFT::create(std::max(0, wanted))->detectAndCompute(small, cv::noArray(), features.keypoints,
                                                            features.descriptors);
    return features;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: tandrel-sift-reference MAIN VIEW [MAIN_KEYPOINTS VIEW_KEYPOINTS]\n");
        return 2;
    }
    const int mainWanted = argc == 5 ? std::atoi(argv[3]) : 0;
    const int viewWanted = argc == 5 ? std::atoi(argv[4]) : 0;
    const cv::Mat main = cv::imread(argv[1], cv::IMREAD_COLOR);
    const cv::Mat view = cv::imread(argv[2], cv::IMREAD_COLOR);
    if (main.empty() || view.empty()) {
        std::fprintf(stderr, "cannot read %s\n", main.empty() ? argv[1] : argv[2]);
        return 1;
    }
    const Features mainFeatures = findFeatures(main, mainWanted);
    const Features viewFeatures = findFeatures(view, viewWanted);
    cv::Mat homography;
    if (mainFeatures.descriptors.rows >= 2 && viewFeatures.descriptors.rows >= 2) {
        cv::FlannBasedMatcher matcher;
        std::vector<std::vector<cv::DMatch>> knn;
        matcher.knnMatch(viewFeatures.descriptors, mainFeatures.descriptors, knn, 2);
        std::vector<cv::Point2f> from, to;
        for (const auto& m : knn) {
            if (m.size() == 2 && m[0].distance < ratioTest * m[1].distance) {
                from.push_back(viewFeatures.keypoints[size_t(m[0].queryIdx)].pt / float(viewFeatures.scale));
                to.push_back(mainFeatures.keypoints[size_t(m[0].trainIdx)].pt / float(mainFeatures.scale));
            }
        }
        if (from.size() >= 4)
            homography = cv::findHomography(from, to, cv::RANSAC, ransacFeaturePixels / mainFeatures.scale);
    }
    std::string json = "{\"found\": ";
    json += homography.empty() ? "false" : "true";
    json += ", \"main_keypoints\": " + std::to_string(mainFeatures.keypoints.size());
    json += ", \"view_keypoints\": " + std::to_string(viewFeatures.keypoints.size());
    json += ", \"homography\": [";
    for (int i = 0; i < 9 && !homography.empty(); ++i) {
        char number[64];
        std::snprintf(number, sizeof number, "%s%.17g", i ? ", " : "", homography.at<double>(i / 3, i % 3));
        json += number;
    }
    json += "]}\n";
    std::fwrite(json.data(), 1, json.size(), stdout);
    return 0;
}
