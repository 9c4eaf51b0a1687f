// The first frames of a capture through libZOR's exports, on a camera that has
// not shown its scene yet: a real sensor sends its frames at the set rate from
// the first one on, so the frame tags (the sensor's frame count) and the device
// clock run without a gap. Every capture takes the lens model the camera did
// not show last, so its scene, too, is new to the camera.
#include <optional>
#include <sstream>

#include "DeviceTestSupport.h"

namespace {

using zortest::FrameEntry;
using zortest::FrameLog;
using zorvirtual::LensModel;

// A low rate: on a loaded machine the camera's frame thread loses a frame only
// when it is held up for a whole period, while building and rendering a scene
// inside the first frame would still cost some.
constexpr float kFps = 8.0f;
constexpr double kCaptureSeconds = 3.0;
// The camera loses the frames of a period its thread was held up for, as a real
// sensor does on a busy bus; a capture with such a gap is made again, on a new
// scene. A camera that loses frames at every start fails every time.
constexpr int kAttempts = 5;

struct Window
{
    int width, height, binning;
    LensModel lens;
};

// The scene the camera keeps from its last capture in this process.
std::optional<LensModel> lastLens;

LensModel NewSceneLens(LensModel wanted)
{
    if (lastLens == wanted)
        wanted = wanted == LensModel::Fisheye ? LensModel::Rational : LensModel::Fisheye;
    lastLens = wanted;
    return wanted;
}

class CaptureStart : public zortest::VirtualCameraTest, public ::testing::WithParamInterface<Window>
{
protected:
    // One capture on a new scene; the frames the library delivered, and the
    // camera's frame count before the start.
    std::vector<FrameEntry> Capture(const Window& w, ZORResolutionInfo& info, uint64_t& before)
    {
        if (handle != nullptr)
            CloseZOR(handle);
        handle = nullptr;
        const LensModel lens = NewSceneLens(w.lens);
        Configure([&](zorvirtual::Settings& s) { s.lensModel = lens; });
        Open();
        info = Resolution(w.width, w.height, w.binning, kFps);
        EXPECT_TRUE(SetZORResolutionInfo(handle, info));
        FrameLog& log = NewLog();
        before = zorvirtual::FramesProduced();
        EXPECT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
        EXPECT_TRUE(log.WaitFor(size_t(kFps * kCaptureSeconds) + 1));
        EXPECT_TRUE(StopZOR(handle));
        return log.Entries();
    }
};

TEST_P(CaptureStart, FrameTagsAndTimeStampsRunWithoutAGapFromTheFirstFrame)
{
    const Window w = GetParam();
    std::ostringstream gaps;
    bool gapFree = false;
    for (int attempt = 0; attempt < kAttempts && !gapFree && !HasFailure(); ++attempt)
    {
        ZORResolutionInfo info{};
        uint64_t before = 0;
        const std::vector<FrameEntry> frames = Capture(w, info, before);
        ASSERT_FALSE(HasFailure());
        ASSERT_FALSE(frames.empty());

        ASSERT_TRUE(frames.front().stamped);
        EXPECT_EQ(frames.front().width, uint32_t(w.width));
        EXPECT_EQ(frames.front().height, uint32_t(w.height));
        EXPECT_EQ(frames.front().number, before + 1) << "the capture's first frame was not delivered";
        const double period = 1e4 / info.fps;  // device clock ticks of 100 us
        gapFree = true;
        for (size_t i = 1; i < frames.size(); ++i)
        {
            ASSERT_TRUE(frames[i].stamped) << "frame " << i;
            // Frames the library dropped are missing from the log but not from the
            // camera's stamps: they say how many frames the camera sent meanwhile.
            const uint32_t sent = frames[i].number - frames[i - 1].number;
            // The sensor's count also counts the frames the camera lost.
            const uint8_t tags = static_cast<uint8_t>(frames[i].frameTag - frames[i - 1].frameTag);
            ASSERT_GE(tags, static_cast<uint8_t>(sent)) << "frame " << i << ": the sensor's count lags the frames sent";
            const double clock = double(frames[i].timeStamp - frames[i - 1].timeStamp) / period;
            EXPECT_NEAR(clock, tags, 0.5) << "frame " << i << ": the device clock disagrees with the sensor's count";
            if (tags != static_cast<uint8_t>(sent))
            {
                gapFree = false;
                gaps << " attempt " << attempt << " frame " << i << ": " << int(tags) << " periods, " << sent
                     << " sent;";
            }
        }
    }
    EXPECT_TRUE(gapFree) << "the sensor's count skips in every capture:" << gaps.str();
}

INSTANTIATE_TEST_SUITE_P(Windows, CaptureStart,
                         ::testing::Values(Window{352, 240, 5, LensModel::Rational},
                                           Window{752, 480, 0, LensModel::Fisheye}),
                         [](const ::testing::TestParamInfo<Window>& p) {
                             return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) +
                                    "_binning" + std::to_string(p.param.binning);
                         });

}  // namespace
