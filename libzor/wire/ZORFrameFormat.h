#pragma once
// A frame block as the camera writes it into the driver's ring: one header
// packet (the driver's packet size), then the pixels of both images
// interleaved byte by byte (left, right) in row-major order.
#include <cstddef>
#include <cstdint>

namespace zor {

// Header packet.
constexpr uint8_t kFrameIdentification[5] = {'Z', 'O', 'R', 'F', 'B'};  // at offset 0
constexpr size_t kFrameTagOffset = 5;                                     // the sensor's frame count
constexpr size_t kFrameTimeStampOffset = 6;                               // little-endian 32 bits
constexpr size_t kFrameImuPresentOffset = 10;
constexpr size_t kFrameImuCountOffset = 11;
constexpr size_t kFrameImuRecordsOffset = 16;  // the records up to the packet's end
constexpr size_t kImuRecordBytes = 18;
constexpr uint32_t kMaxImuSamples = 100;

// An IMU record: the time stamp (little-endian 32 bits), then seven big-endian
// 16-bit values: acceleration x, y, z, the temperature, rotation x, y, z.
constexpr size_t kImuRecordAccelOffset = 4;
constexpr size_t kImuRecordTemperatureOffset = 10;
constexpr size_t kImuRecordGyroOffset = 12;

// The IMU's temperature: degrees = (raw + offset) x scale (340 counts per degree,
// 0 counts at 36.53 degrees).
constexpr double kImuTemperatureOffset = 12421.0;
constexpr double kImuTemperatureScale = 0.0029411765;
static_assert(static_cast<float>(kImuTemperatureScale) == 0.0029411765f, "the library decodes in float");

}  // namespace zor
