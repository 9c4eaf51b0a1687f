/*
 * Supplies the stereo calibrations of the virtual camera, packs one into a 256-byte block and
 * turns image pixels into undistorted viewing directions. A StereoCalibration is built for one
 * lens model, and that model decides how many coefficients each lens carries and which conversion
 * or OpenCV routine handles them. The functions share no changing state, so they can be called in
 * any order.
 */
#include "Calibration.h"

#include <opencv2/calib3d.hpp>

#include "ZORCalibrationBlock.h"

namespace zorvirtual {
namespace {

// Two lenses of the same batch: close but not equal, and mounted with a small
// rotation between them, as a factory calibration finds them.
const cv::Vec3d kRotationVector(0.0021, -0.0043, 0.0012);
const cv::Vec3d kTranslation(-kBaselineMm, 0.08, -0.15);

cv::Matx33d CameraMatrix(double fx, double fy, double cx, double cy)
{
    return cv::Matx33d(fx, 0, cx, 0, fy, cy, 0, 0, 1);
}

// Only focal lengths and principal point are taken from K. The coefficients go on as a bare
// pointer without a count, so D must match the model: eight values for rational, four for fisheye.
ZORCameraIntrinsics ToIntrinsics(const LensParameters& lens, LensModel model)
{
    ZORCameraIntrinsics c{};
    c.fx = lens.K(0, 0);
    c.fy = lens.K(1, 1);
    c.cx = lens.K(0, 2);
    c.cy = lens.K(1, 2);
    if (model == LensModel::Fisheye)
        ZORCalibrationBlock::FishEyeToIntrinsics(lens.D.data(), c);
    else
        ZORCalibrationBlock::RationalToIntrinsics(lens.D.data(), c);
    return c;
}

}  // namespace

StereoCalibration DefaultCalibration(LensModel model)
{
    StereoCalibration c;
    c.lensModel = model;
    cv::Matx33d R;
    // The vector's length is the angle in radians: about 0.0049 here, or 0.28 degrees.
    cv::Rodrigues(kRotationVector, R);
    c.R = R;
    c.T = kTranslation;
    if (model == LensModel::Rational)
    {
        c.left.K = CameraMatrix(438.2, 437.6, 372.9, 241.3);
        c.right.K = CameraMatrix(436.9, 436.5, 379.4, 236.8);
        c.left.D = {-0.2900, 0.0950, 0.00042, -0.00031, -0.0140, 0.0040, -0.0020, 0.00060};
        c.right.D = {-0.2870, 0.0920, -0.00027, 0.00036, -0.0130, 0.0035, -0.0018, 0.00055};
    }
    else
    {
        c.left.K = CameraMatrix(352.4, 352.0, 373.6, 240.7);
        c.right.K = CameraMatrix(351.1, 350.9, 378.2, 237.9);
        c.left.D = {-0.0142, 0.0395, -0.0331, 0.0087};
        c.right.D = {-0.0127, 0.0371, -0.0318, 0.0082};
    }
    return c;
}

StereoCalibration IdealCalibration()
{
    StereoCalibration c;
    c.lensModel = LensModel::Rational;
    // Pixel centres lie at whole coordinates, so the middle of 752 columns, numbered 0 to 751, is
    // 375.5, and that of 480 rows is 239.5.
    const double cx = (kSensorWidth - 1) * 0.5, cy = (kSensorHeight - 1) * 0.5;
    c.left.K = c.right.K = CameraMatrix(kReplayFocal, kReplayFocal, cx, cy);
    c.left.D = {0, 0, 0, 1e-300, 0, 0, 0, 0};
    c.right.D = {0, 0, 0, 0, 0, 0, 0, 0};
    c.R = cv::Matx33d::eye();
    c.T = cv::Vec3d(-kBaselineMm, 0, 0);
    return c;
}

std::array<uint8_t, 256> EncodeCalibration(const StereoCalibration& calibration)
{
    std::array<uint8_t, 256> block{};
    double R[9], T[3];
    // Flattened row by row: i = 5 takes row 1, column 2.
    for (int i = 0; i < 9; ++i)
        R[i] = calibration.R(i / 3, i % 3);
    for (int i = 0; i < 3; ++i)
        T[i] = calibration.T[i];
    ZORCalibrationBlock::Compose(block.data(), static_cast<uint16_t>(calibration.width),
                                 static_cast<uint16_t>(calibration.height),
                                 ToIntrinsics(calibration.left, calibration.lensModel),
                                 ToIntrinsics(calibration.right, calibration.lensModel), R, T);
    return block;
}

// Results keep the order of the input. No new camera matrix is passed to OpenCV, which is why they
// come out normalized and not as pixels.
void UndistortPixels(const LensParameters& lens, LensModel model, const std::vector<cv::Point2d>& pixels,
                     std::vector<cv::Point2d>& normalized)
{
    // Wraps the caller's points without copying; the cast is needed because cv::Mat takes a
    // non-const pointer, and the data is only read.
    cv::Mat in(static_cast<int>(pixels.size()), 1, CV_64FC2, const_cast<cv::Point2d*>(pixels.data()));
    cv::Mat out;
    cv::Mat K(lens.K), D(lens.D);
    if (model == LensModel::Fisheye)
        cv::fisheye::undistortPoints(in, out, K, D);
    else
        cv::undistortPoints(in, out, K, D, cv::noArray(), cv::noArray(),
                            cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 40, 1e-9));
    normalized.assign(out.ptr<cv::Point2d>(0), out.ptr<cv::Point2d>(0) + pixels.size());
}

}  // namespace zorvirtual
