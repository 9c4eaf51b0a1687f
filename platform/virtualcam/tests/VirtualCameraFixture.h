/*
 * Runs a test against the virtual camera through USB control requests and the streaming ring. A
 * test usually adjusts the settings, opens the device, starts a frame format and then grabs pairs.
 * Starting records the frame size in the fixture, and grabbing relies on it to size the images and
 * split the pixels. The camera's state is reset before and after each test, so settings do not
 * carry over.
 */
#pragma once
// Opens the virtual camera through libZOR's USB layer, as the library does, and
// captures frame pairs from its ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "LinuxUsbDevice.h"
#include "VirtualCamera.h"

namespace vcamtest {

// The images and header are copies, so they stay valid after the ring moves on. Grabbing again
// into the same Capture at the same size overwrites the pixels in place, also for any cv::Mat that
// shares them.
struct Capture
{
    std::vector<uint8_t> header;
    cv::Mat left;
    cv::Mat right;
    uint8_t tag = 0;
    uint32_t timeStamp = 0;
};

class VirtualCameraTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(zorvirtual::Reset()); }

    // The device is closed before the camera behind it is reset.
    void TearDown() override
    {
        Close();
        zorvirtual::Reset();
    }

    // Starts from the current settings, so the callback sets just the fields it cares about.
    static void Configure(const std::function<void(zorvirtual::Settings&)>& change)
    {
        zorvirtual::Settings s = zorvirtual::CurrentSettings();
        change(s);
        zorvirtual::Configure(s);
    }

    bool Open()
    {
        usb.reset(zor::CreateUsbDevice());
        return usb->Open(0x04B4, 0xA1E0);
    }

    // Does nothing without a device, so a test may close early and TearDown can still call it.
    void Close()
    {
        if (!usb)
            return;
        Out(0xD8, 0);
        usb->StopStreaming();
        usb->Close();
        usb.reset();
    }

    // 0x40 marks a vendor request to the device and 0xC0 one from it. Both need Open first, since
    // usb is null until then.
    int Out(uint8_t request, uint16_t value, uint16_t index = 0, const void* data = nullptr, uint16_t length = 0)
    {
        return usb->ControlTransfer(0x40, request, value, index, const_cast<void*>(data), length, 1000);
    }

    int In(uint8_t request, uint16_t value, uint16_t index, void* data, uint16_t length)
    {
        return usb->ControlTransfer(0xC0, request, value, index, data, length, 1000);
    }

    void Register(uint16_t address, uint16_t value) { ASSERT_GE(Out(0xD2, value, address), 0); }

    // The library's sensor start for a frame of width x height with binning bits
    // (register 0x0D coding) and the given row budget.
    void Start(int width, int height, int binningBits = 0, int frameRows = 258, int exposureRows = 129,
               int gainCode = 16)
    {
        int h = ColumnFactor(binningBits);
        // Bits 0-1 give the row factor and bits 2-3 the column factor. With 0x05 both are 2, so a
        // 376 x 240 frame covers 752 x 480 sensor pixels.
        int v = (binningBits & 0x03) == 1 ? 2 : (binningBits & 0x03) == 2 ? 4 : 1;
        int sensorWidth = width * h, sensorHeight = height * v;
        frameWidth = width;
        frameHeight = height;
        usb->SetFrameSize(width * height);
        ASSERT_TRUE(usb->StartStreaming());
        // Centres the window on the 752 x 480 array, whose first column is 1 and first row 4. A
        // 640 x 480 frame starts at column 57, row 4.
        Register(0x01, static_cast<uint16_t>((752 - sensorWidth) / 2 + 1));
        Register(0x02, static_cast<uint16_t>((480 - sensorHeight) / 2 + 4));
        Register(0x04, static_cast<uint16_t>(sensorWidth));
        Register(0x03, static_cast<uint16_t>(sensorHeight));
        Register(0x05, static_cast<uint16_t>(LineClocks(width, binningBits) - sensorWidth));
        Register(0x0D, static_cast<uint16_t>(binningBits | 0x30));
        Register(0x0B, static_cast<uint16_t>(exposureRows));
        // The rows left after the exposure; frameRows must not be below exposureRows, or the
        // 16-bit value wraps.
        Register(0x06, static_cast<uint16_t>(frameRows - exposureRows));
        Register(0x35, static_cast<uint16_t>(gainCode));
        ASSERT_GE(Out(0xD7, h == 1 ? 1 : 0), 0);
    }

    // The same start with an exposure of about the given time at 1x gain, in a
    // frame just long enough for it.
    void StartExposed(int width, int height, int binningBits, double seconds)
    {
        // At 30e6 clocks a second, 20 ms of 752-pixel lines of 1352 clocks is 443 whole rows, so
        // 441 are set in a 444-row frame.
        const int rows = static_cast<int>(seconds * 30e6 / LineClocks(width, binningBits)) - 2;
        Start(width, height, binningBits, rows + 3, rows);
    }

    // Null on a time-out of many seconds.
    bool Grab(Capture& c)
    {
        const zor::UsbBuffer* b = nullptr;
        for (int i = 0; i < 300 && b == nullptr; ++i)
            b = usb->WaitBuffer();
        if (b == nullptr)
            return false;
        const uint32_t packet = static_cast<uint32_t>(usb->GetMaxPacketSize());
        c.header.assign(b->data, b->data + packet);
        c.tag = b->data[5];
        std::memcpy(&c.timeStamp, b->data + 6, 4);
        c.left.create(frameHeight, frameWidth, CV_8U);
        c.right.create(frameHeight, frameWidth, CV_8U);
        // Pixels begin one packet after the header, as alternating left and right bytes.
        const uint8_t* p = b->data + packet;
        const uint8_t* begin = usb->GetRingBegin();
        const uint8_t* end = usb->GetRingEnd();
        for (size_t i = 0; i < c.left.total(); ++i)
        {
            if (p == end)
                p = begin;
            c.left.data[i] = *p++;
            // The ring can end between the two bytes of a pair, so the wrap is tested before each
            // read.
            if (p == end)
                p = begin;
            c.right.data[i] = *p++;
        }
        return true;
    }

    // A frame begun after every register change so far.
    bool GrabFresh(Capture& c)
    {
        // A frame already under way may have begun with old registers, so one extra is passed
        // over: after 10 frames produced, number 12 is the first accepted.
        const uint64_t after = zorvirtual::FramesProduced() + 1;
        for (int i = 0; i < 100; ++i)
        {
            uint32_t number = 0;
            if (!Grab(c))
                return false;
            if (zorvirtual::ReadFrameStamp(c.left.data, &number) && number > after)
                return true;
        }
        return false;
    }

    static int ColumnFactor(int binningBits)
    {
        return (binningBits & 0x0C) == 4 ? 2 : (binningBits & 0x0C) == 8 ? 4 : 1;
    }

    // Sensor width plus the library's horizontal blanking, in pixel clocks.
    static int LineClocks(int width, int binningBits)
    {
        // Unbinned 752 columns give 752 + 600 = 1352 clocks; 376 columns binned by 2 give 752 + 70
        // = 822.
        const int sensorWidth = width * ColumnFactor(binningBits);
        return sensorWidth + (ColumnFactor(binningBits) > 1 ? std::max(660 - sensorWidth, 70)
                                                             : std::max(660 - sensorWidth, 600));
    }

    std::unique_ptr<zor::UsbDevice> usb;
    int frameWidth = 752;
    int frameHeight = 480;
};

}  // namespace vcamtest
