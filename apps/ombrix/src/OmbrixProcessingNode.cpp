#include "OmbrixProcessingNode.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "AppInterface.h"
#include "StereoFrame.h"
#include "ZORCameraDevice.h"

namespace {

constexpr int kResultWaitMs = 5;

}  // namespace

cv::Mat MakeHueTable()
{
    cv::Mat table(1, 256, CV_8UC3);
    table.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 0);
    // Single precision throughout, so the truncated steps land where they always have.
    for (int i = 1; i < 256; ++i)
    {
        const float h = static_cast<float>(i) * 0.00390625f;
        const int s = static_cast<int>(std::floor(6.0f * h));
        const float f = 6.0f * h - static_cast<float>(s);
        const auto up = static_cast<uint8_t>(static_cast<int>(255.0f * f));
        const auto down = static_cast<uint8_t>(static_cast<int>(255.0f * (1.0f - f)));
        cv::Vec3b c;
        switch (s)
        {
        case 0: c = cv::Vec3b(0, up, 255); break;
        case 1: c = cv::Vec3b(0, 255, down); break;
        case 2: c = cv::Vec3b(up, 255, 0); break;
        case 3: c = cv::Vec3b(255, down, 0); break;
        case 4: c = cv::Vec3b(255, 0, up); break;
        default: c = cv::Vec3b(down, 0, 255); break;
        }
        table.at<cv::Vec3b>(0, i) = c;
    }
    return table;
}

OmbrixAppFrame::OmbrixAppFrame()
    : owner(nullptr),
      left(0, 0, CV_8UC1),
      right(0, 0, CV_8UC1),
      disparity(0, 0),
      points(0, 0),
      display(0, 0, CV_8UC3)
{
}

void OmbrixAppFrame::Release()
{
    if (owner != nullptr)
        owner->frameCache.Release(this);
}

OmbrixAppFrameCache::OmbrixAppFrameCache() : ObjectCache<OmbrixAppFrame>(kSize) {}

void OmbrixAppFrameCache::InitCacheObjects()
{
    CreateObjects([] { return new OmbrixAppFrame; });
}

void OmbrixAppFrameCache::ReleaseCacheObjects()
{
    DestroyObjects([](OmbrixAppFrame* frame) { delete frame; });
}

OmbrixProcessingNode::OmbrixProcessingNode() : engineIndex(0), params{}
{
    cv::setUseOptimized(true);
    frameCache.InitCacheObjects();
    hueTable = MakeHueTable();
}

OmbrixProcessingNode::~OmbrixProcessingNode()
{
    // The worker calls Process until it is joined, so it must end before the
    // engines and the pool go.
    StopProcessing();
    // A worker ended by an exception skipped its stop hook.
    EndPendingJobs();
    frameCache.ReleaseCacheObjects();
}

void OmbrixProcessingNode::InitCalibration(HostEnvironmentInterface* host)
{
    ZORCameraDevice* camera = host->GetCameraDevice();
    ZORStereoParameters stereo{};
    if (camera != nullptr && camera->GetStereoParameters(&stereo))
    {
        for (DepthEngine& engine : engines)
            engine.SetReprojectionMatrix(stereo);
        return;
    }
    if (StatusBarText* text = host->GetStatusText(1))
        text->SetText("No calibration data found for this resolution");
}

void OmbrixProcessingNode::SetParams(const ProcessingParams& p)
{
    std::lock_guard<std::mutex> lock(engineIndexMutex);
    params = p;
}

void OmbrixProcessingNode::Close() {}

void OmbrixProcessingNode::OnThreadStart()
{
    std::lock_guard<std::mutex> lock(engineIndexMutex);
    engineIndex = 0;
}

void OmbrixProcessingNode::OnThreadStop()
{
    EndPendingJobs();
}

void OmbrixProcessingNode::Process(NodeData* item)
{
    if (item == nullptr)
    {
        // Only while the stage has lost its input; keeps the worker from spinning.
        Sleep(kResultWaitMs);
        return;
    }
    // The stage's input is always the camera stage.
    const ZORFrame* source = static_cast<StereoFrame*>(item)->frame;
    OmbrixAppFrame* frame = frameCache.Get();
    if (frame == nullptr)
        return;
    frame->owner = this;
    if (source == nullptr || source->leftImage == nullptr || source->rightImage == nullptr || source->width == 0 ||
        source->height == 0)
    {
        frame->Release();
        return;
    }
    // The camera stage hands its pooled frame back as soon as Process returns and
    // the jobs outlive it: they work on copies of the images.
    const int rows = static_cast<int>(source->height);
    const int cols = static_cast<int>(source->width);
    cv::Mat(rows, cols, CV_8UC1, source->leftImage).copyTo(frame->left);
    cv::Mat(rows, cols, CV_8UC1, source->rightImage).copyTo(frame->right);

    const bool started = pendingJobs.Start([this, frame] {
        pthread_setname_np(pthread_self(), "OmbrixAppJob");
        return RunJob(frame);
    });
    if (!started)
    {
        // No thread for the job: the input is dropped like one without a free frame.
        frame->Release();
        return;
    }
    // At most two short waits for finished work, so the worker keeps taking frames.
    pendingJobs.Collect([this](const OmbrixAppWorkResult& result) { QueueResult(result); });
}

OmbrixAppWorkResult OmbrixProcessingNode::RunJob(OmbrixAppFrame* frame)
{
    int32_t slot;
    ProcessingParams p;
    {
        std::lock_guard<std::mutex> lock(engineIndexMutex);
        engineIndex = (engineIndex + 1) % kEngineCount;
        slot = engineIndex;
        p = params;
    }
    // With 8 slots in rotation and at most 4 live jobs, no other job uses this
    // slot, and the previous one that did was joined before this job started.
    DepthEngine& engine = engines[slot];
    engine.SetParameters(p.scale, p.mode, p.preFilterCap, p.numberOfDisparities, p.windowSize, p.uniquenessRatio,
                         p.speckleWindowSize, p.speckleRange);

    bool ok = false;
    try
    {
        ok = engine.ProcessFrame(frame->left, frame->right, frame->disparity, frame->points);
        if (ok)
        {
            // The full disparity range maps onto 0..255; negative disparities saturate to 0.
            cv::Mat grey;
            frame->disparity.convertTo(grey, CV_8U, 255.0 / (16.0 * p.numberOfDisparities), 0.0);
            cv::cvtColor(grey, frame->display, cv::COLOR_GRAY2RGB);
            if (p.colorize != 0)
                cv::LUT(frame->display, hueTable, frame->display);
        }
    }
    catch (...)
    {
        // An OpenCV error must not end the process from a job thread; the
        // frame goes back to the pool like a failed match.
        ok = false;
    }
    return OmbrixAppWorkResult{ok, frame};
}

void OmbrixProcessingNode::QueueResult(const OmbrixAppWorkResult& result)
{
    if (!result.ok || !PushOutput(result.frame))
        result.frame->Release();
}

void OmbrixProcessingNode::EndPendingJobs()
{
    pendingJobs.EndAll([](const OmbrixAppWorkResult& result) { result.frame->Release(); });
}
