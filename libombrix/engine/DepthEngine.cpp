#include "DepthEngine.h"

#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/disparity_filter.hpp>

namespace {

enum Mode
{
    ModeBM = 0,
    ModeSGBM = 1,
    ModeBMHQ = 2,
    ModeSGBMHQ = 3
};

// The matchers deliver disparity in sixteenths of a pixel.
constexpr double kDisparityUnit = 1.0 / 16.0;
// Left-right check tolerance of the plain modes; the HQ modes leave the
// consistency check to the confidence of the edge-preserving filter.
constexpr int kDisp12MaxDiff = 1;
constexpr int kDisp12MaxDiffHQ = 1000000;

// A disparity of 0 reprojects to infinity (or 0 / 0) wherever it is not the
// smallest of the map, and even there OpenCV only replaces z. Such a point has
// no depth; every owner is promised z = kMissingDepth for it with x and y
// finite. Points OpenCV marked with finite x and y are left as they are.
void MarkNonFinitePoints(cv::Mat_<cv::Vec3f>& points)
{
    for (int row = 0; row < points.rows; ++row)
    {
        cv::Vec3f* p = points[row];
        for (int col = 0; col < points.cols; ++col)
        {
            if (!std::isfinite(p[col][0]) || !std::isfinite(p[col][1]) || !std::isfinite(p[col][2]))
                p[col] = cv::Vec3f(0.0f, 0.0f, DepthEngine::kMissingDepth);
        }
    }
}

}  // namespace

void DepthEngine::SetParameters(int32_t scale, int32_t mode, int32_t preFilterCap, int32_t numberOfDisparities,
                                int32_t sadWindowSize, int32_t uniquenessRatio, int32_t speckleWindowSize,
                                int32_t speckleRange)
{
    this->scaleX = scale & 1;
    this->scaleY = (scale >> 1) & 1;
    this->mode = mode;
    this->preFilterCap = kPreFilterCap.Clamp(preFilterCap);
    this->numberOfDisparities = kNumberOfDisparities.Clamp(numberOfDisparities);
    this->sadWindowSize = kSadWindowSize.Clamp(sadWindowSize);
    this->uniquenessRatio = kUniquenessRatio.Clamp(uniquenessRatio);
    this->speckleWindowSize = kSpeckleWindowSize.Clamp(speckleWindowSize);
    this->speckleRange = kSpeckleRange.Clamp(speckleRange);
}

void DepthEngine::SetReprojectionMatrix(const ZORStereoParameters& params)
{
    cv::Mat q(4, 4, CV_64F);
    for (int i = 0; i < 16; ++i)
        q.at<double>(i / 4, i % 4) = params.Q[i];
    Q = q;
}

bool DepthEngine::ProcessFrame(const cv::Mat& left, const cv::Mat& right, cv::Mat_<float>& disparity,
                               cv::Mat_<cv::Vec3f>& points)
{
    std::lock_guard<std::mutex> lock(mutex);

    const int N = 16 * numberOfDisparities;
    const int B = 2 * sadWindowSize + 1;
    const int h = B / 2;
    const double fX = std::ldexp(1.0, scaleX);
    const double fY = std::ldexp(1.0, scaleY);
    const int rows = left.rows;
    const int cols = left.cols;

    const bool hq = mode == ModeBMHQ || mode == ModeSGBMHQ;
    cv::Ptr<cv::StereoMatcher> matcher;
    if (mode == ModeBM || mode == ModeBMHQ)
    {
        cv::Ptr<cv::StereoBM> bm = cv::StereoBM::create(N, B);
        bm->setMinDisparity(0);
        bm->setPreFilterType(cv::StereoBM::PREFILTER_NORMALIZED_RESPONSE);
        bm->setPreFilterSize(B);
        bm->setPreFilterCap(preFilterCap);
        bm->setTextureThreshold(0);
        bm->setUniquenessRatio(uniquenessRatio);
        bm->setSpeckleWindowSize(speckleWindowSize);
        bm->setSpeckleRange(speckleRange);
        bm->setDisp12MaxDiff(hq ? kDisp12MaxDiffHQ : kDisp12MaxDiff);
        matcher = bm;
    }
    else if (mode == ModeSGBM || mode == ModeSGBMHQ)
    {
        cv::Ptr<cv::StereoSGBM> sgbm = cv::StereoSGBM::create(0, N, B, 0, 0, 0, 0, 0, 0, 0, 0);
        sgbm->setMinDisparity(0);
        sgbm->setMode(cv::StereoSGBM::MODE_SGBM);
        sgbm->setPreFilterCap(preFilterCap);
        sgbm->setUniquenessRatio(uniquenessRatio);
        sgbm->setSpeckleWindowSize(speckleWindowSize);
        sgbm->setSpeckleRange(speckleRange);
        sgbm->setP1(8 * B * B);
        sgbm->setP2(32 * B * B);
        sgbm->setDisp12MaxDiff(hq ? kDisp12MaxDiffHQ : kDisp12MaxDiff);
        matcher = sgbm;
    }
    else
    {
        return false;
    }

    const bool scaled = fX > 1.0 || fY > 1.0;
    cv::Mat smallLeft = left;
    cv::Mat smallRight = right;
    if (scaled)
    {
        cv::resize(left, smallLeft, cv::Size(), 1.0 / fX, 1.0 / fY, cv::INTER_LINEAR);
        cv::resize(right, smallRight, cv::Size(), 1.0 / fX, 1.0 / fY, cv::INTER_LINEAR);
    }

    // BM needs the block's half height above and below; the left border gives
    // the first columns their full disparity range, the HQ right border the
    // right view its range.
    const bool bmFamily = mode == ModeBM || mode == ModeBMHQ;
    const int vertical = bmFamily ? h : 0;
    const int leftBorder = N + B;
    const int rightBorder = hq ? N + B : (bmFamily ? h : 0);
    const int borderType = bmFamily ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
    cv::Mat paddedLeft, paddedRight;
    cv::copyMakeBorder(smallLeft, paddedLeft, vertical, vertical, leftBorder, rightBorder, borderType, cv::Scalar(0));
    cv::copyMakeBorder(smallRight, paddedRight, vertical, vertical, leftBorder, rightBorder, borderType,
                       cv::Scalar(0));

    cv::Mat leftDisparity;
    matcher->compute(paddedLeft, paddedRight, leftDisparity);

    const cv::Rect window(N + B, vertical, static_cast<int>(cols / fX), static_cast<int>(rows / fY));

    if (!hq)
    {
        cv::Mat result;
        leftDisparity(window).convertTo(result, CV_32F, kDisparityUnit);
        if (scaled)
        {
            result *= fX;
            cv::resize(result, result, cv::Size(cols, rows), 0, 0, cv::INTER_AREA);
            cv::medianBlur(result, result, 5);
        }
        result.copyTo(disparity);
    }
    else
    {
        matcher->setMinDisparity(1 - N);
        cv::Mat rightDisparity;
        matcher->compute(paddedRight, paddedLeft, rightDisparity);

        cv::Ptr<cv::ximgproc::DisparityWLSFilter> filter = cv::ximgproc::createDisparityWLSFilterGeneric(true);
        filter->setDepthDiscontinuityRadius(static_cast<int>(std::ceil(0.33 * B)));
        cv::Mat filtered;
        filter->filter(leftDisparity(window), left, filtered, rightDisparity(window), cv::Rect(), cv::Mat());
        filtered.convertTo(disparity, CV_32F, kDisparityUnit);
    }

    if (!Q.empty() && Q.total() > 0)
    {
        cv::reprojectImageTo3D(disparity, points, Q, true, CV_32F);
        MarkNonFinitePoints(points);
    }
    return true;
}
