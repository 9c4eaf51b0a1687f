// The first frames of a capture through libZOR's exports, on a camera that has
// not shown its scene yet: libZOR delivers every frame the camera sent, from the
// first one on, and the frame tags (the sensor's frame count) and the device
// clock step by the sensor's periods. On a loaded machine the camera may fall
// behind and lose frames, as a real sensor does on a busy bus; it says how many,
// and only those may show in the sensor's count. Every capture takes the lens
// model the camera did not show last, so its scene, too, is new to the camera.
#include <optional>

#include "DeviceTestSupport.h"

namespace {

using zortest::FrameEntry;
using zortest::FrameLog;
using zorvirtual::LensModel;

// A low rate, so that a loaded machine seldom holds the camera up for a whole period.
constexpr float kFps = 8.0f;
constexpr double kCaptureSeconds = 3.0;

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

// What the camera did during one capture.
struct CameraCounts
{
    uint64_t produced, skipped, lost;

    static CameraCounts Now()
    {
        return {zorvirtual::FramesProduced(), zorvirtual::FramesSkipped(), zorvirtual::FramesLost()};
    }
};

class CaptureStart : public zortest::VirtualCameraTest, public ::testing::WithParamInterface<Window>
{
protected:
    // One capture on a new scene: the frames the library delivered, and the
    // camera's counts before the start and after the stop.
    std::vector<FrameEntry> Capture(const Window& w, ZORResolutionInfo& info, CameraCounts& before,
                                    CameraCounts& after)
    {
        const LensModel lens = NewSceneLens(w.lens);
        Configure([&](zorvirtual::Settings& s) { s.lensModel = lens; });
        Open();
        info = Resolution(w.width, w.height, w.binning, kFps);
        EXPECT_TRUE(SetZORResolutionInfo(handle, info));
        FrameLog& log = NewLog();
        before = CameraCounts::Now();
        EXPECT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
        EXPECT_TRUE(log.WaitFor(size_t(kFps * kCaptureSeconds) + 1));
        EXPECT_TRUE(StopZOR(handle));
        after = CameraCounts::Now();
        return log.Entries();
    }
};

TEST_P(CaptureStart, EveryFrameSentArrivesFromTheFirstAndTheSensorCountsOnlyWhatTheCameraLost)
{
    const Window w = GetParam();
    ZORResolutionInfo info{};
    CameraCounts before{}, after{};
    const std::vector<FrameEntry> frames = Capture(w, info, before, after);
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(frames.empty());

    ASSERT_TRUE(frames.front().stamped);
    EXPECT_EQ(frames.front().width, uint32_t(w.width));
    EXPECT_EQ(frames.front().height, uint32_t(w.height));
    EXPECT_EQ(frames.front().number, before.produced + 1) << "the capture's first frame was not delivered";
    const double period = 1e4 / info.fps;  // device clock ticks of 100 us
    // Frames the camera sent that never arrived, and sensor periods without a frame sent.
    uint64_t notDelivered = 0, unsent = 0;
    for (size_t i = 1; i < frames.size(); ++i)
    {
        ASSERT_TRUE(frames[i].stamped) << "frame " << i;
        // The camera numbers the frames it sends.
        const uint32_t sent = frames[i].number - frames[i - 1].number;
        ASSERT_GE(sent, 1u) << "frame " << i;
        notDelivered += sent - 1;
        // The sensor's count also counts the frames the camera lost.
        const uint8_t tags = static_cast<uint8_t>(frames[i].frameTag - frames[i - 1].frameTag);
        ASSERT_GE(tags, static_cast<uint8_t>(sent)) << "frame " << i << ": the sensor's count lags the frames sent";
        unsent += static_cast<uint8_t>(tags - sent);
        const double clock = double(frames[i].timeStamp - frames[i - 1].timeStamp) / period;
        EXPECT_NEAR(clock, tags, 0.5) << "frame " << i << ": the device clock disagrees with the sensor's count";
    }
    // Only a reader half a ring behind has blocks skipped by the driver.
    EXPECT_LE(notDelivered, after.skipped - before.skipped) << "libZOR lost frames the camera sent";
    EXPECT_LE(unsent, after.lost - before.lost) << "the sensor's count skips frames the camera did not lose";
}

INSTANTIATE_TEST_SUITE_P(Windows, CaptureStart,
                         ::testing::Values(Window{352, 240, 5, LensModel::Rational},
                                           Window{752, 480, 0, LensModel::Fisheye}),
                         [](const ::testing::TestParamInfo<Window>& p) {
                             return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) +
                                    "_binning" + std::to_string(p.param.binning);
                         });

}  // namespace
