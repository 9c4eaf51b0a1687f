#pragma once
// One stereo matching slot: rectified left/right grey images in, disparity in
// pixels and (once a reprojection matrix is held) one 3-D point per pixel out.
// The owner sets the parameters (SetParameters) before each call.
#include <mutex>

#include <opencv2/core.hpp>

#include "ZOR.h"

class DepthEngine
{
public:
    DepthEngine() = default;
    DepthEngine(const DepthEngine&) = delete;
    DepthEngine& operator=(const DepthEngine&) = delete;

    // What the matcher accepts for each clamped parameter.
    struct Range
    {
        int32_t low, high;
        int32_t Clamp(int32_t value) const { return value < low ? low : (value > high ? high : value); }
    };
    static constexpr Range kPreFilterCap{1, 63};
    static constexpr Range kNumberOfDisparities{2, 16};
    static constexpr Range kSadWindowSize{2, 10};
    static constexpr Range kUniquenessRatio{1, 100};
    static constexpr Range kSpeckleWindowSize{0, 256};
    static constexpr Range kSpeckleRange{0, 32};

    // z of a point without depth, as the reprojection marks a missing disparity.
    static constexpr float kMissingDepth = 10000.0f;

    // Not locked, like SetReprojectionMatrix. Each value is clamped to its range with
    // signed comparisons; bits 0 and 1 of scale give scaleX and scaleY; mode is taken
    // as it is (ProcessFrame refuses one outside 0..3).
    void SetParameters(int32_t scale, int32_t mode, int32_t preFilterCap, int32_t numberOfDisparities,
                       int32_t sadWindowSize, int32_t uniquenessRatio, int32_t speckleWindowSize,
                       int32_t speckleRange);

    // Not locked: callers set Q only while the slot matches no frame.
    void SetReprojectionMatrix(const ZORStereoParameters& params);

    // False for a mode outside 0..3 (outputs untouched). OpenCV errors pass
    // through as exceptions with the slot unlocked. Every point handed out is
    // finite: one without depth has z = kMissingDepth (a point the reprojection
    // could not compute is (0, 0, kMissingDepth)).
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
