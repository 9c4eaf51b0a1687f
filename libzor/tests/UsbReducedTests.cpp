// The reduced USB layer of zorfwupdate: it opens the first node without
// reading driver information, checks no version, maps no ring and logs nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "LinuxUsbDevice.h"
#include "SyslogCapture.h"
#include "VirtualCamera.h"

ZOR_CAPTURE_SYSLOG

#ifndef ZOR_USB_REDUCED
#error "this test is for the reduced build"
#endif

namespace {

TEST(UsbReduced, OpensWithoutDriverCheckOrRing)
{
    ASSERT_TRUE(zorvirtual::Reset());
    zorvirtual::Settings s = zorvirtual::CurrentSettings();
    s.nodes = {1};
    s.driverVersion = "1.0.80.21";
    s.ringBytes = 0;
    zorvirtual::Configure(s);

    std::unique_ptr<zor::UsbDevice> usb(zor::CreateUsbDevice());
    ASSERT_TRUE(usb->Open(0xC0DE, 0xA1E0));
    // zorfwupdate opens the camera only when the claim succeeds.
    EXPECT_TRUE(usb->ClaimInterface(0));
    EXPECT_EQ(zorvirtual::OpenNodes(), 1);
    EXPECT_TRUE(syslogcapture::Take().empty());

    char text[252];
    ASSERT_TRUE(usb->GetStringDescriptor(4, text, sizeof(text)));
    EXPECT_STREQ(text, "1.0.72.4");
    uint8_t header[3];
    ASSERT_EQ(usb->ControlTransfer(0xC0, 0xA9, 0x4000, 0, header, 3, 5000), 3);
    EXPECT_EQ(header[0], 0xC2);

    usb->Close();
    EXPECT_EQ(zorvirtual::OpenNodes(), 0);
    EXPECT_EQ(usb->ControlTransfer(0xC0, 0xA9, 0, 0, header, 3, 5000), -1);

    s.nodes = {};
    zorvirtual::Configure(s);
    EXPECT_FALSE(usb->Open(0x04B4, 0xA1E0));
    EXPECT_TRUE(syslogcapture::Take().empty());
    zorvirtual::Reset();
}

}  // namespace
