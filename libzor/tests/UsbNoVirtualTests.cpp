// ZOR_VIRTUAL_CAMERA set, but no libzorvirtual.so beside the program: every
// open fails as without the driver, and the system log says why.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LinuxUsbDevice.h"
#include "SyslogCapture.h"

ZOR_CAPTURE_SYSLOG

namespace {

TEST(UsbNoVirtual, OpenFailsAndTheLogSaysWhy)
{
    std::unique_ptr<zor::UsbDevice> usb(zor::CreateUsbDevice());
    EXPECT_FALSE(usb->Open(0x04B4, 0xA1E0));
    std::vector<std::string> lines = syslogcapture::Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Could not load the virtual camera"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("libzorvirtual.so"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "Could not find zor driver");
    // Decided once: a second open fails the same way without a second load attempt.
    EXPECT_FALSE(usb->Open(0x04B4, 0xA1E0));
    EXPECT_EQ(syslogcapture::Take(), std::vector<std::string>{"Could not find zor driver"});
}

}  // namespace
