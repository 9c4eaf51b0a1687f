#pragma once
// A pipeline stage: a name, its processing time, the stage it reads from and a
// bounded output queue of borrowed item pointers.
//
// The output queue has capacity 32 and so holds at most 31 items. A push into a
// full queue is refused at once and the item stays with the producer, who must
// release it: no stage ever waits on a slower one, the newest work is dropped.
#include <atomic>
#include <string>

#include "NodeData.h"
#include "ProcessingTimer.h"
#include "WaitableQueue.h"

class ImageProcessingNode
{
public:
    ImageProcessingNode();
    virtual ~ImageProcessingNode();
    ImageProcessingNode(const ImageProcessingNode&) = delete;
    ImageProcessingNode& operator=(const ImageProcessingNode&) = delete;

    virtual void SetInputNode(ImageProcessingNode* node);
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void Close() = 0;
    // One item; null for a stage without input, which generates its own items.
    virtual void Process(NodeData* item) = 0;

    // False when the queue is full; the item is then not queued. Never waits.
    bool PushOutput(NodeData* item);
    // Oldest queued item, or null when none came within timeoutMs (0: no wait).
    NodeData* PopOutput(int timeoutMs);
    int GetOutputSize();
    // Drops every queued pointer without releasing it; the pools reclaim their items.
    void ClearOutput();
    // Milliseconds; see ProcessingTimer::GetAverage.
    double GetAverageProcessingTime(int samples);

protected:
    static constexpr int kOutputCapacity = 32;

    std::string name;
    ProcessingTimer timer;
    // Borrowed. Set by the controlling thread, read by the worker before each item.
    std::atomic<ImageProcessingNode*> inputNode;
    WaitableQueue<NodeData*> output;
};
