// ZOR_VIRTUAL_CAMERA naming no folder the virtual camera can use, or one whose
// eeprom.bin it cannot read: one line on standard error with the path and the
// reason, no camera, however often the program looks for one, and nothing in the
// folder changed. The USB layer reads the variable once per process, so every
// value is tried in a child of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <tuple>

#include "ChildProcess.h"
#include "FolderTestSupport.h"
#include "ZOR.h"

namespace {

struct FolderCase
{
    const char* what;
    const char* value;    // below the test's folder, but "0" and "1" as they are
    int error;            // the reason the line gives; 0: no line
    bool opens;           // a camera opens
    // Prepares the test's folder; true where the camera is looked for as another user.
    std::function<bool(const std::string& root)> prepare;
    const char* shown = nullptr;  // the value as the line shows it, when not as it is
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.what; }

bool Nothing(const std::string&) { return false; }

bool RegularFile(const std::string& root)
{
    std::ofstream(root + "/file") << "not a folder\n";
    return false;
}

bool ExistingFolder(const std::string& root)
{
    ::mkdir((root + "/vcam").c_str(), 0755);
    return false;
}

bool LockedFolder(const std::string& root)
{
    // Root may write any folder, so the camera is looked for as another user there.
    const bool asOtherUser = ::geteuid() == 0;
    const std::string locked = root + "/locked";
    ::mkdir(locked.c_str(), 0755);
    ::chmod(locked.c_str(), asOtherUser ? 0755 : 0555);
    return asOtherUser;
}

bool LinkToFolder(const std::string& root)
{
    ::mkdir((root + "/build").c_str(), 0755);
    ::symlink("build", (root + "/vcam").c_str());
    return false;
}

// A camera's EEPROM in the folder "vcam", which its prepare may change.
void EepromFile(const std::string& root)
{
    ::mkdir((root + "/vcam").c_str(), 0755);
    std::ofstream(root + "/vcam/eeprom.bin", std::ios::binary) << std::string(16384, '\x33');
}

bool EepromOfAnotherUser(const std::string& root)
{
    // Root reads any file, so root's file is looked for as another user, who may
    // write the folder: the file must not be replaced by a fresh one.
    const bool asOtherUser = ::geteuid() == 0;
    EepromFile(root);
    ::chmod((root + "/vcam").c_str(), 0777);
    ::chmod((root + "/vcam/eeprom.bin").c_str(), asOtherUser ? 0600 : 0);
    return asOtherUser;
}

bool FolderAsEeprom(const std::string& root)
{
    ::mkdir((root + "/vcam").c_str(), 0755);
    ::mkdir((root + "/vcam/eeprom.bin").c_str(), 0755);
    return false;
}

const FolderCase kCases[] = {
    {"a missing parent", "missing/vcam", ENOENT, false, Nothing},
    {"a regular file", "file", ENOTDIR, false, RegularFile},
    {"a path through a regular file", "file/vcam", ENOTDIR, false, RegularFile},
    {"a folder the user may not write", "locked", EACCES, false, LockedFolder},
    {"a missing folder in one the user may not write", "locked/vcam", EACCES, false, LockedFolder},
    {"a folder that exists", "vcam", 0, true, ExistingFolder},
    {"a missing folder whose parent exists", "vcam", 0, true, Nothing},
    {"a link to a folder", "vcam", 0, true, LinkToFolder},
    {"an eeprom.bin the user may not read", "vcam", EACCES, false, EepromOfAnotherUser},
    {"a folder in place of eeprom.bin", "vcam", EISDIR, false, FolderAsEeprom},
    {"a newline in the value", "miss\ning/vcam", ENOENT, false, Nothing, "miss\\ning/vcam"},
    {"a tab and an escape in the value", "a\tb\x1b[2J/vcam", ENOENT, false, Nothing, "a\\tb\\x1b[2J/vcam"},
    {"1, a camera in memory", "1", 0, true, Nothing},
    {"0, the kernel driver's nodes", "0", 0, false, Nothing},
};

bool InTestFolder(const FolderCase& c) { return std::strcmp(c.value, "0") != 0 && std::strcmp(c.value, "1") != 0; }

bool AnyKernelNode()
{
    for (int n = 0; n < 256; ++n)
        if (::access(("/dev/zor" + std::to_string(n)).c_str(), F_OK) == 0)
            return true;
    return false;
}

// Owner, group, mode and content of everything below the folder, by path.
using Tree = std::map<std::string, std::tuple<uid_t, gid_t, mode_t, std::string>>;

Tree Snapshot(const std::string& root)
{
    Tree tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    {
        struct stat st;
        ::lstat(entry.path().c_str(), &st);
        std::string content;
        if (S_ISREG(st.st_mode))
        {
            std::ifstream file(entry.path(), std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        tree[entry.path()] = std::make_tuple(st.st_uid, st.st_gid, st.st_mode, content);
    }
    return tree;
}

// Looks for the camera twice, as programs that poll do, with standard error
// caught; answers what was written there.
std::string LookTwice(bool opened[2])
{
    return foldertest::CatchStderr([&] {
        for (int i = 0; i < 2; ++i)
        {
            ZORInstance camera = nullptr;
            opened[i] = OpenZOR(&camera);
            if (opened[i])
                CloseZOR(camera);
        }
    });
}

class FolderValue : public foldertest::FolderTest, public ::testing::WithParamInterface<FolderCase>
{
};

TEST_P(FolderValue, UnusableIsSaidOnceAndGivesNoCamera)
{
    const FolderCase& c = GetParam();
    if (!InTestFolder(c) && !c.opens && AnyKernelNode())
        GTEST_SKIP() << "a camera node exists here";
    const std::string value = InTestFolder(c) ? root + "/" + c.value : c.value;
    const std::string shown = InTestFolder(c) ? root + "/" + (c.shown ? c.shown : c.value) : c.value;
    const bool asOtherUser = c.prepare(root);
    const Tree before = Snapshot(root);

    const ChildOutcome outcome = RunInChild([&](const std::function<void(const std::string&)>& fail) {
        if (asOtherUser && !BecomeOtherUser())
            return fail("cannot become another user");
        ::setenv("ZOR_VIRTUAL_CAMERA", value.c_str(), 1);
        bool opened[2] = {false, false};
        const std::string said = LookTwice(opened);
        for (bool o : opened)
            if (o != c.opens)
                fail(o ? "a camera opened" : "no camera opened");
        if (c.error == 0)
        {
            if (!said.empty())
                fail("said: " + said);
            if (c.opens && InTestFolder(c) && ::access((value + "/eeprom.bin").c_str(), F_OK) != 0)
                fail("no eeprom.bin in the folder");
            return;
        }
        if (std::count(said.begin(), said.end(), '\n') != 1 || said.back() != '\n')
            fail("not one line: " + said);
        if (said.find("'" + shown + "'") == std::string::npos || said.find(std::strerror(c.error)) == std::string::npos)
            fail("no path or reason: " + said);
    });
    EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
    if (c.error != 0)
    {
        EXPECT_TRUE(Snapshot(root) == before) << "the folder changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Values, FolderValue, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                             std::string name = info.param.what;
                             std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                             return name;
                         });

}  // namespace
