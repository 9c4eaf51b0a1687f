#pragma once
// A stage with a worker. Without an input stage the worker calls Process(null)
// again and again while running (a generator). With one, each step drains the
// input stage's queue: every item is processed and then released, the time of
// both measured; the step returns after 5 ms without an item or on a stop.
//
// A concrete stage supplies Close and Process and may override the two thread
// hooks. Its destructor must call StopProcessing before its own members go,
// since the worker calls Process until it is joined.
#include "ImageProcessingNode.h"
#include "ImageProcessingThread.h"

class ImageProcessingNodeWithThread : public ImageProcessingThread, public ImageProcessingNode
{
public:
    ImageProcessingNodeWithThread();
    ~ImageProcessingNodeWithThread() override;

    void Start() override;  // StartProcessing
    void Stop() override;   // StopProcessing

protected:
    void OnThreadStart() override;
    void ThreadStep() override;
    void OnThreadStop() override;

private:
    // Bounded wait for an item of the input queue, so an idle worker notices a stop.
    static constexpr int kInputWaitMs = 5;
};
