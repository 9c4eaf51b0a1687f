/*
 * Keeps what a pipeline stage shares with its neighbour: a bounded output queue, the link to the
 * stage it reads from, and a timer. The following stage takes items through PopOutput.
 */
#include "ImageProcessingNode.h"

ImageProcessingNode::ImageProcessingNode() : inputNode(nullptr), output(kOutputCapacity)
{
    timer.Reset();
}

ImageProcessingNode::~ImageProcessingNode() = default;

void ImageProcessingNode::SetInputNode(ImageProcessingNode* node)
{
    inputNode = node;
}

// On false the item was not queued and stays with the caller.
bool ImageProcessingNode::PushOutput(NodeData* item)
{
    return output.Push(item);
}

NodeData* ImageProcessingNode::PopOutput(int timeoutMs)
{
    NodeData* item = nullptr;
    if (!output.Pop(item, timeoutMs))
        return nullptr;
    return item;
}

int ImageProcessingNode::GetOutputSize()
{
    return output.Size();
}

void ImageProcessingNode::ClearOutput()
{
    output.Clear();
}

double ImageProcessingNode::GetAverageProcessingTime(int samples)
{
    return timer.GetAverage(samples);
}
