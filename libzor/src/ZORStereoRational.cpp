/*
 * Implements the rational lens model: eight coefficients, kept in OpenCV's order inside 14-place
 * D1 and D2 when they come from a calibration block. Rectification packages the stereo
 * rectification as a deferred step, which the scale search, map generation and field-of-view
 * computation hand to the shared runners together with their own check, builder or undistortion.
 * Maps are built from R1, R2, P1 and P2, so a rectification has to succeed before
 * BuildUndistortMaps runs.
 */
#include "ZORStereoRational.h"

#include <opencv2/calib3d.hpp>

#include "ZORStereoMaps.h"

namespace {

// D index -> block field: k1, k2, p1, p2, k3, k4, k5, k6.
void ToIntrinsics(const double* d, ZORCameraIntrinsics& c)
{
    // The block structure keeps k1 to k6 together and p1, p2 after them, while OpenCV puts p1 and
    // p2 at index 2 and 3. A straight memory copy would therefore turn p1 into k3.
    c.k1 = d[0];
    c.k2 = d[1];
    c.p1 = d[2];
    c.p2 = d[3];
    c.k3 = d[4];
    c.k4 = d[5];
    c.k5 = d[6];
    c.k6 = d[7];
}

cv::Mat FromIntrinsics(const ZORCameraIntrinsics& c)
{
    // Places 8 to 13, the thin-prism and tilt terms, stay 0 because a block carries only eight
    // coefficients.
    cv::Mat d = cv::Mat::zeros(1, 14, CV_64F);
    const double k[8] = {c.k1, c.k2, c.p1, c.p2, c.k3, c.k4, c.k5, c.k6};
    for (int n = 0; n < 8; ++n)
        d.at<double>(0, n) = k[n];
    return d;
}

// The first eight coefficients; missing ones are 0.
void FirstEight(const cv::Mat& D, double* k)
{
    for (int n = 0; n < 8; ++n)
        k[n] = 0.0;
    // No matrix means no distortion, so the zeros stand.
    if (D.empty())
        return;
    cv::Mat d;
    // The conversion lets float input be read with at<double>, and its fresh continuous result can
    // be reshaped to one row whether D was a row or a column.
    D.convertTo(d, CV_64F);
    d = d.reshape(1, 1);
    // Five values fill k[0] to k[4] and leave the last three 0; of 14 values the last six are
    // dropped.
    for (int n = 0; n < 8 && n < d.cols; ++n)
        k[n] = d.at<double>(0, n);
}

}  // namespace

ZORStereoRational::~ZORStereoRational()
{
    leftImagePoints.clear();
    rightImagePoints.clear();
}

ZORStereo::RectifyStep ZORStereoRational::Rectification(const cv::Mat& m1, const cv::Mat& d1, const cv::Mat& m2,
                                                        const cv::Mat& d2, const cv::Mat& r, const cv::Mat& t) const
{
    const cv::Size imageSize(imageWidth, imageHeight);
    // The matrices are captured by reference and only the size by value, so the caller's matrices
    // must stay alive until the step has run.
    return [&m1, &d1, &m2, &d2, &r, &t, imageSize](double fovScale, cv::Mat& r1, cv::Mat& r2, cv::Mat& p1,
                                                   cv::Mat& p2, cv::Mat& q) {
        zor::_stereoRectify(m1, d1, m2, d2, imageSize, r, t, r1, r2, p1, p2, q, cv::Size(0, 0), fovScale);
    };
}

bool ZORStereoRational::ParseCalibrationBlock(const uint8_t* block)
{
    ZORCalibrationBlock parsed;
    // D1 and D2 change only after the geometry was accepted.
    if (!ReadBlockGeometry(block, parsed))
        return false;
    const ZORCameraIntrinsics left = parsed.left, right = parsed.right;
    D1 = FromIntrinsics(left);
    D2 = FromIntrinsics(right);
    return true;
}

bool ZORStereoRational::GetCalibrationBlock(uint8_t* block)
{
    try
    {
        // ToIntrinsics sets the eight coefficients only; fx, fy, cx and cy go to WriteBlock as 0.
        ZORCameraIntrinsics left{}, right{};
        double k[8];
        FirstEight(D1, k);
        ToIntrinsics(k, left);
        FirstEight(D2, k);
        ToIntrinsics(k, right);
        return WriteBlock(block, left, right);
    }
    catch (...)
    {
        return false;
    }
}

double ZORStereoRational::FindOptimalFovScale(const cv::Mat& m1, const cv::Mat& d1, const cv::Mat& m2,
                                              const cv::Mat& d2, const cv::Mat& r, const cv::Mat& t,
                                              const cv::Size& frameSize, const int& binning)
{
    // Works on the matrices passed in, not on the members. Mind the order: the rectification step
    // yields r1, r2, p1, p2, but the check takes r1, p1, r2, p2, and the compiler cannot catch a
    // swap.
    return SearchFovScale(Rectification(m1, d1, m2, d2, r, t),
                          [&](const cv::Mat& r1, const cv::Mat& p1, const cv::Mat& r2, const cv::Mat& p2) {
                              return IsRectificationValid(m1, d1, m2, d2, r1, p1, r2, p2, frameSize, binning);
                          });
}

bool ZORStereoRational::IsRectificationValid(const cv::Mat& m1, const cv::Mat& d1, const cv::Mat& m2,
                                             const cv::Mat& d2, const cv::Mat& r1, const cv::Mat& p1,
                                             const cv::Mat& r2, const cv::Mat& p2, const cv::Size& frameSize,
                                             const int& binning)
{
    // Uses the same lens, inverse mapping and frame window as BuildUndistortMaps, so a scale
    // accepted here holds for the maps built with the same frame size and binning.
    return zor::IsBorderInside(zor::RationalLens(m1, d1), zor::RationalLens(m2, d2), zor::RectifiedToCamera(p1, r1),
                               zor::RectifiedToCamera(p2, r2), GetFrameWindow(frameSize, binning));
}

bool ZORStereoRational::BuildUndistortMaps(const cv::Size& frameSize, const int& binning)
{
    const zor::RationalLens left(M1, D1), right(M2, D2);
    zor::BuildMaps(left, right, zor::RectifiedToCamera(P1, R1), zor::RectifiedToCamera(P2, R2),
                   GetFrameWindow(frameSize, binning), frameSize, leftMapX, leftMapY, rightMapX, rightMapY);
    return true;
}

bool ZORStereoRational::GenerateUndistortMaps(const cv::Size& frameSize, const int& binning)
{
    // The builder reads R1, R2, P1 and P2 when it is called, not when the lambda is made, so it
    // sees the values of the rectification run before it.
    return RunMapGeneration(frameSize, binning, Rectification(M1, D1, M2, D2, R, T),
                            [&] { return BuildUndistortMaps(frameSize, binning); });
}

bool ZORStereoRational::GetFOV(const cv::Size& frameSize, const int& binning, ZORFOVInfo& info)
{
    // No new camera matrix is passed to cv::undistortPoints, so the results are normalized
    // coordinates rotated by r, not pixels.
    return RunFOV(frameSize, binning, info, Rectification(M1, D1, M2, D2, R, T),
                  [](const std::vector<cv::Point2d>& points, std::vector<cv::Point2d>& out, const cv::Mat& m,
                     const cv::Mat& d, const cv::Mat& r) { cv::undistortPoints(points, out, m, d, r); });
}
