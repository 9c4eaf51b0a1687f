#include "WritePLY.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "DepthEngine.h"
#include "NumberText.h"
#include "ReplaceFile.h"

namespace {

constexpr size_t kChunk = 1 << 16;

inline bool HasDepth(const cv::Vec3f& p)
{
    return DepthEngine::kMissingDepth > p[2];
}

// The header and one line per pixel with depth, in column-major order, written
// to file in chunks; false as soon as one is not written whole.
bool WriteCloud(const cv::Mat& image, const cv::Mat& points, FILE* file)
{
    const auto flush = [file](const std::vector<char>& chunk) {
        return std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
    };
    const int rows = std::max(points.rows, 0);
    const int cols = std::max(points.cols, 0);
    size_t count = 0;
    for (int row = 0; row < rows; ++row)
    {
        const cv::Vec3f* p = points.ptr<cv::Vec3f>(row);
        for (int col = 0; col < cols; ++col)
            count += HasDepth(p[col]) ? 1 : 0;
    }

    std::vector<char> buffer;
    buffer.reserve(kChunk + 8 * kMaxNumberText);
    auto append = [&buffer](const char* text) {
        for (; *text; ++text)
            buffer.push_back(*text);
    };
    append("ply\nformat ascii 1.0\ncomment made by XQ Ombrix\nelement vertex ");
    char number[kMaxNumberText];
    buffer.insert(buffer.end(), number, FormatUnsigned(count, number));
    append("\nproperty float32 x\nproperty float32 y\nproperty float32 z\n"
           "property uchar red\nproperty uchar green\nproperty uchar blue\n"
           "element face 0\nend_header\n");

    char line[8 * kMaxNumberText];
    for (int col = 0; col < cols; ++col)
    {
        for (int row = 0; row < rows; ++row)
        {
            const cv::Vec3f& p = points.at<cv::Vec3f>(row, col);
            if (!HasDepth(p))
                continue;
            char* end = FormatGeneral6(p[0], line);
            *end++ = ' ';
            end = FormatGeneral6(-p[1], end);
            *end++ = ' ';
            end = FormatGeneral6(-p[2], end);
            char grey[kMaxNumberText];
            char* greyEnd = FormatUnsigned(image.at<uchar>(row, col), grey);
            for (int i = 0; i < 3; ++i)
            {
                *end++ = ' ';
                for (const char* g = grey; g != greyEnd; ++g)
                    *end++ = *g;
            }
            *end++ = '\n';
            buffer.insert(buffer.end(), line, end);
            if (buffer.size() >= kChunk)
            {
                if (!flush(buffer))
                    return false;
                buffer.clear();
            }
        }
    }
    return flush(buffer);
}

}  // namespace

bool WritePLY(const std::string& fileName, const cv::Mat& image, const cv::Mat& points)
{
    const bool empty = points.rows <= 0 || points.cols <= 0;
    // The walk reads image(row, col) for every point, so a smaller or
    // differently typed image would be read outside its buffer.
    if (!empty && (points.type() != CV_32FC3 || image.type() != CV_8UC1 || image.dims != 2 || points.dims != 2 ||
                   image.rows < points.rows || image.cols < points.cols))
        return false;
    // Links, devices and FIFOs are the shared writer's to tell apart.
    return Velcore::ReplaceFile(fileName, [&](FILE* file) { return WriteCloud(image, points, file); });
}
