// The camera stage's frame handler, which runs on libZOR's delivery thread:
// its cost per frame, its copy of the frame pair included, against the
// camera's frame interval and against a plain copy of one frame pair. Frames
// come from the recording stand-in for libZOR, so only the stage itself is
// measured; each of libZOR's 48 records has images of its own, so the handler
// copies from memory as cold as libZOR's would be.
#include <cstring>
#include <vector>

#include "BenchHarness.h"
#include "FakeZOR.h"
#include "ZORCameraDevice.h"

int main()
{
    constexpr int kWidth = 752;
    constexpr int kHeight = 480;
    constexpr int kFrames = 2000;
    // The fastest full-size rate in libZOR's resolution table.
    constexpr double kMaxFullSizeFps = 45.657;

    fakezor::Reset();
    ZORCameraDevice stage(0, kWidth, kHeight, 45.0f);
    stage.Start();
    std::vector<uint8_t> left(kWidth * kHeight, 1), right(kWidth * kHeight, 2), copy(2 * kWidth * kHeight);
    std::vector<ZORFrame> records(48);
    std::vector<std::vector<uint8_t>> images(2 * records.size(), std::vector<uint8_t>(kWidth * kHeight, 3));
    for (size_t i = 0; i < records.size(); ++i)
    {
        ZORFrame& f = records[i];
        f.width = kWidth;
        f.height = kHeight;
        f.leftImage = images[2 * i].data();
        f.rightImage = images[2 * i + 1].data();
        f.imuPresent = 1;
        f.imuSampleCount = 10;
    }
    uint32_t stamp = 0;

    auto handled = [&](bool consume) {
        for (int i = 0; i < kFrames; ++i)
        {
            ZORFrame& f = records[i % records.size()];
            f.timeStamp = stamp += 219;
            fakezor::Deliver(&f);
            if (consume)
                if (NodeData* item = stage.PopOutput(0))
                    item->Release();
        }
    };
    const double interval = 1.0 / kMaxFullSizeFps;
    const double copySeconds = bench::MedianSeconds([&] {
        std::memcpy(copy.data(), left.data(), left.size());
        std::memcpy(copy.data() + left.size(), right.data(), right.size());
    });
    const double consumed = bench::MedianSeconds([&] { handled(true); }) / kFrames;
    // With nobody consuming, the queue stays full: each frame is copied into the
    // one free StereoFrame, refused by the queue and dropped.
    const double dropped = bench::MedianSeconds([&] { handled(false); }) / kFrames;
    stage.Stop();

    bench::Report("copy of one 752x480 frame pair (baseline)", copySeconds * 1e6, "us");
    bench::Report("frame handler, consumer keeping up", consumed * 1e6, "us", copySeconds * 1e6, "frame pair copy");
    bench::Report("  share of the 752x480 frame interval", consumed / interval * 100.0, "%");
    bench::Report("frame handler, queue full (frame dropped)", dropped * 1e6, "us", copySeconds * 1e6,
                  "frame pair copy");
    bench::Report("  share of the 752x480 frame interval", dropped / interval * 100.0, "%");
    return 0;
}
