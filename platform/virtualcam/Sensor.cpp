/*
 * Turns sensor register values into a frame's window, binning, flips, period, exposure and gain,
 * and rendered albedo into noisy pixel bytes. The register functions are pure. PixelResponse keeps
 * state: Prepare fills the brightness table that later WritePairs calls read, and each WritePairs
 * call advances the random state, so one object must not be used by two threads at once.
 */
#include "Sensor.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "ZORSensorRegisters.h"

namespace zorvirtual {
namespace {

using zor::kReadModeHFlip;
using zor::kReadModeVFlip;
using zor::kRegAnalogGain;
using zor::kRegColumnStart;
using zor::kRegExposure;
using zor::kRegHorizontalBlank;
using zor::kRegReadMode;
using zor::kRegRowStart;
using zor::kRegVerticalBlank;
using zor::kRegWindowHeight;
using zor::kRegWindowWidth;

// Full scale for an albedo of 1 is reached after this exposure at 1x gain: an
// office-lit room, where 50 to 80 % of a 30 fps frame gives a well-exposed
// picture and only far longer exposures or higher gains saturate.
constexpr double kFullScaleExposure = 25e-3;
// Longest integration the sensor's coarse shutter register allows.
constexpr uint16_t kMaxExposureRows = 32765;
constexpr double kNoiseSigma = 1.1;  // in albedo steps, before gain
constexpr size_t kNoiseTable = 1u << 20;
constexpr size_t kMaxPixels = size_t(kSensorWidth) * kSensorHeight;

int Factor(int bits) { return bits == 1 ? 2 : bits == 2 ? 4 : 1; }

}  // namespace

// Sizes are clamped to at least one binned pixel, then starts are clamped so the window stays on
// the array. A 640 wide window with column start 57 gives x0 = 56, and x0 can reach at most 752 -
// 640 = 112.
FrameGeometry GeometryFromRegisters(const uint16_t r[256])
{
    FrameGeometry g;
    const uint16_t binning = r[kRegReadMode];
    g.view.hFactor = Factor((binning >> 2) & 3);
    g.view.vFactor = Factor(binning & 3);
    int sensorWidth = std::clamp<int>(r[kRegWindowWidth], g.view.hFactor, kSensorWidth);
    int sensorHeight = std::clamp<int>(r[kRegWindowHeight], g.view.vFactor, kSensorHeight);
    g.view.width = sensorWidth / g.view.hFactor;
    g.view.height = sensorHeight / g.view.vFactor;
    g.view.x0 = std::clamp<int>(r[kRegColumnStart] - 1, 0, kSensorWidth - sensorWidth);
    g.view.y0 = std::clamp<int>(r[kRegRowStart] - 4, 0, kSensorHeight - sensorHeight);
    g.flipRows = (binning & kReadModeVFlip) == 0;
    g.flipColumns = (binning & kReadModeHFlip) == 0;
    return g;
}

// Width 752, blanks 94 and 45, height 480 and exposure 480 give 1006.5 rows of 846 clocks plus 8,
// about 28.4 ms.
double FramePeriodSeconds(const uint16_t r[256], int frameHeight)
{
    double rows =
        frameHeight + double(r[kRegVerticalBlank]) + double(std::min(r[kRegExposure], kMaxExposureRows)) + 1.5;
    return (rows * (double(r[kRegWindowWidth]) + r[kRegHorizontalBlank]) + 8.0) / kPixelClockHz;
}

double ExposureSeconds(const uint16_t r[256])
{
    double rows = double(std::min(r[kRegExposure], kMaxExposureRows)) + 2.0;
    return (rows * (double(r[kRegWindowWidth]) + r[kRegHorizontalBlank]) + 4.0) / kPixelClockHz;
}

double GainFactor(const uint16_t r[256]) { return std::clamp<int>(r[kRegAnalogGain], 16, 64) / 16.0; }

// The table is longer than the offset range by one full image, so a read from the highest offset
// still stays inside it.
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
    // 25 ms at 1x and 12.5 ms at 2x both give scale 1. Noise is part of the index, so gain
    // amplifies it along with the albedo.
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
    // The shifts never turn a nonzero state into zero, where the generator would stick.
    random ^= random >> 17;
    random ^= random << 5;
    return random % kNoiseTable;
}

// With used = 10 and position = 7, three pairs land at 7-8, then 9 and 0, then 1-2. The value of
// used must not be zero.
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
