#pragma once
// The IMU: samples at the period of request 0xD4, gravity on the y axis (the
// camera stands upright, y pointing down) plus noise, a small gyro noise and a
// die temperature near 35 degrees, encoded as ZORFrameFormat.h lays the records out.
#include <cstdint>
#include <random>

#include "Camera.h"

namespace zorvirtual {

class ImuModel
{
public:
    ImuModel();
    void Restart(uint32_t now);
    // Encodes the samples due up to now (device clock, 100 us units), at most
    // maxRecords of them; samples beyond that are lost, as in a full packet.
    int Collect(uint32_t now, const SensorState& sensor, uint8_t* out, int maxRecords);

private:
    uint32_t next = 0;
    std::mt19937 generator;
    std::normal_distribution<double> gauss;
};

}  // namespace zorvirtual
