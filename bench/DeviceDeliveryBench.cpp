// libZOR's frame road through its exports on the virtual camera:
//  - the delivery thread's cost per frame (undistortion, auto exposure, flips),
//    measured as its CPU time between two callbacks, against the frame interval
//    at the top frame rate;
//  - frames lost at the top frame rates with an empty callback.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "BenchHarness.h"
#include "VirtualCamera.h"
#include "ZOR.h"

namespace {

// The clock counts only the calling thread's CPU time and not the time it sleeps, so this must be
// called on the thread being measured, and only differences between two readings mean anything.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values)
{
    // A run with fewer than two callbacks leaves no costs, and indexing an empty vector would be
    // out of bounds.
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // An even count yields the upper of the two middle values: with 4 values, index 2 is the third
    // smallest.
    return values[values.size() / 2];
}

// Runs on "frameCallbackThread": its CPU time between two calls is what one frame cost it.
struct CostProbe
{
    std::mutex mutex;
    std::vector<double> costs;
    // Negative until the first callback, which only sets the starting point, so n callbacks give n
    // - 1 costs.
    double last = -1;

    static void Callback(ZORFrame*, void* userData)
    {
        CostProbe* probe = static_cast<CostProbe*>(userData);
        // Read on entry, so the rest of this callback's own work is counted in the next frame's
        // cost.
        const double now = ThreadCpuSeconds();
        std::lock_guard<std::mutex> lock(probe->mutex);
        if (probe->last >= 0)
            probe->costs.push_back(now - probe->last);
        probe->last = now;
    }
};

// Reads only the virtual camera's frame number from the first pixels.
struct LossProbe
{
    std::atomic<uint64_t> delivered{0};
    std::atomic<uint32_t> first{0};
    std::atomic<uint32_t> last{0};

    // A frame whose stamp can't be read is not counted as delivered. If it falls between two
    // readable ones, it shows up as lost.
    static void Callback(ZORFrame* frame, void* userData)
    {
        LossProbe* probe = static_cast<LossProbe*>(userData);
        uint32_t number = 0;
        if (!zorvirtual::ReadFrameStamp(frame->leftImage, &number))
            return;
        // The post-increment returns the old count, so only the first stamped frame sets the start
        // of the range.
        if (probe->delivered++ == 0)
            probe->first = number;
        probe->last = number;
    }
};

ZORResolutionInfo TopRate(int width, int height, int binning)
{
    ZORResolutionInfo info{};
    if (width < 0)
    {
        // The largest resolution of this binning comes first in the table.
        EnumerateZORResolutions(&info, 1, -1, -1, binning, -1.0f);
    }
    else
    {
        EnumerateZORResolutions(&info, 1, width, height, binning, -1.0f);
    }
    // The entry is requested at its own highest rate, whatever rate the enumeration filled in.
    info.fps = info.maxFps;
    return info;
}

// Sets all four options on each call, so nothing carries over from the previous measurement. The
// resolution is left as the caller set it.
void MeasureDelivery(ZORInstance camera, const char* name, bool undistort, bool autoExposure, bool flips,
                     double frameInterval)
{
    SetZORUndistort(camera, undistort);
    SetZORAutoExposure(camera, autoExposure);
    SetZORHFlip(camera, flips);
    SetZORVFlip(camera, flips);
    // The callback holds a pointer to this local, so the camera has to be stopped before the
    // function returns.
    CostProbe probe;
    if (!StartZOR(camera, CostProbe::Callback, &probe, true))
    {
        std::printf("%s: StartZOR failed\n", name);
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    StopZOR(camera);
    std::lock_guard<std::mutex> lock(probe.mutex);
    bench::Report(name, Median(probe.costs) * 1e3, "ms", frameInterval * 1e3, "frame interval");
}

void MeasureLoss(ZORInstance camera, const ZORResolutionInfo& info)
{
    char name[96];
    std::snprintf(name, sizeof(name), "lost at %d x %d binning %d, %.2f fps", int(info.width), int(info.height),
                  int(info.binning), double(info.fps));
    if (!SetZORResolutionInfo(camera, info))
    {
        std::printf("%s: SetZORResolutionInfo failed\n", name);
        return;
    }
    LossProbe probe;
    if (!StartZOR(camera, LossProbe::Callback, &probe, true))
    {
        std::printf("%s: StartZOR failed\n", name);
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    StopZOR(camera);
    // Stamps 10 to 19 make a span of 10; with 8 delivered, 2 are lost. The 32-bit subtraction
    // happens before widening, so a counter that wraps still gives the right distance. Frames
    // missed before the first or after the last stamp are not seen.
    const uint64_t span = probe.delivered ? uint64_t(probe.last - probe.first) + 1 : 0;
    // The minimum keeps the unsigned result at 0 if more frames arrive than the span holds, as
    // with repeated numbers.
    const uint64_t lost = span - std::min<uint64_t>(span, probe.delivered);
    std::printf("%-48s %12llu frames of %llu (target: none)\n", name, static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(span));
    std::fflush(stdout);
}

}  // namespace

int main()
{
    // The final 0 keeps a value already set in the environment.
    setenv("ZOR_VIRTUAL_CAMERA", "1", 0);
    ZORInstance camera = nullptr;
    if (!OpenZOR(&camera))
    {
        std::printf("no camera\n");
        return 1;
    }

    const ZORResolutionInfo full = TopRate(752, 480, ZORBinNone);
    const double interval = 1.0 / full.fps;
    std::printf("delivery thread CPU time per frame, 752 x 480 at %.2f fps (median over 4 s)\n", double(full.fps));
    SetZORResolutionInfo(camera, full);
    MeasureDelivery(camera, "plain delivery", false, false, false, interval);
    MeasureDelivery(camera, "undistortion on", true, false, false, interval);
    MeasureDelivery(camera, "undistortion, auto exposure, both flips", true, true, true, interval);
    // The last delivery run left everything switched on and MeasureLoss doesn't touch these
    // options, so they are cleared here to keep their cost out of the loss figures.
    SetZORUndistort(camera, false);
    SetZORAutoExposure(camera, false);
    SetZORHFlip(camera, false);
    SetZORVFlip(camera, false);

    std::printf("frames lost at the top frame rates, empty callback (5 s each)\n");
    MeasureLoss(camera, full);
    MeasureLoss(camera, TopRate(352, 240, ZORBinHorizontal2 | ZORBinVertical2));
    MeasureLoss(camera, TopRate(-1, -1, ZORBinHorizontal4 | ZORBinVertical4));

    CloseZOR(camera);
    return 0;
}
