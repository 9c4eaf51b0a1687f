#pragma once
// Lens model for wide-angle lenses: four fisheye (equidistant) coefficients per
// camera, rectified with OpenCV's fisheye stereo rectification.
#include <cmath>
#include <string>
#include <vector>

#include "ZORStereoLensModel.h"

namespace zor {

// One fisheye camera: a normalized, undistorted point to its distorted pixel, as
// OpenCV's fisheye map builder projects it (without skew).
struct FishEyeLens
{
    double fx, fy, cx, cy;
    double k[4];

    // M 3 x 3; D empty (no distortion) or at least four values, of which the first four count.
    FishEyeLens(const cv::Mat& M, const cv::Mat& D);

    cv::Point2d Project(double x, double y) const
    {
        const double r = std::sqrt(x * x + y * y);
        const double theta = std::atan(r);
        const double t2 = theta * theta, t4 = t2 * t2, t6 = t4 * t2, t8 = t4 * t4;
        const double thetaD = theta * (1 + k[0] * t2 + k[1] * t4 + k[2] * t6 + k[3] * t8);
        const double scale = r == 0 ? 1.0 : thetaD / r;
        return {fx * x * scale + cx, fy * y * scale + cy};
    }
};

}  // namespace zor

class ZORStereoFishEye : public ZORStereoLensModel<ZORStereoFishEye, zor::FishEyeLens, double>
{
public:
    ZOR_LENS_MODEL_STEPS;

    int GetLensModel() override { return kFishEye; }

    // Its steps: a block holds k1..k4 of each camera; every rectification is
    // OpenCV's fisheye routine with zero disparity, the calibration image size and
    // balance 0; calibration recomputes the extrinsics, checks conditioning and
    // allows no skew.
};
