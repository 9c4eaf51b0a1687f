// The app's depth stage on the virtual camera: frames come from the real camera
// stage, through libZOR, as in the app.
#include <algorithm>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "AppTestSupport.h"
#include "ImageProcessingPipeline.h"
#include "OmbrixProcessingNode.h"
#include "StereoFrame.h"
#include "VirtualCamera.h"
#include "ZORCameraDevice.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Slow enough that a frame waiting in the camera stage's queue is never 47
// frames old, also on a loaded machine.
constexpr float kFps = 30.0f;
const ProcessingParams kFastBM = {1, 0, 0, 2, 3, 5, 31, 0, 0};

// The stage with its insides in reach of the tests.
class ProbeNode : public OmbrixProcessingNode
{
public:
    using OmbrixProcessingNode::engineIndex;
    using OmbrixProcessingNode::engines;
    using OmbrixProcessingNode::frameCache;
    using OmbrixProcessingNode::hueTable;
    using OmbrixProcessingNode::OnThreadStart;
    using OmbrixProcessingNode::pendingJobs;
    using OmbrixProcessingNode::QueueResult;
    using OmbrixProcessingNode::RunJob;

    void Process(NodeData* item) override
    {
        ++processCalls;
        OmbrixProcessingNode::Process(item);
    }

    // Delivers every pending job, oldest first.
    void Flush()
    {
        while (!pendingJobs.empty())
            pendingJobs.DeliverOldest([this](const OmbrixAppWorkResult& result) { QueueResult(result); });
    }
    // Frames not in use, counted by taking them all and handing them back.
    int FreeFrames()
    {
        std::vector<OmbrixAppFrame*> taken;
        while (OmbrixAppFrame* f = frameCache.Get())
            taken.push_back(f);
        for (OmbrixAppFrame* f : taken)
            frameCache.Release(f);
        return static_cast<int>(taken.size());
    }
    std::vector<OmbrixAppFrame*> PopAll()
    {
        std::vector<OmbrixAppFrame*> out;
        while (NodeData* item = PopOutput(0))
            out.push_back(static_cast<OmbrixAppFrame*>(item));
        return out;
    }

    std::atomic<int> processCalls{0};
};

uint32_t StampOf(const cv::Mat& image)
{
    uint32_t number = 0;
    if (image.empty() || !zorvirtual::ReadFrameStamp(image.data, &number))
        return 0;
    return number;
}

uint32_t StampOf(NodeData* item)
{
    const ZORFrame* z = static_cast<StereoFrame*>(item)->frame;
    uint32_t number = 0;
    return zorvirtual::ReadFrameStamp(z->leftImage, &number) ? number : 0;
}

// Holds engine slots locked from a thread of its own (a mutex is unlocked by
// the thread that locked it), so the jobs that take them wait until released.
class EngineGate
{
public:
    EngineGate(ProbeNode& node, std::vector<int> gatedSlots) : gated(std::move(gatedSlots))
    {
        thread = std::thread([this, &node] {
            for (int s : this->gated)
                node.engines[s].mutex.lock();
            locked.set_value();
            for (int s : this->gated)
            {
                std::unique_lock<std::mutex> lock(mutex);
                cond.wait(lock, [&] { return std::find(opened.begin(), opened.end(), s) != opened.end(); });
                node.engines[s].mutex.unlock();
            }
        });
        locked.get_future().wait();
    }
    ~EngineGate()
    {
        for (int s : gated)
            Open(s);
        thread.join();
    }
    // Slots open in the order they were given.
    void Open(int slot)
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened.push_back(slot);
        cond.notify_all();
    }

private:
    std::vector<int> gated;
    std::vector<int> opened;
    std::mutex mutex;
    std::condition_variable cond;
    std::promise<void> locked;
    std::thread thread;
};

class DepthStage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zorvirtual::Reset());
        camera = new ZORCameraDevice(0, kWidth, kHeight, kFps);
        ASSERT_TRUE(camera->IsOpen()) << "the virtual camera did not open";
        ASSERT_TRUE(camera->IsResolutionSupported(0, kWidth, kHeight, kFps));
        host = std::make_unique<FakeHost>(camera);
        node = new ProbeNode;
        node->InitCalibration(host.get());
        node->SetParams(kFastBM);
    }
    void TearDown() override
    {
        pipeline.Stop();
        pipeline.RemoveNode(camera);
        if (pipeline.ContainsNode(node))
        {
            pipeline.Clear();
            node = nullptr;
        }
        if (camera != nullptr)
            camera->Stop();
        delete node;
        delete camera;
        zorvirtual::Reset();
    }

    // The test stands in for the stage's worker: one camera frame in, released after.
    uint32_t ProcessNextCameraFrame()
    {
        NodeData* item = camera->PopOutput(kPatienceMs);
        if (item == nullptr)
            return 0;
        const uint32_t stamp = StampOf(item);
        node->Process(item);
        item->Release();
        return stamp;
    }

    void RunInPipeline()
    {
        pipeline.AddNode(camera);
        pipeline.AddNode(node);
        pipeline.Start();
    }

    ImageProcessingPipeline pipeline;
    ZORCameraDevice* camera = nullptr;
    std::unique_ptr<FakeHost> host;
    ProbeNode* node = nullptr;  // owned by the pipeline once added
};

TEST(HueTable, TellingEntries)
{
    const cv::Mat table = MakeHueTable();
    ASSERT_EQ(table.rows, 1);
    ASSERT_EQ(table.cols, 256);
    ASSERT_EQ(table.type(), CV_8UC3);
    const struct
    {
        int i;
        cv::Vec3b c;
    } expected[] = {{0, {0, 0, 0}},       {1, {0, 5, 255}},   {43, {0, 255, 253}}, {86, {3, 255, 0}},
                    {128, {255, 255, 0}}, {171, {255, 0, 1}}, {214, {251, 0, 255}}, {255, {5, 0, 255}}};
    for (const auto& e : expected)
        EXPECT_EQ(table.at<cv::Vec3b>(0, e.i), e.c) << "entry " << e.i;
}

TEST_F(DepthStage, EachJobClampsWhatItHandsItsEngineAndTakesTheNextSlot)
{
    // Mode 7 makes the engine answer false at once, after the values were written.
    OmbrixAppFrame* frame = node->frameCache.Get();
    frame->owner = node;
    frame->left = cv::Mat(48, 64, CV_8UC1, cv::Scalar(100));
    frame->right = frame->left.clone();
    struct Case
    {
        ProcessingParams in;
        int scaleX, scaleY, disparities, window, preFilterCap, uniqueness, speckleWindow, speckleRange;
    };
    const Case cases[] = {
        // colorize, scale, mode, disparities, window, uniqueness, preFilterCap, speckle window, speckle range
        {{0, 0, 7, 1, 1, 0, 0, 300, -1}, 0, 0, 2, 2, 1, 1, 256, 0},
        {{0, 1, 7, 17, 11, 101, 64, -3, 33}, 1, 0, 16, 10, 63, 100, 0, 32},
        {{0, 2, 7, -5, 5, 50, 30, 100, 16}, 0, 1, 2, 5, 30, 50, 100, 16},
        {{0, 3, 7, 16, 10, 100, 63, 256, 32}, 1, 1, 16, 10, 63, 100, 256, 32},
    };
    node->OnThreadStart();
    int expectedSlot = 0;
    for (const Case& c : cases)
    {
        node->SetParams(c.in);
        const OmbrixAppWorkResult r = node->RunJob(frame);
        expectedSlot = (expectedSlot + 1) % 8;
        ASSERT_EQ(node->engineIndex, expectedSlot);
        const DepthEngine& e = node->engines[expectedSlot];
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.frame, frame);
        EXPECT_EQ(e.mode, 7) << "the mode passes unclamped";
        EXPECT_EQ(e.scaleX, c.scaleX);
        EXPECT_EQ(e.scaleY, c.scaleY);
        EXPECT_EQ(e.numberOfDisparities, c.disparities);
        EXPECT_EQ(e.sadWindowSize, c.window);
        EXPECT_EQ(e.preFilterCap, c.preFilterCap);
        EXPECT_EQ(e.uniquenessRatio, c.uniqueness);
        EXPECT_EQ(e.speckleWindowSize, c.speckleWindow);
        EXPECT_EQ(e.speckleRange, c.speckleRange);
    }

    // The first job after a start takes slot 1, the eighth slot 0, the ninth slot 1.
    node->OnThreadStart();
    std::vector<int> taken;
    for (int i = 0; i < 9; ++i)
    {
        node->RunJob(frame);
        taken.push_back(node->engineIndex);
    }
    EXPECT_EQ(taken, std::vector<int>({1, 2, 3, 4, 5, 6, 7, 0, 1}));
    frame->Release();
}

TEST_F(DepthStage, ResultsLeaveInInputOrderAndTheFourthPendingJobForcesTheOldestOut)
{
    camera->Start();
    std::vector<uint32_t> inputs;
    {
        EngineGate gate(*node, {1, 2, 3, 4});
        for (int i = 0; i < 3; ++i)
            inputs.push_back(ProcessNextCameraFrame());
        EXPECT_EQ(node->pendingJobs.size(), 3u);
        EXPECT_EQ(node->GetOutputSize(), 0) << "nothing finished yet";

        // The fourth pending job makes Process wait for the oldest one.
        NodeData* fourth = camera->PopOutput(kPatienceMs);
        ASSERT_NE(fourth, nullptr);
        inputs.push_back(StampOf(fourth));
        auto processing = std::async(std::launch::async, [&] { node->Process(fourth); });
        EXPECT_EQ(processing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
            << "Process returned while the oldest of four jobs was still running";
        EXPECT_EQ(node->GetOutputSize(), 0);
        gate.Open(1);
        processing.get();
        fourth->Release();
        ASSERT_EQ(node->GetOutputSize(), 1) << "exactly the oldest was delivered";
        EXPECT_EQ(node->pendingJobs.size(), 3u);
    }
    // Slots open: more frames, each Process delivering what finished, then the rest.
    for (int i = 0; i < 12; ++i)
        inputs.push_back(ProcessNextCameraFrame());
    EXPECT_LE(node->pendingJobs.size(), 3u) << "never more than 3 pending between calls";
    node->Flush();
    camera->Stop();

    const std::vector<OmbrixAppFrame*> results = node->PopAll();
    std::vector<uint32_t> outputs;
    for (OmbrixAppFrame* f : results)
    {
        outputs.push_back(StampOf(f->left));
        EXPECT_EQ(StampOf(f->right), outputs.back()) << "both images of one camera frame";
        EXPECT_EQ(f->display.type(), CV_8UC3);
        EXPECT_EQ(f->display.size(), cv::Size(kWidth, kHeight));
        EXPECT_FALSE(f->points.empty()) << "the virtual camera is calibrated";
        f->Release();
    }
    ASSERT_EQ(std::count(inputs.begin(), inputs.end(), 0u), 0) << "every camera frame carries its stamp";
    EXPECT_EQ(outputs, inputs) << "every result, in the order its frame came in";
    EXPECT_EQ(node->FreeFrames(), OmbrixAppFrameCache::kSize);
}

TEST_F(DepthStage, FailedJobsAndAnEmptyPoolDropFramesWithoutDisturbingTheOrder)
{
    camera->Start();
    ProcessingParams failing = kFastBM;
    failing.mode = 4;
    node->SetParams(failing);
    ProcessNextCameraFrame();
    ProcessNextCameraFrame();
    node->Flush();
    EXPECT_EQ(node->GetOutputSize(), 0) << "a failed match queues nothing";
    EXPECT_EQ(node->FreeFrames(), OmbrixAppFrameCache::kSize) << "and gives its frame back";

    // All 128 frames in use: inputs are dropped until one comes back.
    node->SetParams(kFastBM);
    std::vector<OmbrixAppFrame*> held;
    while (OmbrixAppFrame* f = node->frameCache.Get())
        held.push_back(f);
    ASSERT_EQ(held.size(), 128u);
    ProcessNextCameraFrame();
    EXPECT_TRUE(node->pendingJobs.empty());
    node->frameCache.Release(held.back());
    held.pop_back();
    std::vector<uint32_t> inputs;
    inputs.push_back(ProcessNextCameraFrame());
    for (OmbrixAppFrame* f : held)
        node->frameCache.Release(f);
    inputs.push_back(ProcessNextCameraFrame());
    inputs.push_back(ProcessNextCameraFrame());
    node->Flush();
    camera->Stop();

    std::vector<uint32_t> outputs;
    for (OmbrixAppFrame* f : node->PopAll())
    {
        outputs.push_back(StampOf(f->left));
        f->Release();
    }
    EXPECT_EQ(outputs, inputs);
    EXPECT_EQ(node->FreeFrames(), OmbrixAppFrameCache::kSize);
}

TEST_F(DepthStage, TheDepthImageIsTheDisparityScaledToTheFullRangeThroughTheHueTable)
{
    camera->Start();
    for (int colorize = 0; colorize < 2; ++colorize)
    {
        ProcessingParams p = kFastBM;
        p.colorize = colorize;
        p.numberOfDisparities = 2;
        node->SetParams(p);
        ProcessNextCameraFrame();
        node->Flush();
        NodeData* item = node->PopOutput(0);
        ASSERT_NE(item, nullptr);
        auto* f = static_cast<OmbrixAppFrame*>(item);
        int negative = 0, full = 0;
        for (int y = 0; y < f->disparity.rows; ++y)
            for (int x = 0; x < f->disparity.cols; ++x)
            {
                const float d = f->disparity(y, x);
                // Nearest integer of d x 255 / 32, saturated to 0..255.
                const int grey = std::min(255, std::max(0, cvRound(d * 7.96875f)));
                negative += d < 0;
                full += grey == 255;
                const cv::Vec3b expected =
                    colorize ? node->hueTable.at<cv::Vec3b>(0, grey) : cv::Vec3b(grey, grey, grey);
                ASSERT_EQ(f->display.at<cv::Vec3b>(y, x), expected) << "at " << x << "," << y << " d " << d;
            }
        EXPECT_GT(negative, 0) << "unmatched pixels are negative and shown black";
        item->Release();
    }
    camera->Stop();
}

TEST_F(DepthStage, StoppingWithJobsPendingReturnsEveryFrameToThePool)
{
    std::unique_ptr<EngineGate> gate(new EngineGate(*node, {1, 2, 3}));
    RunInPipeline();
    // Three jobs wait at their slots; the fourth input makes the worker wait for the oldest.
    ASSERT_TRUE(WaitFor([&] { return node->processCalls >= 4; }));
    auto stopping = std::async(std::launch::async, [&] { node->Stop(); });
    // The worker is to see the stop as soon as the oldest job lets it go.
    EXPECT_TRUE(WaitFor([&] { return !node->IsProcessing(); }));
    gate.reset();
    stopping.get();
    camera->Stop();

    const int queued = static_cast<int>(node->PopAll().size());
    EXPECT_LE(queued, 3) << "only jobs delivered before the worker noticed the stop";
    EXPECT_EQ(node->FreeFrames() + queued, OmbrixAppFrameCache::kSize);
    EXPECT_TRUE(node->pendingJobs.empty());
    EXPECT_EQ(node->GetOutputSize(), 0) << "nothing reaches the output after the stop";
}

// Stands in for libZOR reusing its frame record at once: after Process has
// returned, the camera frame's pixels are overwritten.
class ReusedFrameNode : public ProbeNode
{
public:
    void Process(NodeData* item) override
    {
        const ZORFrame* z = static_cast<StereoFrame*>(item)->frame;
        taken.push_back(StampOf(item));
        ProbeNode::Process(item);
        std::fill(z->leftImage, z->leftImage + z->width * z->height, uint8_t(0x55));
        std::fill(z->rightImage, z->rightImage + z->width * z->height, uint8_t(0xAA));
    }
    std::vector<uint32_t> taken;  // worker only; read after the stop
};

TEST_F(DepthStage, ACameraFrameReusedRightAfterProcessDoesNotChangeTheResult)
{
    delete node;
    auto* reusing = new ReusedFrameNode;
    node = reusing;
    node->InitCalibration(host.get());
    // A slower matcher, so several jobs are pending at a time.
    ProcessingParams slow = kFastBM;
    slow.mode = 1;
    slow.numberOfDisparities = 8;
    node->SetParams(slow);
    RunInPipeline();

    // The test is the slow consumer: it takes one result per three camera frames,
    // so results wait in the queue while the camera's 48 records are rewritten.
    std::vector<uint32_t> results;
    int checkedDisparity = 0;
    DepthEngine engine;
    const uint64_t firstFrame = zorvirtual::FramesProduced();
    uint64_t lastTaken = firstFrame;
    uint64_t oldest = 0;  // frames the camera made after a result's frame, when it was looked at
    auto lookAtOneMore = [&] {
        if (zorvirtual::FramesProduced() < lastTaken + 3)
            return false;
        NodeData* item = node->PopOutput(0);
        if (item == nullptr)
            return false;
        lastTaken = zorvirtual::FramesProduced();
        auto* f = static_cast<OmbrixAppFrame*>(item);
        results.push_back(StampOf(f->left));
        EXPECT_EQ(StampOf(f->right), results.back());
        if (results.back() != 0)
            oldest = std::max<uint64_t>(oldest, lastTaken - results.back());
        if (checkedDisparity < 3 && results.size() > 30)
        {
            // The result's disparity is the match of exactly its own copies.
            engine.scaleX = engine.scaleY = 0;
            engine.mode = 1;
            engine.numberOfDisparities = 8;
            engine.sadWindowSize = slow.windowSize;
            engine.preFilterCap = slow.preFilterCap;
            engine.uniquenessRatio = slow.uniquenessRatio;
            engine.speckleWindowSize = slow.speckleWindowSize;
            engine.speckleRange = slow.speckleRange;
            cv::Mat_<float> disparity;
            cv::Mat_<cv::Vec3f> points;
            EXPECT_TRUE(engine.ProcessFrame(f->left, f->right, disparity, points));
            EXPECT_EQ(cv::norm(disparity, f->disparity, cv::NORM_INF), 0.0);
            ++checkedDisparity;
        }
        item->Release();
        return results.size() >= 40 && oldest > 47;
    };
    ASSERT_TRUE(WaitFor(lookAtOneMore)) << results.size() << " results, the oldest " << oldest << " frames old";
    pipeline.Stop();
    pipeline.RemoveNode(camera);

    EXPECT_EQ(std::count(results.begin(), results.end(), 0u), 0) << "a result shows a rewritten camera frame";
    // Results are a subsequence of the frames taken, in the same order.
    auto at = reusing->taken.begin();
    for (uint32_t r : results)
    {
        at = std::find(at, reusing->taken.end(), r);
        ASSERT_NE(at, reusing->taken.end()) << "result " << r << " out of order or never taken";
        ++at;
    }
    std::printf("results checked: %zu, the oldest %llu camera frames old\n", results.size(),
                static_cast<unsigned long long>(oldest));
}

TEST_F(DepthStage, WithoutCalibrationTheStageSaysSoAndMakesNoPoints)
{
    delete node;
    node = nullptr;
    delete camera;
    camera = nullptr;
    zorvirtual::Settings settings = zorvirtual::CurrentSettings();
    settings.calibration = zorvirtual::CalibrationKind::None;
    zorvirtual::Configure(settings);
    camera = new ZORCameraDevice(0, kWidth, kHeight, kFps);
    ASSERT_TRUE(camera->IsOpen());
    host->camera = camera;
    node = new ProbeNode;
    node->InitCalibration(host.get());
    EXPECT_EQ(host->rightText.Texts(), std::vector<std::string>({"No calibration data found for this resolution"}));
    EXPECT_TRUE(host->left.Texts().empty());

    node->SetParams(kFastBM);
    camera->Start();
    ProcessNextCameraFrame();
    node->Flush();
    camera->Stop();
    NodeData* item = node->PopOutput(0);
    ASSERT_NE(item, nullptr) << "jobs still run";
    auto* f = static_cast<OmbrixAppFrame*>(item);
    EXPECT_FALSE(f->disparity.empty());
    EXPECT_FALSE(f->display.empty());
    EXPECT_TRUE(f->points.empty());
    item->Release();
}

}  // namespace
