#include "Sensor.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace zorvirtual {
namespace {

// Full scale for an albedo of 1 is reached after this exposure at 1x gain: an
// office-lit room, where 50 to 80 % of a 30 fps frame gives a well-exposed
// picture and only far longer exposures or higher gains saturate.
constexpr double kFullScaleExposure = 25e-3;
// Longest integration the sensor's coarse shutter register allows.
constexpr uint16_t kMaxExposureRows = 32765;
constexpr double kNoiseSigma = 1.1;  // in albedo steps, before gain
constexpr size_t kNoiseTable = 1u << 20;
constexpr size_t kMaxPixels = 752 * 480;

int Factor(int bits) { return bits == 1 ? 2 : bits == 2 ? 4 : 1; }

}  // namespace

FrameGeometry GeometryFromRegisters(const uint16_t r[256])
{
    FrameGeometry g;
    const uint16_t binning = r[0x0D];
    g.view.hFactor = Factor((binning >> 2) & 3);
    g.view.vFactor = Factor(binning & 3);
    int sensorWidth = std::clamp<int>(r[0x04], g.view.hFactor, kSensorWidth);
    int sensorHeight = std::clamp<int>(r[0x03], g.view.vFactor, kSensorHeight);
    g.view.width = sensorWidth / g.view.hFactor;
    g.view.height = sensorHeight / g.view.vFactor;
    g.view.x0 = std::clamp<int>(r[0x01] - 1, 0, kSensorWidth - sensorWidth);
    g.view.y0 = std::clamp<int>(r[0x02] - 4, 0, kSensorHeight - sensorHeight);
    g.flipRows = (binning & 0x10) == 0;
    g.flipColumns = (binning & 0x20) == 0;
    return g;
}

double FramePeriodSeconds(const uint16_t r[256], int frameHeight)
{
    double rows = frameHeight + double(r[0x06]) + double(std::min(r[0x0B], kMaxExposureRows)) + 1.5;
    return (rows * (double(r[0x04]) + r[0x05]) + 8.0) / kPixelClockHz;
}

double ExposureSeconds(const uint16_t r[256])
{
    double rows = double(std::min(r[0x0B], kMaxExposureRows)) + 2.0;
    return (rows * (double(r[0x04]) + r[0x05]) + 4.0) / kPixelClockHz;
}

double GainFactor(const uint16_t r[256]) { return std::clamp<int>(r[0x35], 16, 64) / 16.0; }

PixelResponse::PixelResponse() : noise(kNoiseTable + kMaxPixels)
{
    std::mt19937 generator(0xC0FFEE);
    std::normal_distribution<double> gauss(0.0, kNoiseSigma);
    for (uint8_t& n : noise)
        n = static_cast<uint8_t>(
            std::clamp<int>(static_cast<int>(std::lround(gauss(generator))), -kNoiseSpan, kNoiseSpan) + kNoiseSpan);
    Prepare(kFullScaleExposure * 0.5, 1.0);
}

void PixelResponse::Prepare(double exposureSeconds, double gain)
{
    const double scale = exposureSeconds / kFullScaleExposure * gain;
    for (int i = 0; i < 256 + 2 * kNoiseSpan; ++i)
    {
        double albedo = std::clamp(i - kNoiseSpan, 0, 255);
        table[i] = static_cast<uint8_t>(std::min(255.0, std::floor(albedo * scale + 0.5)));
    }
}

size_t PixelResponse::NextNoiseOffset()
{
    // xorshift32: cheap, and the noise only needs a different place per frame.
    random ^= random << 13;
    random ^= random >> 17;
    random ^= random << 5;
    return random % kNoiseTable;
}

void PixelResponse::WritePairs(const uint8_t* left, const uint8_t* right, size_t count, uint8_t* ring, size_t used,
                               size_t position)
{
    count = std::min(count, kMaxPixels);
    const uint8_t* noiseLeft = noise.data() + NextNoiseOffset();
    const uint8_t* noiseRight = noise.data() + NextNoiseOffset();
    size_t i = 0;
    position %= used;
    while (i < count)
    {
        // Whole pairs up to the ring's end, then possibly one pair split by it.
        size_t room = (used - position) / 2;
        size_t n = std::min(room, count - i);
        uint8_t* out = ring + position;
        for (size_t k = 0; k < n; ++k)
        {
            out[2 * k] = table[left[i + k] + noiseLeft[i + k]];
            out[2 * k + 1] = table[right[i + k] + noiseRight[i + k]];
        }
        i += n;
        position += 2 * n;
        if (i < count && position + 1 == used)
        {
            ring[position] = table[left[i] + noiseLeft[i]];
            ring[0] = table[right[i] + noiseRight[i]];
            ++i;
            position = 1;
        }
        else if (position >= used)
            position -= used;
    }
}

}  // namespace zorvirtual
