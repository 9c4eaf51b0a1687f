// The first frames of a capture through libZOR's exports, on a camera that has
// not shown its scene yet: a real sensor sends its frames at the set rate from
// the first one on, so the frame tags (the sensor's frame count) and the device
// clock run without a gap. Each case takes a lens model of its own, so its
// scene, too, is new to the camera.
#include "DeviceTestSupport.h"

namespace {

using zortest::FrameEntry;
using zortest::FrameLog;

// A low rate: on a loaded machine the camera's frame thread loses a frame only
// when it is held up for a whole period, while building and rendering a scene
// inside the first frame would still cost some.
constexpr float kFps = 8.0f;
constexpr double kCaptureSeconds = 3.0;

struct Window
{
    int width, height, binning;
    zorvirtual::LensModel lens;
};

class CaptureStart : public zortest::VirtualCameraTest, public ::testing::WithParamInterface<Window>
{
};

TEST_P(CaptureStart, FrameTagsAndTimeStampsRunWithoutAGapFromTheFirstFrame)
{
    const Window w = GetParam();
    Configure([&](zorvirtual::Settings& s) { s.lensModel = w.lens; });
    Open();
    const ZORResolutionInfo info = Resolution(w.width, w.height, w.binning, kFps);
    ASSERT_TRUE(SetZORResolutionInfo(handle, info));
    FrameLog& log = NewLog();
    const uint64_t before = zorvirtual::FramesProduced();
    ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
    ASSERT_TRUE(log.WaitFor(size_t(kFps * kCaptureSeconds) + 1));
    ASSERT_TRUE(StopZOR(handle));
    const std::vector<FrameEntry> frames = log.Entries();

    ASSERT_TRUE(frames.front().stamped);
    EXPECT_EQ(frames.front().width, uint32_t(w.width));
    EXPECT_EQ(frames.front().height, uint32_t(w.height));
    EXPECT_EQ(frames.front().number, before + 1) << "the capture's first frame was not delivered";
    const double period = 1e4 / info.fps;  // device clock ticks of 100 us
    for (size_t i = 1; i < frames.size(); ++i)
    {
        ASSERT_TRUE(frames[i].stamped) << "frame " << i;
        // Frames the library dropped are missing from the log but not from the
        // camera's stamps: they say how many frames the camera sent meanwhile.
        const uint32_t sent = frames[i].number - frames[i - 1].number;
        const uint8_t tags = static_cast<uint8_t>(frames[i].frameTag - frames[i - 1].frameTag);
        EXPECT_EQ(tags, static_cast<uint8_t>(sent)) << "frame " << i << ": the sensor's count skips";
        const double clock = double(frames[i].timeStamp - frames[i - 1].timeStamp) / period;
        EXPECT_NEAR(clock, sent, 0.5) << "frame " << i << ": the device clock jumps";
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, CaptureStart,
                         ::testing::Values(Window{352, 240, 5, zorvirtual::LensModel::Rational},
                                           Window{752, 480, 0, zorvirtual::LensModel::Fisheye}),
                         [](const ::testing::TestParamInfo<Window>& p) {
                             return std::to_string(p.param.width) + "x" + std::to_string(p.param.height) +
                                    "_binning" + std::to_string(p.param.binning);
                         });

}  // namespace
