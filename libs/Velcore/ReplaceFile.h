#pragma once
// Replaces the content of a file whole: the new content goes to a temporary
// file in the same folder, is flushed, synced and closed with every step
// checked, and only then renamed over the old file. A failure anywhere leaves
// the old file exactly as it was and removes the temporary file, so a full
// disk never costs the user the file they had.
//
// The rename replaces what the path names, never the path itself:
// - a link is followed, and the file it names (made when missing) gets the content;
// - a device, FIFO or socket is written in place, never created, removed or replaced;
// - a replaced file keeps its owner, group and mode; where the owner cannot be
//   kept, or no temporary file can be made in the folder, a writable file is
//   written in place instead.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PipeSignalBlock.h"

namespace Velcore
{

using FileWriter = std::function<bool(FILE*)>;

namespace detail
{

inline std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name at the end of the path's chain of links. The last link may point
// at nothing yet: that name is where the file is made.
inline bool FollowLinks(const std::string& path, std::string& target)
{
    target = path;
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0)
            return errno == ENOENT;
        if (!S_ISLNK(st.st_mode))
            return true;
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

// Writes through an open descriptor and closes it; true when the whole content
// arrived. Regular files are synced; devices and pipes have nothing to sync.
inline bool WriteAndClose(int fd, bool regular, const FileWriter& write)
{
    // A pipe whose reader left fails the write instead of ending the process.
    PipeSignalBlock pipeSignal;
    FILE* file = fdopen(fd, "wb");
    if (!file)
    {
        close(fd);
        return false;
    }
    bool ok = false;
    try
    {
        ok = write(file);
    }
    catch (...)
    {
        ok = false;
    }
    ok = ok && !ferror(file) && fflush(file) == 0 && (!regular || fsync(fileno(file)) == 0);
    return (fclose(file) == 0) && ok;
}

// The content goes into the named file itself, which is never created.
inline bool WriteInPlace(const std::string& target, bool regular, const FileWriter& write)
{
    // A FIFO without a reader would block the open for ever: it does not wait,
    // and the write fails. Once a reader is there, a slow one is waited for.
    const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | (regular ? O_TRUNC : O_NONBLOCK));
    if (fd < 0)
        return false;
    if (!regular)
    {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        {
            close(fd);
            return false;
        }
    }
    return WriteAndClose(fd, regular, write);
}

// Gives the temporary file the replaced file's owner, group and mode; false
// when the owner or group cannot be kept.
inline bool TakeOver(int fd, const struct stat& old)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears the set-id bits.
    return fchmod(fd, old.st_mode & 07777) == 0;
}

}  // namespace detail

// Calls write with an open stream on the file's new content; write answers
// whether it produced the whole content. Answers true only when the file the
// path names now holds exactly that content.
inline bool ReplaceFile(const std::string& path, const FileWriter& write)
{
    std::string target;
    if (path.empty() || !detail::FollowLinks(path, target))
        return false;
    struct stat old;
    const bool exists = stat(target.c_str(), &old) == 0;
    if (!exists && errno != ENOENT)
        return false;
    if (exists && !S_ISREG(old.st_mode))
        return detail::WriteInPlace(target, false, write);
    // A file the user made read-only stays refused, as a write in place would be.
    if (exists && access(target.c_str(), W_OK) != 0)
        return false;

    std::string tmp;
    int fd = -1;
    // Created like fopen would (0666 under the umask); O_EXCL never reuses a file.
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt)
    {
        tmp = detail::TemporaryName(target);
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
    {
        // A folder the user may not write can still hold a file they may.
        // Only a refusal falls back: a full disk must not cost the old content.
        const bool refused = errno == EACCES || errno == EPERM;
        return exists && refused && detail::WriteInPlace(target, true, write);
    }
    if (exists && !detail::TakeOver(fd, old))
    {
        close(fd);
        unlink(tmp.c_str());
        return detail::WriteInPlace(target, true, write);
    }
    const bool ok = detail::WriteAndClose(fd, true, write) && rename(tmp.c_str(), target.c_str()) == 0;
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

inline bool ReplaceFile(const std::string& path, const std::string& content)
{
    return ReplaceFile(path, [&](FILE* f) {
        return content.empty() || fwrite(content.data(), 1, content.size(), f) == content.size();
    });
}

}  // namespace Velcore
