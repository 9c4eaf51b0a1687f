// Whole-file writes replace the content of what the path names, never the path
// itself: every kind of target against each writer that saves a user's file
// (settings, calibration file, point cloud). Each write runs in a child under a
// watchdog, so a writer that waits for a FIFO's reader fails instead of hanging.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sched.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <libconfig.h++>

#include "ChildProcess.h"
#include "FifoReader.h"
#include "FileSizeLimit.h"
#include "OpenDescriptors.h"
#include "OtherUser.h"
#include "SettingsFile.h"
#include "StereoFixture.h"
#include "WritePLY.h"

namespace {

struct Writer
{
    const char* name;
    std::function<bool(const std::string&)> write;
};

const Writer kWriters[] = {
    {"settings",
     [](const std::string& path) {
         libconfig::Config config;
         config.getRoot().add("AppConfig", libconfig::Setting::TypeGroup).add("Gain", libconfig::Setting::TypeInt) = 16;
         return Velcore::WriteSettingsFile(path, config);
     }},
    {"calibration file",
     [](const std::string& path) { return stereo_test::ModelOf(stereo_test::RationalPair())->Save(path); }},
    {"point cloud",
     [](const std::string& path) {
         return WritePLY(path, cv::Mat_<uchar>(2, 2, uchar(9)), cv::Mat_<cv::Vec3f>(2, 2, cv::Vec3f(1, 2, 3)));
     }},
};

std::string Slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadOpenFile(int fd)
{
    struct stat st{};
    std::string content(fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0, '\0');
    return pread(fd, &content[0], content.size(), 0) == static_cast<ssize_t>(content.size()) ? content : "(unread)";
}

int Entries(const std::string& folder)
{
    int n = 0;
    if (DIR* d = opendir(folder.c_str()))
    {
        while (dirent* e = readdir(d))
            n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        closedir(d);
    }
    return n;
}

struct stat Lstat(const std::string& path)
{
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0)
        st.st_mode = 0;
    return st;
}

// One target: made in an empty folder, written, then checked.
struct Target
{
    std::string folder;
    std::string path;           // what the writer is given
    std::string holder;         // the regular file that must end up with the content, if any
    bool written = true;        // what the writer must answer
    bool asOtherUser = false;   // the write runs as an unprivileged user
    bool wantsReader = false;   // a FIFO's reader takes the content
    int pipeEnds[2] = {-1, -1}; // a pipe whose reader takes it instead, where the path names one
    bool onStandardOutput = false;  // the writer's standard output is the pipe's write end
    int openFile = -1;          // an open file, named by its descriptor, that must get the content
    int made = 0;               // files the write makes in the folder
    std::string skip;           // why this machine cannot make the target
    std::unique_ptr<FifoReader> reader;
    std::function<void(const Target&)> check;  // what must hold of the path afterwards
};

using Maker = std::function<void(Target&)>;

void ExpectMode(const std::string& path, mode_t type, const char* what)
{
    EXPECT_EQ(Lstat(path).st_mode & S_IFMT, type) << path << " is no longer " << what;
}

// A link to a file beside it, which exists with old content (named relative to the
// link) or is still to be made (named by its whole path).
Maker Link(bool fileExists)
{
    return [fileExists](Target& t) {
        t.holder = t.folder + "/real.yml";
        if (fileExists)
            std::ofstream(t.holder) << "old\n";
        else
            t.made = 1;
        t.path = t.folder + "/link.yml";
        symlink(fileExists ? "real.yml" : t.holder.c_str(), t.path.c_str());
        t.check = [](const Target& t) { ExpectMode(t.path, S_IFLNK, "a link"); };
    };
}

// A FIFO; without a reader the write must fail at once.
Maker Fifo(bool withReader)
{
    return [withReader](Target& t) {
        t.path = t.folder + "/pipe.yml";
        mkfifo(t.path.c_str(), 0600);
        t.wantsReader = withReader;
        t.written = withReader;
        t.check = [](const Target& t) { ExpectMode(t.path, S_IFIFO, "a FIFO"); };
    };
}

// A pipe, named as the kernel names it to its process: by standard output or by
// its descriptor. The name is a link whose text ("pipe:[N]") names no file.
Maker Pipe(bool byStandardOutput)
{
    return [byStandardOutput](Target& t) {
        if (pipe2(t.pipeEnds, O_CLOEXEC) != 0)
        {
            t.skip = "no pipe";
            return;
        }
        t.wantsReader = true;
        t.onStandardOutput = byStandardOutput;
        t.path = byStandardOutput ? "/dev/stdout" : "/proc/self/fd/" + std::to_string(t.pipeEnds[1]);
    };
}

// A chain of links to a file with old content; the kernel follows 40 of them.
Maker LinkChain(int links)
{
    return [links](Target& t) {
        const std::string real = t.folder + "/real.yml";
        std::ofstream(real) << "old\n";
        std::string previous = "real.yml";
        for (int n = 1; n <= links; ++n)
        {
            const std::string name = "link" + std::to_string(n);
            symlink(previous.c_str(), (t.folder + "/" + name).c_str());
            previous = name;
        }
        t.path = t.folder + "/" + previous;
        t.written = links <= 40;
        if (t.written)
            t.holder = real;
        t.check = [real](const Target& t) {
            ExpectMode(t.path, S_IFLNK, "a link");
            if (!t.written)
            {
                EXPECT_EQ(Slurp(real), "old\n");
            }
        };
    };
}

// The same chain through folders with 250-byte names: the kernel follows it,
// though the path text it spells is far beyond PATH_MAX.
Maker LongLinkChain()
{
    return [](Target& t) {
        t.holder = t.folder + "/real.yml";
        std::ofstream(t.holder) << "old\n";
        std::string previous = "../real.yml", name;
        for (int n = 1; n <= 40; ++n)
        {
            char number[4];
            std::snprintf(number, sizeof number, "%03d", n);
            name = std::string(247, 'd') + number;
            mkdir((t.folder + "/" + name).c_str(), 0755);
            symlink(previous.c_str(), (t.folder + "/" + name + "/l").c_str());
            previous = "../" + name + "/l";
        }
        t.path = t.folder + "/" + name + "/l";
        t.check = [](const Target& t) { ExpectMode(t.path, S_IFLNK, "a link"); };
    };
}

// A file that is open but has no name, named by its descriptor: the kernel's
// link text ("... (deleted)", "/memfd:... (deleted)") names no path, and no
// file may be made under it.
Maker OpenFileWithoutName(bool memfd)
{
    return [memfd](Target& t) {
        const std::string name = t.folder + "/out.ply";
        t.openFile = memfd ? memfd_create("wholefile", 0) : open(name.c_str(), O_RDWR | O_CREAT, 0644);
        if (t.openFile < 0)
        {
            t.skip = "no such file here";
            return;
        }
        if (!memfd)
            unlink(name.c_str());
        (void)!write(t.openFile, "old\n", 4);
        t.path = "/proc/self/fd/" + std::to_string(t.openFile);
        t.check = [](const Target&) {
            EXPECT_NE(access("/memfd:wholefile (deleted)", F_OK), 0) << "a file was made under the link text";
        };
    };
}

// Gives the target's file (and its folder, where asked) to uid 65534; false,
// with the reason to skip, where this machine cannot.
bool GiveToNobody(Target& t, bool folderToo)
{
    if ((folderToo && chown(t.folder.c_str(), kOtherUser, kOtherUser) != 0) || chown(t.path.c_str(), kOtherUser, kOtherUser) != 0)
    {
        t.skip = "this machine gives no file to another user";
        return false;
    }
    return true;
}

// A POSIX ACL in which a named user may read and write and the owning group
// may not (u::rw, u:4242:rw, g::-, m::rw, o::-), as the kernel stores it.
std::string NamedUserAcl()
{
    const struct
    {
        uint16_t tag, perm;
        uint32_t id;
    } entries[] = {{0x01, 6, ~0u}, {0x02, 6, 4242}, {0x04, 0, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}};
    std::string acl(4, '\0');
    acl[0] = 2;  // the format's version
    for (const auto& e : entries)
    {
        char bytes[8];
        std::memcpy(bytes, &e.tag, 2);
        std::memcpy(bytes + 2, &e.perm, 2);
        std::memcpy(bytes + 4, &e.id, 4);
        acl.append(bytes, sizeof bytes);
    }
    return acl;
}

constexpr const char* kAclName = "system.posix_acl_access";

std::string Attribute(const std::string& path, const char* name)
{
    char value[256];
    const ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

bool SetAttribute(Target& t, const char* name, const std::string& value)
{
    if (lsetxattr(t.path.c_str(), name, value.data(), value.size(), 0) == 0)
        return true;
    t.skip = std::string("this file system keeps no ") + name;
    return false;
}

// The file at the path is a new one, with the old one's owner, group and mode.
void ExpectReplacedKeeping(const struct stat& before, const std::string& path)
{
    const struct stat st = Lstat(path);
    EXPECT_NE(st.st_ino, before.st_ino) << "the file was written in place, not replaced";
    EXPECT_EQ(st.st_uid, before.st_uid);
    EXPECT_EQ(st.st_gid, before.st_gid) << "the group was not given back";
    EXPECT_EQ(st.st_mode, before.st_mode);
}

// A file of uid 65534 (the user's own where the tests run unprivileged) with
// a named user's ACL and a user attribute, saved by root or by its owner: no
// user or group gains or loses access, and the attribute stays.
Maker AclAndAttribute(bool byOwner)
{
    return [byOwner](Target& t) {
        t.path = t.holder = t.folder + "/acl.yml";
        std::ofstream(t.path) << "old\n";
        chmod(t.path.c_str(), 0600);
        if (geteuid() == 0)
        {
            if (!GiveToNobody(t, true))
                return;
            t.asOtherUser = byOwner;
        }
        else if (!byOwner)
        {
            t.skip = "only root saves another user's file";
            return;
        }
        if (!SetAttribute(t, kAclName, NamedUserAcl()) || !SetAttribute(t, "user.x", "hello"))
            return;
        const struct stat before = Lstat(t.path);
        t.check = [before](const Target& t) {
            ExpectReplacedKeeping(before, t.path);
            EXPECT_EQ(Attribute(t.path, kAclName), NamedUserAcl()) << "the ACL changed";
            EXPECT_EQ(Attribute(t.path, "user.x"), "hello");
        };
    };
}

// A security attribute that root set on a file of uid 65534, saved by that
// user in its own folder: it may not set the attribute on a new file, so the
// file is written in place and keeps it.
void SecurityAttribute(Target& t)
{
    t.path = t.holder = t.folder + "/secured.yml";
    std::ofstream(t.path) << "old\n";
    if (geteuid() != 0)
    {
        t.skip = "only root sets a security attribute";
        return;
    }
    if (!GiveToNobody(t, true) || !SetAttribute(t, "security.wholefile", "kept"))
        return;
    t.asOtherUser = true;
    const struct stat before = Lstat(t.path);
    t.check = [before](const Target& t) {
        EXPECT_EQ(Lstat(t.path).st_ino, before.st_ino) << "the file was replaced, not written in place";
        EXPECT_EQ(Attribute(t.path, "security.wholefile"), "kept");
    };
}

// A file without an ACL in a folder whose default ACL gives every new file one:
// the replacement carries the old file's attributes, none more.
void FolderWithDefaultAcl(Target& t)
{
    t.path = t.holder = t.folder + "/inherits.yml";
    std::ofstream(t.path) << "old\n";
    const std::string acl = NamedUserAcl();
    if (setxattr(t.folder.c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) != 0)
    {
        t.skip = "this file system keeps no default ACL";
        return;
    }
    const struct stat before = Lstat(t.path);
    t.check = [before](const Target& t) {
        ExpectReplacedKeeping(before, t.path);
        EXPECT_EQ(Attribute(t.path, kAclName), "(none)") << "the folder's default ACL was left on the file";
    };
}

// The user's own file with another group of theirs (a shared project group):
// the replacement keeps that group, not the user's own.
void FileOfAnotherOfTheUsersGroups(Target& t)
{
    t.path = t.holder = t.folder + "/grouped.yml";
    std::ofstream(t.path) << "old\n";
    gid_t group = 4242;  // root may give any
    if (geteuid() != 0)
    {
        gid_t groups[64];
        const int n = getgroups(64, groups);
        const gid_t* other =
            std::find_if(groups, groups + std::max(n, 0), [](gid_t g) { return g != getegid(); });
        if (other == groups + std::max(n, 0))
        {
            t.skip = "the user belongs to no second group";
            return;
        }
        group = *other;
    }
    if (chown(t.path.c_str(), static_cast<uid_t>(-1), group) != 0)
    {
        t.skip = "the file cannot be given the group";
        return;
    }
    const struct stat before = Lstat(t.path);
    t.check = [before](const Target& t) { ExpectReplacedKeeping(before, t.path); };
}

// A new file named through `..`, in the path or in a link's text: the name
// climbs out of the folder "sub" and the file is made beside it, never in it.
Maker ClimbingPath(bool byLink)
{
    return [byLink](Target& t) {
        const std::string sub = t.folder + "/sub";
        mkdir(sub.c_str(), 0755);
        t.holder = t.folder + "/new.yml";
        t.made = 1;
        if (byLink)
        {
            t.path = sub + "/link.yml";
            symlink("../new.yml", t.path.c_str());
        }
        else
            t.path = sub + "/../new.yml";
        t.check = [sub, byLink](const Target&) { EXPECT_EQ(Entries(sub), byLink ? 1 : 0) << "a file was made in sub"; };
    };
}

// An old content longer than any writer's, so a new one that leaves its tail shows.
const std::string kLongOldContent(5000, 'o');

// The two ways onto the in-place write of a regular file: a folder the user may
// not write, and a file the user may write but whose owner they cannot give a
// new file. Makes the file with its old content; the write then runs as
// `asOtherUser` says.
struct InPlaceWay
{
    const char* what;
    bool rootOnly;
    void (*make)(const std::string& folder, const std::string& file, bool& asOtherUser);
};

const InPlaceWay kInPlaceWays[] = {
    {"a folder the user may not write", false,
     [](const std::string& folder, const std::string& file, bool& asOtherUser) {
         chmod(file.c_str(), 0666);
         // Root may write any folder, so the write runs as another user there.
         asOtherUser = geteuid() == 0;
         chmod(folder.c_str(), asOtherUser ? 0755 : 0555);
     }},
    {"an owner the user cannot give", true,
     [](const std::string& folder, const std::string& file, bool& asOtherUser) {
         chmod(file.c_str(), 0666);
         chmod(folder.c_str(), 0777);
         asOtherUser = true;
     }},
};

// Writes `old` to `name` in `folder` and makes the file ready for the way;
// answers its path. The write then runs as `asOtherUser` says.
std::string InPlaceFile(const InPlaceWay& way, const std::string& folder, const char* name, const std::string& old,
                        bool& asOtherUser)
{
    const std::string path = folder + "/" + name;
    std::ofstream(path) << old;
    asOtherUser = false;
    way.make(folder, path, asOtherUser);
    return path;
}

// Why this machine cannot make the way's file; null where it can.
const char* WhyNot(const InPlaceWay& way)
{
    return way.rootOnly && geteuid() != 0 ? "only root makes a file that another user may write but not own"
                                           : nullptr;
}

// False, and says so, where this machine cannot make the way's file.
bool Usable(const InPlaceWay& way)
{
    if (const char* why = WhyNot(way))
    {
        std::printf("[  SKIPPED ] %s: %s\n", way.what, why);
        return false;
    }
    return true;
}

// A file of another owner with the given mode, replaced as root.
Maker OwnedByAnotherUser(const char* name, mode_t mode)
{
    return [name, mode](Target& t) {
        t.path = t.holder = t.folder + "/" + name;
        std::ofstream(t.path) << "old\n";
        if (geteuid() != 0)
        {
            t.skip = "only root writes another user's file";
            return;
        }
        if (!GiveToNobody(t, false))
            return;
        // After the owner: a change of owner clears the set-id bits.
        chmod(t.path.c_str(), mode);
        t.check = [mode](const Target& t) {
            const struct stat st = Lstat(t.path);
            EXPECT_EQ(st.st_uid, kOtherUser);
            EXPECT_EQ(st.st_gid, kOtherUser);
            EXPECT_EQ(st.st_mode & 07777, mode);
        };
    };
}

// A writable file with old content longer than any writer's, reached by one of
// the ways onto the in-place write; it keeps its owner and mode.
Maker InPlace(const InPlaceWay& way)
{
    return [&way](Target& t) {
        t.path = t.holder = t.folder + "/shared.yml";
        std::ofstream(t.path) << kLongOldContent;
        if (const char* why = WhyNot(way))
        {
            t.skip = why;
            return;
        }
        way.make(t.folder, t.path, t.asOtherUser);
        const struct stat before = Lstat(t.path);
        t.check = [before](const Target& t) {
            const struct stat st = Lstat(t.path);
            EXPECT_EQ(st.st_uid, before.st_uid);
            EXPECT_EQ(st.st_mode, before.st_mode);
        };
    };
}

const struct
{
    const char* what;
    Maker make;
} kTargets[] = {
    {"a link", Link(true)},
    {"a link to a missing file", Link(false)},
    {"a device node",
     [](Target& t) {
         t.path = t.folder + "/null.yml";
         if (mknod(t.path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
         {
             t.skip = "mknod is not permitted here";
             return;
         }
         const int fd = open(t.path.c_str(), O_WRONLY);
         if (fd < 0)
             t.skip = "devices cannot be opened in this folder (nodev)";
         else
             close(fd);
         t.check = [](const Target& t) {
             ExpectMode(t.path, S_IFCHR, "a device");
             EXPECT_EQ(Lstat(t.path).st_rdev, makedev(1, 3));
         };
     }},
    {"a FIFO with a reader", Fifo(true)},
    {"a FIFO without a reader", Fifo(false)},
    {"a socket",
     [](Target& t) {
         t.path = t.folder + "/socket.yml";
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strncpy(address.sun_path, t.path.c_str(), sizeof address.sun_path - 1);
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
         close(fd);
         t.written = false;
         t.check = [](const Target& t) { ExpectMode(t.path, S_IFSOCK, "a socket"); };
     }},
    {"a file of another owner", OwnedByAnotherUser("owned.yml", 0600)},
    {"a set-id file of another owner", OwnedByAnotherUser("setid.yml", 04755)},
    {"a writable file whose owner the user cannot give a new file", InPlace(kInPlaceWays[1])},
    {"standard output that is a pipe", Pipe(true)},
    {"a pipe named by its descriptor", Pipe(false)},
    {"a chain of 40 links", LinkChain(40)},
    {"a chain of 41 links", LinkChain(41)},
    {"a chain of 40 relative links through folders with long names", LongLinkChain()},
    {"a deleted file named by its descriptor", OpenFileWithoutName(false)},
    {"a memfd named by its descriptor", OpenFileWithoutName(true)},
    {"a file with an ACL and a user attribute, saved by root", AclAndAttribute(false)},
    {"a file with an ACL and a user attribute, saved by its owner", AclAndAttribute(true)},
    {"a file with a security attribute its owner may not set", SecurityAttribute},
    {"a file in a folder with a default ACL", FolderWithDefaultAcl},
    {"the user's own file with another of the user's groups", FileOfAnotherOfTheUsersGroups},
    {"a new file named through ..", ClimbingPath(false)},
    {"a link whose text climbs with .. to a missing file", ClimbingPath(true)},
    {"a name of 250 bytes",
     [](Target& t) {
         t.path = t.holder = t.folder + "/" + std::string(246, 'n') + ".yml";
         std::ofstream(t.path) << "old\n";
     }},
    {"a writable file in a folder the user may not write", InPlace(kInPlaceWays[0])},
};

class WholeFileTargets : public ::testing::Test
{
protected:
    std::string NewFolder()
    {
        char folderTemplate[] = "/tmp/wholefileXXXXXX";
        EXPECT_NE(mkdtemp(folderTemplate), nullptr);
        folders.push_back(folderTemplate);
        return folderTemplate;
    }
    void TearDown() override
    {
        for (const std::string& folder : folders)
        {
            chmod(folder.c_str(), 0700);
            std::system(("rm -rf '" + folder + "'").c_str());
        }
    }
    std::vector<std::string> folders;
};

TEST_F(WholeFileTargets, TheContentReplacesWhatThePathNamesNeverThePath)
{
    for (const Writer& writer : kWriters)
    {
        // What the writer puts into a plain new file.
        const std::string reference = NewFolder() + "/reference.yml";
        ASSERT_TRUE(writer.write(reference)) << writer.name;
        const std::string content = Slurp(reference);
        ASSERT_FALSE(content.empty());

        for (const auto& kind : kTargets)
        {
            SCOPED_TRACE(std::string(writer.name) + " to " + kind.what);
            Target target;
            target.folder = NewFolder();
            kind.make(target);
            if (!target.skip.empty())
            {
                std::printf("[  SKIPPED ] %s to %s: %s\n", writer.name, kind.what, target.skip.c_str());
                continue;
            }
            if (target.pipeEnds[0] >= 0)
            {
                target.reader.reset(new FifoReader(target.pipeEnds[0], target.pipeEnds[1], content.size()));
            }
            else if (target.wantsReader)
            {
                target.reader.reset(new FifoReader(target.path, content.size()));
                ASSERT_TRUE(target.reader->IsOpen());
            }
            const int entries = Entries(target.folder);
            const int inherited = target.reader ? target.reader->ReadEnd() : -1;
            const ChildOutcome outcome = RunInChild([&](const std::function<void(const std::string&)>& fail) {
                if (inherited >= 0)
                    close(inherited);
                if (target.onStandardOutput && dup2(target.pipeEnds[1], STDOUT_FILENO) != STDOUT_FILENO)
                    return fail("no pipe on standard output");
                if (target.asOtherUser && !BecomeOtherUser())
                    return fail("could not become another user");
                const int descriptors = OpenDescriptors();
                if (writer.write(target.path) != target.written)
                    fail(target.written ? "answered false" : "answered true");
                if (OpenDescriptors() != descriptors)
                    fail("a descriptor was left open");
            });
            EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
            if (target.reader)
            {
                EXPECT_EQ(target.reader->Received(), content);
            }
            if (!target.holder.empty())
            {
                EXPECT_EQ(Lstat(target.holder).st_mode & S_IFMT, S_IFREG);
                EXPECT_EQ(Slurp(target.holder), content);
            }
            if (target.openFile >= 0)
            {
                EXPECT_EQ(ReadOpenFile(target.openFile), content);
                close(target.openFile);
            }
            if (target.check)
                target.check(target);
            // No temporary file is left, and nothing else was made.
            EXPECT_EQ(Entries(target.folder), entries + target.made);
        }
    }
}

// The in-place write keeps the promises of the replacing one: the whole content
// or none of it, with the owner and mode kept, whatever the writer, the disk or
// the old length.
TEST_F(WholeFileTargets, InPlaceWritesAreWholeOrNothing)
{
    struct Case
    {
        std::string what;
        std::string old;
        std::function<bool(const std::string&)> write;
        std::string expected;  // what the file holds afterwards
        rlim_t limit = RLIM_INFINITY;
    };
    std::vector<Case> cases;
    cases.push_back({"a writer that fails half way", kLongOldContent,
                     [](const std::string& path) {
                         return Velcore::ReplaceFile(path, [](FILE* f) { return fputs("half", f) >= 0 && false; });
                     },
                     kLongOldContent});
    for (const Writer& writer : kWriters)
    {
        const std::string reference = NewFolder() + "/reference.yml";
        ASSERT_TRUE(writer.write(reference)) << writer.name;
        const std::string content = Slurp(reference);
        ASSERT_LT(content.size(), kLongOldContent.size());
        ASSERT_GT(content.size(), 5u);
        // A full disk: the file may not grow to the new content's length.
        cases.push_back({std::string(writer.name) + " on a full disk", "old\n", writer.write, "old\n",
                         static_cast<rlim_t>(content.size() - 1)});
        // A file size limit stops a write at its offset even inside the old length.
        cases.push_back({std::string(writer.name) + " past the file size limit, inside the old length",
                         kLongOldContent, writer.write, kLongOldContent, static_cast<rlim_t>(content.size() - 1)});
        cases.push_back({std::string(writer.name) + ", shorter than the old content", kLongOldContent, writer.write,
                         content});
        cases.push_back({std::string(writer.name) + ", longer than the old content", "old\n", writer.write, content});
    }

    for (const InPlaceWay& way : kInPlaceWays)
    {
        if (!Usable(way))
            continue;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(way.what) + ": " + c.what);
            const std::string folder = NewFolder();
            bool asOtherUser = false;
            const std::string path = InPlaceFile(way, folder, "settings.cfg", c.old, asOtherUser);
            const struct stat before = Lstat(path);

            const ChildOutcome outcome = RunInChild([&](const std::function<void(const std::string&)>& fail) {
                if (asOtherUser && !BecomeOtherUser())
                    return fail("could not become another user");
                const int descriptors = OpenDescriptors();
                bool answer;
                {
                    FileSizeLimit limit(c.limit);
                    answer = c.write(path);
                }
                if (answer != (c.expected != c.old))
                    fail(answer ? "answered true" : "answered false");
                if (OpenDescriptors() != descriptors)
                    fail("a descriptor was left open");
            });
            EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
            EXPECT_EQ(Slurp(path), c.expected);
            const struct stat after = Lstat(path);
            EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced, not written in place";
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(Entries(folder), 1) << "a temporary file was left";
        }
    }
}

// Two writers on the in-place path at once never leave a mix of both: a reader
// that takes the file's lock always finds one whole content.
TEST_F(WholeFileTargets, InPlaceWritersAtOnceNeverLeaveAMix)
{
    const std::string a(8 * 1024, 'a'), b(3 * 1024, 'b');
    for (const InPlaceWay& way : kInPlaceWays)
    {
        if (!Usable(way))
            continue;
        SCOPED_TRACE(way.what);
        const std::string folder = NewFolder();
        bool asOtherUser = false;
        const std::string path = InPlaceFile(way, folder, "settings.cfg", a, asOtherUser);
        const ino_t inode = Lstat(path).st_ino;

        const ChildOutcome outcome = RunInChild([&](const std::function<void(const std::string&)>& fail) {
            if (asOtherUser && !BecomeOtherUser())
                return fail("could not become another user");
            std::atomic<int> done{0};
            std::atomic<bool> refused{false};
            const auto writer = [&](const std::string& content) {
                for (int n = 0; n < 40; ++n)
                    if (!Velcore::ReplaceFile(path, content))
                        refused = true;
                ++done;
            };
            std::thread first(writer, a), second(writer, b);
            int seen = 0, mixed = 0;
            while (done < 2)
            {
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || flock(fd, LOCK_SH) != 0)
                {
                    fail("the reader could not open or lock the file");
                    if (fd >= 0)
                        close(fd);
                    break;
                }
                const std::string now = Slurp(path);
                close(fd);
                ++seen;
                mixed += now != a && now != b;
            }
            first.join();
            second.join();
            if (refused)
                fail("a write answered false");
            if (mixed != 0)
                fail(std::to_string(mixed) + " of " + std::to_string(seen) + " reads found a mix");
        });
        EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
        const std::string last = Slurp(path);
        EXPECT_TRUE(last == a || last == b) << "the file holds " << last.size() << " bytes of a mix";
        EXPECT_EQ(Lstat(path).st_ino, inode);
        EXPECT_EQ(Entries(folder), 1);
    }
}

// The in-place write opens the file it checked: what is put at the path while
// the content is made (another file, or a link to one) is refused untouched.
// The content is made before the open, so the writer itself makes the swap.
TEST_F(WholeFileTargets, InPlaceWriteRefusesWhatCameMeanwhile)
{
    // The user must be able to change the folder: its owner where the folder is
    // the way in, another user in a folder anyone may write where the owner is.
    const InPlaceWay& way = kInPlaceWays[geteuid() == 0 ? 1 : 0];
    for (const bool byLink : {false, true})
    {
        SCOPED_TRACE(std::string(way.what) + (byLink ? ": a link came" : ": another file came"));
        const std::string folder = NewFolder();
        bool asOtherUser = false;
        const std::string path = InPlaceFile(way, folder, "settings.cfg", "old\n", asOtherUser);
        const std::string victim = NewFolder() + "/victim.cfg";
        std::ofstream(victim) << "victim\n";
        chmod(victim.c_str(), 0666);

        const ChildOutcome outcome = RunInChild([&](const std::function<void(const std::string&)>& fail) {
            if (asOtherUser && !BecomeOtherUser())
                return fail("could not become another user");
            const bool answer = Velcore::ReplaceFile(path, [&](FILE* f) {
                struct stat st{};
                stat(folder.c_str(), &st);
                chmod(folder.c_str(), 0777);
                const std::string swap = folder + "/swap";
                if (byLink)
                    symlink(victim.c_str(), swap.c_str());
                else
                    std::ofstream(swap) << "came meanwhile\n";
                if (rename(swap.c_str(), path.c_str()) != 0)
                    fail("the swap failed");
                chmod(folder.c_str(), st.st_mode & 07777);
                return fputs("new\n", f) >= 0;
            });
            if (answer)
                fail("answered true");
        });
        EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
        EXPECT_EQ(Slurp(victim), "victim\n");
        EXPECT_EQ(Slurp(path), byLink ? "victim\n" : "came meanwhile\n");
        EXPECT_EQ(Lstat(path).st_mode & S_IFMT, byLink ? S_IFLNK : S_IFREG);
        EXPECT_EQ(Entries(folder), 1);
    }
}

}  // namespace

namespace {

// The folder a write checked is the folder it acts on: the writer swaps it,
// while the content is made, for a link to a folder of root's that holds a
// file of the same name, on the replacing way and on the in-place way. The
// other folder's file keeps its owner, mode and content, and receives no
// temporary file; the content lands in the folder that was checked.
TEST_F(WholeFileTargets, AFolderSwappedDuringTheWriteReceivesNothing)
{
    const InPlaceWay* ways[] = {nullptr, &kInPlaceWays[0]};
    for (const InPlaceWay* way : ways)
    {
        SCOPED_TRACE(way ? way->what : "replaced by a new file");
        const std::string parent = NewFolder();
        chmod(parent.c_str(), 0777);
        const std::string folder = parent + "/d", moved = parent + "/moved";
        mkdir(folder.c_str(), 0755);
        const std::string path = folder + "/s.txt";
        std::ofstream(path) << "old\n";
        const std::string rootsFolder = NewFolder(), rootsFile = rootsFolder + "/s.txt";
        chmod(rootsFolder.c_str(), 0755);
        std::ofstream(rootsFile) << "root's\n";
        chmod(rootsFile.c_str(), 0666);
        const struct stat rootsBefore = Lstat(rootsFile);
        bool asOtherUser = false;
        if (way)
            way->make(folder, path, asOtherUser);
        else if (geteuid() == 0)
        {
            // A folder another user owns, and so may swap.
            ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(chown(path.c_str(), kOtherUser, kOtherUser), 0);
        }

        const ChildOutcome outcome = RunInChild([&](const std::function<void(const std::string&)>& fail) {
            if (asOtherUser && !BecomeOtherUser())
                return fail("could not become another user");
            const bool answer = Velcore::ReplaceFile(path, [&](FILE* f) {
                if (rename(folder.c_str(), moved.c_str()) != 0 || symlink(rootsFolder.c_str(), folder.c_str()) != 0)
                    fail("the swap failed");
                return fputs("new\n", f) >= 0;
            });
            if (!answer)
                fail("answered false");
        });
        EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
        const struct stat rootsAfter = Lstat(rootsFile);
        EXPECT_EQ(Slurp(rootsFile), "root's\n");
        EXPECT_EQ(rootsAfter.st_ino, rootsBefore.st_ino);
        EXPECT_EQ(rootsAfter.st_uid, rootsBefore.st_uid);
        EXPECT_EQ(rootsAfter.st_mode, rootsBefore.st_mode);
        EXPECT_EQ(Entries(rootsFolder), 1) << "a file was made in the other folder";
        EXPECT_EQ(Slurp(moved + "/s.txt"), "new\n");
        EXPECT_EQ(Entries(moved), 1);
    }
}

// The descriptor the writer's signal handler reports on.
int signalReport = -1;

// A read lease (the kind a file server takes for its clients) is given up
// when a writer opens the file, and the in-place write waits for that as a
// plain open does, then writes; also when a signal comes meanwhile to a
// handler installed without SA_RESTART, which cuts the wait short.
TEST_F(WholeFileTargets, InPlaceWriteWaitsForALeaseToBeGivenUp)
{
    for (const bool signalled : {false, true})
    {
        SCOPED_TRACE(signalled ? "a signal comes during the wait" : "no signal");
        const InPlaceWay& way = kInPlaceWays[0];
        const std::string folder = NewFolder();
        bool asOtherUser = false;
        const std::string path = InPlaceFile(way, folder, "leased.cfg", "old\n", asOtherUser);
        const ino_t inode = Lstat(path).st_ino;

        // The holder: takes the lease, says so, and gives it up when the kernel
        // asks; where a signal is to come, only once the writer has handled it.
        int ready[2], writerPid[2], handled[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(writerPid, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(handled, O_CLOEXEC), 0);
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0)
        {
            sigset_t breakSignal;
            sigemptyset(&breakSignal);
            sigaddset(&breakSignal, SIGIO);
            sigprocmask(SIG_BLOCK, &breakSignal, nullptr);
            const int fd = open(path.c_str(), O_RDONLY);
            const char taken = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0 ? 'y' : 'n';
            (void)!write(ready[1], &taken, 1);
            if (taken != 'y')
                _exit(2);
            const timespec patience{120, 0};
            bool asked = sigtimedwait(&breakSignal, nullptr, &patience) == SIGIO;
            pid_t writer = 0;
            if (asked && signalled)
            {
                pollfd done{handled[0], POLLIN, 0};
                char byte;
                asked = read(writerPid[0], &writer, sizeof writer) == sizeof writer && kill(writer, SIGUSR1) == 0 &&
                        poll(&done, 1, 120000) == 1 && read(handled[0], &byte, 1) == 1;
            }
            fcntl(fd, F_SETLEASE, F_UNLCK);
            _exit(asked ? 0 : 1);
        }
        close(ready[1]);
        char taken = 'n';
        (void)!read(ready[0], &taken, 1);
        close(ready[0]);
        if (taken != 'y')
        {
            waitpid(holder, nullptr, 0);
            GTEST_SKIP() << "this file system gives no leases";
        }

        const ChildOutcome outcome = RunInChild([&](const std::function<void(const std::string&)>& fail) {
            if (signalled)
            {
                signalReport = handled[1];
                struct sigaction action{};
                action.sa_handler = [](int) { (void)!write(signalReport, "s", 1); };
                const pid_t self = getpid();
                if (sigaction(SIGUSR1, &action, nullptr) != 0 ||
                    write(writerPid[1], &self, sizeof self) != sizeof self)
                    return fail("no signal handler");
            }
            if (asOtherUser && !BecomeOtherUser())
                return fail("could not become another user");
            if (!Velcore::ReplaceFile(path, std::string("new\n")))
                fail("answered false");
        });
        int status = 0;
        ASSERT_EQ(waitpid(holder, &status, 0), holder);
        for (const int end : {writerPid[0], writerPid[1], handled[0], handled[1]})
            close(end);
        EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the holder was never asked for its lease, or the writer never handled the signal";
        EXPECT_EQ(Slurp(path), "new\n");
        EXPECT_EQ(Lstat(path).st_ino, inode);
    }
}

// Files with every temporary name the writer could once be made to try (its
// process id and a counter from 0) are planted in a shared folder by another
// user; every writer still saves there, a new file and an old one alike. Runs
// in a process of its own, whose count of writes starts at 0.
TEST_F(WholeFileTargets, PlantedTemporaryNamesNeverBlockAWrite)
{
    if (RanInChild())
        return;
    const std::string folder = NewFolder();
    chmod(folder.c_str(), 01777);
    for (int n = 0; n < 1000; ++n)
    {
        const std::string planted = folder + "/.~" + std::to_string(getpid()) + "-" + std::to_string(n);
        std::ofstream(planted) << "planted\n";
        if (geteuid() == 0)
            (void)!chown(planted.c_str(), kOtherUser, kOtherUser);
    }
    const int planted = Entries(folder);
    for (const Writer& writer : kWriters)
        for (const bool exists : {false, true})
        {
            const std::string path = folder + "/" + writer.name + ".yml";
            EXPECT_TRUE(writer.write(path)) << writer.name << (exists ? ", an old file" : ", a new file");
        }
    EXPECT_EQ(Entries(folder), planted + 3);
}

// A failed allocation inside the writer, where it reads a complete temporary
// file back to write it in place (a file whose owner the user cannot give a
// new file), answers false and leaves no temporary file, no descriptor open
// and the old content.
TEST_F(WholeFileTargets, AFailedAllocationLeavesNothingBehind)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves the address space this test limits";
#endif
    const InPlaceWay& way = kInPlaceWays[1];
    if (!Usable(way))
        return;
    const std::string folder = NewFolder();
    bool asOtherUser = false;
    const std::string path = InPlaceFile(way, folder, "cloud.ply", "old\n", asOtherUser);

    const ino_t inode = Lstat(path).st_ino;
    // A cloud larger than the address space left to read it back into.
    constexpr size_t kChunk = 1 << 20, kRoom = 64 * kChunk, kCloud = 128 * kChunk;
    const std::vector<char> chunk(kChunk, 'p');
    bool wroteAll = false;
    const auto save = [&] {
        wroteAll = false;
        return Velcore::ReplaceFile(path, [&](FILE* f) {
            for (size_t written = 0; written < kCloud; written += kChunk)
                if (fwrite(chunk.data(), 1, kChunk, f) != kChunk)
                    return false;
            return wroteAll = true;
        });
    };

    const ChildOutcome outcome = RunInChild([&](const std::function<void(const std::string&)>& fail) {
        if (asOtherUser && !BecomeOtherUser())
            return fail("could not become another user");
        const int descriptors = OpenDescriptors();
        std::ifstream status("/proc/self/status");
        std::string line;
        size_t used = 0;
        while (std::getline(status, line))
            if (line.compare(0, 7, "VmSize:") == 0)
                used = std::stoul(line.substr(7)) * 1024;
        status.close();
        rlimit saved{}, limited{};
        getrlimit(RLIMIT_AS, &saved);
        limited = saved;
        limited.rlim_cur = used + kRoom;
        if (used == 0 || setrlimit(RLIMIT_AS, &limited) != 0)
            return fail("could not limit the address space");
        const bool answer = save();
        setrlimit(RLIMIT_AS, &saved);
        if (answer)
            fail("answered true");
        // It failed after the temporary file was complete.
        if (!wroteAll)
            fail("the writer was stopped before its end");
        if (OpenDescriptors() != descriptors)
            fail("a descriptor was left open");
    });
    EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
    EXPECT_EQ(Slurp(path), "old\n");
    EXPECT_EQ(Entries(folder), 1) << "a temporary file was left";

    // With the room to read it back, the same save writes the file in place: the
    // allocation alone failed it.
    const ChildOutcome withRoom = RunInChild([&](const std::function<void(const std::string&)>& fail) {
        if (asOtherUser && !BecomeOtherUser())
            return fail("could not become another user");
        if (!save())
            fail("answered false with room");
    });
    EXPECT_TRUE(withRoom.Clean()) << withRoom.Describe();
    EXPECT_EQ(Lstat(path).st_size, static_cast<off_t>(kCloud));
    EXPECT_EQ(Lstat(path).st_ino, inode);
    EXPECT_EQ(Entries(folder), 1) << "a temporary file was left";
}

// In a mount namespace without /proc, a save replaces a file as it does with
// /proc: the file with an ACL and a user attribute is a new file that keeps
// both, and a reader during saves of two lengths only ever finds one whole
// content. Root alone may make the namespace; the saves run in a child there.
TEST_F(WholeFileTargets, WithoutProcAFileIsReplacedAsWithIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root makes a mount namespace without /proc";
    const std::string folder = NewFolder();
    const std::string path = folder + "/acl.yml";
    const std::string a(600000, 'a'), b(300000, 'b');
    std::ofstream(path) << a;
    const std::string acl = NamedUserAcl();
    if (setxattr(path.c_str(), kAclName, acl.data(), acl.size(), 0) != 0 ||
        setxattr(path.c_str(), "user.x", "hello", 5, 0) != 0)
        GTEST_SKIP() << "this file system keeps no ACL or user attribute";
    const struct stat before = Lstat(path);
    // Held open, so that no file of the saves can take its inode number.
    const int old = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old, 0);

    constexpr int kNoNamespace = 77;
    const ChildOutcome outcome = RunInChild([&](const std::function<void(const std::string&)>& fail) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            umount2("/proc", MNT_DETACH) != 0)
            _exit(kNoNamespace);
        if (access("/proc/self/fd", F_OK) == 0)
            return fail("/proc is still there");
        std::atomic<bool> done{false};
        int reads = 0, mixed = 0;
        std::thread reader([&] {
            while (!done)
            {
                const std::string seen = Slurp(path);
                ++reads;
                mixed += seen != a && seen != b;
            }
        });
        for (int n = 0; n < 40; ++n)
            if (!Velcore::ReplaceFile(path, n % 2 == 0 ? b : a))
                fail("answered false");
        done = true;
        reader.join();
        if (mixed != 0)
            fail(std::to_string(mixed) + " of " + std::to_string(reads) + " reads found a mix");
    });
    close(old);
    if (outcome.exitCode == kNoNamespace && outcome.failures.empty())
        GTEST_SKIP() << "no mount namespace without /proc here";
    EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
    const struct stat after = Lstat(path);
    EXPECT_NE(after.st_ino, before.st_ino) << "the file was written in place, not replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(Attribute(path, kAclName), acl) << "the ACL changed";
    EXPECT_EQ(Attribute(path, "user.x"), "hello");
    EXPECT_EQ(Slurp(path), a);
    EXPECT_EQ(Entries(folder), 1) << "a temporary file was left";
}

}  // namespace
