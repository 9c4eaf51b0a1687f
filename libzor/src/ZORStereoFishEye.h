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
    int GetLensModel() override { return kFishEye; }

    // A block holds k1..k4 of each camera.
    static cv::Mat DistortionFromBlock(const ZORCameraIntrinsics& camera);
    static void DistortionToBlock(const cv::Mat& D, ZORCameraIntrinsics& camera);

    // Every rectification of this model: OpenCV's fisheye routine with zero disparity,
    // the calibration image size and balance 0.
    static void StereoRectify(const cv::Mat& M1, const cv::Mat& D1, const cv::Mat& M2, const cv::Mat& D2,
                              const cv::Size& imageSize, const cv::Mat& R, const cv::Mat& T, double fovScale,
                              cv::Mat& R1, cv::Mat& R2, cv::Mat& P1, cv::Mat& P2, cv::Mat& Q);
    // Distorted pixels to normalized points rotated by R.
    static void UndistortPoints(const std::vector<cv::Point2d>& points, std::vector<cv::Point2d>& out,
                                const cv::Mat& M, const cv::Mat& D, const cv::Mat& R);

    // Fisheye calibration: extrinsics recomputed, conditioning checked, no skew.
    static double CalibrateCamera(const ObjectPoses& objectPoints, const Poses& imagePoints,
                                  const cv::Size& imageSize, cv::Mat& K, cv::Mat& D, std::vector<cv::Vec3d>& rvecs,
                                  std::vector<cv::Vec3d>& tvecs);
    static void ProjectPoints(const std::vector<ObjectPoint>& objectPoints, const cv::Vec3d& rvec,
                              const cv::Vec3d& tvec, const cv::Mat& K, const cv::Mat& D,
                              std::vector<ImagePoint>& imagePoints);
    static double CalibrateStereo(const ObjectPoses& objectPoints, const Poses& left, const Poses& right,
                                  cv::Mat& M1, cv::Mat& D1, cv::Mat& M2, cv::Mat& D2, const cv::Size& imageSize,
                                  cv::Mat& R, cv::Mat& T);
};
