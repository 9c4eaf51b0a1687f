#pragma once
// ASCII PLY export of one point cloud: every pixel of `points` (CV_32FC3) with a
// depth below 10000 becomes a vertex coloured with the grey value (CV_8UC1) of
// the same pixel of `image`, in column-major order.
#include <string>

#include <opencv2/core.hpp>

// False when the file did not open (nothing written) or when the images do
// not fit each other; errors while writing do not change the result.
bool WritePLY(const std::string& fileName, const cv::Mat& image, const cv::Mat& points);
