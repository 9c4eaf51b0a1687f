// libOmbrix through its exports on the virtual camera, as an outside program
// uses it.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ChildProcess.h"
#include "DepthEngine.h"
#include "FifoReader.h"
#include "Ombrix.h"
#include "VirtualCamera.h"

namespace {

using Clock = std::chrono::steady_clock;
// Generous: the suite also runs under the sanitizers on a loaded two-core machine.
constexpr auto kLongWait = std::chrono::seconds(60);
// The camera renders its scene for a new window before its first frame; at the
// full window under the sanitizers that alone takes many seconds, and several
// times longer on a loaded machine.
constexpr auto kCameraStartWait = std::chrono::seconds(180);

bool SameParams(const OmbrixParams& a, const OmbrixParams& b)
{
    return a.scale == b.scale && a.mode == b.mode && a.preFilterCap == b.preFilterCap &&
           a.numberOfDisparities == b.numberOfDisparities && a.sadWindowSize == b.sadWindowSize &&
           a.uniquenessRatio == b.uniquenessRatio && a.speckleWindowSize == b.speckleWindowSize &&
           a.speckleRange == b.speckleRange;
}

std::string Describe(const OmbrixParams& p)
{
    char text[128];
    std::snprintf(text, sizeof text, "{%d,%d,%d,%d,%d,%d,%d,%d}", p.scale, p.mode, p.preFilterCap,
                  p.numberOfDisparities, p.sadWindowSize, p.uniquenessRatio, p.speckleWindowSize, p.speckleRange);
    return text;
}

struct Delivered
{
    uint32_t timeStamp = 0;
    bool processed = false;
    OmbrixParams params{};
    bool hasDisparity = false;
    bool hasDepth = false;
};

// Records every callback; an optional hook runs first on "OmbrixThread".
class Receiver
{
public:
    static void Callback(OmbrixFrame* frame, void* userData) { static_cast<Receiver*>(userData)->Add(frame); }

    std::function<void(OmbrixFrame*)> hook;

    void Add(OmbrixFrame* frame)
    {
        if (hook)
            hook(frame);
        Delivered d;
        d.timeStamp = frame->zorFrame->timeStamp;
        d.processed = frame->processed;
        d.params = frame->params;
        d.hasDisparity = frame->disparity != nullptr;
        d.hasDepth = frame->depth != nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(d);
        changed.notify_all();
    }

    // Waits until pred(frames) holds; false after the time-out.
    bool WaitFor(const std::function<bool(const std::vector<Delivered>&)>& pred)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kLongWait, [&] { return pred(frames); });
    }
    bool WaitForCount(size_t n)
    {
        return WaitFor([n](const std::vector<Delivered>& f) { return f.size() >= n; });
    }
    std::vector<Delivered> Snapshot()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivered> frames;
};

int ThreadsNamed(const std::string& name)
{
    int count = 0;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return -1;
    while (dirent* e = readdir(dir))
    {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string text;
        std::getline(comm, text);
        count += text == name;
    }
    closedir(dir);
    return count;
}

// Polls a condition that no callback announces (the camera's counters, thread names).
bool WaitUntil(const std::function<bool()>& pred, Clock::duration timeout = kLongWait)
{
    const auto deadline = Clock::now() + timeout;
    while (!pred())
    {
        if (Clock::now() > deadline)
            return false;
        usleep(5 * 1000);
    }
    return true;
}

// A new job's thread bears its creator's name, "OmbrixThread", until it names
// itself; a loaded machine shows it so for a while.
bool OneOmbrixThread()
{
    return WaitUntil([] { return ThreadsNamed("OmbrixThread") == 1; });
}

// The camera has sent this many frames since the call.
bool WaitForCameraFrames(uint64_t n)
{
    const uint64_t start = zorvirtual::FramesProduced();
    return WaitUntil([&] { return zorvirtual::FramesProduced() >= start + n; });
}

void ExpectInOrder(const std::vector<Delivered>& frames)
{
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_GE(frames[i].timeStamp, frames[i - 1].timeStamp)
            << "frame " << i << " out of order; processed " << frames[i - 1].processed << " " << frames[i].processed;
}

// This program's StopZOR stands in front of libZOR's (the program's own
// definition wins the dynamic lookup, also for libOmbrix): armed, its next call
// throws, as a stop that fails halfway would; otherwise it is libZOR's.
std::atomic<bool> nextStopThrows{false};

}  // namespace

extern "C" bool StopZOR(ZORInstance device)
{
    if (nextStopThrows.exchange(false))
        throw std::runtime_error("stop failed");
    using Stop = bool (*)(ZORInstance);
    static const Stop libZORStop = reinterpret_cast<Stop>(dlsym(RTLD_NEXT, "StopZOR"));
    return libZORStop(device);
}

namespace {

class OmbrixVirtualCamera : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zorvirtual::Reset());
        ASSERT_TRUE(OmbrixOpen(&instance)) << OmbrixGetErrorCode();
        ASSERT_NE(instance, nullptr);
    }
    void TearDown() override
    {
        if (instance != nullptr)
        {
            EXPECT_TRUE(OmbrixClose(instance));
        }
        zorvirtual::Reset();
    }
    void Start()
    {
        ASSERT_TRUE(OmbrixStart(instance, &Receiver::Callback, &receiver)) << OmbrixGetErrorCode();
    }

    OmbrixInstance instance = nullptr;
    Receiver receiver;
};

const OmbrixParams kDefaults = {3, BM, 40, 4, 6, 10, 52, 14};

}  // namespace

namespace {

// No image info and the default params, as after open.
void ExpectOpenState(OmbrixInstance instance)
{
    int32_t w = -1, h = -1;
    double fps = -1;
    ASSERT_TRUE(GetOmbrixImageInfo(instance, &w, &h, &fps));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(fps, 0.0);
    OmbrixParams p{};
    ASSERT_TRUE(GetOmbrixParams(instance, &p));
    EXPECT_TRUE(SameParams(p, kDefaults)) << Describe(p);
}

}  // namespace

TEST_F(OmbrixVirtualCamera, OpenStateVersionAndHandle)
{
    ExpectOpenState(instance);

    EXPECT_FALSE(OmbrixClose(nullptr));
    EXPECT_EQ(OmbrixGetErrorCode(), InvalidInstance);
    EXPECT_EQ(OmbrixGetErrorCode(), InvalidInstance) << "reading the code does not reset it";
    EXPECT_STREQ(OmbrixGetLibVersion(), "1.0.80.20");
    EXPECT_EQ(OmbrixGetErrorCode(), NoError);

    EXPECT_EQ(GetZORInstance(nullptr), nullptr);
    EXPECT_EQ(OmbrixGetErrorCode(), InvalidInstance);
    ZORInstance device = GetZORInstance(instance);
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(OmbrixGetErrorCode(), InvalidInstance) << "a valid instance leaves the code alone";
    char name[ZOR_TEXT_SIZE];
    EXPECT_TRUE(GetZORDeviceName(device, name));

    // Stop on an open instance that never started.
    EXPECT_TRUE(OmbrixStop(instance));
    EXPECT_EQ(OmbrixGetErrorCode(), NoError);
}

namespace {

// Every export that takes an instance, called with the given one.
std::vector<std::pair<const char*, std::function<bool()>>> CallsOn(OmbrixInstance instance)
{
    return {
        {"OmbrixClose", [=] { return OmbrixClose(instance); }},
        {"OmbrixStart", [=] { return OmbrixStart(instance, &Receiver::Callback, nullptr); }},
        {"OmbrixStop", [=] { return OmbrixStop(instance); }},
        {"OmbrixSavePLY", [=] { return OmbrixSavePLY(instance, "/tmp/x.ply", nullptr); }},
        {"SetOmbrixImageInfo", [=] { return SetOmbrixImageInfo(instance, 752, 480, 30); }},
        {"GetOmbrixImageInfo",
         [=] {
             int32_t w, h;
             double f;
             return GetOmbrixImageInfo(instance, &w, &h, &f);
         }},
        {"SetOmbrixParams", [=] { return SetOmbrixParams(instance, kDefaults); }},
        {"GetOmbrixParams",
         [=] {
             OmbrixParams p;
             return GetOmbrixParams(instance, &p);
         }},
        {"SetOmbrixProcessing", [=] { return SetOmbrixProcessing(instance, true); }},
    };
}

}  // namespace

TEST_F(OmbrixVirtualCamera, NullInstanceAndNullArguments)
{
    auto calls = CallsOn(nullptr);
    calls.emplace_back("OmbrixOpen", [] { return OmbrixOpen(nullptr); });
    for (const auto& call : calls)
    {
        OmbrixGetLibVersion();
        EXPECT_FALSE(call.second()) << call.first;
        EXPECT_EQ(OmbrixGetErrorCode(), InvalidInstance) << call.first;
    }
    EXPECT_FALSE(OmbrixSavePLY(instance, nullptr, nullptr));
    EXPECT_EQ(OmbrixGetErrorCode(), InvalidFileName);
    const std::string path = "/tmp/ombrix_null_frame_" + std::to_string(getpid()) + ".ply";
    EXPECT_FALSE(OmbrixSavePLY(instance, path.c_str(), nullptr));
    EXPECT_EQ(OmbrixGetErrorCode(), SaveFailed);
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "no file for a null frame";
    // Null out-pointers of the getters are skipped, not written.
    EXPECT_TRUE(GetOmbrixImageInfo(instance, nullptr, nullptr, nullptr));
    EXPECT_TRUE(GetOmbrixParams(instance, nullptr));
}

TEST_F(OmbrixVirtualCamera, ParamsAreClampedNeverRefused)
{
    struct
    {
        OmbrixParams in, stored;
    } cases[] = {
        {{9, -1, 0, 1, 0, 0, -5, 33}, {3, 3, 1, 2, 2, 1, 256, 32}},
        {{4, 4, 64, 17, 11, 101, 257, 33}, {3, 3, 63, 16, 10, 100, 256, 32}},
        {{-1, 2, -7, -3, 1, -1, 0, -1}, {3, 2, 63, 16, 2, 100, 0, 32}},
        {{0, 1, 1, 2, 2, 1, 0, 0}, {0, 1, 1, 2, 2, 1, 0, 0}},
        {{2, 3, 63, 16, 10, 100, 256, 32}, {2, 3, 63, 16, 10, 100, 256, 32}},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(SetOmbrixParams(instance, c.in));
        EXPECT_EQ(OmbrixGetErrorCode(), NoError);
        OmbrixParams p{};
        ASSERT_TRUE(GetOmbrixParams(instance, &p));
        EXPECT_TRUE(SameParams(p, c.stored)) << Describe(c.in) << " stored as " << Describe(p);
    }
}

TEST_F(OmbrixVirtualCamera, ImageInfoChoosesBinningFromTheSize)
{
    struct
    {
        int32_t width, height;
        double fps;
        bool ok;
        int32_t binning;
    } cases[] = {
        {752, 480, 30, true, 0},
        {320, 120, 30, true, 9},   // 2x horizontal, 4x vertical
        {640, 60, 30, true, 8},    // 4x vertical only
        {320, 240, 30, true, 5},   // 2x2
        {376, 240, 30, false, 0},  // asks for 2x2; the camera has no 376 x 240 frame
        {376, 256, 30, true, 1},   // the widest frame with 2x horizontal binning
        {378, 256, 30, true, 0},   // one step wider: none
        {752, 480, 0.0, false, 0},
        {752, 480, std::numeric_limits<double>::quiet_NaN(), false, 0},
        {0, 480, 30, false, 0},
        {752, 0, 30, false, 0},
        {752, 480, 500, false, 0},  // beyond the frame rate the sensor reaches
        // Sizes below 1 and rates that are no positive finite number never stream.
        {-1, -1, -1, false, 0},
        {-1, 480, 30, false, 0},
        {752, -480, 30, false, 0},
        {752, 480, -30, false, 0},
        {752, 480, std::numeric_limits<double>::infinity(), false, 0},
        {752, 480, -std::numeric_limits<double>::infinity(), false, 0},
        {752, 480, 1e300, false, 0},  // no float
        {752, 480, 1e-300, false, 0},  // 0 as a float
    };
    int32_t storedW = 0, storedH = 0;
    double storedFps = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "@" + std::to_string(c.fps));
        EXPECT_EQ(SetOmbrixImageInfo(instance, c.width, c.height, c.fps), c.ok);
        EXPECT_EQ(OmbrixGetErrorCode(), c.ok ? NoError : InvalidImageInfo);
        int32_t w, h;
        double fps;
        ASSERT_TRUE(GetOmbrixImageInfo(instance, &w, &h, &fps));
        if (c.ok)
        {
            storedW = c.width;
            storedH = c.height;
            storedFps = static_cast<float>(c.fps);
            ZORResolutionInfo info{};
            ASSERT_TRUE(GetZORResolutionInfo(GetZORInstance(instance), &info));
            EXPECT_EQ(info.binning, c.binning);
            EXPECT_EQ(info.width, c.width);
            EXPECT_EQ(info.height, c.height);
            int32_t undistort = 0;
            EXPECT_TRUE(GetZORUndistort(GetZORInstance(instance), &undistort));
            EXPECT_TRUE(undistort);
        }
        EXPECT_EQ(w, storedW);
        EXPECT_EQ(h, storedH);
        EXPECT_EQ(fps, storedFps);
    }

    // The camera refuses a new resolution during a capture; the stored size stays.
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 752, 480, 30));
    Start();
    EXPECT_FALSE(SetOmbrixImageInfo(instance, 320, 240, 30));
    EXPECT_EQ(OmbrixGetErrorCode(), InvalidImageInfo);
    int32_t w, h;
    double fps;
    ASSERT_TRUE(GetOmbrixImageInfo(instance, &w, &h, &fps));
    EXPECT_EQ(w, 752);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(fps, 30.0);
    EXPECT_TRUE(OmbrixStop(instance));
}

TEST_F(OmbrixVirtualCamera, FramesArriveInOrderWithTheirParamsAndSwitchProcessing)
{
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 752, 480, 45));
    Start();
    ASSERT_TRUE(OneOmbrixThread());
    // A second start neither starts a second thread nor disturbs the first.
    EXPECT_FALSE(OmbrixStart(instance, &Receiver::Callback, &receiver));
    EXPECT_EQ(OmbrixGetErrorCode(), StartFailed);
    EXPECT_TRUE(OneOmbrixThread());

    ASSERT_TRUE(receiver.WaitForCount(10));

    // New parameters reach the frames taken afterwards.
    OmbrixParams changed = kDefaults;
    changed.numberOfDisparities = 2;
    ASSERT_TRUE(SetOmbrixParams(instance, changed));
    ASSERT_TRUE(receiver.WaitFor([&](const std::vector<Delivered>& f) {
        return std::count_if(f.begin(), f.end(), [&](const Delivered& d) { return SameParams(d.params, changed); }) >=
               5;
    }));

    // Processing off: frames arrive at once, unprocessed, with the current params.
    ASSERT_TRUE(SetOmbrixProcessing(instance, false));
    size_t offFrom = receiver.Snapshot().size();
    ASSERT_TRUE(receiver.WaitFor([&](const std::vector<Delivered>& f) {
        return std::count_if(f.begin() + offFrom, f.end(), [](const Delivered& d) { return !d.processed; }) >= 10;
    }));
    ASSERT_TRUE(SetOmbrixProcessing(instance, true));
    const size_t onFrom = receiver.Snapshot().size();
    ASSERT_TRUE(receiver.WaitFor([&](const std::vector<Delivered>& f) {
        return std::count_if(f.begin() + onFrom, f.end(), [](const Delivered& d) { return d.processed; }) >= 10;
    }));
    EXPECT_TRUE(OmbrixStop(instance));
    EXPECT_EQ(ThreadsNamed("OmbrixThread"), 0);

    const std::vector<Delivered> frames = receiver.Snapshot();
    ExpectInOrder(frames);
    bool seenChanged = false;
    bool seenUnprocessed = false;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const Delivered& d = frames[i];
        EXPECT_EQ(d.hasDisparity, d.processed) << i;
        EXPECT_EQ(d.hasDepth, d.processed) << i;
        if (!d.processed)
        {
            seenUnprocessed = true;
            EXPECT_TRUE(SameParams(d.params, changed)) << i;
            EXPECT_GE(i, offFrom);
        }
        else if (i < offFrom)
        {
            // Each frame keeps the snapshot it was taken with: old params, then new, never back.
            const bool isChanged = SameParams(d.params, changed);
            EXPECT_TRUE(isChanged || (!seenChanged && SameParams(d.params, kDefaults))) << i;
            seenChanged = seenChanged || isChanged;
        }
    }
    EXPECT_TRUE(seenChanged);
    EXPECT_TRUE(seenUnprocessed);
    // Stopped: nothing more arrives.
    const size_t atStop = frames.size();
    usleep(200 * 1000);
    EXPECT_EQ(receiver.Snapshot().size(), atStop);
}

TEST_F(OmbrixVirtualCamera, SwitchingProcessingOffAndOnNeverReordersFrames)
{
    // Slow matching keeps jobs pending when processing goes off; it comes
    // back on right after the first unprocessed frame overtook them.
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 752, 480, 45));
    ASSERT_TRUE(SetOmbrixParams(instance, {0, SGBM, 40, 8, 6, 10, 52, 14}));
    Start();
    ASSERT_TRUE(receiver.WaitForCount(2));
    ASSERT_TRUE(SetOmbrixProcessing(instance, false));
    ASSERT_TRUE(receiver.WaitFor([](const std::vector<Delivered>& f) { return !f.back().processed; }));
    ASSERT_TRUE(SetOmbrixProcessing(instance, true));
    const size_t onFrom = receiver.Snapshot().size();
    ASSERT_TRUE(receiver.WaitForCount(onFrom + 3));
    EXPECT_TRUE(OmbrixStop(instance));
    ExpectInOrder(receiver.Snapshot());
}

TEST_F(OmbrixVirtualCamera, DepthOfTheSceneSurfacesWithinThreePercent)
{
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 752, 480, 30));
    // The full frame at 30 fps leaves little exposure time: gain gives the
    // matchers a well-exposed scene.
    ASSERT_TRUE(SetZORGain(GetZORInstance(instance), 100));
    ZORStereoParameters stereo;
    ASSERT_TRUE(GetZORStereoParameters(GetZORInstance(instance), &stereo));
    // Points are in the rectified left camera's frame; R1 turns the original one into it.
    const cv::Matx33d R1(stereo.R1);

    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE(mode);
        OmbrixParams p = kDefaults;
        p.mode = mode;
        ASSERT_TRUE(SetOmbrixParams(instance, p));
        std::mutex m;
        cv::Mat depth;
        int seen = 0;
        receiver.hook = [&](OmbrixFrame* f) {
            std::lock_guard<std::mutex> lock(m);
            if (f->processed && f->depth != nullptr && ++seen == 3)
                depth = cv::Mat(480, 752, CV_32FC3, f->depth).clone();
        };
        Start();
        ASSERT_TRUE(receiver.WaitFor([&](const std::vector<Delivered>&) {
            std::lock_guard<std::mutex> lock(m);
            return !depth.empty();
        }));
        EXPECT_TRUE(OmbrixStop(instance));
        receiver.hook = nullptr;

        // Relative depth error per surface: wall (2 m), box face (1 m), floor.
        std::vector<double> errors[3];
        int missing = 0;
        for (int y = 0; y < depth.rows; y += 2)
            for (int x = 0; x < depth.cols; x += 2)
            {
                const cv::Vec3f pr = depth.at<cv::Vec3f>(y, x);
                if (!(pr[2] < 10000.0f))
                {
                    ++missing;
                    continue;
                }
                const cv::Vec3d pl = R1.t() * cv::Vec3d(pr[0], pr[1], pr[2]);
                if (pl[2] <= 0)
                    continue;
                const double truth = zorvirtual::SceneDepthAlongRay(pl[0] / pl[2], pl[1] / pl[2]);
                if (truth <= 0)
                    continue;
                const int surface = truth == 2000.0 ? 0 : (truth == 1000.0 ? 1 : 2);
                errors[surface].push_back(std::abs(pl[2] - truth) / truth);
            }
        const char* names[3] = {"wall", "box", "floor"};
        for (int s = 0; s < 3; ++s)
        {
            auto& e = errors[s];
            ASSERT_GT(e.size(), 500u) << names[s];
            std::sort(e.begin(), e.end());
            const double median = e[e.size() / 2];
            const double within = static_cast<double>(std::lower_bound(e.begin(), e.end(), 0.03) - e.begin()) / e.size();
            std::printf("mode %d %-5s: %6zu px, median error %.2f %%, %.1f %% within 3 %%\n", mode, names[s], e.size(),
                        100 * median, 100 * within);
            EXPECT_LT(median, 0.03) << names[s];
            EXPECT_GT(within, 0.6) << names[s];
        }
    }
}

TEST_F(OmbrixVirtualCamera, SlowMatchingReadsOnlyItsOwnFramesPixels)
{
    // Matching far slower than the camera: frames wait in the queue while
    // the camera's ring is rewritten many times over. Each delivered frame
    // must still carry its own pixels (the camera stamps its number into
    // both images, in step with the header's time stamp) and its disparity
    // must be the one of exactly those pixels.
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 752, 480, 45));
    ASSERT_TRUE(SetZORUndistort(GetZORInstance(instance), false));  // keep the stamps intact
    const OmbrixParams slow = {0, SGBM, 40, 8, 6, 10, 52, 14};
    ASSERT_TRUE(SetOmbrixParams(instance, slow));

    std::atomic<int> checked{0};
    std::atomic<int> bad{0};
    std::vector<uint32_t> numbers;
    std::vector<uint32_t> stamps;
    // Frames the camera made after a delivered one, at its delivery; beyond 47
    // the camera's record of it may have been rewritten.
    std::atomic<uint64_t> oldest{0};
    DepthEngine engine;
    receiver.hook = [&](OmbrixFrame* f) {
        uint32_t left = 0, right = 0;
        const ZORFrame* z = f->zorFrame;
        const bool stamped = zorvirtual::ReadFrameStamp(z->leftImage, &left) &&
                             zorvirtual::ReadFrameStamp(z->rightImage, &right);
        if (!stamped || left != right)
        {
            ++bad;
            return;
        }
        numbers.push_back(left);
        oldest = std::max<uint64_t>(oldest, zorvirtual::FramesProduced() - left);
        stamps.push_back(z->timeStamp);
        // A slow receiver as well, whatever the machine's matching speed: at most
        // about 12 deliveries a second keep the library's queue full, so queued
        // frames wait far longer than the camera keeps their records.
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        if (!f->processed || checked >= 6)
            return;
        // The same match made here on the delivered images.
        engine.scaleX = 0;
        engine.scaleY = 0;
        engine.mode = SGBM;
        engine.preFilterCap = slow.preFilterCap;
        engine.numberOfDisparities = slow.numberOfDisparities;
        engine.sadWindowSize = slow.sadWindowSize;
        engine.uniquenessRatio = slow.uniquenessRatio;
        engine.speckleWindowSize = slow.speckleWindowSize;
        engine.speckleRange = slow.speckleRange;
        const cv::Mat l(480, 752, CV_8UC1, z->leftImage), r(480, 752, CV_8UC1, z->rightImage);
        cv::Mat_<float> disparity;
        cv::Mat_<cv::Vec3f> points;
        ASSERT_TRUE(engine.ProcessFrame(l, r, disparity, points));
        const cv::Mat delivered(480, 752, CV_32F, f->disparity);
        if (cv::norm(disparity, delivered, cv::NORM_INF) != 0.0)
            ++bad;
        ++checked;
    };
    Start();
    ASSERT_TRUE(receiver.WaitFor([&](const std::vector<Delivered>&) { return checked >= 6; }))
        << "checked " << checked << ", bad " << bad << ", delivered " << receiver.Snapshot().size();
    // Let the queue run full until frames are delivered long after the camera reused their records.
    ASSERT_TRUE(WaitUntil([&] { return oldest > 60; }));
    EXPECT_TRUE(OmbrixStop(instance));
    receiver.hook = nullptr;

    EXPECT_EQ(bad, 0);
    ASSERT_GE(numbers.size(), 6u);
    for (size_t i = 1; i < numbers.size(); ++i)
        EXPECT_GE(numbers[i], numbers[i - 1]);
    // The camera numbers the frames it sends, never more of them than its
    // clock counts: frame index by time stamp minus number never shrinks.
    // A record rewritten by the camera carries a number dozens of frames
    // ahead of its own time stamp.
    const double interval = 1e4 / 45.0;  // device clock (100 us) per frame at 45 fps
    int64_t highest = -static_cast<int64_t>(numbers.front());
    for (size_t i = 0; i < numbers.size(); ++i)
    {
        const int64_t index = std::llround((stamps[i] - stamps[0]) / interval);
        const int64_t lag = index - static_cast<int64_t>(numbers[i]);
        ASSERT_GE(lag, highest - 8) << "frame " << i << " (number " << numbers[i] << ") shows a newer frame's pixels";
        highest = std::max(highest, lag);
    }
}

TEST_F(OmbrixVirtualCamera, SavePLYOnlyForProcessedFramesAndOnlyWhenWritten)
{
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 320, 240, 30));
    char dir[] = "/tmp/ombrix_saveXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string processedPath = std::string(dir) + "/processed.ply";
    const std::string unprocessedPath = std::string(dir) + "/unprocessed.ply";
    std::atomic<int> saved{0}, refused{0};
    std::atomic<size_t> expectedVertices{0};
    std::atomic<int32_t> refusalCode{-1};
    std::atomic<int32_t> fullDiskCode{-1};
    receiver.hook = [&](OmbrixFrame* f) {
        if (f->processed && saved == 0)
        {
            // A disk that is full: the save fails, it is not reported as written.
            if (!OmbrixSavePLY(instance, "/dev/full", f))
                fullDiskCode = OmbrixGetErrorCode();
            size_t n = 0;
            for (int i = 0; i < 320 * 240; ++i)
                n += f->depth[3 * i + 2] < 10000.0f;
            expectedVertices = n;
            if (OmbrixSavePLY(instance, processedPath.c_str(), f))
                ++saved;
        }
        else if (!f->processed && refused == 0)
        {
            if (!OmbrixSavePLY(instance, unprocessedPath.c_str(), f))
            {
                refusalCode = OmbrixGetErrorCode();
                ++refused;
            }
        }
    };
    Start();
    ASSERT_TRUE(receiver.WaitFor([&](const std::vector<Delivered>&) { return saved > 0; }));
    ASSERT_TRUE(SetOmbrixProcessing(instance, false));
    ASSERT_TRUE(receiver.WaitFor([&](const std::vector<Delivered>&) { return refused > 0; }));
    EXPECT_TRUE(OmbrixStop(instance));
    receiver.hook = nullptr;

    EXPECT_EQ(fullDiskCode, SaveFailed);
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(refusalCode, SaveFailed);
    EXPECT_NE(access(unprocessedPath.c_str(), F_OK), 0) << "a frame without depth writes no file";
    std::ifstream in(processedPath);
    std::string line;
    for (int i = 0; i < 4; ++i)
        std::getline(in, line);
    EXPECT_EQ(line, "element vertex " + std::to_string(expectedVertices.load()));
    EXPECT_GT(expectedVertices, 320u * 240u / 2);
    std::remove(processedPath.c_str());
    rmdir(dir);
}

TEST_F(OmbrixVirtualCamera, StopAndCloseWithJobsPending)
{
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 752, 480, 45));
    const OmbrixParams slow = {0, SGBM_HQ, 40, 16, 10, 10, 52, 14};
    ASSERT_TRUE(SetOmbrixParams(instance, slow));
    Start();
    // Jobs are running once the camera has sent a few frames.
    ASSERT_TRUE(WaitForCameraFrames(8));
    EXPECT_TRUE(OmbrixStop(instance));
    EXPECT_EQ(OmbrixGetErrorCode(), NoError);
    const size_t atStop = receiver.Snapshot().size();
    EXPECT_FALSE(zorvirtual::IsStreaming());
    usleep(300 * 1000);
    EXPECT_EQ(receiver.Snapshot().size(), atStop) << "nothing is delivered after stop";

    // Start again on the same instance, then close without stopping.
    Start();
    ASSERT_TRUE(WaitForCameraFrames(16));
    EXPECT_TRUE(OmbrixClose(instance));
    instance = nullptr;
    EXPECT_EQ(ThreadsNamed("OmbrixThread"), 0);
    EXPECT_EQ(ThreadsNamed("OmbrixJob"), 0);
    EXPECT_EQ(zorvirtual::OpenNodes(), 0);
}

TEST_F(OmbrixVirtualCamera, StartFailureLeavesNothingRunning)
{
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 320, 240, 30));
    zorvirtual::RefuseStartStreaming(true);
    EXPECT_FALSE(OmbrixStart(instance, &Receiver::Callback, &receiver));
    EXPECT_EQ(OmbrixGetErrorCode(), StartFailed);
    EXPECT_EQ(ThreadsNamed("OmbrixThread"), 0);
    EXPECT_FALSE(zorvirtual::IsStreaming());
    zorvirtual::RefuseStartStreaming(false);
    // The camera closes itself after a refused start; a new instance starts.
    EXPECT_TRUE(OmbrixClose(instance));
    ASSERT_TRUE(OmbrixOpen(&instance));
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 320, 240, 30));
    Start();
    ASSERT_TRUE(receiver.WaitForCount(3));
    EXPECT_TRUE(OmbrixStop(instance));
}

// The libZOR settings a resolution change touches, as the application reads them.
struct CameraSettings
{
    ZORResolutionInfo resolution{};
    int32_t undistort = -1;
    double percent = -1;
    double ms = -1;
    int32_t autoExposure = -1;
    double gain = -1;

    static CameraSettings Of(ZORInstance device)
    {
        CameraSettings s;
        EXPECT_TRUE(GetZORResolutionInfo(device, &s.resolution));
        EXPECT_TRUE(GetZORUndistort(device, &s.undistort));
        EXPECT_TRUE(GetZORExposure(device, &s.percent));
        EXPECT_TRUE(GetZORExposureMS(device, &s.ms));
        EXPECT_TRUE(GetZORAutoExposure(device, &s.autoExposure));
        EXPECT_TRUE(GetZORGain(device, &s.gain));
        return s;
    }

    void ExpectSame(const CameraSettings& o) const
    {
        EXPECT_EQ(resolution.width, o.resolution.width);
        EXPECT_EQ(resolution.height, o.resolution.height);
        EXPECT_EQ(resolution.binning, o.resolution.binning);
        EXPECT_EQ(resolution.fps, o.resolution.fps);
        EXPECT_EQ(undistort, o.undistort);
        EXPECT_EQ(percent, o.percent);
        EXPECT_EQ(ms, o.ms);
        EXPECT_EQ(autoExposure, o.autoExposure);
        EXPECT_EQ(gain, o.gain);
    }
};

struct CameraChange
{
    const char* what;
    std::function<bool(ZORInstance)> apply;
};

TEST_F(OmbrixVirtualCamera, ImageInfoWithoutRectificationIsRefusedAndDepthGoesOn)
{
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 320, 240, 30));
    const ZORInstance device = GetZORInstance(instance);
    // The application's own camera settings survive a refusal, each one changed from
    // its default in turn (and kept for the next).
    const CameraChange changes[] = {
        {"undistortion off", [](ZORInstance d) { return SetZORUndistort(d, false); }},
        {"undistortion on", [](ZORInstance d) { return SetZORUndistort(d, true); }},
        {"exposure 80 %", [](ZORInstance d) { return SetZORExposure(d, 80); }},
        {"gain 40 %", [](ZORInstance d) { return SetZORGain(d, 40); }},
        {"automatic exposure on", [](ZORInstance d) { return SetZORAutoExposure(d, true); }},
        {"exposure 3 ms under automatic exposure", [](ZORInstance d) { return SetZORExposureMS(d, 3); }},
    };
    for (const CameraChange& change : changes)
    {
        SCOPED_TRACE(change.what);
        ASSERT_TRUE(change.apply(device));
        const CameraSettings before = CameraSettings::Of(device);
        // A single row leaves no window that the calibration can rectify, so no
        // depth could come from it.
        EXPECT_FALSE(SetOmbrixImageInfo(instance, 512, 1, 30));
        EXPECT_EQ(OmbrixGetErrorCode(), InvalidImageInfo);
        int32_t w = 0, h = 0;
        double fps = 0;
        ASSERT_TRUE(GetOmbrixImageInfo(instance, &w, &h, &fps));
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        CameraSettings::Of(device).ExpectSame(before);
    }
    // The frames still match the image info in force, so they get depth.
    Start();
    ASSERT_TRUE(receiver.WaitFor([](const std::vector<Delivered>& f) {
        return f.size() > 3 && f.back().processed && f.back().hasDepth;
    }));
    EXPECT_TRUE(OmbrixStop(instance));
}

TEST_F(OmbrixVirtualCamera, ACloseThatCouldNotStopKeepsTheInstance)
{
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 320, 240, 30));
    Start();
    ASSERT_TRUE(receiver.WaitForCount(3));
    nextStopThrows = true;
    EXPECT_FALSE(OmbrixClose(instance));
    EXPECT_EQ(OmbrixGetErrorCode(), NoDevice);
    ASSERT_FALSE(nextStopThrows) << "the close did reach the camera's stop";

    // The instance is still there, and so is its camera: it stops, starts and
    // delivers again through the same handle.
    EXPECT_NE(GetZORInstance(instance), nullptr);
    EXPECT_TRUE(OmbrixStop(instance));
    const size_t delivered = receiver.Snapshot().size();
    Start();
    EXPECT_TRUE(receiver.WaitForCount(delivered + 3));
    EXPECT_TRUE(OmbrixClose(instance));
    EXPECT_EQ(OmbrixGetErrorCode(), NoError);
    EXPECT_FALSE(OmbrixClose(instance));
    EXPECT_EQ(OmbrixGetErrorCode(), InvalidInstance);
    instance = nullptr;
    EXPECT_EQ(ThreadsNamed("OmbrixThread"), 0);
    EXPECT_EQ(zorvirtual::OpenNodes(), 0);
}

TEST_F(OmbrixVirtualCamera, WithoutImageInfoFramesComeWithDisparityOnly)
{
    // An uncalibrated camera never gets image info; disparity is all it can have.
    std::atomic<int> checked{0};
    std::atomic<int> bad{0};
    std::atomic<int> notOwnPair{0};
    DepthEngine engine;
    receiver.hook = [&](OmbrixFrame* f) {
        if (!f->processed || f->disparity == nullptr)
            return;
        // The frame's own size: every disparity is a number of full-size
        // pixels in range (matched at half width: up to twice the range, and
        // -2 for a pixel without one).
        const int rows = static_cast<int>(f->zorFrame->height), cols = static_cast<int>(f->zorFrame->width);
        const cv::Mat disparity(rows, cols, CV_32F, f->disparity);
        double low = 0, high = 0;
        cv::minMaxLoc(disparity, &low, &high);
        if (!std::isfinite(low) || !std::isfinite(high) || low < -2 || high <= 0 ||
            high > 2 * 16 * f->params.numberOfDisparities)
            ++bad;
        // And it is the frame's own pair matched at that size, value for value.
        // OpenCV 4.6's block matcher, above a pre-filter cap of 31, checks left
        // against right with costs it never wrote, so a few values differ from
        // run to run; a pair matched at another size matches almost none.
        const OmbrixParams& p = f->params;
        engine.SetParameters(p.scale, p.mode, p.preFilterCap, p.numberOfDisparities, p.sadWindowSize,
                             p.uniquenessRatio, p.speckleWindowSize, p.speckleRange);
        cv::Mat_<float> expected;
        cv::Mat_<cv::Vec3f> points;
        if (!engine.ProcessFrame(cv::Mat(rows, cols, CV_8UC1, f->zorFrame->leftImage),
                                 cv::Mat(rows, cols, CV_8UC1, f->zorFrame->rightImage), expected, points) ||
            expected.size() != disparity.size() || cv::countNonZero(expected != disparity) > rows * cols / 50)
            ++notOwnPair;
        ++checked;
    };
    const uint64_t made = zorvirtual::FramesProduced();
    Start();
    // Nothing can arrive before the camera's first frame of the full window.
    ASSERT_TRUE(WaitUntil([&] { return zorvirtual::FramesProduced() > made; }, kCameraStartWait))
        << "the camera sent no frame";
    ASSERT_TRUE(receiver.WaitFor([](const std::vector<Delivered>& f) {
        return std::count_if(f.begin(), f.end(), [](const Delivered& d) { return d.processed; }) >= 3;
    })) << receiver.Snapshot().size() << " delivered; the camera made " << zorvirtual::FramesProduced() - made
        << ", skipped " << zorvirtual::FramesSkipped();
    ASSERT_TRUE(SetOmbrixProcessing(instance, false));
    const size_t offFrom = receiver.Snapshot().size();
    ASSERT_TRUE(receiver.WaitForCount(offFrom + 3));
    EXPECT_TRUE(OmbrixStop(instance));
    receiver.hook = nullptr;
    EXPECT_GE(checked, 3);
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(notOwnPair, 0) << "of " << checked;
    for (const Delivered& d : receiver.Snapshot())
    {
        EXPECT_EQ(d.hasDisparity, d.processed);
        EXPECT_FALSE(d.hasDepth) << "no depth without image info";
    }
}

TEST_F(OmbrixVirtualCamera, AfterARestartTheFirstFrameIsFromTheNewCapture)
{
    // A receiver far slower than the camera keeps the library's queue full, and
    // it takes at most one more frame while the stop waits for it; the stop
    // must drop what waits there.
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 320, 240, 150));
    ASSERT_TRUE(SetOmbrixProcessing(instance, false));
    ASSERT_TRUE(SetZORUndistort(GetZORInstance(instance), false));  // keep the stamps intact
    receiver.hook = [](OmbrixFrame*) { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
    Start();
    ASSERT_TRUE(WaitForCameraFrames(60));  // the queue holds 31
    EXPECT_TRUE(OmbrixStop(instance));
    const uint64_t lastOfOldCapture = zorvirtual::FramesProduced();

    std::atomic<int64_t> first{-1};
    receiver.hook = [&](OmbrixFrame* f) {
        uint32_t number = 0;
        if (first < 0)
            first = zorvirtual::ReadFrameStamp(f->zorFrame->leftImage, &number) ? number : 0;
    };
    const size_t before = receiver.Snapshot().size();
    Start();
    ASSERT_TRUE(receiver.WaitForCount(before + 1));
    EXPECT_TRUE(OmbrixStop(instance));
    receiver.hook = nullptr;
    EXPECT_GT(first, static_cast<int64_t>(lastOfOldCapture)) << "a frame queued before the stop came first";
}

TEST_F(OmbrixVirtualCamera, AtMostFourFramesAreMatchedAtATime)
{
    // Matching far slower than the camera, so the first result is forced out
    // when the pending jobs reach their limit. Its callback holds
    // "OmbrixThread" until the queue behind it is full; every frame delivered
    // afterwards that the camera made before then was either one of the
    // pending jobs or one of the 31 queued frames.
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 320, 240, 150));
    ASSERT_TRUE(SetOmbrixParams(instance, {0, SGBM_HQ, 40, 16, 6, 10, 52, 14}));
    ASSERT_TRUE(SetZORUndistort(GetZORInstance(instance), false));  // keep the stamps intact
    std::atomic<int64_t> first{-1};
    std::atomic<bool> release{false};
    std::atomic<int64_t> madeWhileHeld{std::numeric_limits<int64_t>::max()};
    std::atomic<int> heldBack{0};  // delivered after the first, made while it was held
    std::atomic<bool> beyond{false};
    receiver.hook = [&](OmbrixFrame* f) {
        uint32_t number = 0;
        if (!zorvirtual::ReadFrameStamp(f->zorFrame->leftImage, &number))
            return;
        if (first < 0)
        {
            first = number;
            WaitUntil([&] { return release.load(); });
            return;
        }
        if (number <= madeWhileHeld)
            ++heldBack;
        else
            beyond = true;
    };
    Start();
    ASSERT_TRUE(WaitUntil([&] { return first >= 0; }));
    // The queue is full well before this frame; frames made up to it that
    // arrive later are dropped, as the camera goes on for a while.
    ASSERT_TRUE(WaitUntil([&] { return zorvirtual::FramesProduced() >= static_cast<uint64_t>(first) + 50; }));
    madeWhileHeld = static_cast<int64_t>(zorvirtual::FramesProduced());
    ASSERT_TRUE(WaitForCameraFrames(60));
    // Quick matching for the queued frames; the pending jobs keep their snapshot.
    ASSERT_TRUE(SetOmbrixParams(instance, {3, BM, 40, 2, 2, 10, 52, 14}));
    release = true;
    ASSERT_TRUE(receiver.WaitFor([&](const std::vector<Delivered>&) { return beyond.load(); }));
    EXPECT_TRUE(OmbrixStop(instance));
    receiver.hook = nullptr;
    EXPECT_LE(heldBack - 31, 3) << "jobs pending beside the one delivered first";
    // The held frame did fill the queue (frames the camera could not hand out aside).
    EXPECT_GT(heldBack + zorvirtual::FramesSkipped(), 31u);
}

TEST_F(OmbrixVirtualCamera, PixelsWithoutDepthGetTheMissingDepthNeverInfinity)
{
    // A disparity of 0 is no depth: z = 10000, and x and y stay numbers.
    struct
    {
        const char* what;
        OmbrixParams params;
        int width, height;
        bool mustSeeZero;  // the case is known to give disparities of 0
    } cases[] = {
        {"SGBM", {3, SGBM, 40, 4, 6, 10, 52, 14}, 320, 240, true},
        {"SGBM unscaled", {0, SGBM, 40, 4, 6, 10, 52, 14}, 320, 240, false},
        {"BM HQ", {3, BM_HQ, 40, 4, 6, 10, 52, 14}, 320, 240, false},
        {"BM", {3, BM, 40, 4, 6, 10, 52, 14}, 320, 240, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SetOmbrixImageInfo(instance, c.width, c.height, 30));
        ASSERT_TRUE(SetOmbrixParams(instance, c.params));
        std::atomic<int> frames{0}, zeros{0}, notFinite{0}, zeroWithDepth{0};
        receiver.hook = [&](OmbrixFrame* f) {
            if (!f->processed || f->depth == nullptr || frames >= 3)
                return;
            for (int i = 0; i < c.width * c.height; ++i)
            {
                const float* p = f->depth + 3 * i;
                if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                    ++notFinite;
                if (f->disparity[i] == 0.0f)
                {
                    ++zeros;
                    if (p[2] != 10000.0f)
                        ++zeroWithDepth;
                }
            }
            ++frames;
        };
        Start();
        ASSERT_TRUE(receiver.WaitFor([&](const std::vector<Delivered>&) { return frames >= 3; }));
        EXPECT_TRUE(OmbrixStop(instance));
        receiver.hook = nullptr;
        EXPECT_EQ(notFinite, 0);
        EXPECT_EQ(zeroWithDepth, 0);
        if (c.mustSeeZero)
        {
            EXPECT_GT(zeros, 0) << "the case no longer shows what it is for";
        }
        std::printf("%s: %d pixels of disparity 0 in 3 frames\n", c.what, zeros.load());
    }
}

// Each of these runs in a child under a watchdog (a new process of this
// program): the faults they are for crash, hang or end the process.
TEST(OmbrixInstances, AClosedInstanceIsRefusedEvenWhenANewOneIsOpen)
{
    if (RanInChild())
        return;
    ASSERT_TRUE(zorvirtual::Reset());
    OmbrixInstance closed = nullptr, open = nullptr;
    ASSERT_TRUE(OmbrixOpen(&closed));
    ASSERT_TRUE(OmbrixClose(closed));
    const auto expectRefused = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const auto& call : CallsOn(closed))
        {
            OmbrixGetLibVersion();
            EXPECT_FALSE(call.second()) << call.first;
            EXPECT_EQ(OmbrixGetErrorCode(), InvalidInstance) << call.first;
        }
        EXPECT_EQ(GetZORInstance(closed), nullptr);
        EXPECT_EQ(OmbrixGetErrorCode(), InvalidInstance);
    };
    expectRefused("closed, alone");
    // Its memory may well come back for the next one.
    ASSERT_TRUE(OmbrixOpen(&open));
    expectRefused("closed, beside a new one");
    ExpectOpenState(open);  // untouched by the calls on the closed one
    EXPECT_NE(GetZORInstance(open), nullptr);
    Receiver receiver;
    ASSERT_TRUE(SetOmbrixImageInfo(open, 320, 240, 30));
    ASSERT_TRUE(OmbrixStart(open, &Receiver::Callback, &receiver));
    EXPECT_TRUE(receiver.WaitForCount(3));
    EXPECT_TRUE(OmbrixStop(open));
    EXPECT_TRUE(OmbrixClose(open));
    EXPECT_FALSE(OmbrixClose(open));
    EXPECT_EQ(OmbrixGetErrorCode(), InvalidInstance);
}

TEST(OmbrixInstances, StopAndCloseFromTheCallbackAreRefused)
{
    if (RanInChild())
        return;
    ASSERT_TRUE(zorvirtual::Reset());
    OmbrixInstance instance = nullptr;
    ASSERT_TRUE(OmbrixOpen(&instance));
    ASSERT_TRUE(SetOmbrixImageInfo(instance, 320, 240, 30));
    std::atomic<bool> tried{false};
    std::atomic<int32_t> stopResult{-1}, stopCode{-1}, closeResult{-1}, closeCode{-1};
    Receiver receiver;
    receiver.hook = [&](OmbrixFrame*) {
        if (tried)
            return;
        stopResult = OmbrixStop(instance);
        stopCode = OmbrixGetErrorCode();
        closeResult = OmbrixClose(instance);
        closeCode = OmbrixGetErrorCode();
        tried = true;
    };
    ASSERT_TRUE(OmbrixStart(instance, &Receiver::Callback, &receiver));
    ASSERT_TRUE(receiver.WaitForCount(1));
    EXPECT_TRUE(receiver.WaitForCount(receiver.Snapshot().size() + 5)) << "frames keep coming";
    EXPECT_EQ(stopResult, 0);
    EXPECT_EQ(stopCode, CalledFromCallback);
    EXPECT_EQ(closeResult, 0);
    EXPECT_EQ(closeCode, CalledFromCallback);
    EXPECT_TRUE(OneOmbrixThread());
    EXPECT_TRUE(zorvirtual::IsStreaming());
    // From the application's thread both work.
    EXPECT_TRUE(OmbrixStop(instance));
    EXPECT_EQ(OmbrixGetErrorCode(), NoError);
    EXPECT_TRUE(OmbrixClose(instance));
    EXPECT_EQ(OmbrixGetErrorCode(), NoError);
    EXPECT_EQ(ThreadsNamed("OmbrixThread"), 0);
    EXPECT_FALSE(zorvirtual::IsStreaming());
    EXPECT_EQ(zorvirtual::OpenNodes(), 0);
}

TEST(OmbrixInstances, SavePLYToAPipeNeitherHangsNorKills)
{
    // The save runs in the callback; a writer that waited for a reader would
    // hold "OmbrixThread" and with it OmbrixStop, and a reader that leaves
    // would end the process with SIGPIPE (its default, set in the child).
    const char* const kFifoVariable = "OMBRIX_TEST_FIFO";
    if (ChildPart() != nullptr)
    {
        const std::string fifo = std::getenv(kFifoVariable);
        std::signal(SIGPIPE, SIG_DFL);
        ASSERT_TRUE(zorvirtual::Reset());
        OmbrixInstance instance = nullptr;
        ASSERT_TRUE(OmbrixOpen(&instance));
        ASSERT_TRUE(SetOmbrixImageInfo(instance, 320, 240, 30));
        std::atomic<int32_t> saved{-1}, code{-1};
        Receiver receiver;
        receiver.hook = [&](OmbrixFrame* f) {
            if (saved >= 0 || !f->processed || f->depth == nullptr)
                return;
            const bool result = OmbrixSavePLY(instance, fifo.c_str(), f);
            code = OmbrixGetErrorCode();
            saved = result;
        };
        ASSERT_TRUE(OmbrixStart(instance, &Receiver::Callback, &receiver));
        EXPECT_TRUE(receiver.WaitFor([&](const std::vector<Delivered>&) { return saved >= 0; }));
        EXPECT_EQ(saved, 0) << "reported as written";
        EXPECT_EQ(code, SaveFailed);
        EXPECT_TRUE(OmbrixStop(instance));
        EXPECT_TRUE(OmbrixClose(instance));
        return;
    }
    char dir[] = "/tmp/ombrix_fifoXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/cloud.ply";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv(kFifoVariable, fifo.c_str(), 1);
    struct
    {
        const char* what;
        bool reader;
    } cases[] = {
        {"no reader", false},
        {"reader leaves after 10 bytes", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The child gets no copy of the reading end (it is closed on exec).
        std::unique_ptr<FifoReader> reader;
        if (c.reader)
        {
            reader.reset(new FifoReader(fifo, 10));
            ASSERT_TRUE(reader->IsOpen());
        }
        const ChildOutcome outcome = RunThisTestInChild(c.what);
        EXPECT_TRUE(outcome.Clean()) << outcome.Describe();
        if (reader)
        {
            EXPECT_EQ(reader->Received().substr(0, 3), "ply");
        }
    }
    unsetenv(kFifoVariable);
    std::remove(fifo.c_str());
    rmdir(dir);
}
