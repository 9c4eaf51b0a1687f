#pragma once
// Middlebury (v2) bad-pixel evaluation: the share of pixels of a region mask
// whose disparity is off the ground truth by more than a threshold. Pixels
// without an estimate count as bad, as in the Middlebury table.
#include <cmath>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "TestData.h"

namespace stereo_eval {

struct Scene
{
    const char* name;
    const char* left;
    const char* right;
    int gtScale;              // ground-truth value = scale x disparity
    int numberOfDisparities;  // in steps of 16, enough for the scene's range
};

// Ground-truth scales and ranges from the data's README.
constexpr Scene kScenes[] = {
    {"tsukuba", "tsukuba/left.png", "tsukuba/right.png", 16, 2},
    {"venus", "venus/im2.ppm", "venus/im6.ppm", 8, 2},
    {"teddy", "teddy/im2.png", "teddy/im6.png", 4, 4},
    {"cones", "cones/im2.png", "cones/im6.png", 4, 4},
};

// disparity: CV_32F in pixels; groundTruth: 8-bit, scaled, 0 = unknown; mask: 255 = counted.
inline double BadPixelPercent(const cv::Mat& disparity, const cv::Mat& groundTruth, int scale, const cv::Mat& mask,
                              double threshold)
{
    CV_Assert(disparity.type() == CV_32F && groundTruth.type() == CV_8U && mask.type() == CV_8U);
    CV_Assert(disparity.size() == groundTruth.size() && mask.size() == groundTruth.size());
    long counted = 0, bad = 0;
    for (int y = 0; y < mask.rows; ++y)
        for (int x = 0; x < mask.cols; ++x)
        {
            const uchar g = groundTruth.at<uchar>(y, x);
            if (mask.at<uchar>(y, x) != 255 || g == 0)
                continue;
            ++counted;
            const float d = disparity.at<float>(y, x);
            if (!(std::abs(d - static_cast<double>(g) / scale) <= threshold))
                ++bad;
        }
    return counted ? 100.0 * bad / counted : 0.0;
}

// relative: a file below testdata/stereo/.
inline cv::Mat ReadGrey(const std::string& relative)
{
    return cv::imread(testdata::File("stereo/" + relative), cv::IMREAD_GRAYSCALE);
}

// A result stored like the ground truth (8-bit, scaled) as float pixels.
inline cv::Mat ScaledToPixels(const cv::Mat& scaled, int scale)
{
    cv::Mat d;
    scaled.convertTo(d, CV_32F, 1.0 / scale);
    return d;
}

}  // namespace stereo_eval
