#pragma once
// Calibration files whose name ends in ".gz" are gzip streams, as OpenCV's own
// file writer makes them; its in-memory writer does not compress.
#include <string>

namespace zor {

bool IsCompressedFileName(const std::string& fileName);

// The gzip stream of text, at OpenCV's writer's level; false when zlib fails.
bool GzipCompress(const std::string& text, std::string& out);

}  // namespace zor
