#include "WritePLY.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "NumberText.h"

namespace {

// reprojectImageTo3D marks a pixel without depth with this z.
constexpr float kMissingDepth = 10000.0f;

constexpr size_t kChunk = 1 << 16;

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

inline bool HasDepth(const cv::Vec3f& p)
{
    return kMissingDepth > p[2];
}

}  // namespace

bool WritePLY(const std::string& fileName, const cv::Mat& image, const cv::Mat& points)
{
    const int rows = points.rows;
    const int cols = points.cols;
    const bool empty = rows <= 0 || cols <= 0;
    // The walk reads image(row, col) for every point, so a smaller or
    // differently typed image would be read outside its buffer.
    if (!empty && (points.type() != CV_32FC3 || image.type() != CV_8UC1 || image.dims != 2 || points.dims != 2 ||
                   image.rows < rows || image.cols < cols))
        return false;

    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(fileName.c_str(), "w"));
    if (!file)
        return false;

    size_t count = 0;
    for (int row = 0; !empty && row < rows; ++row)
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
    for (int col = 0; !empty && col < cols; ++col)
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
                std::fwrite(buffer.data(), 1, buffer.size(), file.get());
                buffer.clear();
            }
        }
    }
    std::fwrite(buffer.data(), 1, buffer.size(), file.get());
    return true;
}
