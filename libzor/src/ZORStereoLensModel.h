#pragma once
// What both lens models share once their own three steps are given: the model's
// stereo rectification (Model::StereoRectify), its lens projection (Lens) and its
// point undistortion (Model::UndistortPoints). The field-of-view search, the
// validity check, map building and generation and the fields of view follow.
#include <vector>

#include "ZORStereo.h"
#include "ZORStereoMaps.h"

template <class Model, class Lens>
class ZORStereoLensModel : public ZORStereo
{
public:
    bool GenerateUndistortMaps(const cv::Size& frameSize, const int& binning) override
    {
        return RunMapGeneration(frameSize, binning, Rectification(M1, D1, M2, D2, R, T),
                                [&] { return BuildUndistortMaps(frameSize, binning); });
    }

    bool GetFOV(const cv::Size& frameSize, const int& binning, ZORFOVInfo& info) override
    {
        return RunFOV(frameSize, binning, info, Rectification(M1, D1, M2, D2, R, T), &Model::UndistortPoints);
    }

    double FindOptimalFovScale(const cv::Mat& m1, const cv::Mat& d1, const cv::Mat& m2, const cv::Mat& d2,
                               const cv::Mat& r, const cv::Mat& t, const cv::Size& frameSize,
                               const int& binning) override
    {
        return SearchFovScale(Rectification(m1, d1, m2, d2, r, t),
                              [&](const cv::Mat& r1, const cv::Mat& p1, const cv::Mat& r2, const cv::Mat& p2) {
                                  return IsRectificationValid(m1, d1, m2, d2, r1, p1, r2, p2, frameSize, binning);
                              });
    }

    bool IsRectificationValid(const cv::Mat& m1, const cv::Mat& d1, const cv::Mat& m2, const cv::Mat& d2,
                              const cv::Mat& r1, const cv::Mat& p1, const cv::Mat& r2, const cv::Mat& p2,
                              const cv::Size& frameSize, const int& binning) override
    {
        return zor::IsBorderInside(Lens(m1, d1), Lens(m2, d2), zor::RectifiedToCamera(p1, r1),
                                   zor::RectifiedToCamera(p2, r2), GetFrameWindow(frameSize, binning));
    }

    // The last step of map generation; relies on a successful rectification.
    bool BuildUndistortMaps(const cv::Size& frameSize, const int& binning)
    {
        const Lens left(M1, D1), right(M2, D2);
        zor::BuildMaps(left, right, zor::RectifiedToCamera(P1, R1), zor::RectifiedToCamera(P2, R2),
                       GetFrameWindow(frameSize, binning), frameSize, leftMapX, leftMapY, rightMapX, rightMapY);
        return true;
    }

protected:
    // The model's rectification of the given matrices for the calibration image size;
    // the matrices must outlive the step.
    RectifyStep Rectification(const cv::Mat& m1, const cv::Mat& d1, const cv::Mat& m2, const cv::Mat& d2,
                              const cv::Mat& r, const cv::Mat& t) const
    {
        const cv::Size imageSize(imageWidth, imageHeight);
        return [&m1, &d1, &m2, &d2, &r, &t, imageSize](double fovScale, cv::Mat& r1, cv::Mat& r2, cv::Mat& p1,
                                                       cv::Mat& p2, cv::Mat& q) {
            Model::StereoRectify(m1, d1, m2, d2, imageSize, r, t, fovScale, r1, r2, p1, p2, q);
        };
    }

    // The rectification that ends a calibration: the frame window is the whole image.
    bool RectifyCalibration() { return RunRectify(Rectification(M1, D1, M2, D2, R, T)); }
};
