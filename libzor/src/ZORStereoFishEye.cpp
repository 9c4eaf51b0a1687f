/*
 * Ties the four-coefficient fisheye model to OpenCV's cv::fisheye routines and to the calibration
 * block. ParseCalibrationBlock fills D1 and D2 from a block and GetCalibrationBlock writes them
 * back, both by way of ZORCameraIntrinsics. StereoRectify and UndistortPoints are the model's own
 * steps, which ZORStereoLensModel plugs into its scale search, map generation and field-of-view
 * computation.
 */
#include "ZORStereoFishEye.h"

#include <opencv2/calib3d.hpp>

#include "ZORCalibrationBlock.h"
#include "ZORStereoMaps.h"

namespace {

cv::Mat FromIntrinsics(const ZORCameraIntrinsics& c)
{
    // Allocated without initial values: the next call has to write all four doubles.
    cv::Mat d(1, 4, CV_64F);
    ZORCalibrationBlock::FishEyeFromIntrinsics(c, d.ptr<double>());
    return d;
}

}  // namespace

zor::FishEyeLens::FishEyeLens(const cv::Mat& M, const cv::Mat& D)
{
    ReadCameraMatrix(M, fx, fy, cx, cy);
    ReadCoefficients(D, k, 4, false);
}

bool ZORStereoFishEye::ParseCalibrationBlock(const uint8_t* block)
{
    ZORCalibrationBlock parsed;
    // A refused block leaves D1 and D2 as they were.
    if (!ReadBlockGeometry(block, parsed))
        return false;
    const ZORCameraIntrinsics left = parsed.left, right = parsed.right;
    D1 = FromIntrinsics(left);
    D2 = FromIntrinsics(right);
    return true;
}

bool ZORStereoFishEye::GetCalibrationBlock(uint8_t* block)
{
    try
    {
        // Zeroed first, so a field that FishEyeToIntrinsics does not set reaches WriteBlock as 0.
        ZORCameraIntrinsics left{}, right{};
        double k[4];
        zor::ReadCoefficients(D1, k, 4, false);
        ZORCalibrationBlock::FishEyeToIntrinsics(k, left);
        zor::ReadCoefficients(D2, k, 4, false);
        ZORCalibrationBlock::FishEyeToIntrinsics(k, right);
        return WriteBlock(block, left, right);
    }
    catch (...)
    {
        return false;
    }
}

void ZORStereoFishEye::StereoRectify(const cv::Mat& M1, const cv::Mat& D1, const cv::Mat& M2, const cv::Mat& D2,
                                     const cv::Size& imageSize, const cv::Mat& R, const cv::Mat& T, double fovScale,
                                     cv::Mat& R1, cv::Mat& R2, cv::Mat& P1, cv::Mat& P2, cv::Mat& Q)
{
    // OpenCV divides the new focal length by fovScale, so 2.0 halves it and widens the rectified
    // view.
    cv::fisheye::stereoRectify(M1, D1, M2, D2, imageSize, R, T, R1, R2, P1, P2, Q, cv::CALIB_ZERO_DISPARITY,
                               cv::Size(0, 0), 0.0, fovScale);
}

void ZORStereoFishEye::UndistortPoints(const std::vector<cv::Point2d>& points, std::vector<cv::Point2d>& out,
                                       const cv::Mat& M, const cv::Mat& D, const cv::Mat& R)
{
    cv::fisheye::undistortPoints(points, out, M, D, R);
}
