// The USB device layer against the virtual driver: finding the node, the
// driver check and its log lines, transfer sizing, string descriptors, the
// read-only ring, and failures once the camera is gone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Handshake.h"
#include "LinuxUsbDevice.h"
#include "SyslogCapture.h"
#include "UsbIoctl.h"
#include "VirtualCamera.h"
#include "ZorVersion.h"

// Must stay outside the unnamed namespace: inside it the functions would get internal linkage and
// the library's log calls would not reach them.
ZOR_CAPTURE_SYSLOG

namespace {

using zor::UsbDevice;

std::vector<std::string> TakeLog() { return syslogcapture::Take(); }

// Gives each test a freshly reset virtual camera and an empty log. The camera settings and the log
// list are shared by the whole process, so without this one test's changes would show in the next.
class UsbDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running.
        ASSERT_TRUE(zorvirtual::Reset());
        TakeLog();
    }
    void TearDown() override { zorvirtual::Reset(); }

    // Changes a copy of the current settings, so fields the callback leaves alone keep their
    // values.
    static void Configure(const std::function<void(zorvirtual::Settings&)>& change)
    {
        zorvirtual::Settings s = zorvirtual::CurrentSettings();
        change(s);
        zorvirtual::Configure(s);
    }
};

std::string Descriptor(UsbDevice& usb, int index)
{
    char text[252];
    // A read that forgets the terminator leaves x characters in the result, and the comparison
    // fails; a buffer of zeros would hide it.
    std::memset(text, 'x', sizeof(text));
    if (!usb.GetStringDescriptor(index, text, sizeof(text)))
        return "<failed>";
    return std::string(text, strnlen(text, sizeof(text)));
}

TEST_F(UsbDeviceTest, OpensTheFirstNodePresent)
{
    // Nodes 0 and 1 are absent, so the search has to go past them, and the count of one below
    // shows that a second node is not held open as well.
    Configure([](zorvirtual::Settings& s) { s.nodes = {2, 7}; });
    std::unique_ptr<UsbDevice> usb(zor::CreateUsbDevice());
    ASSERT_TRUE(usb->Open(0x04B4, 0xA1E0));
    EXPECT_EQ(zorvirtual::OpenNodes(), 1);
    EXPECT_TRUE(TakeLog().empty());
    usb->Close();
    EXPECT_EQ(zorvirtual::OpenNodes(), 0);
}

TEST_F(UsbDeviceTest, NoNodeIsReported)
{
    Configure([](zorvirtual::Settings& s) { s.nodes = {}; });
    std::unique_ptr<UsbDevice> usb(zor::CreateUsbDevice());
    EXPECT_FALSE(usb->Open(0x04B4, 0xA1E0));
    // Compares the whole list, so an extra line fails the test too.
    EXPECT_EQ(TakeLog(), std::vector<std::string>{"Could not find zor driver"});
    EXPECT_EQ(syslogcapture::Identity(), "libZOR");
    EXPECT_EQ(zorvirtual::OpenNodes(), 0);
}

TEST_F(UsbDeviceTest, HighestNodeNumberIsFound)
{
    Configure([](zorvirtual::Settings& s) { s.nodes = {255}; });
    std::unique_ptr<UsbDevice> usb(zor::CreateUsbDevice());
    EXPECT_TRUE(usb->Open(0, 0));
}

// One set of values the virtual driver reports, with the single log line that Open must write for
// it.
struct DriverCase
{
    std::string version;
    uint32_t packet;
    uint32_t ring;
    std::string log;
};

class UsbDriverCheck : public UsbDeviceTest, public ::testing::WithParamInterface<DriverCase>
{
};

TEST_P(UsbDriverCheck, IncompatibleDriverIsRefusedAndClosed)
{
    const DriverCase& c = GetParam();
    Configure([&](zorvirtual::Settings& s) {
        s.driverVersion = c.version;
        s.maxPacketSize = c.packet;
        s.ringBytes = c.ring;
    });
    std::unique_ptr<UsbDevice> usb(zor::CreateUsbDevice());
    EXPECT_FALSE(usb->Open(0x04B4, 0xA1E0));
    EXPECT_EQ(TakeLog(), std::vector<std::string>{c.log});
    EXPECT_EQ(zorvirtual::OpenNodes(), 0);
    // After a refusal the object must act like one that was never opened: transfers give -1 and
    // there is no ring.
    EXPECT_EQ(usb->ControlTransfer(0xC0, 0xD9, 0, 0, nullptr, 0, 1000), -1);
    EXPECT_EQ(usb->GetRingBegin(), nullptr);
}

// The first two rows have usable sizes and fail on the version alone. The last two carry the
// library's own version and one size of zero, and their log line names no version.
INSTANTIATE_TEST_SUITE_P(
    Drivers, UsbDriverCheck,
    ::testing::Values(DriverCase{"1.0.80.21", 1024, 8u << 20, "Incompatible zor.ko version '1.0.80.21'"},
                      DriverCase{"1.0.80.2", 1024, 8u << 20, "Incompatible zor.ko version '1.0.80.2'"},
                      DriverCase{ZOR_DRIVER_VERSION, 0, 8u << 20, "Incompatible zor.ko version"},
                      DriverCase{ZOR_DRIVER_VERSION, 1024, 0, "Incompatible zor.ko version"}));

TEST_F(UsbDeviceTest, TransferSizing)
{
    std::unique_ptr<UsbDevice> usb(zor::CreateUsbDevice());
    ASSERT_TRUE(usb->Open(0x04B4, 0xA1E0));
    EXPECT_EQ(usb->GetMaxPacketSize(), 1024);
    // The argument is the pixel count of one image. Both images take 752 x 480 x 2 = 721920 bytes,
    // and a third of that is 240640, exactly 235 packets of 1024 bytes.
    EXPECT_EQ(usb->SetFrameSize(752 * 480), 240640);
    EXPECT_EQ(240640 / 1024, 235);
    // 8 MiB hold 34 transfers; only those are used.
    EXPECT_EQ(usb->GetRingEnd() - usb->GetRingBegin(), 34 * 240640);
    // 640 x 480: d = 3 gives 204800 = 200 packets.
    EXPECT_EQ(usb->SetFrameSize(640 * 480), 204800);
    // No divisor gives a whole number of packets: frameBytes / 1499.
    EXPECT_EQ(usb->SetFrameSize(376 * 240), 376 * 240 * 2 / 1499);
}

TEST_F(UsbDeviceTest, StringDescriptors)
{
    std::unique_ptr<UsbDevice> usb(zor::CreateUsbDevice());
    ASSERT_TRUE(usb->Open(0x04B4, 0xA1E0));
    EXPECT_EQ(Descriptor(*usb, 1), "5C1B2E7A-09D4-4F63-A1E0-7B3C5D8E2F41");
    EXPECT_EQ(Descriptor(*usb, 3), "ZOR Stereo Camera");
    EXPECT_EQ(Descriptor(*usb, 4), "1.0.72.4");
    EXPECT_EQ(Descriptor(*usb, 7), "Nov 20 2015 14:03:51");
    EXPECT_EQ(Descriptor(*usb, 5), "<failed>");

    // A failed read leaves the text as it was.
    char text[8] = "keep";
    EXPECT_FALSE(usb->GetStringDescriptor(9, text, sizeof(text)));
    EXPECT_STREQ(text, "keep");
    // A short buffer is filled to its end and keeps a terminator.
    EXPECT_TRUE(usb->GetStringDescriptor(3, text, sizeof(text)));
    // Eight bytes hold seven characters and the zero; cutting the text still counts as success.
    EXPECT_STREQ(text, "ZOR Ste");
}

TEST_F(UsbDeviceTest, ShortStringDescriptorIsAFailedRead)
{
    std::unique_ptr<UsbDevice> usb(zor::CreateUsbDevice());
    ASSERT_TRUE(usb->Open(0x04B4, 0xA1E0));
    // A descriptor read that comes back short must fail as a whole and leave the caller's text
    // alone. Switching this off again shows that the open device recovers without a new Open.
    zorvirtual::ShortControlReads(true);
    char text[16] = "keep";
    EXPECT_FALSE(usb->GetStringDescriptor(3, text, sizeof(text)));
    EXPECT_STREQ(text, "keep");
    zorvirtual::ShortControlReads(false);
    EXPECT_EQ(Descriptor(*usb, 3), "ZOR Stereo Camera");
}

TEST_F(UsbDeviceTest, HandshakeRuleMatchesTheCamera)
{
    std::unique_ptr<UsbDevice> usb(zor::CreateUsbDevice());
    ASSERT_TRUE(usb->Open(0x04B4, 0xA1E0));
    uint8_t challenge[2];
    ASSERT_EQ(usb->ControlTransfer(0xC0, 0xD9, 0, 0, challenge, 2, 1000), 2);
    EXPECT_EQ(zor::HandshakeChallengeFromBytes(challenge), zorvirtual::LastChallenge());
    char serial[252];
    ASSERT_TRUE(usb->GetStringDescriptor(1, serial, sizeof(serial)));
    uint8_t answer[4];
    zor::HandshakeAnswerToBytes(zor::HandshakeAnswer(zor::HandshakeChallengeFromBytes(challenge), serial), answer);
    // Reading the challenge alone must not count as an answer.
    EXPECT_EQ(zorvirtual::LastHandshake(), zorvirtual::HandshakeResult::None);
    ASSERT_EQ(usb->ControlTransfer(0x40, 0xD9, 0, 0, answer, 4, 1000), 4);
    EXPECT_EQ(zorvirtual::LastHandshake(), zorvirtual::HandshakeResult::Right);
    // The answer travels most significant byte first, so this flips its lowest bit; a single wrong
    // bit has to be noticed.
    answer[3] ^= 1;
    ASSERT_EQ(usb->ControlTransfer(0x40, 0xD9, 0, 0, answer, 4, 1000), 4);
    EXPECT_EQ(zorvirtual::LastHandshake(), zorvirtual::HandshakeResult::Wrong);
}

// Checks the rule against fixed numbers. The virtual camera shares the same functions, so the
// exchange above would still pass if they were wrong on both sides.
TEST(HandshakeRule, KnownAnswers)
{
    // CRC-32 check value: "123456789" gives 0xCBF43926.
    const char* digits = "123456789";
    // Crc32Update leaves out the final XOR, so it is applied here.
    EXPECT_EQ(zor::Crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(digits), 9) ^ 0xFFFFFFFFu,
              0xCBF43926u);
    // Challenge 0x3132 is the text "12": the same CRC over "123456789".
    EXPECT_EQ(zor::HandshakeAnswer(0x3132, "3456789"), 0xCBF43926u ^ 0x5A4F5256u);
    // Swapping the challenge bytes hashes "21" in place of "12", so a mix-up of byte order changes
    // the answer.
    EXPECT_NE(zor::HandshakeAnswer(0x3231, "3456789"), zor::HandshakeAnswer(0x3132, "3456789"));
}

// The host's side that libZOR and zorfwupdate share, when the challenge or the
// serial number cannot be read.
TEST(HostHandshake, AnswersFromTheStartValueWithoutAChallengeAndNotAtAllWithoutASerial)
{
    const char* serial = "SN-0001";
    struct Case
    {
        const char* name;
        bool challengeRead;
        bool serialRead;
        bool answered;
        // Not looked at when answered is false.
        uint16_t answeredFor;
    };
    const Case cases[] = {
        {"both read", true, true, true, 0x1234},
        {"no challenge", false, true, true, zor::kHandshakeStartChallenge},
        {"no serial number", true, false, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<uint8_t>> sent;
        zor::AnswerHandshake(
            [&](bool in, uint8_t request, uint16_t value, uint16_t index, void* data, uint16_t length) {
                EXPECT_EQ(request, 0xD9);
                // Both values are unsigned and add up as int, so a sum of zero means that each is
                // zero.
                EXPECT_EQ(value + index, 0);
                auto* bytes = static_cast<uint8_t*>(data);
                if (!in)
                {
                    // Copied, because the answer buffer is a local of AnswerHandshake.
                    sent.emplace_back(bytes, bytes + length);
                    return true;
                }
                // A failed read may still have written part of the buffer.
                bytes[0] = 0x12;
                // A failed read changes only the first byte. Were the start value not restored
                // afterwards, 0xC0DE would become 0x12DE and the answer would differ.
                if (c.challengeRead)
                    bytes[1] = 0x34;
                return c.challengeRead;
            },
            [&](int32_t index, char* text, int32_t size) {
                EXPECT_EQ(index, 1);
                // The seven characters need a size of at least 8, which keeps the strcpy below
                // within the buffer.
                if (!c.serialRead || size <= static_cast<int32_t>(std::strlen(serial)))
                    return false;
                std::strcpy(text, serial);
                return true;
            });
        // Stays empty without a serial number. Comparing whole lists also catches an answer sent
        // twice.
        std::vector<std::vector<uint8_t>> expected;
        if (c.answered)
        {
            uint8_t answer[4];
            zor::HandshakeAnswerToBytes(zor::HandshakeAnswer(c.answeredFor, serial), answer);
            expected.emplace_back(answer, answer + 4);
        }
        EXPECT_EQ(sent, expected);
    }
}

TEST_F(UsbDeviceTest, RingIsMappedReadOnlyAndPrivate)
{
    std::unique_ptr<UsbDevice> usb(zor::CreateUsbDevice());
    ASSERT_TRUE(usb->Open(0x04B4, 0xA1E0));
    usb->SetFrameSize(752 * 480);
    auto begin = reinterpret_cast<uintptr_t>(usb->GetRingBegin());
    std::ifstream maps("/proc/self/maps");
    std::string line, permissions;
    while (std::getline(maps, line))
    {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        // The ring must start exactly where a mapping starts; the width 7 leaves room for the
        // terminator in perms.
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) == 3 && from == begin)
        {
            permissions = perms;
            // The mapping covers the full 8 MiB, although SetFrameSize leaves only 34 transfers of
            // it in use.
            EXPECT_EQ(to - from, 8u << 20);
        }
    }
    // Also fails when no mapping matched, since the text is then empty. The p stands for a private
    // mapping.
    EXPECT_EQ(permissions, "r--p");
}

TEST_F(UsbDeviceTest, EverythingFailsWithoutANodeAndAfterUnplug)
{
    std::unique_ptr<UsbDevice> usb(zor::CreateUsbDevice());
    uint8_t byte = 0;
    // Before Open each call must fail by its return value rather than crash.
    EXPECT_EQ(usb->ControlTransfer(0xC0, 0xD3, 0, 117, &byte, 1, 1000), -1);
    EXPECT_FALSE(usb->StartStreaming());
    EXPECT_FALSE(usb->StopStreaming());
    EXPECT_EQ(usb->WaitBuffer(), nullptr);
    char text[252];
    EXPECT_FALSE(usb->GetStringDescriptor(1, text, sizeof(text)));

    ASSERT_TRUE(usb->Open(0x04B4, 0xA1E0));
    EXPECT_EQ(usb->ControlTransfer(0xC0, 0xD3, 0, 117, &byte, 1, 1000), 1);
    EXPECT_EQ(byte, 0x68);
    zorvirtual::Unplug();
    // Only a negative result is required here, while the transfer without a node must give exactly
    // -1.
    EXPECT_LT(usb->ControlTransfer(0xC0, 0xD3, 0, 117, &byte, 1, 1000), 0);
    EXPECT_FALSE(usb->StartStreaming());
    EXPECT_EQ(usb->WaitBuffer(), nullptr);
    EXPECT_FALSE(usb->GetStringDescriptor(1, text, sizeof(text)));
    // A new object must not find the unplugged camera either.
    std::unique_ptr<UsbDevice> other(zor::CreateUsbDevice());
    EXPECT_FALSE(other->Open(0x04B4, 0xA1E0));
    // Closing has to work with the camera gone, so it comes before the replug.
    usb->Close();
    zorvirtual::Replug();
}

}  // namespace
