#pragma once
// Shared by the whole-system tests of libZOR: they use only the public exports,
// as an outside program would, on the virtual camera; its test interface sets
// faults and shows what the camera received.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "VirtualCamera.h"
#include "ZOR.h"

namespace zortest {

using Clock = std::chrono::steady_clock;

// Generous: the suite also runs under the sanitizers on a loaded two-core machine.
constexpr auto kLongWait = std::chrono::seconds(30);

// What the tests keep of one delivered frame.
struct FrameEntry
{
    Clock::time_point arrival;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t timeStamp = 0;
    uint8_t frameTag = 0;
    bool stamped = false;
    uint32_t number = 0;  // the virtual camera's frame number, when stamped
    uint8_t imuPresent = 0;
    std::vector<ZORIMUSample> imu;
    double meanLeft = 0;
    double meanRight = 0;
};

// Collects frames from the callback; an optional hook runs first on the delivery thread.
class FrameLog
{
public:
    static void Callback(ZORFrame* frame, void* userData) { static_cast<FrameLog*>(userData)->Add(frame); }

    std::function<void(ZORFrame*)> hook;
    bool keepImages = false;

    void Add(ZORFrame* frame)
    {
        if (hook)
            hook(frame);
        FrameEntry entry;
        entry.arrival = Clock::now();
        entry.width = frame->width;
        entry.height = frame->height;
        entry.timeStamp = frame->timeStamp;
        entry.frameTag = frame->frameTag;
        entry.stamped = zorvirtual::ReadFrameStamp(frame->leftImage, &entry.number);
        entry.imuPresent = frame->imuPresent;
        if (frame->imuPresent)
            entry.imu.assign(frame->imuSamples, frame->imuSamples + std::min<uint32_t>(frame->imuSampleCount, 100));
        const size_t pixels = size_t(frame->width) * frame->height;
        entry.meanLeft = Mean(frame->leftImage, pixels);
        entry.meanRight = Mean(frame->rightImage, pixels);
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(std::move(entry));
        if (keepImages)
        {
            lefts.emplace_back(frame->leftImage, frame->leftImage + pixels);
            rights.emplace_back(frame->rightImage, frame->rightImage + pixels);
        }
        changed.notify_all();
    }

    size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries.size();
    }

    // Waits until `count` frames arrived in all; false after the long wait.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kLongWait, [&] { return entries.size() >= count; });
    }

    std::vector<FrameEntry> Entries()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.clear();
        lefts.clear();
        rights.clear();
    }

    std::vector<std::vector<uint8_t>> Lefts()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lefts;
    }
    std::vector<std::vector<uint8_t>> Rights()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return rights;
    }

    static double Mean(const uint8_t* image, size_t pixels)
    {
        uint64_t sum = 0;
        for (size_t i = 0; i < pixels; ++i)
            sum += image[i];
        return pixels ? double(sum) / double(pixels) : 0.0;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FrameEntry> entries;
    std::vector<std::vector<uint8_t>> lefts, rights;
};

// Polls a condition until it holds; false after the long wait.
inline bool WaitUntil(const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + kLongWait;
    while (!condition())
    {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A fresh virtual camera per test; the device opened by the test is closed after it.
class VirtualCameraTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(zorvirtual::Reset()) << "a node of the previous test is still open"; }

    void TearDown() override
    {
        if (handle != nullptr)
            CloseZOR(handle);
        handle = nullptr;
        zorvirtual::Replug();
    }

    // A frame log that outlives the test body: when an assertion ends the body
    // early, the capture runs on until TearDown closes the device.
    FrameLog& NewLog()
    {
        logs.emplace_back();
        return logs.back();
    }

    // Applies `change` to the camera's settings before it is opened.
    void Configure(const std::function<void(zorvirtual::Settings&)>& change)
    {
        zorvirtual::Settings settings = zorvirtual::CurrentSettings();
        change(settings);
        zorvirtual::Configure(settings);
    }

    void Open()
    {
        ASSERT_TRUE(OpenZOR(&handle));
        ASSERT_NE(handle, nullptr);
    }

    // The resolution table's entry, at the given rate (its top rate for fps < 0).
    static ZORResolutionInfo Resolution(int width, int height, int binning, float fps)
    {
        ZORResolutionInfo info{};
        EXPECT_EQ(EnumerateZORResolutions(&info, 1, width, height, binning, -1.0f), 1)
            << width << " x " << height << " binning " << binning;
        info.fps = fps < 0 ? info.maxFps : fps;
        return info;
    }

    ZORInstance handle = nullptr;
    std::list<FrameLog> logs;
};

}  // namespace zortest
