/*
 * Gives each queued frame its own copy of the camera's record, with both images in one reusable
 * buffer, left before right. The objects come from the camera's fixed pool, and Release hands them
 * back to it through `owner`.
 */
#include "StereoFrame.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "ZORCameraDevice.h"

StereoFrame::StereoFrame() : owner(nullptr), frame(nullptr), fps(0.0f), record{}, capacity(0) {}

StereoFrame::~StereoFrame() = default;

void StereoFrame::Release()
{
    if (owner != nullptr)
        owner->cache.Release(this);
}

bool StereoFrame::CopyFrom(const ZORFrame& source)
{
    // Stays null until the copy is complete, so a failed copy exposes no half-filled record.
    frame = nullptr;
    const size_t imageBytes = size_t(source.width) * source.height;
    // Keeps the doubling below from wrapping. A 752 x 480 frame has 360,960 bytes per image and
    // needs a buffer of 721,920.
    if (imageBytes > SIZE_MAX / 2)
        return false;
    if (2 * imageBytes > capacity)
    {
        // Runs on libZOR's delivery thread, which must never see an exception.
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[2 * imageBytes]);
        if (!grown)
            return false;
        // Replaced only once the new buffer exists, so `capacity` still matches `pixels` when
        // allocation fails.
        pixels = std::move(grown);
        capacity = 2 * imageBytes;
    }

    record.width = source.width;
    record.height = source.height;
    record.frameTag = source.frameTag;
    record.timeStamp = source.timeStamp;
    record.imuPresent = source.imuPresent;
    // The count comes from the camera; the copy never claims more than it holds.
    const uint32_t maxSamples = sizeof(record.imuSamples) / sizeof(record.imuSamples[0]);
    record.imuSampleCount = std::min(source.imuSampleCount, maxSamples);
    std::copy(source.imuSamples, source.imuSamples + record.imuSampleCount, record.imuSamples);

    uint8_t* left = pixels.get();
    // A first frame of size zero allocates nothing, so there may be no buffer to offset into.
    uint8_t* right = left != nullptr ? left + imageBytes : nullptr;
    record.leftImage = source.leftImage != nullptr ? left : nullptr;
    record.rightImage = source.rightImage != nullptr ? right : nullptr;
    if (imageBytes > 0 && record.leftImage != nullptr)
        std::memcpy(record.leftImage, source.leftImage, imageBytes);
    if (imageBytes > 0 && record.rightImage != nullptr)
        std::memcpy(record.rightImage, source.rightImage, imageBytes);

    frame = &record;
    return true;
}

StereoFrameCache::StereoFrameCache() : ObjectCache<StereoFrame>(kSize) {}

void StereoFrameCache::InitCacheObjects()
{
    CreateObjects([] { return new StereoFrame; });
}

void StereoFrameCache::ReleaseCacheObjects()
{
    DestroyObjects([](StereoFrame* frame) { delete frame; });
}
