#pragma once
// Calibration files are gzip streams where OpenCV's own file storage makes them
// so; its in-memory writer does not compress.
#include <string>

namespace zor {

// What OpenCV's file storage makes of a file name. A name whose last dot is
// followed by "gz" and at most one digit is a gzip stream stored under the name
// without the digit, at the digit's level (3 without one); reads of the name
// open the same file.
struct StorageFile
{
    std::string name;
    bool compressed = false;
    int level = 0;
};

StorageFile StorageFileOf(const std::string& fileName);

// The gzip stream of text at the given level; false when zlib fails.
bool GzipCompress(const std::string& text, int level, std::string& out);

}  // namespace zor
