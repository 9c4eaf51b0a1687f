#pragma once
// ASCII PLY export of one point cloud: every pixel of `points` (CV_32FC3) with a
// depth below 10000 becomes a vertex coloured with the grey value (CV_8UC1) of
// the same pixel of `image`, in column-major order.
#include <string>

#include <opencv2/core.hpp>

// False when the images do not fit each other, when the file did not open, or
// when writing or closing it failed (a full disk, a file size limit, a reader
// that left a pipe). A regular file is replaced whole through a temporary file
// beside it, so a failed write leaves the old one as it was (or none); a
// device or a pipe is written in place, and a pipe needs its reader already
// there. SIGPIPE never reaches the caller.
bool WritePLY(const std::string& fileName, const cv::Mat& image, const cv::Mat& points);
