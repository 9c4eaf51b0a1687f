#pragma once
// Lens model for lenses described by OpenCV's rational distortion model. D1 and
// D2 hold 14 coefficients in OpenCV's order k1, k2, p1, p2, k3, k4, k5, k6,
// s1, s2, s3, s4, tx, ty; a block stores the first eight (k1..k6, p1, p2 order).
#include <string>
#include <vector>

#include "ZORStereoLensModel.h"

namespace zor {

// One rational camera: a normalized, undistorted point to its distorted pixel,
// OpenCV's 12-coefficient projection (the tilt terms are not applied).
struct RationalLens
{
    double fx, fy, cx, cy;
    double k[14];

    // M 3 x 3; D empty (no distortion) or exactly 14 values.
    RationalLens(const cv::Mat& M, const cv::Mat& D);

    cv::Point2d Project(double x, double y) const
    {
        const double r2 = x * x + y * y, r4 = r2 * r2, r6 = r4 * r2;
        const double kr = (1 + k[0] * r2 + k[1] * r4 + k[4] * r6) / (1 + k[5] * r2 + k[6] * r4 + k[7] * r6);
        const double xd = x * kr + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x) + k[8] * r2 + k[9] * r4;
        const double yd = y * kr + k[2] * (r2 + 2 * y * y) + 2 * k[3] * x * y + k[10] * r2 + k[11] * r4;
        return {fx * xd + cx, fy * yd + cy};
    }
};

// The fisheye stereo rectification of OpenCV with the rational undistortion in its
// place: always zero disparity (both principal points averaged) and balance 0.
void _stereoRectify(cv::InputArray K1, cv::InputArray D1, cv::InputArray K2, cv::InputArray D2,
                    const cv::Size& imageSize, cv::InputArray R, cv::InputArray T, cv::OutputArray R1,
                    cv::OutputArray R2, cv::OutputArray P1, cv::OutputArray P2, cv::OutputArray Q,
                    const cv::Size& newImageSize, double fovScale);

// The rectified camera matrix of one camera: the largest focal length that keeps the
// undistorted edge midpoints inside the image, divided by fovScale when it is positive.
void _estimateNewCameraMatrixForUndistortRectify(cv::InputArray K, cv::InputArray D, const cv::Size& imageSize,
                                                 cv::InputArray R, cv::OutputArray P, const cv::Size& newImageSize,
                                                 double fovScale);

}  // namespace zor

class ZORStereoRational : public ZORStereoLensModel<ZORStereoRational, zor::RationalLens, float>
{
public:
    ZOR_LENS_MODEL_STEPS;

    int GetLensModel() override { return kRational; }

    // Its steps: a block holds the first eight coefficients of each camera (the
    // six after them are 0 when read from a block); every rectification is
    // _stereoRectify for the calibration image size; calibration is OpenCV's with
    // the rational model, so D comes back with 14 coefficients.
};
