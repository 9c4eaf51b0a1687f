#pragma once
// A camera frame as a pipeline item: the camera stage's own copy of one of
// libZOR's frame records, images included.
//
// Why a copy: libZOR fills its 48 records in rotation, so a record stays
// readable only until 47 newer frames have been queued in libZOR, and never
// after StopZOR has returned. A StereoFrame waiting in the stage's queue behind
// a slow or stalled consumer outlives that: libZOR keeps delivering (the stage
// skips those frames, but the records still rotate), and a pointer to the record
// would show another frame's pixels, or a half-written one. So the frame handler
// copies the record into the StereoFrame it takes from the pool, and `frame`
// points at that copy, valid until the StereoFrame is released.
//
// The copy's images belong to the StereoFrame and are made once per frame size
// (grown only for a larger frame), so the pool allocates nothing while the
// resolution stays the same.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "NodeData.h"
#include "ObjectCache.h"
#include "ZOR.h"

class ZORCameraDevice;

class StereoFrame final : public NodeData
{
public:
    StereoFrame();
    ~StereoFrame();
    StereoFrame(const StereoFrame&) = delete;
    StereoFrame& operator=(const StereoFrame&) = delete;

    // Hands the frame back to the owner's pool.
    void Release() override;

    // Copies the record's fields, its IMU samples (at most the record's 100) and
    // both width x height 8-bit images, and points `frame` at the copy. False,
    // with `frame` null, when no memory could be had for a larger frame.
    bool CopyFrom(const ZORFrame& source);

    ZORCameraDevice* owner;  // the stage whose pool holds it
    const ZORFrame* frame;   // this item's own copy of the record, or null
    float fps;               // measured frame rate when the frame was taken

private:
    ZORFrame record;
    // Both images in one block: left at the start, right after the left.
    std::unique_ptr<uint8_t[]> pixels;
    size_t capacity;  // bytes in `pixels`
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
