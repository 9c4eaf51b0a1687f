#pragma once
// A camera frame as a pipeline item: a pointer to libZOR's frame record, never
// a copy of it.
//
// Lifetime: the ZORFrame belongs to libZOR, which fills its 48 records in
// rotation. A record stays readable after the frame callback returned only
// until 47 newer frames have been queued in libZOR, and never after StopZOR
// has returned. A consumer must therefore copy what it needs of the images
// (the app's depth stage copies both) before it releases the StereoFrame, and
// must read nothing of `frame` afterwards. A consumer that falls 47 frames
// behind would read a record that is being overwritten; the camera stage's pool
// and its output queue (31 items) keep a prompt consumer well inside that bound.
#include "NodeData.h"
#include "ObjectCache.h"
#include "ZOR.h"

class ZORCameraDevice;

class StereoFrame final : public NodeData
{
public:
    StereoFrame();
    // Hands the frame back to the owner's pool.
    void Release() override;

    ZORCameraDevice* owner;  // the stage whose pool holds it
    const ZORFrame* frame;   // borrowed from libZOR
    float fps;               // measured frame rate when the frame was taken
};

// The camera stage's pool of 32 frames, allocated once.
class StereoFrameCache : public ObjectCache<StereoFrame>
{
public:
    static constexpr int kSize = 32;

    StereoFrameCache();
    void InitCacheObjects();
    void ReleaseCacheObjects();
};
