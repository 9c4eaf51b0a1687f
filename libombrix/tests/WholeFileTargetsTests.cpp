// Whole-file writes replace the content of what the path names, never the path
// itself: every kind of target against each writer that saves a user's file
// (settings, calibration file, point cloud). Each write runs in a child under a
// watchdog, so a writer that waits for a FIFO's reader fails instead of hanging.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include <libconfig.h++>

#include "ChildProcess.h"
#include "FifoReader.h"
#include "SettingsFile.h"
#include "StereoFixture.h"
#include "WritePLY.h"

namespace {

constexpr uid_t kNobody = 65534;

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
    {"a file of another owner",
     [](Target& t) {
         t.path = t.holder = t.folder + "/owned.yml";
         std::ofstream(t.path) << "old\n";
         if (geteuid() != 0)
         {
             t.skip = "only root writes another user's file";
             return;
         }
         if (chown(t.path.c_str(), kNobody, kNobody) != 0)
         {
             t.skip = "this machine gives no file to another user";
             return;
         }
         chmod(t.path.c_str(), 0600);
         t.check = [](const Target& t) {
             const struct stat st = Lstat(t.path);
             EXPECT_EQ(st.st_uid, kNobody);
             EXPECT_EQ(st.st_gid, kNobody);
             EXPECT_EQ(st.st_mode & 07777, 0600u);
         };
     }},
    {"a name of 250 bytes",
     [](Target& t) {
         t.path = t.holder = t.folder + "/" + std::string(246, 'n') + ".yml";
         std::ofstream(t.path) << "old\n";
     }},
    {"a writable file in a folder the user may not write",
     [](Target& t) {
         t.path = t.holder = t.folder + "/shared.yml";
         std::ofstream(t.path) << "old\n";
         chmod(t.path.c_str(), 0666);
         // Root may write any folder, so the write runs as another user there.
         t.asOtherUser = geteuid() == 0;
         chmod(t.folder.c_str(), t.asOtherUser ? 0755 : 0555);
         t.check = [](const Target& t) { EXPECT_EQ(Lstat(t.path).st_mode & 07777, 0666u); };
     }},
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
            if (target.wantsReader)
            {
                target.reader.reset(new FifoReader(target.path, content.size()));
                ASSERT_TRUE(target.reader->IsOpen());
            }
            const int entries = Entries(target.folder);
            const int inherited = target.reader ? target.reader->ReadEnd() : -1;
            const ChildOutcome outcome = RunInChild([&](const std::function<void(const std::string&)>& fail) {
                if (inherited >= 0)
                    close(inherited);
                if (target.asOtherUser && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
                    return fail("could not become another user");
                if (writer.write(target.path) != target.written)
                    fail(target.written ? "answered false" : "answered true");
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
            if (target.check)
                target.check(target);
            // No temporary file is left, and nothing else was made.
            EXPECT_EQ(Entries(target.folder), entries + target.made);
        }
    }
}

}  // namespace
