/*
 * Supplies the rational model's steps to the shared lens-model template: distortion coefficients
 * pass between a calibration block and a 14-value row, while rectification and point undistortion
 * are handed on with their arguments reordered.
 */
#include "ZORStereoRational.h"

#include <opencv2/calib3d.hpp>

#include "ZORCalibrationBlock.h"
#include "ZORStereoMaps.h"

namespace {

// The first eight coefficients; missing ones are 0.
void FirstEight(const cv::Mat& D, double* k)
{
    for (int n = 0; n < 8; ++n)
        k[n] = 0.0;
    if (D.empty())
        return;
    cv::Mat d;
    D.convertTo(d, CV_64F);
    // Row or column input becomes one row, so d.cols is the coefficient count; with five given,
    // k[5] to k[7] stay 0.
    d = d.reshape(1, 1);
    for (int n = 0; n < 8 && n < d.cols; ++n)
        k[n] = d.at<double>(0, n);
}

}  // namespace

cv::Mat ZORStereoRational::DistortionFromBlock(const ZORCameraIntrinsics& camera)
{
    // Fourteen entries, because RationalLens takes exactly 14 coefficients or an empty matrix.
    cv::Mat d = cv::Mat::zeros(1, 14, CV_64F);
    ZORCalibrationBlock::RationalFromIntrinsics(camera, d.ptr<double>());
    return d;
}

void ZORStereoRational::DistortionToBlock(const cv::Mat& D, ZORCameraIntrinsics& camera)
{
    double k[8];
    FirstEight(D, k);
    ZORCalibrationBlock::RationalToIntrinsics(k, camera);
}

void ZORStereoRational::StereoRectify(const cv::Mat& M1, const cv::Mat& D1, const cv::Mat& M2, const cv::Mat& D2,
                                      const cv::Size& imageSize, const cv::Mat& R, const cv::Mat& T, double fovScale,
                                      cv::Mat& R1, cv::Mat& R2, cv::Mat& P1, cv::Mat& P2, cv::Mat& Q)
{
    zor::_stereoRectify(M1, D1, M2, D2, imageSize, R, T, R1, R2, P1, P2, Q, cv::Size(0, 0), fovScale);
}

void ZORStereoRational::UndistortPoints(const std::vector<cv::Point2d>& points, std::vector<cv::Point2d>& out,
                                        const cv::Mat& M, const cv::Mat& D, const cv::Mat& R)
{
    // No new camera matrix is passed, so the points stay normalized instead of becoming pixels.
    cv::undistortPoints(points, out, M, D, R);
}
