// The OpenCV calls behind the rational model's calibration; the sequence around
// them (outlier removal, stereo calibration, rectification) is both models'.
#include <cfloat>

#include <opencv2/calib3d.hpp>

#include "ZORStereoRational.h"

double ZORStereoRational::CalibrateCamera(const ObjectPoses& objectPoints, const Poses& imagePoints,
                                          const cv::Size& imageSize, cv::Mat& K, cv::Mat& D,
                                          std::vector<cv::Vec3d>& rvecs, std::vector<cv::Vec3d>& tvecs)
{
    return cv::calibrateCamera(objectPoints, imagePoints, imageSize, K, D, rvecs, tvecs, cv::CALIB_RATIONAL_MODEL,
                               cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 30, DBL_EPSILON));
}

void ZORStereoRational::ProjectPoints(const std::vector<ObjectPoint>& objectPoints, const cv::Vec3d& rvec,
                                      const cv::Vec3d& tvec, const cv::Mat& K, const cv::Mat& D,
                                      std::vector<ImagePoint>& imagePoints)
{
    cv::projectPoints(objectPoints, rvec, tvec, K, D, imagePoints);
}

double ZORStereoRational::CalibrateStereo(const ObjectPoses& objectPoints, const Poses& left, const Poses& right,
                                          cv::Mat& M1, cv::Mat& D1, cv::Mat& M2, cv::Mat& D2,
                                          const cv::Size& imageSize, cv::Mat& R, cv::Mat& T)
{
    // Without an intrinsic guess both cameras are estimated afresh; under the rational flag
    // OpenCV returns all 14 coefficients, thin-prism and tilt terms 0, as the model needs.
    cv::Mat E, F;
    return cv::stereoCalibrate(objectPoints, left, right, M1, D1, M2, D2, imageSize, R, T, E, F,
                               cv::CALIB_RATIONAL_MODEL,
                               cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, DBL_EPSILON));
}
