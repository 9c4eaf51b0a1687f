#include "StereoFrame.h"

#include "ZORCameraDevice.h"

StereoFrame::StereoFrame() : owner(nullptr), frame(nullptr), fps(0.0f) {}

void StereoFrame::Release()
{
    if (owner != nullptr)
        owner->cache.Release(this);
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
