/*
 * Adapts the fisheye lens to the shared model code: it moves four coefficients per camera between
 * matrices and calibration blocks, and hands rectification and point undistortion to OpenCV's
 * fisheye functions.
 */
#include "ZORStereoFishEye.h"

#include <opencv2/calib3d.hpp>

#include "ZORCalibrationBlock.h"
#include "ZORStereoMaps.h"

zor::FishEyeLens::FishEyeLens(const cv::Mat& M, const cv::Mat& D)
{
    ReadCameraMatrix(M, fx, fy, cx, cy);
    ReadCoefficients(D, k, 4, false);
}

cv::Mat ZORStereoFishEye::DistortionFromBlock(const ZORCameraIntrinsics& camera)
{
    cv::Mat d(1, 4, CV_64F);
    ZORCalibrationBlock::FishEyeFromIntrinsics(camera, d.ptr<double>());
    return d;
}

void ZORStereoFishEye::DistortionToBlock(const cv::Mat& D, ZORCameraIntrinsics& camera)
{
    double k[4];
    zor::ReadCoefficients(D, k, 4, false);
    ZORCalibrationBlock::FishEyeToIntrinsics(k, camera);
}

void ZORStereoFishEye::StereoRectify(const cv::Mat& M1, const cv::Mat& D1, const cv::Mat& M2, const cv::Mat& D2,
                                     const cv::Size& imageSize, const cv::Mat& R, const cv::Mat& T, double fovScale,
                                     cv::Mat& R1, cv::Mat& R2, cv::Mat& P1, cv::Mat& P2, cv::Mat& Q)
{
    // The zero size keeps the new image size equal to imageSize. A larger fovScale shortens the
    // new focal length and so widens the view.
    cv::fisheye::stereoRectify(M1, D1, M2, D2, imageSize, R, T, R1, R2, P1, P2, Q, cv::CALIB_ZERO_DISPARITY,
                               cv::Size(0, 0), 0.0, fovScale);
}

void ZORStereoFishEye::UndistortPoints(const std::vector<cv::Point2d>& points, std::vector<cv::Point2d>& out,
                                       const cv::Mat& M, const cv::Mat& D, const cv::Mat& R)
{
    // Without a projection matrix, the results are normalized coordinates rotated by R, not
    // pixels.
    cv::fisheye::undistortPoints(points, out, M, D, R);
}
