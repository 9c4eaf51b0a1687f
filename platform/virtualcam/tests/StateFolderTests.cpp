// ZOR_VIRTUAL_CAMERA naming a folder: the settings file shapes the camera, the
// EEPROM is created there with the defaults, and what one program writes into
// it is what the next program's camera boots from.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FirmwareImage.h"
#include "UsbNodeOps.h"
#include "VirtualCameraFixture.h"
#include "ZORCalibrationBlock.h"
#include "ZorVersion.h"

// Checks a camera whose state lives in a folder, using two processes. The program first fills a
// fresh folder with a settings file and makes the USB layer start the camera from it, then the
// tests compare settings, EEPROM file and string descriptors. The update test writes an image over
// USB and starts this same executable again with an environment flag set. The flag keeps the
// second process from wiping the folder and reverses which tests skip, so it finds what the first
// one left on disk.
extern char** environ;

namespace {

const char* kChildFlag = "ZOR_VCAM_STATE_CHILD";
const char* kUpdatedSerial = "11111111-2222-3333-4444-555555555555";

// The variable must be set: a std::string cannot be built from the null pointer getenv gives
// otherwise.
std::string Folder() { return std::getenv("ZOR_VIRTUAL_CAMERA"); }

// A file that cannot be opened gives an empty vector, which the callers' size checks then catch.
std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// A failed request gives a marker that matches no expected version or serial, so the failure shows
// in the comparison.
std::string Text(zor::UsbDevice& usb, int index)
{
    char text[252] = {};
    return usb.GetStringDescriptor(index, text, sizeof(text)) ? std::string(text) : std::string("<failed>");
}

class StateFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (std::getenv(kChildFlag) != nullptr)
            GTEST_SKIP() << "runs in the parent only";
    }
};

TEST_F(StateFolder, SettingsFileShapesTheCamera)
{
    zorvirtual::Settings s = zorvirtual::CurrentSettings();
    EXPECT_EQ(s.nodes, std::vector<int>({3, 4}));
    EXPECT_EQ(s.lensModel, zorvirtual::LensModel::Fisheye);
    EXPECT_EQ(s.eepromBytes, 8192u);
    // 4 << 20 is the file's 4194304, which is followed there by a comment, so this also covers
    // text after a value.
    EXPECT_EQ(s.ringBytes, 4u << 20);
    // Bad values keep the defaults.
    EXPECT_EQ(s.maxPacketSize, 1024u);
    EXPECT_EQ(s.driverVersion, ZOR_DRIVER_VERSION);
    EXPECT_EQ(s.calibration, zorvirtual::CalibrationKind::Valid);
}

TEST_F(StateFolder, EepromIsCreatedWithTheDefaults)
{
    std::vector<uint8_t> file = FileBytes(Folder() + "/eeprom.bin");
    ASSERT_EQ(file.size(), 8192u);
    EXPECT_EQ(file, zorvirtual::EepromContents());
    EXPECT_EQ(file[0], 0xC2);
    ZORCalibrationBlock block{};
    // 0x1C00 is 7168, which leaves 1024 bytes before the end of this 8192-byte EEPROM.
    ASSERT_TRUE(ZORCalibrationBlock::Parse(file.data() + 0x1C00, block));
    // A fisheye calibration stores zeros in k5, k6, p1, p2 (copied out of the packed record).
    const double k1 = block.left.k1, k5 = block.left.k5, p2 = block.left.p2;
    EXPECT_EQ(k5, 0.0);
    EXPECT_EQ(p2, 0.0);
    // A nonzero k1 shows that the zeros above are not just an empty record.
    EXPECT_NE(k1, 0.0);

    std::unique_ptr<zor::UsbDevice> usb(zor::CreateUsbDevice());
    ASSERT_TRUE(usb->Open(0x04B4, 0xA1E0));
    // This expects the default version, so it has to run before the update test overwrites the
    // start of the EEPROM.
    EXPECT_EQ(Text(*usb, 4), "1.0.72.4");
}

TEST_F(StateFolder, UpdateIsSeenByTheNextProgram)
{
    std::unique_ptr<zor::UsbDevice> usb(zor::CreateUsbDevice());
    ASSERT_TRUE(usb->Open(0x04B4, 0xA1E0));
    fwimage::ImageSpec plan;
    plan.strings = fwimage::StandardStrings("1.0.80.20", "Jun 14 2016 10:21:37");
    plan.guid = kUpdatedSerial;
    plan.seed = 0x5D;
    plan.length = 6061;
    std::vector<uint8_t> image = fwimage::BuildImage(plan);
    // The byte offset travels in the 16-bit value field. An image of 6061 bytes goes as 4096 bytes
    // at 0 and 1965 at 4096.
    for (size_t at = 0; at < image.size(); at += 4096)
    {
        uint16_t n = static_cast<uint16_t>(std::min<size_t>(4096, image.size() - at));
        ASSERT_EQ(usb->ControlTransfer(0x40, 0xA9, static_cast<uint16_t>(at), 0, image.data() + at, n, 5000), n);
    }
    usb->Close();
    std::vector<uint8_t> file = FileBytes(Folder() + "/eeprom.bin");
    ASSERT_EQ(file.size(), 8192u);
    // Only the image's own length is compared; the file is longer and its tail is not looked at.
    EXPECT_TRUE(std::equal(image.begin(), image.end(), file.begin()));

    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=NextProgram.*";
    char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    ::setenv(kChildFlag, "1", 1);
    pid_t child = 0;
    // The child gets a copy of the environment as it is at this call, so the flag is set just
    // before and removed just after, or later tests here would take themselves for the child. An
    // error comes back as the return value.
    int spawned = ::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
    ::unsetenv(kChildFlag);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // A skipped test also exits with 0, so this result means something only because the flag
    // reached the child.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Runs in the program that UpdateIsSeenByTheNextProgram starts.
TEST(NextProgram, BootsFromTheUpdatedEeprom)
{
    if (std::getenv(kChildFlag) == nullptr)
        GTEST_SKIP() << "runs in the started program only";
    std::unique_ptr<zor::UsbDevice> usb(zor::CreateUsbDevice());
    ASSERT_TRUE(usb->Open(0x04B4, 0xA1E0));
    EXPECT_EQ(Text(*usb, 4), "1.0.80.20");
    EXPECT_EQ(Text(*usb, 1), kUpdatedSerial);
}

}  // namespace

int main(int argc, char** argv)
{
    // A fresh folder for the parent, before the camera first reads it.
    if (std::getenv(kChildFlag) == nullptr)
    {
        // The child must not come here, as it would erase the update it is meant to boot from.
        std::filesystem::remove_all(Folder());
        std::filesystem::create_directory(Folder());
        std::ofstream settings(Folder() + "/settings.txt");
        // The packet size, driver version and calibration are bad on purpose, to show that each
        // falls back alone while the good lines still count.
        settings << "# camera for the state tests\n"
                    "nodes = 3,4\n"
                    "lens_model = fisheye\n"
                    "eeprom_bytes = 8192\n"
                    "ring_bytes = 4194304   # 4 MiB\n"
                    "max_packet_size = many\n"
                    "driver_version = 1.0.x.20\n"
                    "calibration = broken\n"
                    "unknown_key = 1\n";
    }
    // The USB layer starts the camera with the folder; the test interface used
    // first would start it in memory.
    zor::NodeOps();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
