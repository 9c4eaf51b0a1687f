#pragma once
// The virtual camera's true lenses and their calibration block. The same
// parameters render the scene and fill EEPROM slot 0, so the library's
// rectification undoes exactly what the rendering did.
//
// Conventions (those of OpenCV's stereo calibration, which the stereo models
// use): R and T map a point from the left camera's frame into the right one's,
// X_right = R X_left + T; lengths in millimetres; x right, y down, z forward.
// The right camera sits 30 mm to the right of the left one, so T is about
// (-30, 0, 0).
#include <array>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "VirtualCamera.h"
#include "ZORUsbProtocol.h"

namespace zorvirtual {

// The full sensor array, which the scene is rendered for.
constexpr int kSensorWidth = zor::kSensorColumns;
constexpr int kSensorHeight = zor::kSensorRows;

struct LensParameters
{
    cv::Matx33d K;
    // Rational: OpenCV's order k1, k2, p1, p2, k3, k4, k5, k6. Fisheye: k1 to k4.
    std::vector<double> D;
};

struct StereoCalibration
{
    LensModel lensModel = LensModel::Rational;
    int width = kSensorWidth;
    int height = kSensorHeight;
    LensParameters left;
    LensParameters right;
    cv::Matx33d R;
    cv::Vec3d T;
};

constexpr double kBaselineMm = 30.0;
// Focal length and baseline of the distortion-free calibration sent with replayed pairs.
constexpr double kReplayFocal = 600.0;

StereoCalibration DefaultCalibration(LensModel model);
// Pinhole cameras, no rotation, T = (-30, 0, 0). Stored as a rational block with
// the left p2 at 1e-300, since a block with all four of k5, k6, p1, p2 at zero
// is read as fisheye.
StereoCalibration IdealCalibration();

std::array<uint8_t, 256> EncodeCalibration(const StereoCalibration& calibration);

// Normalized, undistorted coordinates (x, y) of each calibration-image pixel.
void UndistortPixels(const LensParameters& lens, LensModel model, const std::vector<cv::Point2d>& pixels,
                     std::vector<cv::Point2d>& normalized);

}  // namespace zorvirtual
