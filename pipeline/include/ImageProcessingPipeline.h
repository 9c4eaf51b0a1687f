#pragma once
// An ordered list of stages, first = source. Each added stage reads from the one
// added before it. The pipeline owns the stages it holds and closes and deletes
// them when it is cleared or destroyed; a stage that must outlive it (the host's
// camera stage) is removed first.
//
// The pipeline takes no lock: build, start, stop, clear and remove on one
// controlling thread. Starting and stopping run from the last stage to the
// first, so every consumer runs before its producer delivers.
#include <vector>

#include "ImageProcessingNode.h"

class ImageProcessingPipeline
{
public:
    ImageProcessingPipeline();
    virtual ~ImageProcessingPipeline();
    ImageProcessingPipeline(const ImageProcessingPipeline&) = delete;
    ImageProcessingPipeline& operator=(const ImageProcessingPipeline&) = delete;

    void AddNode(ImageProcessingNode* node);
    // Relinks the neighbours and removes the first occurrence; never closes or deletes.
    void RemoveNode(ImageProcessingNode* node);
    bool ContainsNode(ImageProcessingNode* node);
    ImageProcessingNode* GetNode(unsigned index);
    ImageProcessingNode* GetLastNode();
    bool IsRunning();
    void Start();
    void Stop();
    // Closes and deletes every stage held, last first.
    void Clear();

private:
    bool running;
    std::vector<ImageProcessingNode*> nodes;  // owned
};
