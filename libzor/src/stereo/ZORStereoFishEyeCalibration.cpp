// The OpenCV calls behind the fisheye model's calibration; the sequence around
// them (outlier removal, stereo calibration, rectification) is both models'.
#include <cfloat>

#include <opencv2/calib3d.hpp>

#include "ZORStereoFishEye.h"

namespace {

// Extrinsics recomputed in every iteration, conditioning checked, no skew (14).
const int kFlags = cv::fisheye::CALIB_RECOMPUTE_EXTRINSIC | cv::fisheye::CALIB_CHECK_COND | cv::fisheye::CALIB_FIX_SKEW;

}  // namespace

double ZORStereoFishEye::CalibrateCamera(const ObjectPoses& objectPoints, const Poses& imagePoints,
                                         const cv::Size& imageSize, cv::Mat& K, cv::Mat& D,
                                         std::vector<cv::Vec3d>& rvecs, std::vector<cv::Vec3d>& tvecs)
{
    return cv::fisheye::calibrate(objectPoints, imagePoints, imageSize, K, D, rvecs, tvecs, kFlags,
                                  cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, DBL_EPSILON));
}

void ZORStereoFishEye::ProjectPoints(const std::vector<ObjectPoint>& objectPoints, const cv::Vec3d& rvec,
                                     const cv::Vec3d& tvec, const cv::Mat& K, const cv::Mat& D,
                                     std::vector<ImagePoint>& imagePoints)
{
    cv::fisheye::projectPoints(objectPoints, imagePoints, rvec, tvec, K, D, 0.0);
}

double ZORStereoFishEye::CalibrateStereo(const ObjectPoses& objectPoints, const Poses& left, const Poses& right,
                                         cv::Mat& M1, cv::Mat& D1, cv::Mat& M2, cv::Mat& D2,
                                         const cv::Size& imageSize, cv::Mat& R, cv::Mat& T)
{
    const double rms = cv::fisheye::stereoCalibrate(objectPoints, left, right, M1, D1, M2, D2, imageSize, R, T,
                                                    kFlags,
                                                    cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS,
                                                                     30, DBL_EPSILON));
    // OpenCV hands the coefficients back as a column; the model keeps a row, as the block
    // reader builds it, so a saved file looks the same however the model was made.
    D1 = D1.reshape(1, 1);
    D2 = D2.reshape(1, 1);
    return rms;
}
