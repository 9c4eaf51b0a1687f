#pragma once
// The image sensor's side of a frame: the window, binning and flips its
// registers select, the frame period and exposure they imply, and the pixel
// response (brightness from exposure and gain, saturation at 255, noise).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Scene.h"

namespace zorvirtual {

constexpr double kPixelClockHz = 30e6;

struct FrameGeometry
{
    SceneView view;
    // Both flip bits of the read mode register set give upright images: the
    // sensors are mounted upside down.
    bool flipRows = false;
    bool flipColumns = false;

    bool operator==(const FrameGeometry& o) const
    {
        return view.width == o.view.width && view.height == o.view.height && view.hFactor == o.view.hFactor &&
               view.vFactor == o.view.vFactor && view.x0 == o.view.x0 && view.y0 == o.view.y0 &&
               flipRows == o.flipRows && flipColumns == o.flipColumns;
    }
};

FrameGeometry GeometryFromRegisters(const uint16_t registers[256]);
// (frame height + vertical blank + exposure + 1.5) x (window width + horizontal
// blank) + 8 pixel clocks.
double FramePeriodSeconds(const uint16_t registers[256], int frameHeight);
double ExposureSeconds(const uint16_t registers[256]);
// Analog gain factor of the gain register (16 is 1x, 64 is 4x).
double GainFactor(const uint16_t registers[256]);

// Turns rendered albedo into pixel values: a table per frame from exposure and
// gain, plus noise from a precomputed table read at a random place per frame.
class PixelResponse
{
public:
    PixelResponse();

    void Prepare(double exposureSeconds, double gain);

    // Writes count pixel pairs (left byte, right byte) of the two images into
    // the ring from byte position on, wrapping at used.
    void WritePairs(const uint8_t* left, const uint8_t* right, size_t count, uint8_t* ring, size_t used,
                    size_t position);

private:
    static constexpr int kNoiseSpan = 8;
    uint8_t table[256 + 2 * kNoiseSpan];
    std::vector<uint8_t> noise;  // noise + kNoiseSpan, so table[albedo + noise] applies it
    uint32_t random = 0x9E3779B9u;
    size_t NextNoiseOffset();
};

}  // namespace zorvirtual
