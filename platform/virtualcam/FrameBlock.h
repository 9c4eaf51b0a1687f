#pragma once
// Writes one frame block into the ring: the header packet (identification,
// frame tag, time stamp, IMU records), then the two images interleaved byte by
// byte, wrapping at the end of the used ring, with the frame stamp in the first
// eight pixels of both images.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ImuModel.h"
#include "Scene.h"
#include "Sensor.h"
#include "VirtualDevice.h"

namespace zorvirtual {

constexpr int kStampPixels = 8;

class FrameBlockWriter
{
public:
    // Rebuilds the scene when the settings name another one.
    void UseScene(const Settings& settings);
    // Whether the scene of these settings is built and this window rendered.
    bool Prepared(const Settings& settings, const FrameGeometry& geometry) const;
    // Builds the scene and renders the window: the slow part of a first frame.
    void Prepare(const Settings& settings, const FrameGeometry& geometry);
    // number: the block's own count (the stamp); tag: the sensor's frame count.
    void Write(const StreamJob& job, uint32_t offset, const SensorState& sensor, uint64_t number, uint8_t tag,
               uint32_t timeStamp, ImuModel& imu, bool badImuCount);

private:
    struct Rendered
    {
        FrameGeometry geometry;
        cv::Mat left;
        cv::Mat right;
    };
    const Rendered& Render(const FrameGeometry& geometry);

    std::string sceneKey;
    std::unique_ptr<Scene> scene;
    std::vector<Rendered> cache;  // most recent last
    PixelResponse response;
};

void EncodeStamp(uint32_t number, uint8_t stamp[kStampPixels]);

}  // namespace zorvirtual
