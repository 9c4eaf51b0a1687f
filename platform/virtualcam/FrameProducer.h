#pragma once
// The camera's frame clock: one thread ("vcamFrames") that, while the driver
// streams and the sensor captures, writes a block into the ring every frame
// period the sensor registers imply and publishes it to the driver. Owned by
// the virtual device; stopped and joined by its destructor.
#include <chrono>
#include <thread>

namespace zorvirtual {

class VirtualDevice;

class FrameProducer
{
public:
    explicit FrameProducer(VirtualDevice& device);
    ~FrameProducer();
    FrameProducer(const FrameProducer&) = delete;
    FrameProducer& operator=(const FrameProducer&) = delete;

private:
    void Run();
    uint32_t Ticks(std::chrono::steady_clock::time_point t) const;

    VirtualDevice& device;
    const std::chrono::steady_clock::time_point epoch;
    bool quit = false;  // guarded by the device's mutex
    std::thread thread;
};

}  // namespace zorvirtual
