// The camera stage on the virtual camera, through libZOR's public exports:
// frames reach a consumer stage as pooled StereoFrames that carry their own
// copy of the frame, a stalled consumer never holds up libZOR's delivery thread
// and still finds each queued frame's own images however long it stalled, the
// status text reports the measured rates and temperature, and the slots reach
// the camera at once and again at every start.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ImageProcessingNodeWithThread.h"
#include "ImageProcessingPipeline.h"
#include "PipelineTestSupport.h"
#include "VirtualCamera.h"
#include "ZORCameraDevice.h"
#include "ZorVersion.h"

namespace {

// 320 x 240 without binning runs up to about 132 frames per second.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr float kFps = 100.0f;

// Status texts and queue reports, collected from libZOR's delivery thread.
class Probe
{
public:
    explicit Probe(ZORCameraDevice* stage)
    {
        QObject::connect(stage, &ZORCameraDevice::InfoChanged, [this](std::string text) {
            std::lock_guard<std::mutex> lock(mutex);
            infos.push_back(text);
        });
        QObject::connect(stage, &ZORCameraDevice::QChanged, [this](std::string) { ++queueReports; });
    }
    std::vector<std::string> Infos()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return infos;
    }
    void ClearInfos()
    {
        std::lock_guard<std::mutex> lock(mutex);
        infos.clear();
    }
    // The texts that carry a measurement (FPS above 0).
    std::vector<std::string> Measured()
    {
        std::vector<std::string> measured;
        for (const std::string& text : Infos())
            if (text.find("FPS:    0.000") == std::string::npos)
                measured.push_back(text);
        return measured;
    }

    std::atomic<int> queueReports{0};

private:
    std::mutex mutex;
    std::vector<std::string> infos;
};

// A consumer like the app's depth stage: it copies the images out of the frame
// before the worker releases it. It can be held at a gate.
class CopyingStage : public ImageProcessingNodeWithThread
{
public:
    CopyingStage() { name = "Copying"; }
    ~CopyingStage() override
    {
        SetGate(true);
        StopProcessing();
    }
    void SetGate(bool open) { gate.Set(open); }

    void Close() override {}
    void Process(NodeData* item) override
    {
        auto* frame = static_cast<StereoFrame*>(item);
        ++holding;
        gate.Pass();
        if (frame->owner != source || frame->frame == nullptr || frame->frame->leftImage == nullptr ||
            frame->frame->rightImage == nullptr || frame->frame->width != kWidth || frame->frame->height != kHeight)
        {
            ++malformed;
        }
        else
        {
            const size_t bytes = size_t(frame->frame->width) * frame->frame->height;
            left.assign(frame->frame->leftImage, frame->frame->leftImage + bytes);
            right.assign(frame->frame->rightImage, frame->frame->rightImage + bytes);
            // Each item keeps one record and one pair of image buffers while the
            // size stays the same.
            const Storage storage{frame->frame, frame->frame->leftImage};
            if (!items.emplace(frame, storage).second && items[frame] != storage)
                ++moved;
        }
        ++processed;
        --holding;
    }

    ImageProcessingNode* source = nullptr;
    using Storage = std::pair<const ZORFrame*, const uint8_t*>;
    std::atomic<int> processed{0}, holding{0}, malformed{0}, moved{0};
    std::map<const StereoFrame*, Storage> items;

private:
    std::vector<uint8_t> left, right;
    Gate gate;
};

// The host's arrangement: it owns the camera stage and lends it to a pipeline,
// from which it is removed again before the pipeline could delete it.
class VirtualCamera : public ::testing::Test
{
protected:
    void SetUp() override
    {
        camera = new ZORCameraDevice(0, kWidth, kHeight, kFps);
        ASSERT_TRUE(camera->IsOpen()) << "the virtual camera did not open";
        probe = new Probe(camera);
        consumer = new CopyingStage;
        consumer->source = camera;
        pipeline.AddNode(camera);
        pipeline.AddNode(consumer);
    }
    void TearDown() override
    {
        // A case that failed with the gate shut leaves the consumer blocked in it;
        // stopping would join that worker for ever and the later cases never run.
        if (consumer)
            consumer->SetGate(true);
        pipeline.Stop();
        pipeline.RemoveNode(camera);
        pipeline.Clear();
        delete probe;
        delete camera;
    }

    ImageProcessingPipeline pipeline;
    ZORCameraDevice* camera = nullptr;
    Probe* probe = nullptr;
    CopyingStage* consumer = nullptr;
};

TEST_F(VirtualCamera, FramesReachTheConsumerAsPooledStereoFrames)
{
    EXPECT_EQ(camera->GetDeviceName(), "ZOR Stereo Camera");
    EXPECT_FALSE(camera->GetSerialNumber().isEmpty());
    EXPECT_EQ(camera->GetLibVersion(), ZOR_VERSION);
    EXPECT_TRUE(camera->IsResolutionSupported(0, kWidth, kHeight, kFps));
    EXPECT_FALSE(camera->IsResolutionSupported(0, 752, 480, kFps)) << "752 x 480 tops out near 45.7 fps";

    pipeline.Start();
    ASSERT_TRUE(WaitFor([&] { return consumer->processed >= 300; }));
    pipeline.Stop();
    EXPECT_EQ(consumer->malformed, 0);
    EXPECT_LE(consumer->items.size(), 32u) << "frames travel in the stage's pool of 32";
    EXPECT_EQ(consumer->moved, 0) << "each with its own record and images, made once for the size";
    EXPECT_EQ(camera->GetWidth(), kWidth);
    EXPECT_EQ(camera->GetHeight(), kHeight);
    EXPECT_EQ(camera->GetResolutionKey(), "R320x240_B1x1");
}

TEST_F(VirtualCamera, StalledConsumerNeverHoldsUpTheDeliveryThread)
{
    consumer->SetGate(false);
    pipeline.Start();
    ASSERT_TRUE(WaitFor([&] { return consumer->holding == 1 && camera->GetOutputSize() == 31; }));
    // 31 queued and 1 held: every StereoFrame is in use, newer frames are skipped.
    EXPECT_EQ(camera->GetFreeFrame(nullptr, 0.0f), nullptr);

    // Frames keep arriving at the camera's rate meanwhile: the handler never waits,
    // and the rate it measures is the camera's, not the consumer's.
    probe->ClearInfos();
    const int reportsAtStall = probe->queueReports;
    ASSERT_TRUE(WaitFor([&] { return probe->queueReports >= reportsAtStall + 200; }));
    ASSERT_FALSE(probe->Measured().empty()) << "two seconds of frames bring a report";
    const std::string latest = probe->Measured().back();
    const QRegularExpression fps("FPS: +([0-9.]+),");
    const auto match = fps.match(QString::fromStdString(latest));
    ASSERT_TRUE(match.hasMatch()) << latest;
    // Frames the virtual camera loses on a loaded machine lower it; a stalled
    // consumer's rate would be 0.
    EXPECT_GT(match.captured(1).toDouble(), 0.4 * kFps);
    EXPECT_EQ(camera->GetOutputSize(), 31);
    EXPECT_EQ(consumer->processed, 0);

    consumer->SetGate(true);
    ASSERT_TRUE(WaitFor([&] { return consumer->processed >= 100; }));
    pipeline.Stop();
    EXPECT_EQ(camera->GetOutputSize(), 0);
    // Stop freed the whole pool, the entries of dropped items included.
    std::vector<StereoFrame*> free;
    while (StereoFrame* f = camera->GetFreeFrame(nullptr, 0.0f))
        free.push_back(f);
    EXPECT_EQ(free.size(), 32u);
    for (StereoFrame* f : free)
        f->Release();
}

// libZOR rewrites a frame record once 47 newer frames were queued in it. A
// consumer that stalls (pops nothing) for far longer still finds in each queued
// frame the images that came with its record.
TEST_F(VirtualCamera, QueuedFramesKeepTheirOwnImagesBehindAStalledConsumer)
{
    // The stamp is in the first pixels only as the sensor wrote them.
    camera->Undistort(false);
    camera->SwapCameras(false);
    // The pipeline is not started, so its consumer never pops.
    camera->Start();
    ASSERT_TRUE(WaitFor([&] { return camera->GetOutputSize() == 31; }));
    const uint32_t madeWhenFull = static_cast<uint32_t>(zorvirtual::FramesProduced());
    const int handledWhenFull = probe->queueReports;
    // About 2 s at 100 fps: libZOR's 48 records have each been written again.
    ASSERT_TRUE(WaitFor([&] { return probe->queueReports >= handledWhenFull + 200; }));

    struct Seen
    {
        uint32_t stamp;
        uint32_t timeStamp;
        uint8_t tag;
    };
    // Exactly the 31 queued while the queue was full: the capture still runs, and
    // the first pop makes room for a newer frame behind them.
    std::vector<Seen> seen;
    while (seen.size() < 31)
    {
        NodeData* item = camera->PopOutput(0);
        ASSERT_NE(item, nullptr) << "after " << seen.size() << " frames";
        const ZORFrame* f = static_cast<StereoFrame*>(item)->frame;
        ASSERT_NE(f, nullptr);
        uint32_t left = 0, right = 0;
        const bool stamped =
            zorvirtual::ReadFrameStamp(f->leftImage, &left) && zorvirtual::ReadFrameStamp(f->rightImage, &right);
        EXPECT_TRUE(stamped);
        EXPECT_EQ(left, right) << "both images of one frame";
        seen.push_back({left, f->timeStamp, f->frameTag});
        item->Release();
    }
    camera->Stop();

    // The sensor's period, from the records' device clock and the sensor's frame
    // count in the tag (which also counts frames the sensor lost).
    const double tags = static_cast<uint8_t>(seen.back().tag - seen.front().tag);
    ASSERT_GE(tags, 30.0);
    const double period = (seen.back().timeStamp - seen.front().timeStamp) / tags;
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_LE(seen[i].stamp, madeWhenFull) << "frame " << i << " shows a frame made after the queue was full";
        if (i == 0)
            continue;
        EXPECT_GT(seen[i].stamp, seen[i - 1].stamp) << "frame " << i << " is out of order";
        const double clockFrames = (double(seen[i].timeStamp) - seen[i - 1].timeStamp) / period;
        const double stampFrames = double(seen[i].stamp) - seen[i - 1].stamp;
        EXPECT_LE(stampFrames, clockFrames + 1.0) << "frame " << i << ": its images are newer than its record";
        // Frames the sensor lost under load (its tag skips) advance the clock, not
        // the stamp; otherwise stamp and clock agree.
        if (static_cast<uint8_t>(seen[i].tag - seen[i - 1].tag) == 1)
        {
            EXPECT_NEAR(stampFrames, clockFrames, 1.0) << "frame " << i << ": its images are not its record's";
        }
    }
}

TEST_F(VirtualCamera, StatusTextReportsRatesAndTemperatureAfterOneSecond)
{
    pipeline.Start();
    ASSERT_FALSE(probe->Infos().empty());
    EXPECT_EQ(probe->Infos().front(), "Resolution: 320x240, Binning: 1x1, FPS:    0.000, Rate:    0.000 MB/s");

    // The first window opens with the capture's first frame, which the camera sends
    // before it settles to its rate; the second window shows the steady rate.
    ASSERT_TRUE(WaitFor([&] { return probe->Measured().size() >= 2; }));
    // Each figure: 3 decimals right-aligned in 8 characters.
    const QRegularExpression format("^Resolution: 320x240, Binning: 1x1, FPS: ([ 0-9.]{8}), Rate: ([ 0-9.]{8}) MB/s, "
                                    "Temp: ([ 0-9.-]{8}) °C$");
    for (const std::string& text : probe->Measured())
    {
        const auto match = format.match(QString::fromStdString(text));
        ASSERT_TRUE(match.hasMatch()) << text;
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(match.captured(i).indexOf('.'), 4) << text;
        const double measured = match.captured(1).toDouble();
        EXPECT_NEAR(match.captured(2).toDouble(), measured * kWidth * kHeight / 524288.0, 0.002) << text;
        EXPECT_GT(match.captured(3).toDouble(), 20.0) << text;
        EXPECT_LT(match.captured(3).toDouble(), 50.0) << text;
    }
    // The rate comes from the device clock's time stamps; frames lost under load
    // could only lower it.
    const double steady = format.match(QString::fromStdString(probe->Measured()[1])).captured(1).toDouble();
    EXPECT_GT(steady, 0.4 * kFps);
    EXPECT_LT(steady, 1.05 * kFps);
}

TEST_F(VirtualCamera, SlotsApplyAtOnceAndAgainAtEveryStart)
{
    const ZORInstance handle = camera->GetHandle();
    auto exposure = [&] { double v = -2; GetZORExposure(handle, &v); return v; };
    auto gain = [&] { double v = -2; GetZORGain(handle, &v); return v; };
    auto led = [&] { double v = -2; GetZORLedPWM(handle, &v); return v; };
    auto hflip = [&] { int32_t v = -2; GetZORHFlip(handle, &v); return v; };

    camera->Exposure(30);
    camera->Gain(25);
    camera->HFlip(true);
    EXPECT_NEAR(exposure(), 30.0, 0.5);
    EXPECT_NEAR(gain(), 25.0, 0.5);
    EXPECT_EQ(hflip(), 1);

    // A resolution change resets gain and exposure inside libZOR; the next start
    // applies the stored values again.
    camera->SetResolution(0, 640, 240, 60.0f);
    camera->SetResolution(0, kWidth, kHeight, kFps);
    EXPECT_NEAR(gain(), 0.0, 0.5);
    camera->Led(40);
    pipeline.Start();
    EXPECT_NEAR(exposure(), 30.0, 0.5);
    EXPECT_NEAR(gain(), 25.0, 0.5);
    EXPECT_NEAR(led(), 40.0, 0.5);
    EXPECT_EQ(hflip(), 1);

    // While running a slot changes the camera at once.
    camera->Gain(60);
    EXPECT_NEAR(gain(), 60.0, 0.5);
    camera->HFlip(false);
    EXPECT_EQ(hflip(), 0);

    // Stopping switches the LEDs off (libZOR then reports -1, so the next value is
    // always sent); the next start lights them again.
    pipeline.Stop();
    EXPECT_EQ(led(), -1.0);
    pipeline.Start();
    EXPECT_NEAR(led(), 40.0, 0.5);
    EXPECT_NEAR(gain(), 60.0, 0.5);
    ASSERT_TRUE(WaitFor([&] { return consumer->processed >= 10; }));
}

}  // namespace
