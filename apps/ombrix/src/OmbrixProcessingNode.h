#pragma once
// The app's depth stage: the second and last stage of its pipeline, behind the
// host's camera stage. Its worker copies each camera frame pair into a pooled
// result frame, matches it on a job thread of its own and queues the finished
// results oldest first.
//
// Threads: the GUI thread builds the stage, sets its calibration and parameters,
// pops and releases results and deletes it; the worker runs Process and both
// thread hooks; each job runs on its own thread (at most 4 alive). A job writes
// only its own frame, which reaches another thread only through the output
// queue after the job's thread was joined.
//
// Stopping: StopProcessing (the pipeline's Stop) joins the worker, whose
// OnThreadStop waits for every pending job and returns its frame to the pool.
#include <QObject>

#include <cstdint>
#include <mutex>
#include <vector>

#include <opencv2/core.hpp>

#include "DepthEngine.h"
#include "ImageProcessingNodeWithThread.h"
#include "NodeData.h"
#include "ObjectCache.h"
#include "OrderedJobs.h"

class HostEnvironmentInterface;
class OmbrixProcessingNode;

// The app's depth and display settings. No defaults and no checks: each job
// clamps what it hands to an engine.
struct ProcessingParams
{
    int32_t colorize;             // 0 or 1: colour the depth image through the hue table
    int32_t scale;                // bit 0: halve the width for matching; bit 1: halve the height
    int32_t mode;                 // 0 BM, 1 SGBM, 2 BM HQ, 3 SGBM HQ
    int32_t numberOfDisparities;  // in units of 16 pixels
    int32_t windowSize;           // block of 2 x windowSize + 1 pixels
    int32_t uniquenessRatio;
    int32_t preFilterCap;
    int32_t speckleWindowSize;
    int32_t speckleRange;
};

// One depth result. Its matrices keep their storage between uses; left and
// right are copies, never views of libZOR's frame buffers.
class OmbrixAppFrame final : public NodeData
{
public:
    OmbrixAppFrame();
    // Back to the owner's pool.
    void Release() override;

    OmbrixProcessingNode* owner;     // set each time the frame is handed out
    cv::Mat left;                    // CV_8UC1
    cv::Mat right;                   // CV_8UC1
    cv::Mat_<float> disparity;       // pixels
    cv::Mat_<cv::Vec3f> points;      // x, y, z; z = 10000 without depth; empty without calibration
    cv::Mat display;                 // CV_8UC3, the depth image as shown
};

struct OmbrixAppWorkResult
{
    bool ok;
    OmbrixAppFrame* frame;
};

// The stage's pool of 128 result frames, allocated once.
class OmbrixAppFrameCache : public ObjectCache<OmbrixAppFrame>
{
public:
    static constexpr int kSize = 128;

    OmbrixAppFrameCache();
    void InitCacheObjects();
    // Deletes every frame, also those still queued or in use.
    void ReleaseCacheObjects();
};

class OmbrixProcessingNode : public QObject, public ImageProcessingNodeWithThread
{
    Q_OBJECT

public:
    static constexpr int kEngineCount = 8;

    OmbrixProcessingNode();
    ~OmbrixProcessingNode() override;

    // Gives every engine the camera's reprojection matrix; without calibration
    // for the current resolution the engines keep none and jobs make no points.
    // Call before the stage starts.
    void InitCalibration(HostEnvironmentInterface* host);
    void SetParams(const ProcessingParams& p);

    void Close() override;
    // One StereoFrame of the camera stage in; both images are copied before this
    // returns, so nothing reads libZOR's frame afterwards.
    void Process(NodeData* item) override;

protected:
    friend class OmbrixAppFrame;

    void OnThreadStart() override;
    void OnThreadStop() override;

    // Runs on the job's own thread.
    OmbrixAppWorkResult RunJob(OmbrixAppFrame* frame);
    // Queues a joined job's frame, or hands it back when the job failed or the queue is full.
    void QueueResult(const OmbrixAppWorkResult& result);
    // Joins every pending job and hands its frame back unqueued.
    void EndPendingJobs();

    DepthEngine engines[kEngineCount];
    int32_t engineIndex;              // the slot the most recent job took
    OrderedJobs<OmbrixAppWorkResult> pendingJobs;  // touched by the worker only
    cv::Mat hueTable;                 // 1 x 256, CV_8UC3; written once by the constructor
    ProcessingParams params;
    std::mutex engineIndexMutex;      // guards engineIndex and params
    OmbrixAppFrameCache frameCache;
};

// Entry i is the colour of hue i / 256 at full saturation and value, in the byte
// order the display reads as red, green, blue; entry 0 is black.
cv::Mat MakeHueTable();
