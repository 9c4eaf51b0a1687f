// The camera stage's own rules, over a recording stand-in for libZOR's exports:
// what it calls and when, its status texts, its rate and temperature
// measurement and its frame pool, with frames whose time stamps the test sets.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FakeZOR.h"
#include "ZORCameraDevice.h"

namespace {

using Calls = std::vector<std::string>;

// The stage with its status texts and queue lengths collected.
struct Probe
{
    // The lambdas hold `this`, so a Probe must stay at its address and live for as long as the
    // stage emits. Without a receiver object they run directly in the emitting thread.
    explicit Probe(ZORCameraDevice* stage) : stage(stage)
    {
        QObject::connect(stage, &ZORCameraDevice::InfoChanged, [this](std::string text) { infos.push_back(text); });
        QObject::connect(stage, &ZORCameraDevice::QChanged, [this](std::string text) { queues.push_back(text); });
    }
    ZORCameraDevice* stage;
    std::vector<std::string> infos;
    std::vector<std::string> queues;
};

// Frames 100 device units (10 ms) apart: 100 frames per second.
class Frames
{
public:
    explicit Frames(size_t count) : frames(count) {}
    // Records are reused in turn: with 8 of them, At(8) overwrites the record At(0) returned. The
    // reset also clears IMU data set by a test, and leaves the image pointers null, so no pixels
    // are copied.
    ZORFrame* At(size_t i, uint32_t timeStamp)
    {
        ZORFrame* f = &frames[i % frames.size()];
        *f = ZORFrame{};
        f->width = 752;
        f->height = 480;
        f->timeStamp = timeStamp;
        return f;
    }

private:
    std::vector<ZORFrame> frames;
};

// Delivers frames with the given time stamps and empties the stage's queue after each.
void Deliver(ZORCameraDevice& stage, Frames& frames, uint32_t firstStamp, int count, uint32_t step = 100)
{
    for (int i = 0; i < count; ++i)
    {
        // Starting at 5000 with 100 frames, the stamps run from 5000 to 14900.
        fakezor::Deliver(frames.At(static_cast<size_t>(i), firstStamp + static_cast<uint32_t>(i) * step));
        // Draining after every frame keeps the pool and queue from filling, so a test can deliver
        // far more frames than the pool holds.
        while (NodeData* item = stage.PopOutput(0))
            item->Release();
    }
}

// Figures are padded to eight characters, which puts four spaces between the colon and 0.000.
const std::string kIdleText = "Resolution: 752x480, Binning: 1x1, FPS:    0.000, Rate:    0.000 MB/s";
// The rate is 2 images x 752 x 480 bytes x 100 fps = 72,192,000 bytes per second, divided by
// 1,048,576.
const std::string kMeasuredText = "Resolution: 752x480, Binning: 1x1, FPS:  100.000, Rate:   68.848 MB/s";

class CameraStage : public ::testing::Test
{
protected:
    // Starts each test with the default configuration and no recorded calls. A test that needs
    // another configuration resets again with its own before it builds a stage, because the
    // constructor already opens the camera.
    void SetUp() override { fakezor::Reset(); }
};

TEST_F(CameraStage, WithoutACameraOnlyStoresValues)
{
    fakezor::Config config;
    config.openSucceeds = false;
    fakezor::Reset(config);
    ZORCameraDevice stage(0, 752, 480, 30.0f);
    Probe probe(&stage);
    EXPECT_FALSE(stage.IsOpen());
    EXPECT_EQ(stage.GetHandle(), nullptr);
    // The failed open ends the constructor's work: no resolution is looked up or set.
    EXPECT_EQ(fakezor::Calls(), Calls{"OpenZOR"});
    fakezor::ClearCalls();

    stage.Exposure(40);
    stage.AutoExposure(true);
    stage.Gain(10);
    stage.Led(5);
    stage.HFlip(true);
    stage.VFlip(true);
    stage.SwapCameras(true);
    stage.Undistort(true);
    stage.IMURange(ZORAccel4G, ZORGyro500);
    stage.IMUSamplingRate(200.0);
    stage.Start();
    stage.Stop();
    stage.Close();
    EXPECT_TRUE(stage.GetDeviceName().isEmpty());
    EXPECT_TRUE(stage.GetSerialNumber().isEmpty());
    EXPECT_TRUE(stage.GetFirmwareVersion().isEmpty());
    EXPECT_TRUE(stage.GetFirmwareBuild().isEmpty());
    ZORIntrinsics intrinsics{};
    ZORExtrinsics extrinsics{};
    ZORStereoParameters stereo{};
    EXPECT_FALSE(stage.GetIntrinsics(&intrinsics));
    EXPECT_FALSE(stage.GetExtrinsics(&extrinsics));
    EXPECT_FALSE(stage.GetStereoParameters(&stereo));
    EXPECT_FALSE(stage.IsResolutionSupported(0, 752, 480, 30.0f));
    EXPECT_TRUE(fakezor::Calls().empty()) << "no library call without a camera";
    EXPECT_TRUE(probe.infos.empty()) << "a start without a camera sends no status text";

    // The resolution is still stored, and its change still reported.
    stage.SetResolution(5, 320, 240, 60.0f);
    // Code 5 is the one the status text names 2x2.
    EXPECT_EQ(stage.GetBinning(), 5);
    EXPECT_EQ(stage.GetWidth(), 320);
    EXPECT_EQ(stage.GetHeight(), 240);
    EXPECT_EQ(stage.GetFps(), 60.0f);
    EXPECT_TRUE(fakezor::Calls().empty());
    ASSERT_EQ(probe.infos.size(), 1u);
    EXPECT_EQ(probe.infos[0], "Resolution: 320x240, Binning: 2x2, FPS:    0.000, Rate:    0.000 MB/s");
    // The library version needs no handle, so it is available without a camera.
    EXPECT_FALSE(stage.GetLibVersion().isEmpty());
}

TEST_F(CameraStage, OpensAndSetsAListedResolution)
{
    {
        ZORCameraDevice stage(0, 752, 480, 30.0f);
        EXPECT_TRUE(stage.IsOpen());
        // The constructor also looks the resolution up, but the recording doesn't list such
        // queries; only the calls that change something appear here.
        EXPECT_EQ(fakezor::Calls(), (Calls{"OpenZOR", "SetZORResolutionInfo 752x480 b0 30"}));
        EXPECT_EQ(stage.GetDeviceName(), "ZOR Stereo Camera");
        EXPECT_EQ(stage.GetFirmwareVersion(), "1.0.72.4");
        ZORIntrinsics intrinsics{};
        EXPECT_TRUE(stage.GetIntrinsics(&intrinsics));
        EXPECT_EQ(intrinsics.width, 752);
        // The stage inherits QObject and ImageProcessingNode, so the node part has an address of
        // its own. The metacast must return that adjusted pointer, not the object's start.
        EXPECT_EQ(stage.qt_metacast("ImageProcessingNode"), static_cast<ImageProcessingNode*>(&stage));
        EXPECT_STREQ(stage.metaObject()->className(), "ZORCameraDevice");
        // Cleared inside the scope so that only what the destructor calls is left to check.
        fakezor::ClearCalls();
    }
    EXPECT_EQ(fakezor::Calls(), Calls{"CloseZOR"}) << "destruction closes the camera";

    fakezor::Reset();
    ZORCameraDevice unset;
    EXPECT_TRUE(unset.IsOpen());
    EXPECT_EQ(fakezor::Calls(), Calls{"OpenZOR"}) << "no resolution is set for 0 x 0";

    fakezor::Config config;
    config.textsAnswer = false;
    fakezor::Reset(config);
    ZORCameraDevice mute(0, 752, 480, 30.0f);
    EXPECT_TRUE(mute.GetSerialNumber().isEmpty()) << "a refused text query answers empty";
}

TEST_F(CameraStage, ResolutionKeyNamesTheBinning)
{
    struct Case { int binning, width, height; const char* key; };
    // The last case uses a code without a name: the key is still built, but ends after the B.
    const Case cases[] = {{0, 752, 480, "R752x480_B1x1"}, {5, 320, 240, "R320x240_B2x2"},
                          {10, 160, 112, "R160x112_B4x4"}, {3, 100, 100, "R100x100_B"}};
    for (const Case& c : cases)
    {
        ZORCameraDevice stage(c.binning, c.width, c.height, 10.0f);
        EXPECT_EQ(stage.GetResolutionKey().toStdString(), c.key);
    }
}

TEST_F(CameraStage, StartAppliesTheStoredSettingsEveryTime)
{
    ZORCameraDevice stage(0, 752, 480, 30.0f);
    Probe probe(&stage);
    stage.Exposure(40);
    stage.AutoExposure(true);
    stage.Gain(10);
    stage.Led(5);
    stage.HFlip(true);
    stage.VFlip(true);
    // This call and the two IMU calls below show up in the first list but not in `startCalls`,
    // because the stage doesn't store their values.
    stage.SwapCameras(true);
    stage.IMURange(ZORAccel8G, ZORGyro1000);
    stage.IMUSamplingRate(200.0);
    EXPECT_EQ(fakezor::Calls(),
              (Calls{"OpenZOR", "SetZORResolutionInfo 752x480 b0 30", "SetZORExposure 40", "SetZORAutoExposure 1",
                     "SetZORGain 10", "SetZORLedPWM 5", "SetZORHFlip 1", "SetZORVFlip 1", "SetZORCameraSwap 1",
                     "SetZORIMURange 2 2", "SetZORIMURate 200"}))
        << "slots apply at once on an open camera";

    // The comparison covers order as well as content: every setting has to reach libZOR before
    // StartZOR, and the frame size is read after it.
    const Calls startCalls = {"SetZORResolutionInfo 752x480 b0 30",
                              "SetZORHFlip 1",
                              "SetZORVFlip 1",
                              "SetZORExposure 40",
                              "SetZORAutoExposure 1",
                              "SetZORGain 10",
                              "SetZORLedPWM 5",
                              "StartZOR 1",
                              "GetZORFrameDimension"};
    // The second pass shows that a stop loses none of the stored settings and that the stage can
    // start again.
    for (int run = 0; run < 2; ++run)
    {
        SCOPED_TRACE("start " + std::to_string(run + 1));
        fakezor::ClearCalls();
        probe.infos.clear();
        stage.Start();
        EXPECT_EQ(fakezor::Calls(), startCalls);
        EXPECT_TRUE(fakezor::Capturing());
        ASSERT_EQ(probe.infos.size(), 1u);
        EXPECT_EQ(probe.infos[0], kIdleText);

        fakezor::ClearCalls();
        stage.Start();
        EXPECT_TRUE(fakezor::Calls().empty()) << "a running capture is left alone";

        stage.Stop();
        EXPECT_EQ(fakezor::Calls(), Calls{"StopZOR"});
        EXPECT_FALSE(fakezor::Capturing());
        stage.Stop();
        EXPECT_EQ(fakezor::Calls(), Calls{"StopZOR"}) << "stopping a stopped stage calls nothing";
    }

    fakezor::ClearCalls();
    stage.Close();
    EXPECT_EQ(fakezor::Calls(), Calls{"CloseZOR"});
    EXPECT_FALSE(stage.IsOpen());
    // Start finds no handle and returns, while Gain still stores its value without a library call.
    stage.Start();
    stage.Gain(20);
    EXPECT_EQ(fakezor::Calls(), Calls{"CloseZOR"}) << "a closed stage calls nothing";
}

TEST_F(CameraStage, StartNeedsAListedResolutionAndReportsAFailedStart)
{
    {
        fakezor::Config config;
        config.resolutionListed = false;
        fakezor::Reset(config);
        ZORCameraDevice stage(0, 752, 480, 30.0f);
        Probe probe(&stage);
        fakezor::ClearCalls();
        // Without a listed resolution Start returns before it applies settings or sends a status
        // text.
        stage.Start();
        EXPECT_TRUE(fakezor::Calls().empty());
        EXPECT_TRUE(probe.infos.empty());
    }

    fakezor::Config config;
    config.startSucceeds = false;
    fakezor::Reset(config);
    ZORCameraDevice stage(0, 752, 480, 100.0f);
    Probe probe(&stage);
    // The refused StartZOR leaves the stage not running, yet Start goes on to send the idle text.
    // Stop then has nothing to do.
    stage.Start();
    EXPECT_EQ(probe.infos, std::vector<std::string>{kIdleText}) << "the status text is still sent";
    fakezor::ClearCalls();
    stage.Stop();
    EXPECT_TRUE(fakezor::Calls().empty()) << "nothing runs, nothing to stop";
}

// A stage capturing at 752 x 480, its start text already taken.
class MeasuringStage : public CameraStage
{
protected:
    void SetUp() override
    {
        // The fake library must be reset before the stage opens its camera, or the reset would
        // wipe that state.
        CameraStage::SetUp();
        stage = std::make_unique<ZORCameraDevice>(0, 752, 480, 100.0f);
        probe = std::make_unique<Probe>(stage.get());
        stage->Start();
        probe->infos.clear();
    }
    void TearDown() override
    {
        // The probe goes first because it holds a plain pointer to the stage.
        probe.reset();
        stage.reset();
    }

    // A window opens with the frame at firstStamp; the 101st frame, one second later,
    // sends the first report, and nothing comes before it.
    void ExpectReportOneSecondAfter(uint32_t firstStamp)
    {
        // The 100th frame lies 99 intervals after the first: 9,900 units or 0.99 s, just short of
        // a report.
        Deliver(*stage, frames, firstStamp, 100);
        EXPECT_TRUE(probe->infos.empty());
        // This frame is 10,000 units after the first, so the window closes with 100 intervals in
        // 1.0 s.
        Deliver(*stage, frames, firstStamp + 100 * 100, 1);
        EXPECT_EQ(probe->infos, std::vector<std::string>{kMeasuredText});
        probe->infos.clear();
    }

    std::unique_ptr<ZORCameraDevice> stage;
    std::unique_ptr<Probe> probe;
    Frames frames{8};
};

TEST_F(MeasuringStage, ReportsFrameRateDataRateAndTemperatureAfterOneSecond)
{
    ExpectReportOneSecondAfter(5000);

    // IMU temperatures 30, 31, 32 after a restart average to 31.25.
    stage->Stop();
    // The restart forgets the temperature and the window, so the next frame's first sample is
    // taken as it is.
    stage->Start();
    probe->infos.clear();
    // The average runs 30, then (30 + 31) / 2 = 30.5, then (30.5 + 32) / 2 = 31.25. This frame
    // also opens the rate window at 100.
    ZORFrame* hot = frames.At(0, 100);
    hot->imuPresent = 1;
    hot->imuSampleCount = 3;
    hot->imuSamples[0].temperature = 30.0f;
    hot->imuSamples[1].temperature = 31.0f;
    hot->imuSamples[2].temperature = 32.0f;
    fakezor::Deliver(hot);
    // These stamps run from 200 to 10000, 0.99 s after the window opened. They carry no IMU data,
    // so the temperature stays at 31.25.
    Deliver(*stage, frames, 200, 99);
    // Stamp 10100 completes the second and triggers the report.
    Deliver(*stage, frames, 200 + 99 * 100, 1);
    EXPECT_EQ(probe->infos, std::vector<std::string>{kMeasuredText + ", Temp:   31.250 °C"});

    // A count beyond the record's 100 samples is read as 100.
    ZORFrame* wild = frames.At(1, 20000);
    wild->imuPresent = 1;
    wild->imuSampleCount = 100000;
    fakezor::Deliver(wild);
    // The earlier frames were drained, so the one item is this frame: an excessive sample count
    // doesn't make the stage drop it.
    EXPECT_EQ(stage->GetOutputSize(), 1);
}

TEST_F(MeasuringStage, EarlierTimeStampRestartsTheWindowWithoutAReport)
{
    // Leaves a window open at 90000 with 0.59 s measured. Stamp 1000 lies before that start, so
    // the window is replaced and its partial count discarded.
    Deliver(*stage, frames, 90000, 60);
    // The clock went back: a new window from 1000.
    ExpectReportOneSecondAfter(1000);
}

TEST_F(MeasuringStage, SlotWhileRunningRestartsTheMeasurement)
{
    // Opens a window at 0 and stops at 5900. If the exposure change didn't restart it, a report
    // would come at 10000, within the first 100 frames of the check below, where none is allowed.
    Deliver(*stage, frames, 0, 60);
    fakezor::ClearCalls();
    stage->Exposure(20);
    EXPECT_EQ(fakezor::Calls(), Calls{"SetZORExposure 20"});
    // The next frame opens a new window; the report comes one second after it.
    ExpectReportOneSecondAfter(6000);
}

TEST_F(CameraStage, SetResolutionReportsOnlyAChange)
{
    ZORCameraDevice stage(0, 752, 480, 30.0f);
    Probe probe(&stage);
    fakezor::ClearCalls();
    // Equal values send no status text, but the resolution is still set on the camera again.
    stage.SetResolution(0, 752, 480, 30.0f);
    EXPECT_TRUE(probe.infos.empty());
    EXPECT_EQ(fakezor::Calls(), Calls{"SetZORResolutionInfo 752x480 b0 30"});

    fakezor::ClearCalls();
    // A new frame rate alone counts as a change. The text shows the measured rate, not the
    // requested one, so it is the idle text.
    stage.SetResolution(0, 752, 480, 30.5f);
    EXPECT_EQ(probe.infos, std::vector<std::string>{kIdleText});
    EXPECT_EQ(fakezor::Calls(), Calls{"SetZORResolutionInfo 752x480 b0 30.5"});
    EXPECT_EQ(stage.GetFps(), 30.5f);
}

TEST_F(CameraStage, PoolAndQueueBoundTheFramesInFlight)
{
    ZORCameraDevice stage(0, 752, 480, 100.0f);
    Probe probe(&stage);
    // More records than the test delivers, so no index comes round to a record already used.
    Frames frames(40);
    stage.Start();

    // Nothing is popped here, so the frames pile up until the queue refuses one.
    for (size_t i = 0; i < 32; ++i)
        fakezor::Deliver(frames.At(i, static_cast<uint32_t>(i) * 100));
    EXPECT_EQ(stage.GetOutputSize(), 31);
    // The length is reported once per frame, also for the refused one. Each report comes before
    // its push, hence "0" for the first frame and "31" for the last.
    ASSERT_EQ(probe.queues.size(), 32u);
    EXPECT_EQ(probe.queues.front(), "0");
    EXPECT_EQ(probe.queues.back(), "31");

    // The 32nd frame's StereoFrame was refused by the full queue and is free again:
    // exactly one more can be taken.
    StereoFrame* spare = stage.GetFreeFrame(frames.At(39, 0), 1.0f);
    // With 31 entries queued, this one is the 32nd and last of the pool, which is why the next
    // request gets null.
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(stage.GetFreeFrame(frames.At(39, 0), 1.0f), nullptr);
    fakezor::Deliver(frames.At(32, 3200));
    EXPECT_EQ(stage.GetOutputSize(), 31) << "no StereoFrame free: the frame is skipped";

    // The queue hands out the oldest item first, so this is the frame stamped 0.
    auto* first = static_cast<StereoFrame*>(stage.PopOutput(0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->owner, &stage);
    ASSERT_NE(first->frame, nullptr);
    EXPECT_EQ(first->frame->timeStamp, 0u) << "the first frame delivered";
    first->Release();
    spare->Release();

    // Stop frees every entry, so what the pipeline drops from the queue is usable again.
    stage.Stop();
    // Mirrors the order of the pipeline's Stop. The queue still points to entries that are already
    // free, so it has to be emptied before they are handed out again.
    stage.ClearOutput();
    std::vector<StereoFrame*> taken;
    // A null record takes an entry without copying anything, and works on a stopped stage because
    // GetFreeFrame doesn't look at `running`.
    while (StereoFrame* f = stage.GetFreeFrame(nullptr, 0.0f))
        taken.push_back(f);
    // The whole pool is back: the queued entries, the popped one and the spare.
    EXPECT_EQ(taken.size(), 32u);
    for (StereoFrame* f : taken)
        f->Release();
}

// libZOR writes its records again while items still wait in the queue: each
// item carries its own copy of the record, images and IMU samples included.
TEST_F(CameraStage, QueuedFramesAreCopiesThatOutliveLibZORsRecord)
{
    ZORCameraDevice stage(0, 752, 480, 100.0f);
    stage.Start();
    // One record written again for every frame, as libZOR's are after 47 more.
    std::vector<uint8_t> left(752 * 480), right(752 * 480);
    ZORFrame record{};
    record.width = 752;
    record.height = 480;
    record.leftImage = left.data();
    record.rightImage = right.data();
    record.imuPresent = 1;
    // Every delivery overwrites the same record, both images and all IMU samples. An item that
    // merely pointed to them would show the last values, 30 and 31, whichever frame it stands for.
    auto deliver = [&](uint8_t value, uint32_t samples) {
        std::fill(left.begin(), left.end(), value);
        // The right image is one higher than the left, so swapped or overlapping images would be
        // noticed.
        std::fill(right.begin(), right.end(), uint8_t(value + 1));
        record.frameTag = value;
        record.timeStamp = 100u * value;
        record.imuSampleCount = samples;
        for (ZORIMUSample& sample : record.imuSamples)
            sample.temperature = value;
        fakezor::Deliver(&record);
    };
    deliver(10, 3);
    // A count beyond the record's 100 samples is copied as 100.
    deliver(20, 100000);
    // IMU data is marked present but has no samples; the copy has to keep both facts.
    deliver(30, 0);
    ASSERT_EQ(stage.GetOutputSize(), 3);

    struct Expected
    {
        uint8_t value;
        uint32_t samples;
    };
    // Checked only after all three deliveries, in queue order, with the second count cut from
    // 100,000 to 100.
    for (const Expected& e : {Expected{10, 3}, Expected{20, 100}, Expected{30, 0}})
    {
        auto* item = static_cast<StereoFrame*>(stage.PopOutput(0));
        ASSERT_NE(item, nullptr);
        const ZORFrame* f = item->frame;
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f, &record);
        EXPECT_EQ(f->width, 752u);
        EXPECT_EQ(f->height, 480u);
        EXPECT_EQ(f->frameTag, e.value);
        EXPECT_EQ(f->timeStamp, 100u * e.value);
        EXPECT_EQ(f->imuPresent, 1);
        EXPECT_EQ(f->imuSampleCount, e.samples);
        // With 0 samples the unsigned index below would wrap around.
        if (e.samples > 0)
        {
            EXPECT_EQ(f->imuSamples[e.samples - 1].temperature, float(e.value));
        }
        ASSERT_TRUE(f->leftImage != nullptr && f->rightImage != nullptr);
        // Counting over the full image proves that every byte was copied, not just the first ones.
        EXPECT_EQ(std::count(f->leftImage, f->leftImage + left.size(), e.value), long(left.size()));
        EXPECT_EQ(std::count(f->rightImage, f->rightImage + right.size(), uint8_t(e.value + 1)), long(right.size()));
        item->Release();
    }
}

// A StereoFrame's images are made once for a size: a smaller frame reuses them,
// only a larger one grows them.
TEST_F(CameraStage, StereoFrameBuffersGrowOnlyForALargerFrame)
{
    // Built outside a pool and without an owner: CopyFrom needs neither.
    StereoFrame item;
    // Sized for the largest frame copied below; the smaller ones read only the first part.
    std::vector<uint8_t> left(1504 * 480, 7), right(1504 * 480, 8);
    auto copy = [&](uint32_t width, uint32_t height) -> const uint8_t* {
        ZORFrame source{};
        source.width = width;
        source.height = height;
        source.leftImage = left.data();
        source.rightImage = right.data();
        EXPECT_TRUE(item.CopyFrom(source));
        EXPECT_EQ(item.frame->rightImage, item.frame->leftImage + size_t(width) * height);
        // The last right-hand byte is the end of the used buffer, so this catches a buffer that is
        // too short or a right image placed wrongly.
        EXPECT_EQ(item.frame->rightImage[size_t(width) * height - 1], 8);
        return item.frame->leftImage;
    };
    const uint8_t* full = copy(752, 480);
    EXPECT_EQ(copy(752, 480), full);
    // Needs 153,600 bytes of the 721,920 already held. The address stays the same, and the larger
    // size after it still fits because capacity never shrinks.
    EXPECT_EQ(copy(320, 240), full);
    EXPECT_EQ(copy(752, 480), full);
    // Needs 1,443,840 bytes, so a new buffer replaces the old one. `full` points into freed memory
    // from here on and must not be read.
    const uint8_t* wide = copy(1504, 480);
    EXPECT_EQ(copy(752, 480), wide);

    // Without images the copy has none either.
    ZORFrame bare{};
    bare.width = 752;
    bare.height = 480;
    // The size is still given, so the buffer is kept, but null source images must give null
    // pointers and not the pixels of the previous copy.
    EXPECT_TRUE(item.CopyFrom(bare));
    EXPECT_EQ(item.frame->leftImage, nullptr);
    EXPECT_EQ(item.frame->rightImage, nullptr);
}

TEST_F(CameraStage, FramesAfterStopAreIgnored)
{
    ZORCameraDevice stage(0, 752, 480, 100.0f);
    Probe probe(&stage);
    Frames frames(2);
    stage.Start();
    stage.Stop();
    // A frame libZOR still delivers while stopping finds the stage no longer running.
    ZORFrameCallback callback = &ZORCameraDevice::FrameCallback;
    // Called directly, because the stopped library no longer delivers. OnFrame must return before
    // it reports a queue length, so `queues` stays empty as well.
    callback(frames.At(0, 0), &stage);
    EXPECT_EQ(stage.GetOutputSize(), 0);
    EXPECT_TRUE(probe.queues.empty());
}

}  // namespace
