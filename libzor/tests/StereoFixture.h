#pragma once
// A known stereo pair for the stereo model tests: two 752 x 480 global-shutter
// cameras 30 mm apart, in both lens models, with the means to project 3-D points
// through the true lenses by OpenCV (independently of the models' own projection).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "ZORCalibration.h"

namespace stereo_test {

struct KnownPair
{
    int lensModel;  // ZORStereo::kRational or kFishEye
    ZORCameraIntrinsics left;
    ZORCameraIntrinsics right;
    cv::Vec3d rvec;  // right camera from left: x_right = R x_left + T
    cv::Vec3d T;     // millimetres

    cv::Matx33d R() const
    {
        cv::Matx33d r;
        cv::Rodrigues(rvec, r);
        return r;
    }
};

// Wide-angle lenses with noticeable barrel distortion, principal points a few pixels
// off centre, and a slightly turned right camera.
inline KnownPair RationalPair()
{
    KnownPair p;
    p.lensModel = ZORStereo::kRational;
    // k1, k2, k3, k4, k5, k6, p1, p2, fx, fy, cx, cy
    p.left = {0.112, -0.047, 0.0021, 0.418, -0.071, 0.0089, 0.00042, -0.00031, 423.6, 424.1, 371.9, 243.2};
    p.right = {0.105, -0.041, 0.0017, 0.409, -0.066, 0.0081, -0.00027, 0.00036, 425.0, 425.3, 380.4, 237.8};
    p.rvec = {0.0035, -0.0062, 0.0018};
    p.T = {-30.0, 0.12, -0.25};
    return p;
}

inline KnownPair FishEyePair()
{
    KnownPair p;
    p.lensModel = ZORStereo::kFishEye;
    p.left = {-0.0183, 0.0342, -0.0241, 0.0057, 0, 0, 0, 0, 352.1, 352.6, 374.2, 241.5};
    p.right = {-0.0171, 0.0329, -0.0236, 0.0055, 0, 0, 0, 0, 353.4, 353.2, 379.9, 238.1};
    p.rvec = {-0.0041, 0.0057, -0.0023};
    p.T = {-30.0, -0.18, 0.21};
    return p;
}

inline std::array<uint8_t, 256> BlockOf(const KnownPair& p, uint16_t width = 752, uint16_t height = 480)
{
    std::array<uint8_t, 256> block{};
    const cv::Matx33d r = p.R();
    const double t[3] = {p.T[0], p.T[1], p.T[2]};
    ZORCalibrationBlock::Compose(block.data(), width, height, p.left, p.right, r.val, t);
    return block;
}

inline cv::Matx33d CameraMatrix(const ZORCameraIntrinsics& c)
{
    return {c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1};
}

// The camera's coefficients in OpenCV's order for its lens model.
inline std::vector<double> Coefficients(const KnownPair& p, const ZORCameraIntrinsics& c)
{
    if (p.lensModel == ZORStereo::kFishEye)
        return {c.k1, c.k2, c.k3, c.k4};
    return {c.k1, c.k2, c.p1, c.p2, c.k3, c.k4, c.k5, c.k6};
}

// Points in one camera's coordinates to its distorted calibration-image pixels.
inline std::vector<cv::Point2d> Project(const KnownPair& p, const ZORCameraIntrinsics& c,
                                        const std::vector<cv::Point3d>& points)
{
    std::vector<cv::Point2d> pixels;
    if (points.empty())
        return pixels;
    const cv::Vec3d zero(0, 0, 0);
    if (p.lensModel == ZORStereo::kFishEye)
        cv::fisheye::projectPoints(points, pixels, zero, zero, CameraMatrix(c), Coefficients(p, c));
    else
        cv::projectPoints(points, zero, zero, CameraMatrix(c), Coefficients(p, c), pixels);
    return pixels;
}

// The model the camera would build from its EEPROM.
inline zor::StereoModelPtr ModelOf(const KnownPair& p)
{
    const auto block = BlockOf(p);
    return zor::StereoModelFromBlock(block.data());
}

struct LogLine
{
    std::string message, colour;
};

// Switches the model's log on and collects its lines.
inline void RecordLog(ZORStereo& model, std::vector<LogLine>& lines)
{
    model.SetLogEnabled(true);
    model.SetLogCallback([&lines](const std::string& message, const std::string& colour) {
        lines.push_back({message, colour});
    });
}

inline cv::Point2d Bilinear(const cv::Mat& mx, const cv::Mat& my, cv::Point2d p)
{
    // Clamped before the conversion: a diverging search may hand in anything.
    const int x0 = static_cast<int>(std::min(std::max(std::floor(p.x), 0.0), mx.cols - 2.0));
    const int y0 = static_cast<int>(std::min(std::max(std::floor(p.y), 0.0), mx.rows - 2.0));
    const double ax = p.x - x0, ay = p.y - y0;
    auto at = [&](const cv::Mat& m) {
        return (1 - ay) * ((1 - ax) * m.at<float>(y0, x0) + ax * m.at<float>(y0, x0 + 1)) +
               ay * ((1 - ax) * m.at<float>(y0 + 1, x0) + ax * m.at<float>(y0 + 1, x0 + 1));
    };
    return {at(mx), at(my)};
}

// The rectified frame position whose map entry is the raw frame position `target`
// (the inverse of the remap), by Newton steps on the interpolated map from `p`.
// False when it does not converge or lands outside the frame.
inline bool InvertMap(const std::pair<const cv::Mat&, const cv::Mat&>& maps, cv::Point2d target, cv::Point2d& p)
{
    for (int iteration = 0; iteration < 50; ++iteration)
    {
        if (!std::isfinite(p.x) || !std::isfinite(p.y))
            return false;
        const cv::Point2d f = Bilinear(maps.first, maps.second, p) - target;
        if (cv::norm(f) < 1e-7)
            return p.x >= 0 && p.y >= 0 && p.x <= maps.first.cols - 1 && p.y <= maps.first.rows - 1;
        const double e = 0.25;
        const cv::Point2d dx = (Bilinear(maps.first, maps.second, p + cv::Point2d(e, 0)) -
                                Bilinear(maps.first, maps.second, p - cv::Point2d(e, 0))) / (2 * e);
        const cv::Point2d dy = (Bilinear(maps.first, maps.second, p + cv::Point2d(0, e)) -
                                Bilinear(maps.first, maps.second, p - cv::Point2d(0, e))) / (2 * e);
        const double det = dx.x * dy.y - dy.x * dx.y;
        if (!std::isfinite(det) || det == 0)
            return false;
        p -= cv::Point2d((dy.y * f.x - dy.x * f.y) / det, (-dx.y * f.x + dx.x * f.y) / det);
    }
    return false;
}

}  // namespace stereo_test
