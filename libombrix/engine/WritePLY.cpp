#include "WritePLY.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "NumberText.h"

namespace {

// reprojectImageTo3D marks a pixel without depth with this z.
constexpr float kMissingDepth = 10000.0f;

constexpr size_t kChunk = 1 << 16;

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The output file, created or truncated. On a failed write only what this
// writer made is taken back: a file it created is removed, an existing
// regular file it truncated is left empty, and anything else (a device such
// as /dev/full, a pipe, a file reached through a link) is left alone.
class OutputFile
{
public:
    explicit OutputFile(const std::string& fileName) : name(fileName)
    {
        // O_EXCL tells whether the file is ours; it also refuses to follow a
        // link, so a created file is always a new regular file at this path.
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd >= 0 && ::fstat(fd, &opened) != 0)
            Discard();
    }
    ~OutputFile()
    {
        if (fd >= 0)
            Discard();
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool IsOpen() const { return fd >= 0; }
    bool Write(const char* data, size_t size) { return WriteAll(fd, data, size); }

    // Closes the file; an error here (for example space the file system
    // reserved but could not provide) is a failed write as well.
    bool Close()
    {
        const bool closed = ::close(fd) == 0;
        fd = -1;
        if (!closed)
            Remove();
        return closed;
    }

private:
    void Discard()
    {
        if (!created && S_ISREG(opened.st_mode))
            (void)::ftruncate(fd, 0);
        ::close(fd);
        fd = -1;
        Remove();
    }

    // Only while the path still names the very file created here.
    void Remove()
    {
        struct stat now;
        if (created && ::lstat(name.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == opened.st_dev &&
            now.st_ino == opened.st_ino)
            ::unlink(name.c_str());
        created = false;
    }

    std::string name;
    int fd = -1;
    bool created = false;
    struct stat opened{};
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

    OutputFile file(fileName);
    if (!file.IsOpen())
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
                if (!file.Write(buffer.data(), buffer.size()))
                    return false;  // the file is discarded on the way out
                buffer.clear();
            }
        }
    }
    return file.Write(buffer.data(), buffer.size()) && file.Close();
}
