/*
 * Chains stages in a list where each one reads from the stage before it. AddNode takes ownership,
 * since Clear closes and deletes what is still listed; RemoveNode only unlinks.
 */
#include "ImageProcessingPipeline.h"

#include <algorithm>

ImageProcessingPipeline::ImageProcessingPipeline() : running(false) {}

ImageProcessingPipeline::~ImageProcessingPipeline()
{
    Clear();
}

void ImageProcessingPipeline::AddNode(ImageProcessingNode* node)
{
    if (node == nullptr)
        return;
    if (!nodes.empty())
        node->SetInputNode(nodes.back());
    nodes.push_back(node);
}

void ImageProcessingPipeline::RemoveNode(ImageProcessingNode* node)
{
    auto it = std::find(nodes.begin(), nodes.end(), node);
    if (it == nodes.end())
        return;
    auto next = it + 1;
    // Removing B from A, B, C links C to A; removing A leaves B without an input.
    if (next != nodes.end())
        (*next)->SetInputNode(it == nodes.begin() ? nullptr : *(it - 1));
    nodes.erase(it);
}

bool ImageProcessingPipeline::ContainsNode(ImageProcessingNode* node)
{
    return std::find(nodes.begin(), nodes.end(), node) != nodes.end();
}

ImageProcessingNode* ImageProcessingPipeline::GetNode(unsigned index)
{
    return index < nodes.size() ? nodes[index] : nullptr;
}

ImageProcessingNode* ImageProcessingPipeline::GetLastNode()
{
    return nodes.empty() ? nullptr : nodes.back();
}

bool ImageProcessingPipeline::IsRunning()
{
    return running;
}

void ImageProcessingPipeline::Start()
{
    // Pointers left from an earlier run are dropped, not released: their pools
    // reclaim them (the camera stage frees its whole pool at every start).
    for (ImageProcessingNode* node : nodes)
        node->ClearOutput();
    // Last stage first, so a consumer runs before its producer starts to fill the queue.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        (*it)->Start();
    running = true;
}

void ImageProcessingPipeline::Stop()
{
    running = false;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        (*it)->Stop();
    // Emptied only after every stage has stopped, so no worker refills a queue.
    for (ImageProcessingNode* node : nodes)
        node->ClearOutput();
}

void ImageProcessingPipeline::Clear()
{
    while (!nodes.empty())
    {
        // Taken from the back, so a stage is deleted before the one it reads from.
        ImageProcessingNode* node = nodes.back();
        nodes.pop_back();
        node->Close();
        delete node;
    }
}
