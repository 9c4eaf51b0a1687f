// The whole-file writer: the walk from held folders, the attributes a
// replacement carries, and the way in place.
#include "ReplaceFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "PipeSignalBlock.h"

namespace Velcore
{
namespace detail
{
namespace
{

// The kernel's limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

// Closes on every path out, exceptions included.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor() { Close(); }
    Descriptor(Descriptor&& other) noexcept : fd(other.Release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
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

// A stream that is closed on every path out.
class Stream
{
public:
    explicit Stream(FILE* file) : file(file) {}
    ~Stream() { Close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    FILE* Get() const { return file; }
    // True when everything buffered reached the file.
    bool Close()
    {
        const bool ok = !file || fclose(file) == 0;
        file = nullptr;
        return ok;
    }

private:
    FILE* file;
};

// The stream on an open descriptor, which it then owns; null (and the
// descriptor still the caller's) when none can be made.
FILE* StreamOn(Descriptor& fd, const char* mode)
{
    FILE* file = fdopen(fd.Get(), mode);
    if (file)
        fd.Release();
    return file;
}

// Calls `call` again for as long as a signal cuts it short, as a handler
// installed without SA_RESTART does to any call that waits.
template <typename Call>
auto Retried(Call call) -> decltype(call())
{
    decltype(call()) result;
    while ((result = call()) == -1 && errno == EINTR)
    {
    }
    return result;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

// The name through which an open descriptor reaches its own file, whatever
// has been done to its path since.
std::string OwnPath(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Opens what (dir, name) names only when it is the file that was checked, and
// never waits on anything put there meanwhile: the file is pinned first
// without being opened, then opened through its own descriptor. Only a FIFO is
// opened without waiting, so that a missing reader fails at once; a regular
// file under a lease waits for the lease to be given up, as any open does,
// where /proc gives the descriptor a name to open.
int OpenChecked(int dir, const std::string& name, int lookup, const struct stat& checked)
{
    Descriptor pinned(openat(dir, name.c_str(), O_PATH | lookup | O_CLOEXEC));
    struct stat st;
    if (pinned.Get() < 0 || fstat(pinned.Get(), &st) != 0 || !SameFile(st, checked))
        return -1;
    const bool fifo = S_ISFIFO(st.st_mode);
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    const std::string own = OwnPath(pinned.Get());
    Descriptor fd(Retried([&] { return open(own.c_str(), flags | (fifo ? O_NONBLOCK : 0)); }));
    bool nonBlocking = fifo;
    if (fd.Get() < 0 && errno == ENOENT)
    {
        // No /proc: opened by name, which must not wait, since a FIFO may stand
        // there by now; the check below refuses it. A lease is not waited for.
        fd.Reset(openat(dir, name.c_str(), flags | lookup | O_NONBLOCK));
        nonBlocking = true;
    }
    if (fd.Get() < 0 || fstat(fd.Get(), &st) != 0 || !SameFile(st, checked))
        return -1;
    // Once open, a slow reader is waited for.
    const int fileFlags = fcntl(fd.Get(), F_GETFL);
    if (nonBlocking && (fileFlags < 0 || fcntl(fd.Get(), F_SETFL, fileFlags & ~O_NONBLOCK) != 0))
        return -1;
    return fd.Release();
}

// Runs the writer on a stream; false when it failed or threw.
bool RunWriter(const FileWriter& write, FILE* file)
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
bool Produce(const FileWriter& write, std::string& content)
{
    char* data = nullptr;
    size_t size = 0;
    const std::unique_ptr<char*, void (*)(char**)> freed(&data, [](char** p) { free(*p); });
    Stream memory(open_memstream(&data, &size));
    if (!memory.Get())
        return false;
    const bool ok = RunWriter(write, memory.Get());
    if (!memory.Close() || !ok || !data)
        return false;
    content.assign(data, size);
    return true;
}

bool WriteAt(int fd, const char* data, size_t size, off_t offset)
{
    while (size > 0)
    {
        const ssize_t n = Retried([&] { return pwrite(fd, data, size, offset); });
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool ReadBack(int fd, std::string& content)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    content.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < content.size())
    {
        const ssize_t n =
            Retried([&] { return pread(fd, &content[done], content.size() - done, static_cast<off_t>(done)); });
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A device or pipe: the content streams to it as it is made; there is nothing
// to sync.
bool StreamInPlace(const std::string& path, const struct stat& checked, const FileWriter& write)
{
    Descriptor fd(OpenChecked(AT_FDCWD, path, 0, checked));
    if (fd.Get() < 0)
        return false;
    // A pipe whose reader left fails the write instead of ending the process.
    PipeSignalBlock pipeSignal;
    Stream file(StreamOn(fd, "wb"));
    if (!file.Get())
        return false;
    const bool ok = RunWriter(write, file.Get());
    return file.Close() && ok;
}

// A regular file written in place: locked against other in-place writers, room
// reserved, then the whole content over the old, cut to its length and synced.
bool WriteRegularInPlace(int dir, const std::string& name, int lookup, const struct stat& checked,
                         const std::string& content)
{
    Descriptor fd(OpenChecked(dir, name, lookup, checked));
    if (fd.Get() < 0)
        return false;
    struct stat old;
    if (Retried([&] { return flock(fd.Get(), LOCK_EX); }) != 0 || fstat(fd.Get(), &old) != 0)
        return false;
    if (!Reserve(fd.Get(), old.st_size, content, fallocate))
        return false;
    const bool ok = WriteAt(fd.Get(), content.data(), content.size(), 0) &&
                    ftruncate(fd.Get(), static_cast<off_t>(content.size())) == 0 && fsync(fd.Get()) == 0;
    return fd.Close() && ok;
}

// A file's extended attributes, its POSIX ACL among them, by name.
using Extended = std::vector<std::pair<std::string, std::string>>;

// Reads them through an open descriptor (not one opened with O_PATH), or
// through `path` where it is given; false when they cannot all be read. A file
// system without them has none. Those the process may not see (trusted.* for
// all but an administrator) are not listed.
bool ReadExtended(int fd, const char* path, Extended& attributes)
{
    const auto list = [&](char* names, size_t size) {
        return path ? listxattr(path, names, size) : flistxattr(fd, names, size);
    };
    const auto get = [&](const char* name, char* value, size_t size) {
        return path ? getxattr(path, name, value, size) : fgetxattr(fd, name, value, size);
    };
    attributes.clear();
    std::string names;
    for (;;)
    {
        const ssize_t size = list(nullptr, 0);
        if (size < 0)
            return errno == ENOTSUP;
        names.resize(static_cast<size_t>(size));
        const ssize_t n = size == 0 ? 0 : list(&names[0], names.size());
        if (n >= 0)
        {
            names.resize(static_cast<size_t>(n));
            break;
        }
        if (errno != ERANGE)
            return false;
    }
    for (size_t at = 0; at < names.size();)
    {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        std::string value;
        for (;;)
        {
            const ssize_t size = get(name.c_str(), nullptr, 0);
            if (size < 0 && errno == ENODATA)
                break;
            if (size < 0)
                return false;
            value.resize(static_cast<size_t>(size));
            const ssize_t n = size == 0 ? 0 : get(name.c_str(), &value[0], value.size());
            if (n >= 0)
            {
                value.resize(static_cast<size_t>(n));
                attributes.emplace_back(name, std::move(value));
                break;
            }
            if (errno != ERANGE)
                return false;
        }
    }
    std::sort(attributes.begin(), attributes.end());
    return true;
}

// Gives the complete temporary file the replaced file's owner, group,
// extended attributes and mode, and checks that they hold; false when any of
// them cannot be given. The owner comes first, since a change of owner clears
// the set-id bits and file capabilities; the mode comes last, so that it sets
// the ACL's mask to the old mode's group bits, which is the old mask.
bool TakeOver(int fd, const struct stat& old, const Extended& oldExtended)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    // Exactly the old file's attributes: a folder's default ACL gives a new file one.
    Extended current;
    if (!ReadExtended(fd, nullptr, current))
        return false;
    for (const auto& attribute : current)
    {
        const auto kept = std::lower_bound(oldExtended.begin(), oldExtended.end(), attribute);
        const bool named = kept != oldExtended.end() && kept->first == attribute.first;
        if (!named && fremovexattr(fd, attribute.first.c_str()) != 0)
            return false;
    }
    for (const auto& attribute : oldExtended)
        if (!std::binary_search(current.begin(), current.end(), attribute) &&
            fsetxattr(fd, attribute.first.c_str(), attribute.second.data(), attribute.second.size(), 0) != 0)
            return false;
    // The kernel drops a set-group-id bit it does not allow without an error:
    // checked, with every attribute.
    return fchmod(fd, old.st_mode & 07777) == 0 && fstat(fd, &now) == 0 &&
           (now.st_mode & 07777) == (old.st_mode & 07777) && ReadExtended(fd, nullptr, current) &&
           current == oldExtended;
}

// Makes the rename survive a power cut. A folder that cannot be opened for
// reading cannot be synced by this process, and a file system that cannot sync
// folders says so with EINVAL; neither is a failed write.
bool SyncFolder(int dir)
{
    Descriptor fd(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.Get() < 0)
        return true;
    return fsync(fd.Get()) == 0 || errno == EINVAL;
}

// Where a path leads: the folder that holds its last name, held open, and
// what stands at that name.
struct Place
{
    Descriptor folder;
    std::string name;
    bool exists = false;
    struct stat st{};
};

// Puts the names of a path before the rest; a path that ends in a slash names
// a folder, kept as a last ".".
void PutFirst(const std::string& path, std::deque<std::string>& rest)
{
    std::vector<std::string> names;
    size_t at = 0;
    while (at < path.size())
    {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            names.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    if (!path.empty() && path.back() == '/')
        names.push_back(".");
    rest.insert(rest.begin(), names.begin(), names.end());
}

int OpenFolder(int dir, const char* name)
{
    return openat(dir, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Resolves the path by hand, one name at a time from held folders, following
// links as the kernel does (up to 40), so that the place it ends in is the
// folder it checked, whatever is done to the path meanwhile, and no path text
// grows with the links.
bool Walk(const std::string& path, Place& place)
{
    std::deque<std::string> rest;
    PutFirst(path, rest);
    Descriptor dir(OpenFolder(AT_FDCWD, path[0] == '/' ? "/" : "."));
    int links = 0;
    while (dir.Get() >= 0 && !rest.empty())
    {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        const bool last = rest.empty();
        if (name == "." || name == "..")
        {
            if (last)
            {
                errno = EISDIR;
                return false;
            }
            if (name == "..")
                dir.Reset(OpenFolder(dir.Get(), ".."));
            continue;
        }
        struct stat st;
        if (fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if (!last || errno != ENOENT)
                return false;
            place.folder = std::move(dir);
            place.name = name;
            place.exists = false;
            return true;
        }
        if (S_ISLNK(st.st_mode))
        {
            if (++links > kMaxLinks)
            {
                errno = ELOOP;
                return false;
            }
            char text[PATH_MAX];
            const ssize_t n = readlinkat(dir.Get(), name.c_str(), text, sizeof text);
            if (n <= 0 || static_cast<size_t>(n) >= sizeof text)
                return false;
            const std::string link(text, static_cast<size_t>(n));
            PutFirst(link, rest);
            if (link[0] == '/')
                dir.Reset(OpenFolder(AT_FDCWD, "/"));
            continue;
        }
        if (last)
        {
            place.folder = std::move(dir);
            place.name = name;
            place.exists = true;
            place.st = st;
            return true;
        }
        // A link put there since the stat is not followed: the open fails.
        dir.Reset(OpenFolder(dir.Get(), name.c_str()));
    }
    return false;
}

// A short name that no other user can guess, so that no file planted in a
// shared folder can block the write.
std::string TemporaryName()
{
    unsigned char random[6];
    if (Retried([&] { return getrandom(random, sizeof random, 0); }) != static_cast<ssize_t>(sizeof random))
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string name = ".~";
    for (const unsigned char byte : random)
    {
        name += digits[byte >> 4];
        name += digits[byte & 15];
    }
    return name;
}

// The temporary file in the held folder, removed on every path out unless it
// was renamed into place.
class Temporary
{
public:
    explicit Temporary(int dir) : dir(dir) {}
    ~Temporary() { Remove(); }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;
    // O_EXCL never reuses a file; errno tells why none was made.
    int Create(mode_t mode)
    {
        for (int attempt = 0; attempt < 8; ++attempt)
        {
            name = TemporaryName();
            if (name.empty())
                return -1;
            const int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0)
                made = true;
            if (fd >= 0 || errno != EEXIST)
                return fd;
        }
        return -1;
    }
    bool RenameTo(const std::string& target)
    {
        if (renameat(dir, name.c_str(), dir, target.c_str()) != 0)
            return false;
        made = false;
        return true;
    }
    void Remove()
    {
        if (made)
            unlinkat(dir, name.c_str(), 0);
        made = false;
    }

private:
    int dir;
    std::string name;
    bool made = false;
};

// The file the path names, and what a replacement must carry of it.
struct Resolved
{
    Place place;
    Extended extended;       // of the file at the place, when it exists
    bool identified = true;  // false where they can be read in no way
};

// The attributes of the old file, read from the file the walk checked: through
// its own name in /proc, which opens nothing; without /proc, through a
// descriptor opened for reading, which never waits (on a lease, or a FIFO put
// there meanwhile). False when the file at the name is no longer the one
// checked.
bool ReadOldExtended(const Place& place, Resolved& resolved)
{
    const int dir = place.folder.Get();
    const char* name = place.name.c_str();
    struct stat st;
    Descriptor pinned(openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (pinned.Get() < 0 || fstat(pinned.Get(), &st) != 0 || !SameFile(st, place.st))
        return false;
    resolved.identified = ReadExtended(-1, OwnPath(pinned.Get()).c_str(), resolved.extended);
    if (resolved.identified || errno != ENOENT)
        return true;
    Descriptor fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() >= 0 && (fstat(fd.Get(), &st) != 0 || !SameFile(st, place.st)))
        return false;
    resolved.identified = fd.Get() >= 0 && ReadExtended(fd.Get(), nullptr, resolved.extended);
    return true;
}

enum class Resolution
{
    Walked,       // the walk and the kernel agree on where the path leads
    KernelsFile,  // they disagree: the kernel's regular file, `named`
    Other,        // the kernel names no regular file: `named`, unless missing
    Failed,
};

// Where the path leads, by the kernel's word and by the walk, which must agree
// on the file. A file replaced by another writer between the two is looked up
// again; a disagreement that stays (a link whose text names no path: a deleted
// file, a memfd) leaves the kernel's file.
Resolution Resolve(const std::string& path, struct stat& named, Resolved& resolved)
{
    for (int attempt = 0;; ++attempt)
    {
        const bool namedExists = stat(path.c_str(), &named) == 0;
        if (!namedExists && errno != ENOENT)
            return Resolution::Failed;
        if (namedExists && !S_ISREG(named.st_mode))
            return Resolution::Other;
        Place& place = resolved.place;
        const bool walked = Walk(path, place);
        bool agree = walked && (!namedExists || (place.exists && SameFile(place.st, named)));
        if (agree && place.exists)
            agree = ReadOldExtended(place, resolved);
        if (agree)
            return Resolution::Walked;
        if (attempt == 2)
            return namedExists ? Resolution::KernelsFile : walked ? Resolution::Walked : Resolution::Failed;
    }
}

bool Replace(const std::string& path, const FileWriter& write)
{
    struct stat named;
    Resolved resolved;
    switch (Resolve(path, named, resolved))
    {
    case Resolution::Failed:
        return false;
    case Resolution::Other:
        return StreamInPlace(path, named, write);
    case Resolution::KernelsFile:
    {
        // No file is made under a name that the kernel does not resolve; the
        // open refuses a file the user may not write.
        std::string content;
        return Produce(write, content) && WriteRegularInPlace(AT_FDCWD, path, 0, named, content);
    }
    case Resolution::Walked:
        break;
    }

    const Place& place = resolved.place;
    const int dir = place.folder.Get();
    // Something other than a regular file came meanwhile.
    if (place.exists && !S_ISREG(place.st.st_mode))
        return false;
    // A file the user made read-only stays refused, as a write in place would be:
    // checked for the effective user, as the open checks it.
    if (place.exists && faccessat(dir, place.name.c_str(), W_OK, AT_EACCESS) != 0)
        return false;

    // A new file is made like fopen would make it (0666 under the umask); a
    // replacement is private until it is complete.
    Temporary temporary(dir);
    Descriptor fd(temporary.Create(place.exists ? 0600 : 0666));
    std::string content;
    if (fd.Get() < 0)
    {
        // A folder the user may not write can still hold a file they may.
        // Only a refusal falls back: a full disk must not cost the old content.
        const bool refused = errno == EACCES || errno == EPERM;
        return place.exists && refused && Produce(write, content) &&
               WriteRegularInPlace(dir, place.name, O_NOFOLLOW, place.st, content);
    }
    Stream file(StreamOn(fd, "w+b"));
    if (!file.Get() || !RunWriter(write, file.Get()))
        return false;
    if (place.exists && (!resolved.identified || !TakeOver(fileno(file.Get()), place.st, resolved.extended)))
    {
        // What the old file is cannot be given to a new file: its own content is
        // replaced instead, from the complete temporary file.
        if (!ReadBack(fileno(file.Get()), content))
            return false;
        file.Close();
        temporary.Remove();
        return WriteRegularInPlace(dir, place.name, O_NOFOLLOW, place.st, content);
    }
    if (fsync(fileno(file.Get())) != 0 || !file.Close())
        return false;
    // Nothing but a regular file is replaced: what stands at the name is looked
    // at once more. Something put there after this look is replaced; only a
    // user who may write the folder can do so, and they may remove it anyway.
    struct stat now;
    if (fstatat(dir, place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 ? !S_ISREG(now.st_mode) : errno != ENOENT)
        return false;
    return temporary.RenameTo(place.name) && SyncFolder(dir);
}

}  // namespace

// Room for the content from the start of the file, taken before the first byte
// of the old content changes, so a full disk fails here and not half way.
bool Reserve(int fd, off_t oldSize, const std::string& content, Allocator allocate)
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
    bool ok = Retried([&] { return allocate(fd, 0, 0, size); }) == 0;
    if (!ok && (errno == EOPNOTSUPP || errno == ENOSYS))
        ok = size <= oldSize || WriteAt(fd, content.data() + oldSize, static_cast<size_t>(size - oldSize), oldSize);
    struct stat now;
    if (!ok && fstat(fd, &now) == 0 && now.st_size != oldSize)
        (void)!ftruncate(fd, oldSize);
    return ok;
}

}  // namespace detail

bool ReplaceFile(const std::string& path, const FileWriter& write)
{
    // Every resource of the writer closes and removes itself, so a failed
    // allocation anywhere is one more false.
    try
    {
        return !path.empty() && detail::Replace(path, write);
    }
    catch (...)
    {
        return false;
    }
}

bool ReplaceFile(const std::string& path, const std::string& content)
{
    return ReplaceFile(path, [&](FILE* f) {
        return content.empty() || fwrite(content.data(), 1, content.size(), f) == content.size();
    });
}

}  // namespace Velcore
