/*
 * Renders the scene for a sensor window and writes complete frame blocks into the stream's ring.
 * Prepare does the slow work ahead of time, and Prepared tells whether it is still needed. Write
 * fills the header packet, then the image pairs, then the stamp over the first pixels. Scene and
 * cache belong together: UseScene drops all rendered windows when the scene key changes, and it
 * has to run before Write, because Render uses the scene without a check.
 */
#include "FrameBlock.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>

#include "ZORFrameFormat.h"

namespace zorvirtual {
namespace {

constexpr uint8_t kBadImuCount = 255;
// A few frame windows stay rendered, so switching resolutions back and forth is cheap.
constexpr size_t kCachedWindows = 4;

// The lens model is left out of the replay key because replayed pictures do not depend on it, so
// changing it then rebuilds nothing.
std::string SceneKey(const Settings& s)
{
    if (s.scene == SceneKind::Replay)
        return "replay:" + s.replayFolder;
    return s.lensModel == LensModel::Fisheye ? "builtin:fisheye" : "builtin:rational";
}

}  // namespace

// The count goes lowest byte first, followed by the complement of each byte as a check: 0x01020304
// becomes 04 03 02 01 FB FC FD FE.
void EncodeStamp(uint32_t number, uint8_t stamp[kStampPixels])
{
    for (int i = 0; i < 4; ++i)
    {
        stamp[i] = static_cast<uint8_t>(number >> (8 * i));
        stamp[4 + i] = static_cast<uint8_t>(~stamp[i]);
    }
}

void FrameBlockWriter::UseScene(const Settings& settings)
{
    std::string key = SceneKey(settings);
    if (scene && key == sceneKey)
        return;
    sceneKey = key;
    cache.clear();
    if (settings.scene == SceneKind::Replay)
        scene = MakeReplayScene(settings.replayFolder);
    else
        scene = MakeBuiltinScene(settings.lensModel);
}

bool FrameBlockWriter::Prepared(const Settings& settings, const FrameGeometry& geometry) const
{
    return scene && SceneKey(settings) == sceneKey &&
           std::any_of(cache.begin(), cache.end(), [&](const Rendered& r) { return r.geometry == geometry; });
}

void FrameBlockWriter::Prepare(const Settings& settings, const FrameGeometry& geometry)
{
    UseScene(settings);
    Render(geometry);
}

// The result points into the cache and holds only until the next Render or UseScene, which may
// move or drop entries.
const FrameBlockWriter::Rendered& FrameBlockWriter::Render(const FrameGeometry& geometry)
{
    for (size_t i = 0; i < cache.size(); ++i)
        if (cache[i].geometry == geometry)
        {
            // Moves the window found to the end and keeps the order of the others, so the front
            // entry is the least recently used one, which is erased when the cache is full.
            std::rotate(cache.begin() + static_cast<std::ptrdiff_t>(i), cache.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        cache.end());
            return cache.back();
        }
    if (cache.size() >= kCachedWindows)
        cache.erase(cache.begin());
    Rendered r;
    r.geometry = geometry;
    scene->Render(geometry.view, r.left, r.right);
    // OpenCV's flip codes: 0 reverses the rows, 1 the columns and -1 both.
    int code = geometry.flipRows ? (geometry.flipColumns ? -1 : 0) : 1;
    if (geometry.flipRows || geometry.flipColumns)
    {
        cv::flip(r.left, r.left, code);
        cv::flip(r.right, r.right, code);
    }
    cache.push_back(std::move(r));
    return cache.back();
}

void FrameBlockWriter::Write(const StreamJob& job, uint32_t offset, const SensorState& sensor, uint64_t number,
                             uint8_t tag, uint32_t timeStamp, ImuModel& imu, bool badImuCount)
{
    uint8_t* ring = job.ring->base;
    const size_t used = size_t(job.config.transferBytes) * job.config.transferCount;
    const uint32_t packet = job.packetBytes;

    // The header is written straight through without wrapping, so the caller must place the block
    // where a whole packet fits before the ring ends. Only the pixels after it wrap.
    uint8_t* header = ring + offset;
    std::memset(header, 0, packet);
    std::memcpy(header, zor::kFrameIdentification, sizeof(zor::kFrameIdentification));
    header[zor::kFrameTagOffset] = tag;
    for (int i = 0; i < 4; ++i)
        header[zor::kFrameTimeStampOffset + i] = static_cast<uint8_t>(timeStamp >> (8 * i));
    header[zor::kFrameImuPresentOffset] = 1;
    const size_t recordsAt = zor::kFrameImuRecordsOffset;
    int room = packet > recordsAt ? static_cast<int>((packet - recordsAt) / zor::kImuRecordBytes) : 0;
    int records = imu.Collect(timeStamp, sensor, header + recordsAt, room);
    header[zor::kFrameImuCountOffset] = badImuCount ? kBadImuCount : static_cast<uint8_t>(records);

    const FrameGeometry geometry = GeometryFromRegisters(sensor.registers);
    const Rendered& image = Render(geometry);
    const size_t pixels = size_t(geometry.view.width) * geometry.view.height;
    const size_t wanted = job.config.imageBytes;
    const size_t count = std::min(pixels, wanted);
    const size_t start = (size_t(offset) + packet) % used;

    response.Prepare(ExposureSeconds(sensor.registers), GainFactor(sensor.registers));
    response.WritePairs(image.left.data, image.right.data, count, ring, used, start);
    // A window smaller than the stream's frame leaves the rest of the block black.
    for (size_t i = 2 * count; i < 2 * wanted; ++i)
        ring[(start + i) % used] = 0;

    uint8_t stamp[kStampPixels];
    EncodeStamp(static_cast<uint32_t>(number), stamp);
    for (size_t k = 0; k < std::min<size_t>(kStampPixels, wanted); ++k)
    {
        // Pixel k of both images sits in bytes 2k and 2k + 1 of the pair data. The stamp comes
        // last, as the image would overwrite it, and stays unaffected by exposure and gain.
        ring[(start + 2 * k) % used] = stamp[k];
        ring[(start + 2 * k + 1) % used] = stamp[k];
    }
}

}  // namespace zorvirtual
