#pragma once
// Replaces a file whole: the new content goes to a temporary file in the same
// folder, is flushed, synced and closed with every step checked, and only then
// renamed over the old file. A failure anywhere leaves the old file exactly as
// it was and removes the temporary file, so a full disk never costs the user
// the file they had.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Velcore
{

// The temporary file keeps the target's extension (".yml", ".cfg", ...), since
// some writers choose the format from the name: "<dir>/.<stem>.<unique><ext>".
inline std::string ReplaceFileTemporaryName(const std::string& path, unsigned attempt)
{
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string stem = hasExt ? name.substr(0, dot) : name;
    const std::string ext = hasExt ? name.substr(dot) : std::string();
    return dir + "." + stem + "." + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
           std::to_string(attempt) + ext;
}

// Calls write with an open stream on the temporary file; write answers whether
// it produced the whole content. Answers true only when the file at path now
// holds exactly that content.
inline bool ReplaceFile(const std::string& path, const std::function<bool(FILE*)>& write)
{
    if (path.empty())
        return false;
    // A file the user made read-only stays refused, as a write in place would be.
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0)
        return false;
    std::string tmp;
    int fd = -1;
    // Created like fopen would (0666 under the umask); O_EXCL never reuses a file.
    for (unsigned attempt = 0; fd < 0 && attempt < 100; ++attempt)
    {
        tmp = ReplaceFileTemporaryName(path, attempt);
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    // A replaced file keeps its permissions.
    struct stat old;
    bool ok = stat(path.c_str(), &old) != 0 || fchmod(fd, old.st_mode & 07777) == 0;

    FILE* file = ok ? fdopen(fd, "wb") : nullptr;
    if (!file)
    {
        close(fd);
        unlink(tmp.c_str());
        return false;
    }
    try
    {
        ok = write(file);
    }
    catch (...)
    {
        ok = false;
    }
    ok = ok && !ferror(file) && fflush(file) == 0 && fsync(fileno(file)) == 0;
    ok = (fclose(file) == 0) && ok;
    ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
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

} // namespace Velcore
