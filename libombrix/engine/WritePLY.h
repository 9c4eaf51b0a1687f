#pragma once
// ASCII PLY export of one point cloud: every pixel of `points` (CV_32FC3) with a
// depth below 10000 becomes a vertex coloured with the grey value (CV_8UC1) of
// the same pixel of `image`, in column-major order.
#include <string>

#include <opencv2/core.hpp>

// False when the images do not fit each other, when the file did not open, or
// when writing or closing it failed (a full disk, a file size limit). A file
// that failed part-way is not left behind as a cut-off cloud: a file created
// here is removed, an existing one is left empty; a device is never touched.
bool WritePLY(const std::string& fileName, const cv::Mat& image, const cv::Mat& points);
