// What users meet when the cable is pulled or the driver refuses: every call
// returns, nothing hangs, and the device is closed once a capture failed.
#include <dirent.h>

#include <atomic>
#include <cmath>
#include <future>

#include "DeviceTestSupport.h"
#include "SyslogCapture.h"

ZOR_CAPTURE_SYSLOG

namespace {

using zortest::FrameLog;
using zortest::VirtualCameraTest;

class Faults : public VirtualCameraTest
{
protected:
    // Runs a call on its own thread; a call that hangs fails the test instead of the run.
    template <typename Call>
    static bool Returns(Call call, bool& result)
    {
        auto future = std::async(std::launch::async, call);
        if (future.wait_for(zortest::kLongWait) != std::future_status::ready)
        {
            ADD_FAILURE() << "the call did not return";
            std::abort();  // a hung export would keep the process alive for ever
        }
        result = future.get();
        return true;
    }

    // After a failed capture the handle stays the open one, but the camera is gone.
    void ExpectClosed()
    {
        char text[ZOR_TEXT_SIZE];
        ZORIntrinsics intrinsics{};
        double fov[4];
        EXPECT_FALSE(GetZORDeviceName(handle, text));
        EXPECT_FALSE(GetZORIntrinsics(handle, &intrinsics));
        EXPECT_FALSE(GetZORFOV(handle, fov));
        EXPECT_FALSE(StartZOR(handle, nullptr, nullptr, true));
        EXPECT_FALSE(StopZOR(handle));
        EXPECT_EQ(zorvirtual::OpenNodes(), 0);
    }
};

TEST_F(Faults, UnpluggedWhileStreamingThenStop)
{
    Open();
    FrameLog& log = NewLog();
    ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
    ASSERT_TRUE(log.WaitFor(3));

    zorvirtual::Unplug();
    // Model queries keep working from another thread while the capture fails and closes.
    std::atomic<bool> stopReaders{false};
    std::thread reader([&] {
        double fov[4];
        ZORExtrinsics extrinsics{};
        while (!stopReaders)
        {
            GetZORFOV(handle, fov);
            GetZORExtrinsics(handle, &extrinsics);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // leave the library mutex to the stop
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t afterUnplug = log.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(log.Count(), afterUnplug + 1) << "no frames while the camera is gone";

    bool stopped = false;
    Returns([&] { return StopZOR(handle); }, stopped);
    stopReaders = true;
    reader.join();
    EXPECT_TRUE(stopped);
    ExpectClosed();
    // The handle is still the library's: CloseZOR releases it.
    EXPECT_TRUE(CloseZOR(handle));
    handle = nullptr;
}

TEST_F(Faults, StreamingRefusedAtStart)
{
    Open();
    zorvirtual::RefuseStartStreaming(true);
    FrameLog& log = NewLog();
    bool started = true;
    Returns([&] { return StartZOR(handle, FrameLog::Callback, &log, true); }, started);
    EXPECT_FALSE(started);
    EXPECT_FALSE(zorvirtual::IsSensorCapturing());
    EXPECT_EQ(log.Count(), 0u);
    ExpectClosed();
    zorvirtual::RefuseStartStreaming(false);

    // A new open brings the camera back.
    ASSERT_TRUE(OpenZOR(&handle));
    ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
    ASSERT_TRUE(log.WaitFor(2));
    EXPECT_TRUE(StopZOR(handle));
}

TEST_F(Faults, StopOfStreamingRefused)
{
    Open();
    FrameLog& log = NewLog();
    ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
    ASSERT_TRUE(log.WaitFor(2));
    zorvirtual::RefuseStopStreaming(true);
    bool stopped = false;
    Returns([&] { return StopZOR(handle); }, stopped);
    zorvirtual::RefuseStopStreaming(false);
    EXPECT_TRUE(stopped);
    ExpectClosed();
}

TEST_F(Faults, UnpluggedThenClosedOrReopenedWithoutStop)
{
    for (bool reopen : {false, true})
    {
        SCOPED_TRACE(reopen ? "OpenZOR" : "CloseZOR");
        Open();
        FrameLog& log = NewLog();
        ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
        ASSERT_TRUE(log.WaitFor(2));
        zorvirtual::Unplug();
        bool result = true;
        if (reopen)
        {
            // No camera answers any more: the old device goes, no new one comes.
            Returns([&] { return OpenZOR(&handle); }, result);
            EXPECT_FALSE(result);
            EXPECT_EQ(handle, nullptr);
        }
        else
        {
            Returns([&] { return CloseZOR(handle); }, result);
            EXPECT_TRUE(result);
            handle = nullptr;
        }
        EXPECT_EQ(zorvirtual::OpenNodes(), 0);
        zorvirtual::Replug();
    }
}

TEST_F(Faults, ManyCyclesInARow)
{
    // Open, start, a frame, stop, close: the sanitizer build shows any leak.
    constexpr int kCycles = 200;
    for (int i = 0; i < kCycles; ++i)
    {
        ASSERT_TRUE(OpenZOR(&handle)) << i;
        FrameLog& log = NewLog();
        ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true)) << i;
        ASSERT_TRUE(log.WaitFor(1)) << i;
        ASSERT_TRUE(StopZOR(handle)) << i;
        ASSERT_TRUE(CloseZOR(handle)) << i;
        handle = nullptr;
    }
    EXPECT_EQ(zorvirtual::OpenNodes(), 0);
}

// A frame callback that calls the library: no call may hang a stop. While a stop
// waits for the delivery thread, the callback's calls answer false at once, and
// one log line says why.
class CallbackCalls : public Faults
{
protected:
    void SetUp() override
    {
        Faults::SetUp();
        syslogcapture::Take();
    }

    static size_t RefusalLines()
    {
        size_t count = 0;
        for (const std::string& line : syslogcapture::Take())
            count += line.find("frame callback") != std::string::npos ? 1 : 0;
        return count;
    }

    // Fails (and ends the run) rather than hang the suite.
    static void MustHappen(const std::function<bool()>& condition, const char* what)
    {
        if (!zortest::WaitUntil(condition))
        {
            ADD_FAILURE() << what;
            std::abort();
        }
    }
};

TEST_F(CallbackCalls, AGetterWorksWhileStreamingAndIsRefusedWhileTheStopWaits)
{
    Open();
    const ZORInstance h = handle;
    std::atomic<int> answered{0}, refused{0};
    std::atomic<bool> hold{false}, held{false};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    FrameLog& log = NewLog();
    log.hook = [&, h](ZORFrame*) {
        if (hold && !held.exchange(true))
            released.wait_for(zortest::kLongWait);
        double ms = 0;
        (GetZORExposureMS(h, &ms) ? answered : refused)++;
    };
    ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
    MustHappen([&] { return answered >= 3; }, "the callback's getter answered while streaming");
    EXPECT_EQ(refused, 0);

    // A callback is held; the stop turns the LEDs off, then waits for it with the library mutex held.
    hold = true;
    MustHappen([&] { return held.load(); }, "a callback was held");
    const uint64_t leds = zorvirtual::LedRequests();
    bool stopped = false;
    std::thread stopper([&] { Returns([h] { return StopZOR(h); }, stopped); });
    MustHappen([&] { return zorvirtual::LedRequests() > leds; }, "the stop began");
    release.set_value();
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_GE(refused, 1);
    EXPECT_EQ(RefusalLines(), 1u);

    // The device is sound afterwards: a getter works, the next capture too.
    double ms = 0;
    EXPECT_TRUE(GetZORExposureMS(handle, &ms));
    refused = 0;
    hold = false;
    const int before = answered;
    ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
    MustHappen([&] { return answered >= before + 3; }, "the callback's getter answered in the next capture");
    bool closed = false;
    Returns([h] { return CloseZOR(h); }, closed);
    EXPECT_TRUE(closed);
    handle = nullptr;
}

TEST_F(CallbackCalls, StopCloseAndOpenFromTheCallbackAreRefused)
{
    Open();
    const ZORInstance h = handle;
    std::atomic<bool> called{false}, done{false};
    std::atomic<int> accepted{0};
    FrameLog& log = NewLog();
    log.hook = [&, h](ZORFrame*) {
        if (called.exchange(true))
            return;
        ZORInstance other = nullptr;
        accepted += StopZOR(h) ? 1 : 0;
        accepted += CloseZOR(h) ? 1 : 0;
        accepted += OpenZOR(&other) ? 1 : 0;
        done = true;
    };
    ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
    MustHappen([&] { return done.load(); }, "the calls from the callback returned");
    EXPECT_EQ(accepted, 0);
    EXPECT_EQ(RefusalLines(), 1u);
    // The capture went on undisturbed.
    ASSERT_TRUE(log.WaitFor(log.Count() + 2));
    bool stopped = false;
    Returns([h] { return StopZOR(h); }, stopped);
    EXPECT_TRUE(stopped);
    bool closed = false;
    Returns([h] { return CloseZOR(h); }, closed);
    EXPECT_TRUE(closed);
    handle = nullptr;
}

// The exposure pair: 0x0B exposure rows and 0x06 vertical blanking; their sum is the
// frame's row budget, and so its rate.
class ExposurePair : public Faults
{
protected:
    static constexpr uint16_t kExposure = 0x0B;
    static constexpr uint16_t kBlanking = 0x06;

    static int HeldFrameRows() { return zorvirtual::SensorRegister(kExposure) + zorvirtual::SensorRegister(kBlanking); }

    // 752 x 480 at 30 fps: (30 MHz / 30 - 8) / (752 + 600) - 480 - 1.5 rows.
    static constexpr int kBudgetAt30 = 258;

    // A fresh camera at 752 x 480 and the given rate, capturing; `budget` is the row sum it
    // started with. `beforeOpen` sets a fault on the camera before the library opens it.
    void StartAt(float fps, FrameLog*& log, int& budget, const std::function<void()>& beforeOpen = nullptr)
    {
        if (handle != nullptr)
        {
            ASSERT_TRUE(CloseZOR(handle));
            handle = nullptr;
        }
        ASSERT_TRUE(zorvirtual::Reset());
        if (beforeOpen)
            beforeOpen();
        Open();
        ASSERT_TRUE(SetZORResolutionInfo(handle, Resolution(752, 480, 0, fps)));
        log = &NewLog();
        ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, log, true));
        budget = HeldFrameRows();
    }

    // The rate the camera streams at, from the time stamps (100 us) and tags (which count the
    // frames lost on the way too) of frames begun after the call.
    static double StreamedRate(FrameLog& log)
    {
        constexpr size_t kIntervals = 12;
        const uint64_t after = zorvirtual::FramesProduced() + 1;
        log.Clear();
        std::vector<zortest::FrameEntry> fresh;
        const bool enough = zortest::WaitUntil([&] {
            fresh.clear();
            for (const zortest::FrameEntry& e : log.Entries())
                if (e.stamped && e.number > after)
                    fresh.push_back(e);
            return fresh.size() > kIntervals;
        });
        if (!enough)
        {
            ADD_FAILURE() << "no frames to time";
            return 0;
        }
        uint32_t frames = 0;
        for (size_t i = 1; i < fresh.size(); ++i)
            frames += static_cast<uint8_t>(fresh[i].frameTag - fresh[i - 1].frameTag);
        return frames * 10000.0 / double(fresh.back().timeStamp - fresh.front().timeStamp);
    }

    // The camera streams at the rate the getter reports (33.4 against 30 fps is a fault).
    void ExpectReportedRate(FrameLog& log)
    {
        ZORResolutionInfo info{};
        ASSERT_TRUE(GetZORResolutionInfo(handle, &info));
        EXPECT_NEAR(StreamedRate(log), info.fps, 0.05 * info.fps);
    }
};

struct RefusedRegisterCase
{
    const char* what;
    float fps;
    uint16_t refused;
    std::vector<double> percents;  // the exposure writes made while it is refused
};

// A camera that takes one register of the pair and refuses the other gets the one it took
// written back: it keeps the pair and the rate it had, the answer is false and the getters
// stay, also through a capture start. Once it takes both, the next write and the next
// capture run at the rate's budget.
TEST_F(ExposurePair, ARegisterTakenAloneIsWrittenBackAndTheRateStays)
{
    const RefusedRegisterCase cases[] = {
        {"80 % with the exposure refused", 30.0f, kExposure, {80}},
        {"seven changes with the blanking refused", 30.0f, kBlanking, {20, 35, 65, 80, 95, 10, 40}},
        {"90 % with the exposure refused at 15 fps", 15.0f, kExposure, {90}},
        {"90 % with the blanking refused at 15 fps", 15.0f, kBlanking, {90}},
    };
    for (const RefusedRegisterCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        FrameLog* log = nullptr;
        int budget = 0;
        ASSERT_NO_FATAL_FAILURE(StartAt(c.fps, log, budget));
        const uint16_t exposed = zorvirtual::SensorRegister(kExposure);
        double percent = -1, ms = -1;
        ASSERT_TRUE(GetZORExposure(handle, &percent));
        ASSERT_TRUE(GetZORExposureMS(handle, &ms));

        zorvirtual::RefuseSensorRegister(c.refused);
        for (double p : c.percents)
            EXPECT_FALSE(SetZORExposure(handle, p)) << p;
        EXPECT_EQ(zorvirtual::SensorRegister(kExposure), exposed);
        EXPECT_EQ(HeldFrameRows(), budget);
        double nowPercent = -1, nowMs = -1;
        ASSERT_TRUE(GetZORExposure(handle, &nowPercent));
        ASSERT_TRUE(GetZORExposureMS(handle, &nowMs));
        EXPECT_EQ(nowPercent, percent);
        EXPECT_EQ(nowMs, ms);
        ExpectReportedRate(*log);
        // A capture started while it is refused keeps the pair too.
        ASSERT_TRUE(StopZOR(handle));
        ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, log, true));
        EXPECT_EQ(HeldFrameRows(), budget);
        ExpectReportedRate(*log);
        zorvirtual::RefuseSensorRegister(-1);

        ASSERT_TRUE(SetZORExposure(handle, 80));
        EXPECT_NE(zorvirtual::SensorRegister(kExposure), exposed);
        EXPECT_EQ(HeldFrameRows(), budget);
        ExpectReportedRate(*log);

        ASSERT_TRUE(StopZOR(handle));
        ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, log, true));
        EXPECT_EQ(HeldFrameRows(), budget);
        ExpectReportedRate(*log);
        ASSERT_TRUE(StopZOR(handle));
    }
}

// What sends the exposure pair at the budget again, given the exposure last set in percent.
struct PairRestorer
{
    const char* what;
    std::function<bool(ZORInstance, FrameLog&, double)> restore;
};

const PairRestorer kPairRestorers[] = {
    {"the same exposure written again", [](ZORInstance h, FrameLog&, double last) { return SetZORExposure(h, last); }},
    {"the getter's exposure written",
     [](ZORInstance h, FrameLog&, double) {
         double percent = -1;
         return GetZORExposure(h, &percent) && SetZORExposure(h, percent);
     }},
    {"an automatic step", [](ZORInstance h, FrameLog&, double) { return SetZORAutoExposure(h, true); }},
    {"a new capture",
     [](ZORInstance h, FrameLog& log, double) { return StopZOR(h) && StartZOR(h, FrameLog::Callback, &log, true); }},
};

// Where the camera refuses the write-back too it holds a pair off the budget: the getters
// describe that pair (finite even for its shortest frame, 3 rows), and the next exposure
// write, automatic step or capture start sends both registers at the budget again.
TEST_F(ExposurePair, APairOffTheBudgetIsDescribedUntilItIsSentWholeAgain)
{
    for (const PairRestorer& r : kPairRestorers)
    {
        SCOPED_TRACE(r.what);
        FrameLog* log = nullptr;
        int budget = 0;
        ASSERT_NO_FATAL_FAILURE(StartAt(30.0f, log, budget));
        // 100 %: the longest exposure leaves 2 rows of blanking.
        ASSERT_TRUE(SetZORExposure(handle, 100));
        ASSERT_EQ(zorvirtual::SensorRegister(kBlanking), 2);

        // 0 %: the camera takes the exposure of 1 row, then refuses the blanking and the write-back.
        zorvirtual::FailControlWritesAfter(1);
        EXPECT_FALSE(SetZORExposure(handle, 0));
        zorvirtual::FailControlWrites(false);
        ASSERT_EQ(zorvirtual::SensorRegister(kExposure), 1);
        ASSERT_EQ(HeldFrameRows(), 3);
        double percent = -1, ms = -1;
        ASSERT_TRUE(GetZORExposure(handle, &percent));
        ASSERT_TRUE(GetZORExposureMS(handle, &ms));
        EXPECT_TRUE(std::isfinite(percent)) << percent;
        EXPECT_EQ(percent, 0.0);
        EXPECT_NEAR(ms, (3 * 1352.0 + 4) / 30000, 1e-4);

        ASSERT_TRUE(r.restore(handle, *log, 100));
        EXPECT_TRUE(zortest::WaitUntil([&] { return HeldFrameRows() == budget; })) << HeldFrameRows();
        ExpectReportedRate(*log);
        ASSERT_TRUE(StopZOR(handle));
    }
}

// The getters describe a held pair off the budget by its own frame, not the rate's budget:
// many rows show a wrong divisor. A resolution change describes the new frame again, which
// the next start sends.
TEST_F(ExposurePair, AHeldPairIsDescribedByItsOwnFrameUntilTheResolutionChanges)
{
    Open();
    ASSERT_TRUE(SetZORResolutionInfo(handle, Resolution(752, 480, 0, 30.0f)));
    ASSERT_TRUE(SetZORExposure(handle, 20));  // 52 rows, blanking 206
    // 60 % (154 rows): the camera takes the exposure, then refuses the blanking and the write-back.
    zorvirtual::FailControlWritesAfter(1);
    EXPECT_FALSE(SetZORExposure(handle, 60));
    zorvirtual::FailControlWrites(false);
    ASSERT_EQ(zorvirtual::SensorRegister(kExposure), 154);
    ASSERT_EQ(zorvirtual::SensorRegister(kBlanking), 206);
    double percent = -1, ms = -1;
    ASSERT_TRUE(GetZORExposure(handle, &percent));
    ASSERT_TRUE(GetZORExposureMS(handle, &ms));
    EXPECT_NEAR(percent, 153 * 100.0 / 357, 1e-3);  // not 153 / 255 of the budget, 60 %
    EXPECT_NEAR(ms, (156 * 1352.0 + 4) / 30000, 1e-4);

    ASSERT_TRUE(SetZORResolutionInfo(handle, Resolution(752, 480, 0, 15.0f)));
    ASSERT_TRUE(GetZORExposure(handle, &percent));
    ASSERT_TRUE(GetZORExposureMS(handle, &ms));
    EXPECT_NEAR(percent, 50.0, 1e-4);
    EXPECT_NEAR(ms, 22.53, 0.005);
}

enum class OffBudgetWay
{
    BlankingRefusedOnceAfterTheStartsOwn,
    ExposureRefusedSinceOpening,
};

struct OffBudgetCase
{
    const char* what;
    OffBudgetWay way;
};

// However the camera came to run a pair off the budget, from a write that the library took
// for whole or from a register it never took, the exposure getters describe that pair, and
// once the camera takes writes again it streams at the rate the getter reports from the
// next exposure write (of the same value too), automatic step or capture start on.
TEST_F(ExposurePair, ACameraOffTheBudgetStreamsTheReportedRateFromTheNextWriteOn)
{
    const OffBudgetCase cases[] = {
        {"the pair's blanking refused once after the start's own was taken",
         OffBudgetWay::BlankingRefusedOnceAfterTheStartsOwn},
        {"the exposure refused from before the opening until the capture runs",
         OffBudgetWay::ExposureRefusedSinceOpening},
    };
    for (const OffBudgetCase& c : cases)
    {
        for (const PairRestorer& r : kPairRestorers)
        {
            SCOPED_TRACE(::testing::Message() << c.what << ", then " << r.what);
            FrameLog* log = nullptr;
            int budget = 0;
            if (c.way == OffBudgetWay::BlankingRefusedOnceAfterTheStartsOwn)
            {
                ASSERT_NO_FATAL_FAILURE(StartAt(30.0f, log, budget));
                ASSERT_TRUE(StopZOR(handle));
                // The blanking a start writes alone goes first: the refusal meets the pair's.
                zorvirtual::RefuseSensorRegisterOnce(kBlanking, 1);
                ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, log, true));
            }
            else
            {
                ASSERT_NO_FATAL_FAILURE(
                    StartAt(30.0f, log, budget, [] { zorvirtual::RefuseSensorRegister(kExposure); }));
                zorvirtual::RefuseSensorRegister(-1);
            }
            const int exposed = zorvirtual::SensorRegister(kExposure);
            const int frame = HeldFrameRows();
            ASSERT_NE(frame, kBudgetAt30) << "the camera runs another frame";
            double percent = -1;
            ASSERT_TRUE(GetZORExposure(handle, &percent));
            EXPECT_NEAR(percent, (exposed - 1) * 100.0 / (frame - 3), 1e-3);

            ASSERT_TRUE(r.restore(handle, *log, 50));
            EXPECT_TRUE(zortest::WaitUntil([&] { return HeldFrameRows() == kBudgetAt30; })) << HeldFrameRows();
            ExpectReportedRate(*log);
            ASSERT_TRUE(StopZOR(handle));
        }
    }
}

// A register of the pair the camera neither took nor answered since the opening is unknown:
// the getters describe the stored exposure rather than a pair with an unknown half, and once
// the camera answers, a write whose other half it refuses writes the unknown one back to what
// the camera held, read back first.
TEST_F(ExposurePair, ARegisterUnknownSinceOpeningIsNeitherDescribedNorLeftChanged)
{
    for (const uint16_t unknown : {kExposure, kBlanking})
    {
        SCOPED_TRACE(unknown == kExposure ? "the exposure unknown" : "the blanking unknown");
        if (handle != nullptr)
        {
            ASSERT_TRUE(CloseZOR(handle));
            handle = nullptr;
        }
        ASSERT_TRUE(zorvirtual::Reset());
        zorvirtual::RefuseSensorRegister(unknown);
        zorvirtual::ShortControlReads(true);
        Open();
        // The stored 162 rows of the opening's 324.
        double percent = -1, ms = -1;
        ASSERT_TRUE(GetZORExposure(handle, &percent));
        ASSERT_TRUE(GetZORExposureMS(handle, &ms));
        EXPECT_NEAR(percent, 161 * 100.0 / 321, 1e-3);
        EXPECT_NEAR(ms, (164 * 1240.0 + 4) / 30000, 1e-4);
        zorvirtual::ShortControlReads(false);
        zorvirtual::RefuseSensorRegister(-1);

        const uint16_t exposed = zorvirtual::SensorRegister(kExposure);
        const uint16_t blanked = zorvirtual::SensorRegister(kBlanking);
        zorvirtual::RefuseSensorRegister(unknown == kExposure ? kBlanking : kExposure);
        EXPECT_FALSE(SetZORExposure(handle, 20));
        zorvirtual::RefuseSensorRegister(-1);
        EXPECT_EQ(zorvirtual::SensorRegister(kExposure), exposed);
        EXPECT_EQ(zorvirtual::SensorRegister(kBlanking), blanked);
    }
}

// Threads of this process, the library's capture threads among them.
int ProcessThreads()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task"))
    {
        while (const dirent* e = readdir(dir))
            count += e->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

struct RefusedStart
{
    const char* what;
    std::function<void(bool)> refuse;
};

// A camera that refuses the capture start request never sends a frame: StartZOR answers
// false with the capture ended, and once the camera takes the request a new start streams.
TEST_F(Faults, ACaptureStartTheCameraRefusedIsNoCapture)
{
    const RefusedStart refusals[] = {
        {"the capture start request refused", [](bool on) { zorvirtual::RefuseCaptureStart(on); }},
        {"every write of the start refused", [](bool on) { zorvirtual::FailControlWrites(on); }},
    };
    Open();
    // A capture that ran leaves the pools of the libraries it used (OpenCV's) behind.
    FrameLog& first = NewLog();
    ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &first, true));
    ASSERT_TRUE(first.WaitFor(1));
    ASSERT_TRUE(StopZOR(handle));
    const int threads = ProcessThreads();
    for (const RefusedStart& r : refusals)
    {
        SCOPED_TRACE(r.what);
        FrameLog& log = NewLog();
        r.refuse(true);
        bool started = true;
        Returns([&] { return StartZOR(handle, FrameLog::Callback, &log, true); }, started);
        r.refuse(false);
        EXPECT_FALSE(started);
        EXPECT_FALSE(zorvirtual::IsSensorCapturing());
        EXPECT_TRUE(zortest::WaitUntil([&] { return ProcessThreads() == threads; })) << ProcessThreads();
        EXPECT_FALSE(StopZOR(handle)) << "no capture is left to stop";
        EXPECT_EQ(log.Count(), 0u);

        ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
        EXPECT_TRUE(log.WaitFor(3));
        EXPECT_TRUE(StopZOR(handle));
    }
}

// A stop the camera did not take leaves its sensor sending. A start it then refuses answers
// false, and none of what the sensor still sends reaches that start's callback; the next
// start the camera takes streams.
TEST_F(Faults, ARefusedStartAfterAStopTheCameraDidNotTakeGivesItsCallbackNoFrame)
{
    constexpr int kRuns = 4;
    Open();
    // The top rate: many frames arrive while the start is being sent.
    ASSERT_TRUE(SetZORResolutionInfo(handle, Resolution(320, 240, 5, -1.0f)));
    FrameLog& running = NewLog();
    ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &running, true));
    ASSERT_TRUE(running.WaitFor(2));
    for (int run = 0; run < kRuns; ++run)
    {
        SCOPED_TRACE(run);
        zorvirtual::FailControlWrites(true);
        ASSERT_TRUE(StopZOR(handle));
        zorvirtual::FailControlWrites(false);
        ASSERT_TRUE(zorvirtual::IsSensorCapturing()) << "the camera took the stop";

        FrameLog& refused = NewLog();
        zorvirtual::RefuseCaptureStart(true);
        bool started = true;
        Returns([&] { return StartZOR(handle, FrameLog::Callback, &refused, true); }, started);
        zorvirtual::RefuseCaptureStart(false);
        EXPECT_FALSE(started);
        EXPECT_FALSE(StopZOR(handle)) << "no capture is left to stop";
        EXPECT_EQ(refused.Count(), 0u);

        FrameLog& taken = NewLog();
        ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &taken, true));
        EXPECT_TRUE(taken.WaitFor(2));
        EXPECT_EQ(refused.Count(), 0u);
    }
    EXPECT_TRUE(StopZOR(handle));
}

}  // namespace
