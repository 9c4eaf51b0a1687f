// FirmwareDevice against the virtual camera (ZOR_VIRTUAL_CAMERA=1): the
// camera's boot loader reads its texts from the image in its EEPROM at each
// open, so what a fresh open reports shows what was written.
#include "ChildProcess.h"
#include "CompiledFirmware.h"
#include "FirmwareDevice.h"
#include "FirmwareImage.h"
#include "TestImages.h"
#include "VirtualCamera.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const int kImageBytes = 6061;

std::string Read(FirmwareDevice& device, bool (FirmwareDevice::*get)(char*))
{
    char text[FirmwareDevice::kTextBytes] = {};
    return (device.*get)(text) ? std::string(text) : std::string("<failed>");
}

std::string Serial()
{
    FirmwareDevice device;
    return Read(device, &FirmwareDevice::GetSerialNumber);
}

std::vector<uint8_t> CompiledImage()
{
    return std::vector<uint8_t>(kFirmwareImage, kFirmwareImage + kFirmwareImageLength);
}

// The firmware image at the start of the virtual camera's EEPROM.
fwimage::ImageInfo EepromImage()
{
    const std::vector<uint8_t> eeprom = zorvirtual::EepromContents();
    fwimage::ImageInfo info;
    EXPECT_TRUE(fwimage::ReadImage(eeprom.data(), eeprom.size(), &info));
    return info;
}

class FirmwareDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(zorvirtual::Reset()); }
    void TearDown() override { EXPECT_EQ(0, zorvirtual::OpenNodes()) << "every device closed its node"; }

    // A fresh camera whose EEPROM part holds `bytes`.
    static void UsePart(uint32_t bytes)
    {
        ASSERT_TRUE(zorvirtual::Reset());
        zorvirtual::Settings settings = zorvirtual::CurrentSettings();
        settings.eepromBytes = bytes;
        zorvirtual::Configure(settings);
    }
};

} // namespace

TEST_F(FirmwareDeviceTest, OpensWithTheHandshakeAndReadsTheTexts)
{
    FirmwareDevice device;
    ASSERT_TRUE(device.IsOpen());
    EXPECT_EQ(zorvirtual::HandshakeResult::Right, zorvirtual::LastHandshake());
    EXPECT_EQ("ZOR Stereo Camera", Read(device, &FirmwareDevice::GetDeviceName));
    EXPECT_TRUE(IsGuidText(Read(device, &FirmwareDevice::GetSerialNumber)));
    EXPECT_EQ("1.0.72.4", Read(device, &FirmwareDevice::GetFirmwareVersion));
    EXPECT_FALSE(Read(device, &FirmwareDevice::GetFirmwareBuild).empty());
    EXPECT_EQ(1, zorvirtual::OpenNodes());
    device.Close();
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(0, zorvirtual::OpenNodes());
}

TEST_F(FirmwareDeviceTest, WithoutACameraEveryOperationFails)
{
    zorvirtual::Unplug();
    FirmwareDevice device;
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ("<failed>", Read(device, &FirmwareDevice::GetDeviceName));
    EXPECT_EQ("<failed>", Read(device, &FirmwareDevice::GetSerialNumber));
    EXPECT_EQ(-1, device.GetEepromSize());
    uint8_t buffer[16];
    EXPECT_FALSE(device.ReadEeprom(0, buffer, sizeof buffer));
    EXPECT_FALSE(device.EraseEeprom());
    EXPECT_FALSE(device.WriteFirmware(kFirmwareImage, kFirmwareImageLength, true));

    zorvirtual::Replug();
    EXPECT_TRUE(device.Open()) << "a later open finds the camera";
}

TEST_F(FirmwareDeviceTest, EepromSizeProbe)
{
    struct Case { const char* name; uint32_t part; bool erased; int size; };
    const Case cases[] = {
        {"16 KB part", 16384, false, 16384},
        {"8 KB part", 8192, false, 8192},
        {"erased part", 16384, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(UsePart(c.part));
        FirmwareDevice device;
        ASSERT_TRUE(device.IsOpen());
        if (c.erased)
            zorvirtual::WriteEeprom(0, std::vector<uint8_t>(c.part, 0xFF));
        EXPECT_EQ(c.size, device.GetEepromSize());
    }
}

TEST_F(FirmwareDeviceTest, EraseBlanksTheWholePart)
{
    FirmwareDevice device;
    ASSERT_TRUE(device.EraseEeprom());
    EXPECT_EQ(std::vector<uint8_t>(16384, 0xFF), zorvirtual::EepromContents());
    EXPECT_EQ(-1, device.GetEepromSize());
    EXPECT_FALSE(device.EraseEeprom()) << "no size, nothing written";
}

TEST_F(FirmwareDeviceTest, WritesAndVerifiesTheCompiledInImageKeepingTheSerial)
{
    ASSERT_EQ(kImageBytes, kFirmwareImageLength);
    const std::string serial = Serial();
    ASSERT_TRUE(IsGuidText(serial));
    {
        FirmwareDevice device;
        // The camera refuses EEPROM transfers over 4,096 bytes: success means
        // chunks of 4,096 and 1,965 bytes each way.
        ASSERT_TRUE(device.WriteFirmware(kFirmwareImage, kFirmwareImageLength, true));
    }
    const fwimage::ImageInfo written = EepromImage();
    ASSERT_GE(written.strings.size(), 4u);
    EXPECT_EQ("1.0.80.20", written.strings[3]);
    EXPECT_EQ(serial, written.guid);

    FirmwareDevice fresh;
    EXPECT_EQ("1.0.80.20", Read(fresh, &FirmwareDevice::GetFirmwareVersion));
    EXPECT_EQ(serial, Read(fresh, &FirmwareDevice::GetSerialNumber));
    EXPECT_EQ(zorvirtual::HandshakeResult::Right, zorvirtual::LastHandshake());
}

TEST_F(FirmwareDeviceTest, NewGuidForAZeroSerialOrWhenNotKept)
{
    // A camera carrying the image as shipped reports the zero placeholder.
    zorvirtual::WriteEeprom(0, CompiledImage());
    const std::string placeholder = Serial();
    ASSERT_EQ(kPlaceholderText, placeholder);

    std::string previous = placeholder;
    for (bool keepSerial : {true, false, false}) {
        SCOPED_TRACE(keepSerial ? "keep serial" : "new serial");
        {
            FirmwareDevice device;
            ASSERT_TRUE(device.WriteFirmware(kFirmwareImage, kFirmwareImageLength, keepSerial));
        }
        const std::string serial = Serial();
        EXPECT_TRUE(IsGuidText(serial)) << serial;
        EXPECT_NE(previous, serial);
        previous = serial;
    }
}

TEST_F(FirmwareDeviceTest, UnreadableSerialLeavesThePlaceholder)
{
    // A blank EEPROM gives the camera no texts to report.
    zorvirtual::WriteEeprom(0, std::vector<uint8_t>(16384, 0xFF));
    {
        FirmwareDevice device;
        ASSERT_TRUE(device.IsOpen());
        EXPECT_EQ("<failed>", Read(device, &FirmwareDevice::GetSerialNumber));
        EXPECT_EQ(zorvirtual::HandshakeResult::None, zorvirtual::LastHandshake()) << "no answer without a serial";
        ASSERT_TRUE(device.WriteFirmware(kFirmwareImage, kFirmwareImageLength, true));
    }
    EXPECT_EQ(kPlaceholderText, Serial());
}

// The camera stops acknowledging once a byte budget has gone through: a write
// ends with false at the failing chunk, leaving the EEPROM partly written; the
// full write and read-back need exactly twice the image's bytes.
TEST_F(FirmwareDeviceTest, FailingEepromTransfers)
{
    struct Case { const char* name; int64_t budget; bool result; int newBytes; };
    const Case cases[] = {
        {"fails in the second write chunk", 4096 + 1000, false, 4096 + 1000},
        {"fails after the first write chunk", 4096, false, 4096},
        {"fails in the last read-back chunk", 2 * kImageBytes - 1, false, kImageBytes},
        {"budget exactly enough", 2 * kImageBytes, true, kImageBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zorvirtual::Reset());
        const std::vector<uint8_t> before = zorvirtual::EepromContents();
        FirmwareDevice device;
        ASSERT_TRUE(device.IsOpen());
        // The GUID lies in the image's last record, so the first bytes are the image's own.
        zorvirtual::FailEepromAfter(c.budget);
        EXPECT_EQ(c.result, device.WriteFirmware(kFirmwareImage, kFirmwareImageLength, false));
        zorvirtual::FailEepromAfter(-1);

        const std::vector<uint8_t> after = zorvirtual::EepromContents();
        const int guidAt = kImageBytes - 36 - 5;  // the GUID ends its record, before the last one
        for (int i = 0; i < kImageBytes; ++i) {
            if (i >= guidAt && i < guidAt + 36)
                continue;
            const uint8_t expected = i < c.newBytes ? kFirmwareImage[i] : before[i];
            ASSERT_EQ(expected, after[i]) << "byte " << i;
        }
    }
}

// A camera that keeps its EEPROM in a folder, gone once the camera is open: the
// firmware cannot be kept, and the write says so. The camera is one per process
// and this one starts in the folder, so the test runs in a program of its own.
TEST(FirmwareDeviceFolder, AWriteTheFolderDoesNotKeepFails)
{
    const std::string folder = std::filesystem::absolute("fwupdate-vcam");
    if (ChildPart() == nullptr)
    {
        std::filesystem::remove_all(folder);
        ::setenv("ZOR_VIRTUAL_CAMERA", folder.c_str(), 1);
        RanInChild();
        ::setenv("ZOR_VIRTUAL_CAMERA", "1", 1);
        std::filesystem::remove_all(folder);
        return;
    }
    FirmwareDevice device;
    ASSERT_TRUE(device.IsOpen());
    std::filesystem::remove_all(folder);
    EXPECT_FALSE(device.WriteFirmware(kFirmwareImage, kFirmwareImageLength, true));
}

// The read-back is what makes a write trustworthy: any byte that differs fails it.
TEST_F(FirmwareDeviceTest, AWriteThatReadsBackWrongFails)
{
    // 9,049 bytes: an 8 KB part wraps, so the tail overwrites the head.
    TestImage large;
    for (int r = 0; r < 9; ++r) {
        std::vector<uint8_t> data(1000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(r * 31 + i * 7);
        large.Record(static_cast<uint16_t>(0x0100 + r * 1000), data);
    }
    large.Last();
    const std::vector<uint8_t> compiled = CompiledImage();
    struct Case { const char* name; const std::vector<uint8_t>& image; uint32_t eepromBytes; bool corruptReads; };
    const Case cases[] = {
        {"image larger than an 8 KB part", large.bytes, 8192, false},
        {"a part that answers a byte inverted", compiled, 16384, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(UsePart(c.eepromBytes));
        FirmwareDevice device;
        ASSERT_TRUE(device.IsOpen());
        zorvirtual::CorruptEepromReads(c.corruptReads);
        EXPECT_FALSE(device.WriteFirmware(c.image.data(), static_cast<int>(c.image.size()), true));
        zorvirtual::CorruptEepromReads(false);
    }
}

TEST_F(FirmwareDeviceTest, RefusesAnImageWithoutTheFormatByte)
{
    const std::vector<uint8_t> before = zorvirtual::EepromContents();
    std::vector<uint8_t> image = CompiledImage();
    image[0] = 0xC0;
    FirmwareDevice device;
    EXPECT_FALSE(device.WriteFirmware(image.data(), static_cast<int>(image.size()), true));
    EXPECT_FALSE(device.WriteFirmware(nullptr, 0, true));
    EXPECT_EQ(before, zorvirtual::EepromContents());
}

TEST_F(FirmwareDeviceTest, ShortReadsAreFailedReads)
{
    FirmwareDevice device;
    ASSERT_TRUE(device.IsOpen());
    zorvirtual::ShortControlReads(true);
    uint8_t buffer[16];
    std::memset(buffer, 0xA5, sizeof buffer);
    EXPECT_FALSE(device.ReadEeprom(0, buffer, sizeof buffer));
    // The probe's header lies in the first bytes, which did arrive: still no size.
    EXPECT_EQ(-1, device.GetEepromSize());
    EXPECT_EQ("<failed>", Read(device, &FirmwareDevice::GetDeviceName));
    EXPECT_FALSE(device.WriteFirmware(kFirmwareImage, kFirmwareImageLength, false)) << "the read-back is short";
    zorvirtual::ShortControlReads(false);
    EXPECT_TRUE(device.ReadEeprom(0, buffer, sizeof buffer));
    EXPECT_EQ(16384, device.GetEepromSize());
}
