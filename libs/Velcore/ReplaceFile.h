#pragma once
// Replaces the content of a file whole: the new content goes to a temporary
// file in the same folder, is flushed, synced and closed with every step
// checked, and only then renamed over the old file, whose folder is synced
// after. A failure anywhere leaves the old file exactly as it was and removes
// the temporary file, so a full disk never costs the user the file they had.
// The temporary file is never more open than the file it becomes: it replaces
// a file as readable by its owner alone, and takes that file's owner, group
// and mode only when its content is complete, just before the rename.
//
// The rename replaces what the path names, never the path itself:
// - a path the kernel resolves to anything but a regular file (a device, a
//   FIFO, /dev/stdout on a pipe) is written in place on the path as given,
//   never created, removed or replaced; a socket cannot be opened, so a write
//   to one fails;
// - a link to a regular or missing file is followed, up to the kernel's 40
//   links, and the file it names (made when missing) gets the content;
// - where the owner or mode cannot be kept, or no temporary file can be made
//   in the folder, a writable file is written in place instead.
//
// The in-place write of a regular file keeps the promises that matter most: the
// whole content exists before the file is touched, room for it is reserved
// first, writers are serialised by a lock on the file, and a failed write or a
// full disk leaves the old content. What it cannot promise: a reader during the
// write, or a power cut or an I/O error during it, may meet a mix of the old and
// the new content.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PipeSignalBlock.h"

namespace Velcore
{

using FileWriter = std::function<bool(FILE*)>;

namespace detail
{

// The kernel's limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Closes on every path out.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd; }
    void Reset(int newFd)
    {
        Close();
        fd = newFd;
    }
    int Release()
    {
        const int released = fd;
        fd = -1;
        return released;
    }
    // True when the close reported no error.
    bool Close()
    {
        const bool ok = fd < 0 || close(fd) == 0;
        fd = -1;
        return ok;
    }

private:
    int fd;
};

inline std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

inline bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The name at the end of the path's chain of links, and what stands there
// (exists is false where the last link points at nothing yet: that name is
// where the file is made).
inline bool FollowLinks(const std::string& path, std::string& target, struct stat& st, bool& exists)
{
    target = path;
    for (int hops = 0;; ++hops)
    {
        exists = lstat(target.c_str(), &st) == 0;
        if (!exists)
            return errno == ENOENT;
        if (!S_ISLNK(st.st_mode))
            return true;
        if (hops == kMaxLinks)
            break;
        char buffer[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), buffer, sizeof buffer);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer)
            return false;
        const std::string link(buffer, static_cast<size_t>(n));
        target = link[0] == '/' ? link : FolderOf(target) + link;
    }
    errno = ELOOP;
    return false;
}

// A short name of its own, so a target name near the folder's name limit
// still leaves room for it.
inline std::string TemporaryName(const std::string& target)
{
    static std::atomic<unsigned> counter{0};
    return FolderOf(target) + ".~" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Runs the writer on a stream; false when it failed or threw.
inline bool RunWriter(const FileWriter& write, FILE* file)
{
    try
    {
        return write(file) && !ferror(file) && fflush(file) == 0;
    }
    catch (...)
    {
        return false;
    }
}

// The whole content, produced in memory before any file is touched.
inline bool Produce(const FileWriter& write, std::string& content)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* memory = open_memstream(&data, &size);
    if (!memory)
        return false;
    const bool ok = RunWriter(write, memory);
    const bool closed = fclose(memory) == 0;
    if (ok && closed && data)
        content.assign(data, size);
    free(data);
    return ok && closed && data;
}

inline bool WriteAt(int fd, const char* data, size_t size, off_t offset)
{
    while (size > 0)
    {
        const ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

inline bool ReadBack(int fd, std::string& content)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    content.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < content.size())
    {
        const ssize_t n = pread(fd, &content[done], content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

using Allocator = int (*)(int fd, int mode, off_t offset, off_t length);

// Room for the content from the start of the file, taken before the first byte
// of the old content changes, so a full disk fails here and not half way; a
// failure leaves the file as it was. Where the file system has no fallocate,
// the part beyond the old end is written first, which fails the same way.
inline bool Reserve(int fd, off_t oldSize, const std::string& content, Allocator allocate = fallocate)
{
    const off_t size = static_cast<off_t>(content.size());
    if (size == 0)
        return true;
    // A file size limit stops a write at its offset, and fallocate checks it only
    // where the file grows: a content past it is refused before anything changes.
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(size) > limit.rlim_cur && size <= oldSize)
        return false;
    int result;
    while ((result = allocate(fd, 0, 0, size)) != 0 && errno == EINTR)
    {
    }
    bool ok = result == 0;
    if (!ok && (errno == EOPNOTSUPP || errno == ENOSYS))
        ok = size <= oldSize || WriteAt(fd, content.data() + oldSize, static_cast<size_t>(size - oldSize), oldSize);
    struct stat now;
    if (!ok && fstat(fd, &now) == 0 && now.st_size != oldSize)
        (void)!ftruncate(fd, oldSize);
    return ok;
}

// Opens what the path names without waiting for a FIFO's reader and answers
// the descriptor only when it is the file that was checked: whatever was put at
// the path meanwhile is refused. Once open, a slow reader is waited for.
inline int OpenChecked(const std::string& path, int flags, const struct stat& checked)
{
    Descriptor fd(open(path.c_str(), flags | O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened;
    if (fd.Get() < 0 || fstat(fd.Get(), &opened) != 0 || !SameFile(opened, checked) ||
        (opened.st_mode & S_IFMT) != (checked.st_mode & S_IFMT))
        return -1;
    const int fileFlags = fcntl(fd.Get(), F_GETFL);
    if (fileFlags < 0 || fcntl(fd.Get(), F_SETFL, fileFlags & ~O_NONBLOCK) != 0)
        return -1;
    return fd.Release();
}

// A device or pipe: the content streams to it as it is made; there is nothing
// to sync.
inline bool StreamInPlace(const std::string& path, const struct stat& checked, const FileWriter& write)
{
    Descriptor fd(OpenChecked(path, 0, checked));
    if (fd.Get() < 0)
        return false;
    // A pipe whose reader left fails the write instead of ending the process.
    PipeSignalBlock pipeSignal;
    FILE* file = fdopen(fd.Get(), "wb");
    if (!file)
        return false;
    fd.Release();
    const bool ok = RunWriter(write, file);
    return (fclose(file) == 0) && ok;
}

// A regular file written in place: locked against other in-place writers, room
// reserved, then the whole content over the old, cut to its length and synced.
// The target's links were walked by hand, so its last step follows none.
inline bool WriteRegularInPlace(const std::string& target, const struct stat& checked, const std::string& content)
{
    Descriptor fd(OpenChecked(target, O_NOFOLLOW, checked));
    if (fd.Get() < 0)
        return false;
    int locked;
    while ((locked = flock(fd.Get(), LOCK_EX)) != 0 && errno == EINTR)
    {
    }
    struct stat old;
    if (locked != 0 || fstat(fd.Get(), &old) != 0)
        return false;
    if (!Reserve(fd.Get(), old.st_size, content))
        return false;
    const bool ok = WriteAt(fd.Get(), content.data(), content.size(), 0) &&
                    ftruncate(fd.Get(), static_cast<off_t>(content.size())) == 0 && fsync(fd.Get()) == 0;
    return fd.Close() && ok;
}

// Gives the complete temporary file the replaced file's owner, group and mode;
// false when any of them cannot be kept.
inline bool TakeOver(int fd, const struct stat& old)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears the set-id bits. The kernel
    // drops a set-group-id bit it does not allow without an error: checked.
    return fchmod(fd, old.st_mode & 07777) == 0 && fstat(fd, &now) == 0 &&
           (now.st_mode & 07777) == (old.st_mode & 07777);
}

// Makes the rename survive a power cut. A folder that cannot be opened for
// reading cannot be synced by this process, and a file system that cannot sync
// folders says so with EINVAL; neither is a failed write.
inline bool SyncFolder(const std::string& target)
{
    const std::string folder = FolderOf(target);
    Descriptor fd(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0)
        return true;
    return fsync(fd.Get()) == 0 || errno == EINVAL;
}

}  // namespace detail

// Calls write with an open stream on the file's new content; write answers
// whether it produced the whole content. Answers true only when the file the
// path names now holds exactly that content.
inline bool ReplaceFile(const std::string& path, const FileWriter& write)
{
    if (path.empty())
        return false;
    // What the kernel makes of the path decides the way; only regular and
    // missing files are replaced.
    struct stat named;
    if (stat(path.c_str(), &named) == 0)
    {
        if (!S_ISREG(named.st_mode))
            return detail::StreamInPlace(path, named, write);
    }
    else if (errno != ENOENT)
        return false;

    std::string target;
    struct stat old;
    bool exists = false;
    if (!detail::FollowLinks(path, target, old, exists))
        return false;
    // Something other than a regular file came meanwhile.
    if (exists && !S_ISREG(old.st_mode))
        return false;
    // A file the user made read-only stays refused, as a write in place would be.
    if (exists && access(target.c_str(), W_OK) != 0)
        return false;

    std::string tmp;
    detail::Descriptor fd;
    // O_EXCL never reuses a file. A new file is made like fopen would make it
    // (0666 under the umask); a replacement is private until it is complete.
    for (unsigned attempt = 0; fd.Get() < 0 && attempt < 100; ++attempt)
    {
        tmp = detail::TemporaryName(target);
        fd.Reset(open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666));
        if (fd.Get() < 0 && errno != EEXIST)
            break;
    }
    std::string content;
    if (fd.Get() < 0)
    {
        // A folder the user may not write can still hold a file they may.
        // Only a refusal falls back: a full disk must not cost the old content.
        const bool refused = errno == EACCES || errno == EPERM;
        return exists && refused && detail::Produce(write, content) &&
               detail::WriteRegularInPlace(target, old, content);
    }

    FILE* file = fdopen(fd.Get(), "w+b");
    if (!file)
    {
        fd.Close();
        unlink(tmp.c_str());
        return false;
    }
    fd.Release();
    bool ok = detail::RunWriter(write, file);
    bool inPlace = false;
    if (ok && exists && !detail::TakeOver(fileno(file), old))
    {
        // The old file's owner or mode cannot be given to a new file: its own
        // content is replaced instead, from the complete temporary file.
        inPlace = true;
        ok = detail::ReadBack(fileno(file), content);
    }
    if (!inPlace)
        ok = ok && fsync(fileno(file)) == 0;
    ok = (fclose(file) == 0) && ok;
    if (ok && !inPlace)
    {
        ok = rename(tmp.c_str(), target.c_str()) == 0;
        if (ok)
            return detail::SyncFolder(target);
    }
    unlink(tmp.c_str());
    return ok && inPlace && detail::WriteRegularInPlace(target, old, content);
}

inline bool ReplaceFile(const std::string& path, const std::string& content)
{
    return ReplaceFile(path, [&](FILE* f) {
        return content.empty() || fwrite(content.data(), 1, content.size(), f) == content.size();
    });
}

}  // namespace Velcore
