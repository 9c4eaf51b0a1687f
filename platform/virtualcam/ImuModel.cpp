/*
 * Generates IMU samples on the device clock and encodes them into the records of a frame header.
 * Restart sets the time of the first sample, and each Collect continues where the last one
 * stopped, so consecutive frames carry consecutive samples. Noise comes from one generator with a
 * fixed seed, which Restart does not rewind.
 */
#include "ImuModel.h"

#include <algorithm>
#include <cmath>

#include "ZORFrameFormat.h"
#include "ZORSensorRegisters.h"

namespace zorvirtual {
namespace {

constexpr double kAccelNoiseG = 0.004;
constexpr double kGyroNoiseDps = 0.05;
constexpr double kTemperatureC = 35.0;
constexpr double kTemperatureNoiseC = 0.02;
// A reader asleep for long gets the recent samples, not a backlog.
constexpr uint32_t kMaxBacklog = 1000;

// Rounds, limits to the 16-bit range instead of wrapping, and stores the high byte first: 40000
// becomes 32767, stored as 7F FF.
void PutBig16(uint8_t* p, double value)
{
    int16_t v = static_cast<int16_t>(std::clamp(std::lround(value), -32768L, 32767L));
    p[0] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    p[1] = static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF);
}

// The full-scale range step (0 to 3) a configuration register holds.
int RangeStep(uint8_t config) { return (config >> zor::kIMURangeShift) & zor::kIMURangeMask; }

void PutLittle32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

ImuModel::ImuModel() : generator(0x1AB0), gauss(0.0, 1.0) {}

void ImuModel::Restart(uint32_t now) { next = now; }

int ImuModel::Collect(uint32_t now, const SensorState& sensor, uint8_t* out, int maxRecords)
{
    const uint32_t period = std::max<uint32_t>(sensor.imuPeriod, 1);
    // The signed difference stays right when the 32-bit clock wraps: next 0xFFFFFFF0 and now 0x10
    // are 32 ticks apart. With a period of 10, a gap above 10000 ticks is cut to 10000.
    if (static_cast<int32_t>(now - next) > static_cast<int32_t>(period * kMaxBacklog))
        next = now - period * kMaxBacklog;
    // Full-scale ranges double with each step of the two range bits.
    const double accelScale = 16384.0 / (1 << RangeStep(sensor.accelConfig));
    // Counts per degree per second: about 131 at range step 0, and half of that at step 1.
    const double gyroScale = 32768.0 / 250.0 / (1 << RangeStep(sensor.gyroConfig));
    int count = 0;
    while (static_cast<int32_t>(now - next) >= 0)
    {
        if (count < maxRecords)
        {
            uint8_t* r = out + count * zor::kImuRecordBytes;
            PutLittle32(r, next);
            uint8_t* accel = r + zor::kImuRecordAccelOffset;
            PutBig16(accel, gauss(generator) * kAccelNoiseG * accelScale);
            PutBig16(accel + 2, (-1.0 + gauss(generator) * kAccelNoiseG) * accelScale);
            PutBig16(accel + 4, gauss(generator) * kAccelNoiseG * accelScale);
            double temperature = kTemperatureC + gauss(generator) * kTemperatureNoiseC;
            PutBig16(r + zor::kImuRecordTemperatureOffset,
                     temperature / zor::kImuTemperatureScale - zor::kImuTemperatureOffset);
            for (int axis = 0; axis < 3; ++axis)
                PutBig16(r + zor::kImuRecordGyroOffset + 2 * axis, gauss(generator) * kGyroNoiseDps * gyroScale);
            ++count;
        }
        // Time advances for samples without room too, so they are dropped rather than delivered
        // with the next frame.
        next += period;
    }
    return count;
}

}  // namespace zorvirtual
