// The running side of an instance: libZOR's frame callback queues a copy of
// each frame, "OmbrixThread" starts one matching job per frame and delivers
// the results in the order the frames arrived.
#include <pthread.h>

#include <cstring>

#include "Ombrix_Internal.h"

namespace {

thread_local const Ombrix_Internal* processingFor = nullptr;

void CopyImage(const uint8_t* source, size_t pixels, std::vector<uint8_t>& buffer, uint8_t*& image)
{
    if (source == nullptr)
    {
        buffer.clear();
        image = nullptr;
        return;
    }
    buffer.resize(pixels);
    if (pixels != 0)
        std::memcpy(buffer.data(), source, pixels);
    image = buffer.data();
}

}  // namespace

void OmbrixFrameCache::InitCacheObjects()
{
    CreateObjects([] { return new OmbrixFrame_Internal(); });
}

void OmbrixFrameCache::ReleaseCacheObjects()
{
    DestroyObjects([](OmbrixFrame_Internal* record) { delete record; });
}

void WriteSlotParams(DepthEngine& engine, const OmbrixParams& p)
{
    engine.SetParameters(p.scale, p.mode, p.preFilterCap, p.numberOfDisparities, p.sadWindowSize, p.uniquenessRatio,
                         p.speckleWindowSize, p.speckleRange);
}

// Runs on libZOR's delivery thread: never waits beyond the cache's and the
// queue's mutex; with no free record or a full queue the frame is dropped.
void Ombrix_Internal::OnZORFrame(ZORFrame* frame, void* userData)
{
    auto* self = static_cast<Ombrix_Internal*>(userData);
    if (frame == nullptr || self == nullptr)
        return;
    OmbrixFrame_Internal* record = self->cache.Get();
    if (record == nullptr)
        return;
    try
    {
        record->frame = *frame;
        const size_t pixels = static_cast<size_t>(frame->width) * frame->height;
        CopyImage(frame->leftImage, pixels, record->leftPixels, record->frame.leftImage);
        CopyImage(frame->rightImage, pixels, record->rightPixels, record->frame.rightImage);
        record->zorFrame = &record->frame;
        if (self->queue.Push(record))
            return;
    }
    catch (...)
    {
    }
    self->cache.Release(record);
}

void Ombrix_Internal::ProcessZORFrames()
{
    pthread_setname_np(pthread_self(), "OmbrixThread");
    processingFor = this;
    while (thread != nullptr && thread->IsRunning())
    {
        try
        {
            Pass();
        }
        catch (...)
        {
            // A failed pass loses at most its own frame; the thread goes on.
        }
    }
    processingFor = nullptr;
}

bool Ombrix_Internal::IsProcessingThread() const
{
    return processingFor == this;
}

void Ombrix_Internal::Pass()
{
    OmbrixFrame_Internal* record = nullptr;
    if (!queue.Pop(record, kWaitMs))
        return;
    record->sequence = ++taken;

    if (!processing)
    {
        OmbrixFrame f{record->zorFrame, false, CurrentParams(), nullptr, nullptr};
        if (callback != nullptr)
        {
            deliveredUpTo = record->sequence;
            Invoke(f);
        }
        cache.Release(record);
    }
    else
    {
        record->params = CurrentParams();
        // Without image info the frame's own size is all there is: an
        // uncalibrated camera, which can never get image info, still gets
        // its disparity (and no depth, as the slots hold no matrix).
        const bool hasImageInfo = width > 0 && height > 0;
        record->width = hasImageInfo ? width.load() : static_cast<int32_t>(record->frame.width);
        record->height = hasImageInfo ? height.load() : static_cast<int32_t>(record->frame.height);
        if (!pending.Start([this, record] { return RunFrameJob(record, this); }))
            cache.Release(record);  // no thread for the job: the frame is dropped
    }

    pending.Collect([this](const WORK_RESULT& result) { DeliverResult(result); });
}

WORK_RESULT Ombrix_Internal::RunFrameJob(OmbrixFrame_Internal* record, Ombrix_Internal* instance)
{
    WORK_RESULT result;
    result.frame = record;
    try
    {
        pthread_setname_np(pthread_self(), "OmbrixJob");
        int index;
        {
            std::lock_guard<std::mutex> lock(instance->engineIndexMutex);
            instance->engineIndex = (instance->engineIndex + 1) % kEngines;
            index = instance->engineIndex;
        }
        DepthEngine& engine = instance->engines[index];
        WriteSlotParams(engine, record->params);

        const int32_t w = record->width;
        const int32_t h = record->height;
        const size_t pixels = static_cast<size_t>(w > 0 ? w : 0) * static_cast<size_t>(h > 0 ? h : 0);
        // A frame smaller than the image size set would be read outside its copy.
        if (pixels == 0 || record->frame.leftImage == nullptr || record->frame.rightImage == nullptr ||
            pixels > record->leftPixels.size() || pixels > record->rightPixels.size())
            return result;
        record->left = cv::Mat(h, w, CV_8UC1, record->frame.leftImage);
        record->right = cv::Mat(h, w, CV_8UC1, record->frame.rightImage);
        result.ok = engine.ProcessFrame(record->left, record->right, record->disparity, record->depth);
    }
    catch (...)
    {
        result.ok = false;  // an OpenCV error is a failed match, not the end of the process
    }
    return result;
}

void Ombrix_Internal::DeliverResult(const WORK_RESULT& result)
{
    OmbrixFrame_Internal* record = result.frame;
    if (record == nullptr)
        return;
    if (result.ok && callback != nullptr && processing && record->sequence > deliveredUpTo)
    {
        const bool hasDepth = !record->depth.empty() && record->depth.size() == record->disparity.size();
        OmbrixFrame f{record->zorFrame, true, record->params, reinterpret_cast<float*>(record->disparity.data),
                      hasDepth ? reinterpret_cast<float*>(record->depth.data) : nullptr};
        Invoke(f);
    }
    cache.Release(record);
}

void Ombrix_Internal::Invoke(OmbrixFrame& frame)
{
    try
    {
        callback(&frame, userData);
    }
    catch (...)
    {
        // An application callback that throws must not end "OmbrixThread".
    }
}

void Ombrix_Internal::StopProcessing()
{
    if (thread != nullptr)
    {
        thread->Stop();
        delete thread;
        thread = nullptr;
    }
    pending.EndAll([this](const WORK_RESULT& result) {
        if (result.frame != nullptr)
            cache.Release(result.frame);
    });
}

void Ombrix_Internal::DropQueuedFrames()
{
    OmbrixFrame_Internal* record = nullptr;
    while (queue.Pop(record, 0))
        cache.Release(record);
}
