// Frame assembly throughput: one block of the driver's ring into the next record
// (header, de-interleaving copy with the ring wrap, queueing), against memcpy of
// the same bytes from the same places in the same run.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "BenchHarness.h"
#include "FrameDataProcessor.h"

namespace {

constexpr uint32_t kWidth = 752, kHeight = 480;
constexpr int32_t kPacket = 1024;
constexpr size_t kPixels = size_t(kWidth) * kHeight;
constexpr size_t kBlockBytes = kPacket + 2 * kPixels;
// The driver's ring (8 MiB) with blocks laid back to back, so some cross its end.
constexpr size_t kRingBytes = 8u << 20;
constexpr int kFramesPerRun = 48;
constexpr int kRounds = 7;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main()
{
    std::vector<uint8_t> ring(kRingBytes);
    for (size_t i = 0; i < ring.size(); ++i)
        ring[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    const uint8_t* begin = ring.data();
    const uint8_t* end = begin + ring.size();

    std::vector<const uint8_t*> blocks;
    size_t offset = 0;
    for (int i = 0; i < kFramesPerRun; ++i)
    {
        blocks.push_back(begin + offset);
        offset = (offset + kBlockBytes) % kRingBytes;
    }

    FrameDataProcessor processor(nullptr, nullptr, nullptr);
    processor.SetUpPool(kWidth, kHeight, kPacket);
    WaitableQueue<ZORFrame*>* queue = processor.Queue();

    // memcpy of the same pixel bytes into 48 destinations of the same size, split at the ring's end as well.
    std::vector<std::vector<uint8_t>> copies(kFramesPerRun, std::vector<uint8_t>(2 * kPixels));

    const auto assemble = [&] {
        for (const uint8_t* block : blocks)
        {
            processor.ParseFrame(block, begin, end);
            ZORFrame* frame = nullptr;
            queue->Pop(frame, 0);
        }
    };
    const auto copy = [&] {
        for (int i = 0; i < kFramesPerRun; ++i)
        {
            const size_t start = (static_cast<size_t>(blocks[i] - begin) + kPacket) % kRingBytes;
            const size_t first = std::min(2 * kPixels, kRingBytes - start);
            std::memcpy(copies[i].data(), begin + start, first);
            std::memcpy(copies[i].data() + first, begin, 2 * kPixels - first);
        }
    };
    // Rounds alternate the two, so a machine whose load drifts weighs on both alike.
    std::vector<double> assemblyTimes, copyTimes, ratios;
    for (int round = 0; round < kRounds; ++round)
    {
        assemblyTimes.push_back(bench::MedianSeconds(assemble, 5, 1));
        copyTimes.push_back(bench::MedianSeconds(copy, 5, 1));
        ratios.push_back(copyTimes.back() / assemblyTimes.back());
    }
    const double assembly = Median(assemblyTimes);
    const double copyTime = Median(copyTimes);
    const double ratio = Median(ratios);
    const double bytes = double(kFramesPerRun) * 2 * kPixels;
    std::printf("frame assembly, 752 x 480, %d frames per run, ring of %zu MiB\n", kFramesPerRun, kRingBytes >> 20);
    bench::Report("memcpy of the pixel bytes", bytes / copyTime / 1e9, "GB/s");
    bench::Report("frame assembly (header + split + queue)", bytes / assembly / 1e9, "GB/s");
    bench::Report("assembly / memcpy, median of rounds (>= 0.7)", ratio, "x");
    bench::Report("frame assembly per frame", assembly / kFramesPerRun * 1e3, "ms");
    return 0;
}
