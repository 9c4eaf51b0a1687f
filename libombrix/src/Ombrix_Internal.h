#pragma once
// One libOmbrix instance: the camera handle, the matcher parameters and the
// running side (frame callback, "OmbrixThread", one job per frame).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "DepthEngine.h"
#include "ObjectCache.h"
#include "Ombrix.h"
#include "OrderedJobs.h"
#include "SafeThread.h"
#include "WaitableQueue.h"

enum OmbrixParamKind
{
    ImageInfo = 1,
    Params = 2,
    Processing = 3
};

// The work record of one frame, from the frame callback until its delivery.
struct OmbrixFrame_Internal
{
    ZORFrame* zorFrame = nullptr;  // &frame once a frame was taken
    cv::Mat left{0, 0, CV_8UC1};   // wraps frame.leftImage at the instance's image size
    cv::Mat right{0, 0, CV_8UC1};
    OmbrixParams params{};
    cv::Mat_<float> disparity;
    cv::Mat_<cv::Vec3f> depth;

    // libZOR may rewrite its frame record once 47 newer frames were queued,
    // which a queue of 31 plus 4 jobs can outlast; so the frame and its two
    // images are copied in the frame callback, and nothing later reads libZOR's.
    ZORFrame frame{};
    std::vector<uint8_t> leftPixels;
    std::vector<uint8_t> rightPixels;
    int32_t width = 0;  // the instance's image size when the frame was taken
    int32_t height = 0;
    uint64_t sequence = 0;  // order in which "OmbrixThread" took the frame
};

class OmbrixFrameCache : public ObjectCache<OmbrixFrame_Internal>
{
public:
    static constexpr int kSize = 128;
    OmbrixFrameCache() : ObjectCache<OmbrixFrame_Internal>(kSize) {}
    void InitCacheObjects();
    void ReleaseCacheObjects();
};

struct WORK_RESULT
{
    bool ok = false;
    OmbrixFrame_Internal* frame = nullptr;
};

struct Ombrix_Internal
{
    static constexpr int kEngines = 8;
    static constexpr int kQueueCapacity = 32;
    static constexpr int kWaitMs = 5;

    Ombrix_Internal();
    ~Ombrix_Internal();

    static void OnZORFrame(ZORFrame* frame, void* userData);
    void ProcessZORFrames();
    static WORK_RESULT RunFrameJob(OmbrixFrame_Internal* record, Ombrix_Internal* instance);
    // Hands a joined job's result to the application and frees its record.
    void DeliverResult(const WORK_RESULT& result);

    // Stops and joins "OmbrixThread", then joins every pending job and frees
    // its record undelivered.
    void StopProcessing();
    // Gives every frame still queued back to the cache.
    void DropQueuedFrames();
    OmbrixParams CurrentParams();
    // True on this instance's "OmbrixThread", where the callback runs.
    bool IsProcessingThread() const;

    DepthEngine engines[kEngines];
    int32_t engineIndex = 0;
    std::mutex engineIndexMutex;
    OrderedJobs<WORK_RESULT> pending;
    OmbrixFrameCache cache;
    ZORInstance device = nullptr;
    // Written only while no capture runs, read by the running side.
    std::atomic<int32_t> width{0};
    std::atomic<int32_t> height{0};
    std::atomic<float> fps{0.0f};
    OmbrixParams params;
    std::mutex paramsMutex;  // a frame's snapshot never sees half an update
    OmbrixFrameCallback callback = nullptr;
    void* userData = nullptr;
    SafeThread* thread = nullptr;
    std::atomic<bool> processing{true};
    WaitableQueue<OmbrixFrame_Internal*> queue{kQueueCapacity};

    // "OmbrixThread" only. A frame handed out unprocessed overtakes the jobs of
    // older frames; their results must then stay undelivered even if
    // processing is switched on again before they finish, or the callback
    // would see time run backwards.
    uint64_t taken = 0;
    uint64_t deliveredUpTo = 0;

private:
    void Pass();
    void Invoke(OmbrixFrame& frame);
};

// The dispatchers behind the exported setters and getters (kind: OmbrixParamKind).
bool OmbrixParamSet(OmbrixInstance instance, int kind, ...);
bool OmbrixParamGet(OmbrixInstance instance, int kind, ...);

// Defaults of a new instance.
OmbrixParams DefaultOmbrixParams();
// The stored ranges; each field is compared as unsigned, so negatives count as large.
OmbrixParams ClampOmbrixParams(const OmbrixParams& p);
// Writes a snapshot into a slot, clamped again with signed comparisons.
void WriteSlotParams(DepthEngine& engine, const OmbrixParams& p);
