/*
 * Drives a stage from a worker: each ThreadStep passes the previous stage's queued items through
 * Process, or calls Process(nullptr) when no stage is linked.
 */
#include "ImageProcessingNodeWithThread.h"

ImageProcessingNodeWithThread::ImageProcessingNodeWithThread() = default;

ImageProcessingNodeWithThread::~ImageProcessingNodeWithThread()
{
    StopProcessing();
}

void ImageProcessingNodeWithThread::OnThreadStart() {}

void ImageProcessingNodeWithThread::OnThreadStop() {}

void ImageProcessingNodeWithThread::Start()
{
    StartProcessing();
}

void ImageProcessingNodeWithThread::Stop()
{
    StopProcessing();
}

void ImageProcessingNodeWithThread::ThreadStep()
{
    ImageProcessingNode* input = inputNode;
    if (input == nullptr)
    {
        timer.Begin();
        Process(nullptr);
        timer.End();
        return;
    }
    if (!running)
        return;
    for (;;)
    {
        NodeData* item = input->PopOutput(kInputWaitMs);
        // No item within kInputWaitMs: returning lets ThreadMain test `running` again before the
        // next wait.
        if (item == nullptr)
            return;
        timer.Begin();
        Process(item);
        // Released right after Process and inside the timed span.
        item->Release();
        timer.End();
        if (!running)
            return;
        // Read again before each item: the pipeline may have relinked this stage.
        input = inputNode;
        if (input == nullptr)
            return;
    }
}
