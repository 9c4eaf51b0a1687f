// The OpenCV calls behind the rational model's calibration; the sequence around
// them (outlier removal, stereo calibration, rectification) is both models'.
#include <cfloat>

#include <opencv2/calib3d.hpp>

#include "ZORStereoRational.h"

namespace {

// The rest of the model needs all 14 places (the thin-prism and tilt terms stay 0).
void ToFourteen(cv::Mat& D)
{
    // A matrix that already has 14 values is kept untouched, including its element type.
    if (D.total() == 14)
        return;
    cv::Mat d = cv::Mat::zeros(1, 14, CV_64F);
    cv::Mat have;
    // Source and target must both be CV_64F for copyTo to write into d's own storage.
    D.convertTo(have, CV_64F);
    have = have.reshape(1, 1);
    // Eight values land in places 0 to 7 and leave 8 to 13 at 0; anything beyond 14 is cut off.
    have.colRange(0, std::min(have.cols, 14)).copyTo(d.colRange(0, std::min(have.cols, 14)));
    D = d;
}

}  // namespace

double ZORStereoRational::CalibrateCamera(const ObjectPoses& objectPoints, const Poses& imagePoints,
                                          const cv::Size& imageSize, cv::Mat& K, cv::Mat& D,
                                          std::vector<cv::Vec3d>& rvecs, std::vector<cv::Vec3d>& tvecs)
{
    // Without the rational flag OpenCV would estimate only five coefficients and leave out k4 to
    // k6. The tiny epsilon means that the 30 iterations are usually the effective limit. The
    // result is the RMS reprojection error in pixels, and D is not padded here.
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
    // OpenCV requires the essential and fundamental matrices as outputs; they are dropped on
    // return.
    cv::Mat E, F;
    const double rms =
        cv::stereoCalibrate(objectPoints, left, right, M1, D1, M2, D2, imageSize, R, T, E, F, cv::CALIB_RATIONAL_MODEL,
                            cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, DBL_EPSILON));
    // Padding comes after the call because cameras are not held fixed in it: OpenCV writes D1 and
    // D2 as well and may change their length.
    ToFourteen(D1);
    ToFourteen(D2);
    return rms;
}
