// The EEPROM of a virtual camera that keeps its state in a folder, through
// libZOR's exports as a program uses it: a write answers true only when
// eeprom.bin keeps it, a write it does not keep changes nothing there and leaves
// no file behind, and programs sharing the folder never undo each other's writes.
// The camera is one per process, so every program is a child of its own.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "FolderTestSupport.h"
#include "ZOR.h"

namespace {

using Fail = std::function<void(const std::string&)>;
using Block = std::vector<uint8_t>;

constexpr int32_t kSlotBytes = 256;

Block Filled(uint8_t value) { return Block(kSlotBytes, value); }

bool WriteSlot(ZORInstance camera, int32_t slot, const Block& block)
{
    return ParamSet(camera, ZORParamCalibrationData, slot, static_cast<const void*>(block.data()));
}

// The slot's bytes, or empty when it cannot be read.
Block ReadSlot(ZORInstance camera, int32_t slot)
{
    Block block(kSlotBytes);
    return ParamGet(camera, ZORParamCalibrationData, slot, static_cast<void*>(block.data())) ? block : Block();
}

std::string Content(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename());
    return names;
}

// A program on the folder: opens the camera there, runs `use` on it, closes it.
ChildOutcome Program(const std::string& folder, bool asOtherUser,
                     const std::function<void(ZORInstance, const Fail&)>& use)
{
    return RunInChild([&](const Fail& fail) {
        if (asOtherUser && !BecomeOtherUser())
            return fail("cannot become another user");
        ::setenv("ZOR_VIRTUAL_CAMERA", folder.c_str(), 1);
        ZORInstance camera = nullptr;
        if (!OpenZOR(&camera))
            return fail("no camera");
        use(camera, fail);
        CloseZOR(camera);
    });
}

class KeptEeprom : public foldertest::FolderTest
{
protected:
    void SetUp() override
    {
        FolderTest::SetUp();
        folder = root + "/vcam";
    }

    std::string folder;
};

struct WriteCase
{
    const char* what;
    bool kept;
    bool asOtherUser;
    // Prepares the folder, whose eeprom.bin a first program made.
    void (*prepare)(const std::string& folder);
    // Runs in the program after the camera opened, before the write.
    void (*beforeWrite)(const std::string& folder);
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.what; }

void Nothing(const std::string&) {}

void SharedStickyFolder(const std::string& folder)
{
    // Anyone may make files there, but only root may replace root's eeprom.bin.
    ::chmod(folder.c_str(), 01777);
    ::chmod((folder + "/eeprom.bin").c_str(), 0644);
}

void RemoveFolder(const std::string& folder) { std::filesystem::remove_all(folder); }

const WriteCase kWriteCases[] = {
    {"a folder that keeps it", true, false, Nothing, Nothing},
    {"the folder removed before the write", false, false, Nothing, RemoveFolder},
    {"a shared folder whose eeprom.bin another user owns", false, true, SharedStickyFolder, Nothing},
};

class KeptWrite : public KeptEeprom, public ::testing::WithParamInterface<WriteCase>
{
};

TEST_P(KeptWrite, AnswersWhetherEepromBinKeepsIt)
{
    const WriteCase& c = GetParam();
    if (c.asOtherUser && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the file to another user";
    const ChildOutcome made = Program(folder, false, [](ZORInstance, const Fail&) {});
    ASSERT_TRUE(made.Clean()) << made.Describe();
    c.prepare(folder);
    const std::set<std::string> names = Names(folder);
    struct stat before;
    ASSERT_EQ(::stat((folder + "/eeprom.bin").c_str(), &before), 0);
    const std::string content = Content(folder + "/eeprom.bin");

    const Block written = Filled(0x11);
    const ChildOutcome outcome = Program(folder, c.asOtherUser, [&](ZORInstance camera, const Fail& fail) {
        const Block held = ReadSlot(camera, 1);
        c.beforeWrite(folder);
        if (WriteSlot(camera, 1, written) != c.kept)
            return fail(c.kept ? "the write failed" : "the write answered true");
        // What the camera answers next is what it holds: the write, or what it had.
        const Block now = ReadSlot(camera, 1);
        if (c.kept ? now != written : !(now.empty() || now == held))
            fail("the next read shows what was not kept");
    });
    EXPECT_TRUE(outcome.Clean()) << outcome.Describe();

    if (c.kept)
    {
        EXPECT_EQ(Content(folder + "/eeprom.bin").substr(0x1D00, kSlotBytes), std::string(kSlotBytes, '\x11'));
        return;
    }
    // Nothing left behind, and no file there that the write was refused for changed.
    EXPECT_EQ(Names(folder), std::filesystem::exists(folder) ? names : std::set<std::string>());
    struct stat after;
    if (::stat((folder + "/eeprom.bin").c_str(), &after) == 0)
    {
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_TRUE(Content(folder + "/eeprom.bin") == content) << "eeprom.bin changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, KeptWrite, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// One byte through a pipe, waited for at most a minute.
bool Await(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, 60000) == 1 && ::read(fd, &byte, 1) == 1;
}

void Signal(int fd) { (void)!::write(fd, "x", 1); }

TEST_F(KeptEeprom, TwoProgramsOnOneFolderKeepBothWrites)
{
    // The first program opens, the second opens and writes slot 2, then the first
    // writes slot 1.
    int opened[2], wrote[2];
    ASSERT_EQ(::pipe(opened), 0);
    ASSERT_EQ(::pipe(wrote), 0);
    auto first = std::async(std::launch::async, [&] {
        return Program(folder, false, [&](ZORInstance camera, const Fail& fail) {
            Signal(opened[1]);
            if (!Await(wrote[0]))
                return fail("the second program did not write");
            if (!WriteSlot(camera, 1, Filled(0x11)))
                fail("the first program's write failed");
        });
    });
    const ChildOutcome second = Program(folder, false, [&](ZORInstance camera, const Fail& fail) {
        if (!Await(opened[0]))
            return fail("the first program did not open");
        if (!WriteSlot(camera, 2, Filled(0x22)))
            fail("the second program's write failed");
        Signal(wrote[1]);
    });
    EXPECT_TRUE(second.Clean()) << second.Describe();
    const ChildOutcome firstOutcome = first.get();
    EXPECT_TRUE(firstOutcome.Clean()) << firstOutcome.Describe();
    for (int fd : {opened[0], opened[1], wrote[0], wrote[1]})
        ::close(fd);

    const ChildOutcome next = Program(folder, false, [](ZORInstance camera, const Fail& fail) {
        if (ReadSlot(camera, 1) != Filled(0x11) || ReadSlot(camera, 2) != Filled(0x22))
            fail("a slot was undone");
    });
    EXPECT_TRUE(next.Clean()) << next.Describe();
}

}  // namespace
