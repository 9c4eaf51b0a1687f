#pragma once
// One stereo matching slot: rectified left/right grey images in, disparity in
// pixels and (once a reprojection matrix is held) one 3-D point per pixel out.
// The owner writes already clamped parameters into the slot before each call.
#include <mutex>

#include <opencv2/core.hpp>

#include "ZOR.h"

class DepthEngine
{
public:
    DepthEngine() = default;
    DepthEngine(const DepthEngine&) = delete;
    DepthEngine& operator=(const DepthEngine&) = delete;

    // Not locked: callers set Q only while the slot matches no frame.
    void SetReprojectionMatrix(const ZORStereoParameters& params);

    // False for a mode outside 0..3 (outputs untouched). OpenCV errors pass
    // through as exceptions with the slot unlocked.
    bool ProcessFrame(const cv::Mat& left, const cv::Mat& right, cv::Mat_<float>& disparity,
                      cv::Mat_<cv::Vec3f>& points);

    std::mutex mutex;
    cv::Mat Q;
    int32_t scaleX = 1;  // match at width / 2^scaleX
    int32_t scaleY = 1;  // match at height / 2^scaleY
    int32_t mode = 0;    // OmbrixMode: 0 BM, 1 SGBM, 2 BM HQ, 3 SGBM HQ
    int32_t preFilterCap = 1;
    int32_t numberOfDisparities = 2;  // in steps of 16
    int32_t sadWindowSize = 2;        // half the block size
    int32_t uniquenessRatio = 1;
    int32_t speckleWindowSize = 0;
    int32_t speckleRange = 0;
};
