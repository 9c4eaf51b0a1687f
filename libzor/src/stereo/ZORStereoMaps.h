#pragma once
// The rectification validity check and the map builder that both lens models
// share, written over the model's lens projection (a normalized, undistorted
// point to a distorted calibration-image pixel) so the per-pixel call inlines.
#include <initializer_list>

#include <opencv2/core.hpp>

#include "ZORStereo.h"

namespace zor {

// Rectified calibration-image pixel to a camera ray: the inverse of
// (first three columns of P) * R, by SVD as the fisheye map builder of OpenCV does.
inline cv::Matx33d RectifiedToCamera(const cv::Mat& P, const cv::Mat& R)
{
    cv::Mat_<double> p, r;
    P.convertTo(p, CV_64F);
    R.convertTo(r, CV_64F);
    CV_Assert(p.rows == 3 && p.cols >= 3 && r.rows == 3 && r.cols == 3);
    const cv::Matx33d pp(p(0, 0), p(0, 1), p(0, 2), p(1, 0), p(1, 1), p(1, 2), p(2, 0), p(2, 1), p(2, 2));
    const cv::Matx33d rr(r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2), r(2, 0), r(2, 1), r(2, 2));
    return (pp * rr).inv(cv::DECOMP_SVD);
}

template <class Lens>
inline cv::Point2d ProjectRectified(const Lens& lens, const cv::Matx33d& iR, double x, double y)
{
    const double X = iR(0, 0) * x + iR(0, 1) * y + iR(0, 2);
    const double Y = iR(1, 0) * x + iR(1, 1) * y + iR(1, 2);
    const double Z = iR(2, 0) * x + iR(2, 1) * y + iR(2, 2);
    return lens.Project(X / Z, Y / Z);
}

// True when every border pixel of the rectified frame window takes its value from at
// least one binned pixel inside the edge of the unrectified window, in both cameras.
// The border is walked at sensor resolution.
template <class Lens>
bool IsBorderInside(const Lens& left, const Lens& right, const cv::Matx33d& iR1, const cv::Matx33d& iR2,
                    const ZORFrameWindow& w)
{
    const double minU = w.offX + w.h, maxU = w.offX + w.sW - w.h;
    const double minW = w.offY + w.v, maxW = w.offY + w.sH - w.v;
    auto inside = [&](double x, double y) {
        for (int camera = 0; camera < 2; ++camera)
        {
            const cv::Point2d p = camera == 0 ? ProjectRectified(left, iR1, x, y) : ProjectRectified(right, iR2, x, y);
            if (!(p.x >= minU && p.x < maxU && p.y >= minW && p.y < maxW))
                return false;
        }
        return true;
    };
    for (int x = 0; x < w.sW; ++x)
        if (!inside(x + w.offX, w.offY) || !inside(x + w.offX, w.sH - 1 + w.offY))
            return false;
    for (int y = 0; y < w.sH; ++y)
        if (!inside(w.offX, y + w.offY) || !inside(w.sW - 1 + w.offX, y + w.offY))
            return false;
    return true;
}

// Four new frameSize float maps: for frame pixel (j, i) the raw frame position that
// the rectified calibration-image point (j*h + offX, i*v + offY) comes from.
template <class Lens>
void BuildMaps(const Lens& left, const Lens& right, const cv::Matx33d& iR1, const cv::Matx33d& iR2,
               const ZORFrameWindow& w, const cv::Size& frameSize, cv::Mat& leftX, cv::Mat& leftY, cv::Mat& rightX,
               cv::Mat& rightY)
{
    leftX = cv::Mat(frameSize, CV_32FC1);
    leftY = cv::Mat(frameSize, CV_32FC1);
    rightX = cv::Mat(frameSize, CV_32FC1);
    rightY = cv::Mat(frameSize, CV_32FC1);
    // Rows are independent; OpenCV's pool spreads them as it does for its own map builders.
    cv::parallel_for_(cv::Range(0, frameSize.height), [&](const cv::Range& rows) {
        for (int i = rows.start; i < rows.end; ++i)
        {
            float* lx = leftX.ptr<float>(i);
            float* ly = leftY.ptr<float>(i);
            float* rx = rightX.ptr<float>(i);
            float* ry = rightY.ptr<float>(i);
            const double y = i * w.v + w.offY;
            for (int j = 0; j < frameSize.width; ++j)
            {
                const double x = j * w.h + w.offX;
                const cv::Point2d l = ProjectRectified(left, iR1, x, y);
                const cv::Point2d r = ProjectRectified(right, iR2, x, y);
                lx[j] = static_cast<float>((l.x - w.offX) / w.h);
                ly[j] = static_cast<float>((l.y - w.offY) / w.v);
                rx[j] = static_cast<float>((r.x - w.offX) / w.h);
                ry[j] = static_cast<float>((r.y - w.offY) / w.v);
            }
        }
    });
}

// No element NaN or infinite; an empty matrix counts as finite.
inline bool AllFinite(std::initializer_list<cv::Mat> matrices)
{
    for (const cv::Mat& m : matrices)
        if (!m.empty() && !cv::checkRange(m))
            return false;
    return true;
}

// The coefficients of a lens as doubles: none means all zero; otherwise at least `count`.
inline void ReadCoefficients(const cv::Mat& D, double* k, int count, bool exact)
{
    for (int n = 0; n < count; ++n)
        k[n] = 0.0;
    if (D.empty())
        return;
    const size_t total = D.total() * D.channels();
    if (exact ? total != static_cast<size_t>(count) : total < static_cast<size_t>(count))
        CV_Error(cv::Error::StsBadSize, "wrong number of distortion coefficients");
    cv::Mat d;
    D.convertTo(d, CV_64F);
    d = d.reshape(1, 1);
    for (int n = 0; n < count; ++n)
        k[n] = d.at<double>(0, n);
}

// fx, fy, cx, cy of a 3 x 3 camera matrix.
inline void ReadCameraMatrix(const cv::Mat& M, double& fx, double& fy, double& cx, double& cy)
{
    CV_Assert(M.rows == 3 && M.cols == 3 && M.channels() == 1);
    cv::Mat_<double> m;
    M.convertTo(m, CV_64F);
    fx = m(0, 0);
    fy = m(1, 1);
    cx = m(0, 2);
    cy = m(1, 2);
}

}  // namespace zor
