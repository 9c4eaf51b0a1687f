// Streaming from the virtual camera through the USB layer alone: the blocks in
// the ring (header, IMU records, interleaved images, the wrap at the ring's
// end) and the frame rate the sensor registers imply.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "LinuxUsbDevice.h"
#include "VirtualCamera.h"

namespace {

using zor::UsbDevice;

constexpr int kWidth = 752;
constexpr int kHeight = 480;
constexpr int kPacket = 1024;

struct Frame
{
    uint8_t tag = 0;
    uint32_t timeStamp = 0;
    uint8_t imuPresent = 0;
    uint8_t imuCount = 0;
    std::vector<uint8_t> header;
    std::vector<uint8_t> left;
    std::vector<uint8_t> right;
    bool wrapped = false;
};

class UsbStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zorvirtual::Reset());
        usb.reset(zor::CreateUsbDevice());
        ASSERT_TRUE(usb->Open(0x04B4, 0xA1E0));
    }

    void TearDown() override
    {
        if (usb)
        {
            Out(0xD8, 0);
            usb->StopStreaming();
            usb->Close();
        }
        zorvirtual::Reset();
    }

    void Out(uint8_t request, uint16_t value, uint16_t index = 0)
    {
        ASSERT_GE(usb->ControlTransfer(0x40, request, value, index, nullptr, 0, 1000), 0);
    }
    void Register(uint16_t address, uint16_t value) { Out(0xD2, value, address); }

    // What the library sends for 752 x 480 without binning at the given frame rows.
    void StartSensor(int frameRows, int exposureRows, int gainCode = 16)
    {
        Register(0x01, 1);
        Register(0x02, 4);
        Register(0x04, kWidth);
        Register(0x03, kHeight);
        Register(0x05, 600);
        Register(0x0D, 0x30);
        Register(0x0B, static_cast<uint16_t>(exposureRows));
        Register(0x06, static_cast<uint16_t>(frameRows - exposureRows));
        Register(0x35, static_cast<uint16_t>(gainCode));
        Out(0xD7, 1);
    }

    Frame Next()
    {
        Frame f;
        const zor::UsbBuffer* b = nullptr;
        // Frames come every few tens of milliseconds; a loaded machine may be slow.
        for (int i = 0; i < 200 && b == nullptr; ++i)
            b = usb->WaitBuffer();
        EXPECT_NE(b, nullptr);
        if (b == nullptr)
            return f;
        const uint8_t* p = b->data;
        f.header.assign(p, p + kPacket);
        f.tag = p[5];
        std::memcpy(&f.timeStamp, p + 6, 4);
        f.imuPresent = p[10];
        f.imuCount = p[11];
        const uint8_t* begin = usb->GetRingBegin();
        const uint8_t* end = usb->GetRingEnd();
        const uint8_t* src = p + kPacket;
        f.left.resize(kWidth * kHeight);
        f.right.resize(kWidth * kHeight);
        for (size_t i = 0; i < f.left.size(); ++i)
        {
            if (src == end)
            {
                src = begin;
                f.wrapped = true;
            }
            f.left[i] = *src++;
            if (src == end)
            {
                src = begin;
                f.wrapped = true;
            }
            f.right[i] = *src++;
        }
        return f;
    }

    std::unique_ptr<UsbDevice> usb;
};

double MeanAbsDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 8; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(a.size() - 8);
}

int16_t Big16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

TEST_F(UsbStreamTest, BlocksCarryHeaderImuAndBothImages)
{
    ASSERT_EQ(usb->SetFrameSize(kWidth * kHeight), 240640);
    ASSERT_TRUE(usb->StartStreaming());
    // 30 fps: frame rows 258, exposure 129 (6 ms), at 4x gain as the indoor
    // scene needs for a well-exposed picture at this frame rate.
    StartSensor(258, 129, 64);

    // The first frame waits for the scene's rendering; the clock is steady after it.
    Next();
    Frame first = Next();
    uint32_t number = 0;
    ASSERT_TRUE(zorvirtual::ReadFrameStamp(first.left.data(), &number));
    uint32_t rightNumber = 0;
    ASSERT_TRUE(zorvirtual::ReadFrameStamp(first.right.data(), &rightNumber));
    EXPECT_EQ(number, rightNumber);
    EXPECT_EQ(first.imuPresent, 1);

    Frame second = Next();
    uint32_t secondNumber = 0;
    ASSERT_TRUE(zorvirtual::ReadFrameStamp(second.left.data(), &secondNumber));
    EXPECT_EQ(secondNumber, number + 1);
    EXPECT_GE(uint8_t(second.tag - first.tag), 1);

    // 100 Hz IMU: the samples taken since the previous frame (about three at
    // 30 fps), gravity on y.
    if (uint8_t(second.tag - first.tag) == 1)
    {
        EXPECT_NEAR(second.imuCount, (second.timeStamp - first.timeStamp) / 100.0, 1.0);
    }
    EXPECT_GE(second.imuCount, 2);
    for (int i = 0; i < second.imuCount; ++i)
    {
        const uint8_t* r = second.header.data() + 16 + 18 * i;
        EXPECT_NEAR(Big16(r + 4) / 16384.0, 0.0, 0.05);
        EXPECT_NEAR(Big16(r + 6) / 16384.0, -1.0, 0.05);
        EXPECT_NEAR((Big16(r + 10) + 12421) * 0.0029411765, 35.0, 1.0);
        EXPECT_NEAR(Big16(r + 12) * 250.0 / 32768.0, 0.0, 1.0);
    }

    // Two cameras, one static scene: the eyes differ, frames differ only by noise.
    EXPECT_GT(MeanAbsDifference(second.left, second.right), 5.0);
    EXPECT_LT(MeanAbsDifference(first.left, second.left), 3.0);
    double mean = 0;
    for (uint8_t v : second.left)
        mean += v;
    mean /= second.left.size();
    EXPECT_GT(mean, 40.0);
    EXPECT_LT(mean, 220.0);
}

TEST_F(UsbStreamTest, PixelsWrapAtTheEndOfTheUsedRing)
{
    usb->SetFrameSize(kWidth * kHeight);
    ASSERT_TRUE(usb->StartStreaming());
    // Short frames: 256 rows of budget at 1352 clocks a line.
    StartSensor(100, 50);
    // Blocks take 4 of the 34 transfers: the ninth block wraps.
    Frame reference = Next();
    bool sawWrap = false;
    for (int i = 0; i < 12 && !sawWrap; ++i)
    {
        Frame f = Next();
        if (!f.wrapped)
            continue;
        sawWrap = true;
        uint32_t n = 0;
        EXPECT_TRUE(zorvirtual::ReadFrameStamp(f.left.data(), &n));
        EXPECT_LT(MeanAbsDifference(reference.left, f.left), 3.0);
        EXPECT_LT(MeanAbsDifference(reference.right, f.right), 3.0);
    }
    EXPECT_TRUE(sawWrap);
}

TEST_F(UsbStreamTest, FrameRateFollowsTheRegisters)
{
    usb->SetFrameSize(kWidth * kHeight);
    ASSERT_TRUE(usb->StartStreaming());
    struct Case
    {
        int frameRows;
        int exposure;
    };
    for (Case c : {Case{258, 129}, Case{50, 20}})
    {
        StartSensor(c.frameRows, c.exposure);
        Next();
        // Period in 100 us: (480 + frameRows + 1.5) x 1352 + 8 clocks of 30 MHz. The
        // tag counts the sensor's frames, also those a loaded machine lost.
        const double expected = ((kHeight + c.frameRows + 1.5) * (kWidth + 600) + 8) / 30e6 * 1e4;
        std::vector<double> steps;
        Frame previous = Next();
        for (int i = 0; i < 11; ++i)
        {
            Frame f = Next();
            int tagSteps = uint8_t(f.tag - previous.tag);
            ASSERT_GT(tagSteps, 0);
            steps.push_back(double(f.timeStamp - previous.timeStamp) / tagSteps);
            previous = f;
        }
        std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
        // The stamp counts whole 100 us ticks.
        EXPECT_NEAR(steps[steps.size() / 2], expected, 1.0);
    }
}

TEST_F(UsbStreamTest, SlowReaderGetsWholeBlocks)
{
    usb->SetFrameSize(kWidth * kHeight);
    ASSERT_TRUE(usb->StartStreaming());
    StartSensor(50, 20);
    Frame f = Next();
    uint32_t before = 0;
    ASSERT_TRUE(zorvirtual::ReadFrameStamp(f.left.data(), &before));
    // Falling behind by far more than the ring holds.
    const uint64_t target = zorvirtual::FramesProduced() + 12;
    for (int i = 0; i < 3000 && zorvirtual::FramesProduced() < target; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Frame g = Next();
    uint32_t after = 0;
    ASSERT_TRUE(zorvirtual::ReadFrameStamp(g.left.data(), &after));
    EXPECT_GT(after, before + 1);
    EXPECT_GT(zorvirtual::FramesSkipped(), 0u);
}

TEST_F(UsbStreamTest, StopEndsProductionAndWaitsFail)
{
    usb->SetFrameSize(kWidth * kHeight);
    ASSERT_TRUE(usb->StartStreaming());
    StartSensor(258, 129);
    Next();
    EXPECT_TRUE(zorvirtual::IsStreaming());
    ASSERT_TRUE(usb->StopStreaming());
    EXPECT_FALSE(zorvirtual::IsStreaming());
    EXPECT_EQ(usb->WaitBuffer(), nullptr);

    zorvirtual::RefuseStartStreaming(true);
    EXPECT_FALSE(usb->StartStreaming());
    zorvirtual::RefuseStartStreaming(false);
    ASSERT_TRUE(usb->StartStreaming());
    zorvirtual::RefuseStopStreaming(true);
    EXPECT_FALSE(usb->StopStreaming());
    zorvirtual::RefuseStopStreaming(false);
}

}  // namespace
