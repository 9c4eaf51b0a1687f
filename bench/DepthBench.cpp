// libOmbrix on the virtual camera: sustained depth frames per second for each
// mode with default parameters, next to the camera's own frame rate and to a
// plain single-threaded loop of the same OpenCV calls; latency from a frame's
// time stamp to its callback.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "BenchHarness.h"
#include "DepthEngine.h"
#include "Ombrix.h"
#include "VirtualCamera.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds on the steady clock, whose origin is arbitrary: only differences between two results
// mean anything, and changes to the system time do not disturb them.
double Now()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// The two times come from clocks with different origins, so host minus device is a latency only
// after Measure has subtracted their offset.
struct Arrival
{
    double host;        // seconds
    double device;      // seconds, the frame's time stamp
    bool processed;
    uint8_t tag;        // the sensor's frame count, low byte
};

// Filled by the library's callback and read by Measure after the stop. Width and height must be
// set before the start, because the callback uses them to wrap the images.
struct Recorder
{
    std::mutex mutex;
    std::vector<Arrival> arrivals;
    cv::Mat left, right;  // one unprocessed frame, kept for the plain loop
    int width = 0, height = 0;

    static void Callback(OmbrixFrame* f, void* user)
    {
        auto* self = static_cast<Recorder*>(user);
        // Taken before the lock, so that waiting for the mutex does not count as latency.
        const double host = Now();
        std::lock_guard<std::mutex> lock(self->mutex);
        // Time stamps count 100 us, so 12345 becomes 1.2345 s.
        self->arrivals.push_back({host, f->zorFrame->timeStamp * 1e-4, f->processed, f->zorFrame->frameTag});
        if (!f->processed && self->left.empty())
        {
            // The Mat built on leftImage only borrows the frame's memory. clone() makes a copy
            // that can outlive the callback, and the empty() test limits this to the first
            // unprocessed frame.
            self->left = cv::Mat(self->height, self->width, CV_8UC1, f->zorFrame->leftImage).clone();
            self->right = cv::Mat(self->height, self->width, CV_8UC1, f->zorFrame->rightImage).clone();
        }
    }
};

// Takes a copy, so sorting leaves the caller's order alone. Picks one element without
// interpolating: with 10 values, 0.5 gives index 5 and 0.95 gives index 9. The cap keeps 1.0 in
// range, and an empty list gives 0.
double Percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
}

struct Result
{
    double cameraFps = 0;
    double deliveredFps = 0;
    double delivered = 0;
    double notDelivered = 0;  // frames the sensor counted between the first and last delivered
    double cameraFrames = 0;
    double latencyMedianMs = 0;
    double latency95Ms = 0;
    // Empty when no unprocessed frame arrived; main checks this before running the plain loop.
    cv::Mat left, right;
};

// One capture: a second unprocessed (camera rate, clock offset, a frame for the
// plain loop), then processing on, a settling second, and the measured window.
Result Measure(OmbrixInstance instance, int width, int height, const OmbrixParams& params, double seconds)
{
    // Lives on this stack frame while the library holds its address, so OmbrixStop has to come
    // before the return.
    Recorder rec;
    rec.width = width;
    rec.height = height;
    SetOmbrixParams(instance, params);
    SetOmbrixProcessing(instance, false);
    if (!OmbrixStart(instance, &Recorder::Callback, &rec))
    {
        std::printf("start failed: %d\n", OmbrixGetErrorCode());
        std::exit(1);
    }
    // The unprocessed deliveries of this 1.5 s phase supply the clock offset and the image pair,
    // so it must come before processing is switched on.
    usleep(1500 * 1000);
    SetOmbrixProcessing(instance, true);
    usleep(1000 * 1000);
    const double t0 = Now();
    const uint64_t produced0 = zorvirtual::FramesProduced();
    usleep(static_cast<useconds_t>(seconds * 1e6));
    // usleep may sleep longer than asked, so the rates divide by the measured t1 - t0 and not by
    // seconds.
    const double t1 = Now();
    const uint64_t produced1 = zorvirtual::FramesProduced();
    OmbrixStop(instance);

    Result r;
    std::lock_guard<std::mutex> lock(rec.mutex);
    // The device clock's offset to the host clock: the quickest unprocessed delivery.
    double offset = 1e30;
    // With differences of 8.003 s and 8.007 s the offset is 8.003 s. A processed frame stamped
    // 3.000 s and received at 11.015 s then counts as 12 ms, so latencies are relative to the
    // quickest raw delivery.
    for (const Arrival& a : rec.arrivals)
        if (!a.processed)
            offset = std::min(offset, a.host - a.device);
    std::vector<double> latency;
    // The frames the sensor counted from the first to the last delivered one,
    // by their tags: each step between two deliveries is under 256 frames.
    uint64_t counted = 0;
    const Arrival* previous = nullptr;
    for (const Arrival& a : rec.arrivals)
        if (a.processed && a.host >= t0 && a.host < t1)
        {
            r.delivered += 1;
            latency.push_back((a.host - a.device - offset) * 1e3);
            // The cast makes the step wrap at 256: from tag 250 to tag 3 the difference is -247,
            // which becomes 9. The first frame counts as 1, so an unbroken run gives counted equal
            // to delivered.
            counted += previous ? static_cast<uint8_t>(a.tag - previous->tag) : 1;
            previous = &a;
        }
    r.notDelivered = static_cast<double>(counted) - r.delivered;
    r.cameraFrames = static_cast<double>(produced1 - produced0);
    r.cameraFps = r.cameraFrames / (t1 - t0);
    r.deliveredFps = r.delivered / (t1 - t0);
    r.latencyMedianMs = Percentile(latency, 0.5);
    r.latency95Ms = Percentile(latency, 0.95);
    // Assigning a Mat shares its reference-counted pixels, so they stay valid after rec is gone.
    r.left = rec.left;
    r.right = rec.right;
    return r;
}

double PlainLoopFps(const Result& r, const OmbrixParams& p, const ZORStereoParameters& stereo)
{
    DepthEngine engine;
    engine.SetReprojectionMatrix(stereo);
    // Bit 0 of scale sets scaleX and bit 1 sets scaleY, so 2 sets only scaleY and 3 sets both.
    engine.scaleX = p.scale & 1;
    engine.scaleY = (p.scale >> 1) & 1;
    engine.mode = p.mode;
    engine.preFilterCap = p.preFilterCap;
    engine.numberOfDisparities = p.numberOfDisparities;
    engine.sadWindowSize = p.sadWindowSize;
    engine.uniquenessRatio = p.uniquenessRatio;
    engine.speckleWindowSize = p.speckleWindowSize;
    engine.speckleRange = p.speckleRange;
    cv::Mat_<float> disparity;
    cv::Mat_<cv::Vec3f> points;
    // Works on the same pair each time, and the outputs are declared outside the lambda so that
    // their buffers can be reused between runs. The median is taken over 15 runs after 2 untimed
    // ones.
    const double s = bench::MedianSeconds([&] { engine.ProcessFrame(r.left, r.right, disparity, points); }, 15, 2);
    return 1.0 / s;
}

}  // namespace

int main(int argc, char** argv)
{
    // The final 0 keeps a value already in the environment. It has to be set before OmbrixOpen
    // looks for a camera.
    setenv("ZOR_VIRTUAL_CAMERA", "1", 0);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    const char* modes[4] = {"BM", "SGBM", "BM_HQ", "SGBM_HQ"};
    struct Size
    {
        int width, height, binning;
    } sizes[] = {{752, 480, 0}, {320, 240, 5}};

    OmbrixInstance instance;
    if (!OmbrixOpen(&instance))
    {
        std::printf("no camera (set ZOR_VIRTUAL_CAMERA=1)\n");
        return 1;
    }
    OmbrixParams defaults;
    GetOmbrixParams(instance, &defaults);
    std::printf("cores: %ld, default parameters, %.0f s per measurement\n", sysconf(_SC_NPROCESSORS_ONLN), seconds);

    for (const Size& size : sizes)
    {
        ZORResolutionInfo info{};
        EnumerateZORResolutions(&info, 1, size.width, size.height, size.binning, -1.0f);
        const double fps = info.maxFps;
        // A refused size is reported and skipped, and the remaining sizes are still measured.
        if (!SetOmbrixImageInfo(instance, size.width, size.height, fps))
        {
            std::printf("%d x %d at %.2f fps refused: %d\n", size.width, size.height, fps, OmbrixGetErrorCode());
            continue;
        }
        ZORStereoParameters stereo;
        GetZORStereoParameters(GetZORInstance(instance), &stereo);
        std::printf("\n%d x %d, binning %d, camera set to its top rate %.2f fps\n", size.width, size.height,
                    size.binning, fps);
        for (int mode = 0; mode < 4; ++mode)
        {
            // Starts from the defaults for each mode, so the runs at one size differ only in mode.
            OmbrixParams p = defaults;
            p.mode = mode;
            const Result r = Measure(instance, size.width, size.height, p, seconds);
            const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height) + " " + modes[mode];
            bench::Report(name + " camera frames per second", r.cameraFps, "fps");
            bench::Report(name + " libOmbrix depth frames per second", r.deliveredFps, "fps", r.cameraFps,
                          "camera rate");
            if (!r.left.empty())
            {
                const double plain = PlainLoopFps(r, p, stereo);
                bench::Report(name + " plain single-threaded loop", plain, "fps", r.cameraFps, "camera rate");
                bench::Report(name + " libOmbrix over plain loop", r.deliveredFps / plain, "x");
            }
            bench::Report(name + " frames not delivered", r.notDelivered, "frames");
            // The baseline is the camera's frame interval in ms: at 30 fps it is 33.3, so a
            // latency of 50 ms prints a ratio of 1.5.
            bench::Report(name + " latency time stamp to callback, median", r.latencyMedianMs, "ms",
                          1e3 / r.cameraFps, "frame interval");
            bench::Report(name + " latency time stamp to callback, 95 %", r.latency95Ms, "ms", 1e3 / r.cameraFps,
                          "frame interval");
        }
    }
    OmbrixClose(instance);
    return 0;
}
