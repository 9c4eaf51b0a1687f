#include "WritePLY.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

#include "DepthEngine.h"
#include "NumberText.h"
#include "ReplaceFile.h"

namespace {

constexpr size_t kChunk = 1 << 16;

using Sink = std::function<bool(const char*, size_t)>;

// A reader that leaves a pipe raises SIGPIPE in the writing thread, whose
// default ends the process. Blocked here for the write, and a SIGPIPE that the
// write raised is taken back before the mask is restored, so the caller's
// disposition never matters; EPIPE then reports the failed write.
class PipeSignalBlock
{
public:
    PipeSignalBlock()
    {
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
    }
    ~PipeSignalBlock()
    {
        const int savedErrno = errno;
        sigset_t pending;
        if (!wasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1)
        {
            const timespec noWait{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR)
            {
            }
        }
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        errno = savedErrno;
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

private:
    sigset_t pipeOnly;
    sigset_t saved;
    bool wasPending = false;
};

bool WriteAll(int fd, const char* data, size_t size)
{
    PipeSignalBlock block;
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

// A device or a pipe (/dev/full, a FIFO) is written in place; it is neither
// created nor removed. A FIFO nobody reads would block the open for ever, so
// the open does not wait for a reader: without one the write fails.
bool WriteInPlace(const std::string& fileName, const std::function<bool(const Sink&)>& write)
{
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Once a reader is there, a slow one is waited for as before.
    const int flags = ::fcntl(fd, F_GETFL);
    bool ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
    ok = ok && write([fd](const char* data, size_t size) { return WriteAll(fd, data, size); });
    return (::close(fd) == 0) && ok;
}

// A regular file, or none yet: the path (the file a link names) gets the
// cloud through a temporary file, so a failed write leaves the old file whole.
bool IsReplacedWhole(const std::string& fileName, std::string& target)
{
    struct stat st;
    if (::stat(fileName.c_str(), &st) != 0)
    {
        target = fileName;
        return errno == ENOENT;
    }
    if (!S_ISREG(st.st_mode))
        return false;
    char* resolved = ::realpath(fileName.c_str(), nullptr);
    target = resolved != nullptr ? resolved : fileName;
    std::free(resolved);
    return true;
}

inline bool HasDepth(const cv::Vec3f& p)
{
    return DepthEngine::kMissingDepth > p[2];
}

// The header and one line per pixel with depth, in column-major order, handed
// to sink in chunks; false as soon as sink refuses one.
bool WriteCloud(const cv::Mat& image, const cv::Mat& points, const Sink& sink)
{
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
                if (!sink(buffer.data(), buffer.size()))
                    return false;
                buffer.clear();
            }
        }
    }
    return sink(buffer.data(), buffer.size());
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
    const auto writeCloud = [&](const Sink& sink) { return WriteCloud(image, points, sink); };

    std::string target;
    if (!IsReplacedWhole(fileName, target))
        return WriteInPlace(fileName, writeCloud);
    return Velcore::ReplaceFile(target, [&](FILE* file) {
        return writeCloud([file](const char* data, size_t size) {
            return std::fwrite(data, 1, size, file) == size;
        });
    });
}
