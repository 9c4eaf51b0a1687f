#pragma once
// The worker-thread part of a stage. The worker runs OnThreadStart once, then
// ThreadStep while the stage is processing, then OnThreadStop once.
//
// The thread is owned by this object (a SafeThread named "ImageProcessingThread")
// and is stopped by StopProcessing, which joins it; it is never detached.
// An exception escaping a hook ends the worker quietly: IsProcessing still
// answers true and StartProcessing does nothing until StopProcessing has joined
// the ended thread.
#include <atomic>
#include <mutex>

#include "SafeThread.h"

class ImageProcessingThread
{
public:
    ImageProcessingThread();
    ImageProcessingThread(const ImageProcessingThread&) = delete;
    ImageProcessingThread& operator=(const ImageProcessingThread&) = delete;

    // Returns once the worker runs; nothing while already processing.
    void StartProcessing();
    // Stops and joins the worker; nothing while not processing.
    void StopProcessing();
    bool IsProcessing() const;
    void Sleep(int ms);

protected:
    // Not virtual: the thread part is only ever destroyed as part of its stage.
    // A subclass whose hooks use its own members must stop processing in its own
    // destructor, before those members go.
    ~ImageProcessingThread();

    // Run under `mutex` on the worker.
    virtual void OnThreadStart() = 0;
    virtual void ThreadStep() = 0;
    // Run under `mutex` on the worker.
    virtual void OnThreadStop() = 0;

    void ThreadMain();

    // Written by the controlling thread, read by the worker between items.
    std::atomic<bool> running;
    // Held around OnThreadStart and OnThreadStop only.
    std::mutex mutex;
    SafeThread* thread;
};
