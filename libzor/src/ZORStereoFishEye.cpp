#include "ZORStereoFishEye.h"

#include <opencv2/calib3d.hpp>

#include "ZORStereoMaps.h"

zor::FishEyeLens::FishEyeLens(const cv::Mat& M, const cv::Mat& D)
{
    ReadCameraMatrix(M, fx, fy, cx, cy);
    ReadCoefficients(D, k, 4, false);
}

ZORStereoFishEye::~ZORStereoFishEye()
{
    leftImagePoints.clear();
    rightImagePoints.clear();
}

ZORStereo::RectifyStep ZORStereoFishEye::Rectification(const cv::Mat& m1, const cv::Mat& d1, const cv::Mat& m2,
                                                       const cv::Mat& d2, const cv::Mat& r, const cv::Mat& t) const
{
    const cv::Size imageSize(imageWidth, imageHeight);
    return [&m1, &d1, &m2, &d2, &r, &t, imageSize](double fovScale, cv::Mat& r1, cv::Mat& r2, cv::Mat& p1,
                                                   cv::Mat& p2, cv::Mat& q) {
        cv::fisheye::stereoRectify(m1, d1, m2, d2, imageSize, r, t, r1, r2, p1, p2, q, cv::CALIB_ZERO_DISPARITY,
                                   cv::Size(0, 0), 0.0, fovScale);
    };
}

bool ZORStereoFishEye::ParseCalibrationBlock(const uint8_t* block)
{
    ZORCalibrationBlock parsed;
    if (!ReadBlockGeometry(block, parsed))
        return false;
    const ZORCameraIntrinsics left = parsed.left, right = parsed.right;
    D1 = (cv::Mat_<double>(1, 4) << left.k1, left.k2, left.k3, left.k4);
    D2 = (cv::Mat_<double>(1, 4) << right.k1, right.k2, right.k3, right.k4);
    return true;
}

bool ZORStereoFishEye::GetCalibrationBlock(uint8_t* block)
{
    try
    {
        ZORCameraIntrinsics left{}, right{};
        double k[4];
        zor::ReadCoefficients(D1, k, 4, false);
        left.k1 = k[0], left.k2 = k[1], left.k3 = k[2], left.k4 = k[3];
        zor::ReadCoefficients(D2, k, 4, false);
        right.k1 = k[0], right.k2 = k[1], right.k3 = k[2], right.k4 = k[3];
        return WriteBlock(block, left, right);
    }
    catch (...)
    {
        return false;
    }
}

double ZORStereoFishEye::FindOptimalFovScale(const cv::Mat& m1, const cv::Mat& d1, const cv::Mat& m2,
                                             const cv::Mat& d2, const cv::Mat& r, const cv::Mat& t,
                                             const cv::Size& frameSize, const int& binning)
{
    return SearchFovScale(Rectification(m1, d1, m2, d2, r, t),
                          [&](const cv::Mat& r1, const cv::Mat& p1, const cv::Mat& r2, const cv::Mat& p2) {
                              return IsRectificationValid(m1, d1, m2, d2, r1, p1, r2, p2, frameSize, binning);
                          });
}

bool ZORStereoFishEye::IsRectificationValid(const cv::Mat& m1, const cv::Mat& d1, const cv::Mat& m2,
                                            const cv::Mat& d2, const cv::Mat& r1, const cv::Mat& p1,
                                            const cv::Mat& r2, const cv::Mat& p2, const cv::Size& frameSize,
                                            const int& binning)
{
    return zor::IsBorderInside(zor::FishEyeLens(m1, d1), zor::FishEyeLens(m2, d2), zor::RectifiedToCamera(p1, r1),
                               zor::RectifiedToCamera(p2, r2), GetFrameWindow(frameSize, binning));
}

bool ZORStereoFishEye::BuildUndistortMaps(const cv::Size& frameSize, const int& binning)
{
    const zor::FishEyeLens left(M1, D1), right(M2, D2);
    zor::BuildMaps(left, right, zor::RectifiedToCamera(P1, R1), zor::RectifiedToCamera(P2, R2),
                   GetFrameWindow(frameSize, binning), frameSize, leftMapX, leftMapY, rightMapX, rightMapY);
    return true;
}

bool ZORStereoFishEye::GenerateUndistortMaps(const cv::Size& frameSize, const int& binning)
{
    return RunMapGeneration(frameSize, binning, Rectification(M1, D1, M2, D2, R, T),
                            [&] { return BuildUndistortMaps(frameSize, binning); });
}

bool ZORStereoFishEye::GetFOV(const cv::Size& frameSize, const int& binning, ZORFOVInfo& info)
{
    return RunFOV(frameSize, binning, info, Rectification(M1, D1, M2, D2, R, T),
                  [](const std::vector<cv::Point2d>& points, std::vector<cv::Point2d>& out, const cv::Mat& m,
                     const cv::Mat& d, const cv::Mat& r) { cv::fisheye::undistortPoints(points, out, m, d, r); });
}
