// Captures through libZOR's exports on the virtual camera: frame rates and sizes,
// IMU samples, the start and stop hand-shakes, the record pool seen from a
// receiver, and what the delivery thread does to the images.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "DeviceTestSupport.h"

namespace {

using zortest::Clock;
using zortest::FrameEntry;
using zortest::FrameLog;
using zortest::VirtualCameraTest;

class Capture : public VirtualCameraTest
{
protected:
    void Start(FrameLog& log)
    {
        ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
    }

    // A capture of `count` frames whose images the log keeps.
    void CaptureImages(FrameLog& log, size_t count)
    {
        log.keepImages = true;
        Start(log);
        ASSERT_TRUE(log.WaitFor(count));
        ASSERT_TRUE(StopZOR(handle));
    }

    // Small frames at a high rate: the record pool is run through within a second.
    void UseSmallFastFrames(float fps)
    {
        ASSERT_TRUE(SetZORResolutionInfo(handle, Resolution(160, 112, ZORBinHorizontal4 | ZORBinVertical4, fps)));
    }
};

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct RateCase
{
    int width, height, binning;
    float fps;
    double imuRate;
    ZORAccelRange accel;
    ZORGyroRange gyro;
};

TEST_F(Capture, FramesArriveAtTheSetRateWithTheirSizeAndImuSamples)
{
    const RateCase cases[] = {
        {752, 480, 0, 30.0f, 100, ZORAccel2G, ZORGyro250},
        {640, 480, 0, 45.0f, 200, ZORAccel8G, ZORGyro2000},
        {352, 240, 5, 60.0f, 500, ZORAccel16G, ZORGyro500},
        {160, 112, 10, 100.0f, 50, ZORAccel4G, ZORGyro1000},
    };
    Open();
    for (const RateCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " binning " << c.binning << " at "
                                          << c.fps);
        ASSERT_TRUE(SetZORResolutionInfo(handle, Resolution(c.width, c.height, c.binning, c.fps)));
        ASSERT_TRUE(SetZORIMURate(handle, c.imuRate));
        ASSERT_TRUE(SetZORIMURange(handle, c.accel, c.gyro));
        FrameLog& log = NewLog();
        Start(log);
        // About three seconds of frames.
        const size_t wanted = size_t(c.fps * 3) + 1;
        ASSERT_TRUE(log.WaitFor(wanted));
        ASSERT_TRUE(StopZOR(handle));
        const std::vector<FrameEntry> frames = log.Entries();

        // Device clock per frame number: the rate the camera was set to, within 2 %.
        std::vector<double> intervals;
        std::vector<ZORIMUSample> imu;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            EXPECT_EQ(frames[i].width, uint32_t(c.width));
            EXPECT_EQ(frames[i].height, uint32_t(c.height));
            ASSERT_TRUE(frames[i].stamped) << i;
            imu.insert(imu.end(), frames[i].imu.begin(), frames[i].imu.end());
            if (i == 0)
                continue;
            ASSERT_GT(frames[i].number, frames[i - 1].number);
            EXPECT_GT(int32_t(frames[i].timeStamp - frames[i - 1].timeStamp), 0) << "time stamps must increase";
            intervals.push_back(double(frames[i].timeStamp - frames[i - 1].timeStamp) /
                                (frames[i].number - frames[i - 1].number));
        }
        const double expected = 10000.0 / c.fps;  // 100 us units
        EXPECT_NEAR(Median(intervals), expected, expected * 0.02);
        // Nearly every frame made reached the callback.
        EXPECT_GE(double(frames.size()), 0.9 * (frames.back().number - frames.front().number + 1));

        // IMU: samples at the set rate, scaled by the set range (gravity is -1 g on y).
        ASSERT_GT(imu.size(), 10u);
        std::vector<double> imuSteps;
        double gravity = 0;
        for (size_t k = 0; k < imu.size(); ++k)
        {
            gravity += imu[k].accel[1] / double(imu.size());
            if (k > 0)
                imuSteps.push_back(double(int32_t(imu[k].timeStamp - imu[k - 1].timeStamp)));
        }
        EXPECT_NEAR(Median(imuSteps), 10000.0 / c.imuRate, 0.5);
        EXPECT_NEAR(gravity, -1.0, 0.05);
    }
}

TEST_F(Capture, StartAndStopHandshakes)
{
    Open();
    FrameLog& log = NewLog();
    Start(log);
    // The sensor was started and streaming runs when StartZOR returns.
    EXPECT_TRUE(zorvirtual::IsSensorCapturing());
    EXPECT_TRUE(zorvirtual::IsStreaming());
    ASSERT_TRUE(log.WaitFor(3));

    // A second start leaves the running capture alone, with its own callback.
    FrameLog& second = NewLog();
    EXPECT_FALSE(StartZOR(handle, FrameLog::Callback, &second, true));
    const size_t before = log.Count();
    ASSERT_TRUE(log.WaitFor(before + 5));
    EXPECT_EQ(second.Count(), 0u);

    ASSERT_TRUE(StopZOR(handle));
    EXPECT_FALSE(zorvirtual::IsStreaming());
    EXPECT_FALSE(zorvirtual::IsSensorCapturing());
    const size_t atStop = log.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(log.Count(), atStop) << "no frame after StopZOR returned";
    EXPECT_FALSE(StopZOR(handle));

    // A new capture after a stop.
    FrameLog& again = NewLog();
    Start(again);
    ASSERT_TRUE(again.WaitFor(2));
    ASSERT_TRUE(StopZOR(handle));
}

// Holds the delivery thread inside the callback of the first frame until released.
struct Gate
{
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    bool entered = false;
    ZORFrame* held = nullptr;
    uint32_t heldNumber = 0;
    bool heldIntact = true;

    void Hold(ZORFrame* frame)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (entered)
            return;
        entered = true;
        held = frame;
        zorvirtual::ReadFrameStamp(frame->leftImage, &heldNumber);
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        // Dozens of newer frames arrived meanwhile; the record in the callback is untouched.
        uint32_t number = 0;
        heldIntact = zorvirtual::ReadFrameStamp(frame->leftImage, &number) && number == heldNumber &&
                     zorvirtual::ReadFrameStamp(frame->rightImage, &number) && number == heldNumber;
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, zortest::kLongWait, [&] { return entered; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        cv.notify_all();
    }
};

class SlowCallback : public Capture
{
protected:
    void TearDown() override
    {
        gate.Open();
        Capture::TearDown();
    }

    // Starts a fast capture whose callback holds its first frame until well over 48 newer frames were made.
    void HoldFirstFrame(FrameLog& log)
    {
        Open();
        ASSERT_TRUE(SetZORResolutionInfo(handle, Resolution(320, 240, 5, 150.0f)));
        log.hook = [this](ZORFrame* frame) { gate.Hold(frame); };
        Start(log);
        ASSERT_TRUE(gate.WaitEntered());
        const uint64_t made = zorvirtual::FramesProduced();
        ASSERT_TRUE(zortest::WaitUntil([&] { return zorvirtual::FramesProduced() >= made + 80; }));
    }

    Gate gate;
};

TEST_F(SlowCallback, QueueHolds47AndDropsTheNewest)
{
    FrameLog& log = NewLog();
    ASSERT_NO_FATAL_FAILURE(HoldFirstFrame(log));
    gate.Open();
    ASSERT_TRUE(log.WaitFor(60));
    ASSERT_TRUE(StopZOR(handle));
    EXPECT_TRUE(gate.heldIntact);

    // The held frame, then the 47 that were queued behind it in order, then a gap.
    const std::vector<FrameEntry> frames = log.Entries();
    ASSERT_GE(frames.size(), 49u);
    for (size_t i = 0; i < 48; ++i)
    {
        ASSERT_TRUE(frames[i].stamped) << i;
        EXPECT_EQ(frames[i].number, gate.heldNumber + i) << "queued record rewritten or lost at " << i;
    }
    EXPECT_GT(frames[48].number, gate.heldNumber + 48) << "the frames after the 47th were dropped";
}

TEST_F(SlowCallback, FramesQueuedAtStopAreAllDeliveredBeforeItReturns)
{
    FrameLog& log = NewLog();
    ASSERT_NO_FATAL_FAILURE(HoldFirstFrame(log));

    // The stop begins (the LEDs go off first) while the callback still holds a frame.
    const uint64_t ledRequests = zorvirtual::LedRequests();
    auto stop = std::async(std::launch::async, [&] { return StopZOR(handle); });
    ASSERT_TRUE(zortest::WaitUntil([&] { return zorvirtual::LedRequests() > ledRequests; }));
    gate.Open();
    ASSERT_EQ(stop.wait_for(zortest::kLongWait), std::future_status::ready);
    EXPECT_TRUE(stop.get());

    // The held frame and the 47 queued behind it; until the stream has stopped it may
    // still add a few newer frames as the callback frees room.
    const size_t atStop = log.Count();
    const std::vector<FrameEntry> frames = log.Entries();
    ASSERT_GE(frames.size(), 48u);
    EXPECT_LE(frames.size(), 58u);
    for (size_t i = 0; i < frames.size(); ++i)
    {
        if (i < 48)
            EXPECT_EQ(frames[i].number, gate.heldNumber + i);
        else
            EXPECT_GT(frames[i].number, frames[i - 1].number);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(log.Count(), atStop);
}

// Reads the stamp of an image that was flipped: row 0 reversed, or the last row.
bool StampAfterFlip(const std::vector<uint8_t>& image, int width, int height, bool hflip, bool vflip,
                    uint32_t* number)
{
    cv::Mat m(height, width, CV_8UC1, const_cast<uint8_t*>(image.data()));
    cv::Mat back;
    if (hflip || vflip)
        cv::flip(m, back, (hflip && vflip) ? -1 : (vflip ? 0 : 1));
    else
        back = m;
    return zorvirtual::ReadFrameStamp(back.ptr<uint8_t>(0), number);
}

TEST_F(Capture, FlipsAndSwapActOnTheDeliveredImages)
{
    Open();
    const int w = 640, h = 480;
    struct Case
    {
        bool hflip, vflip, swap;
    };
    const Case cases[] = {{false, false, false}, {true, false, false}, {false, true, false},
                          {true, true, false},   {false, false, true}, {true, true, true}};
    std::vector<uint8_t> plainLeft, plainRight;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "hflip " << c.hflip << " vflip " << c.vflip << " swap " << c.swap);
        ASSERT_TRUE(SetZORHFlip(handle, c.hflip));
        ASSERT_TRUE(SetZORVFlip(handle, c.vflip));
        ASSERT_TRUE(SetZORCameraSwap(handle, c.swap));
        FrameLog& log = NewLog();
        log.keepImages = true;
        Start(log);
        ASSERT_TRUE(log.WaitFor(4));
        ASSERT_TRUE(StopZOR(handle));
        const auto lefts = log.Lefts();
        const auto rights = log.Rights();
        for (size_t i = 0; i < lefts.size(); ++i)
        {
            uint32_t a = 0, b = 0;
            ASSERT_TRUE(StampAfterFlip(lefts[i], w, h, c.hflip, c.vflip, &a)) << i;
            ASSERT_TRUE(StampAfterFlip(rights[i], w, h, c.hflip, c.vflip, &b)) << i;
            EXPECT_EQ(a, b);
        }
        if (!c.hflip && !c.vflip && !c.swap)
        {
            plainLeft = lefts.back();
            plainRight = rights.back();
            continue;
        }
        if (c.swap && !c.hflip)
        {
            // The delivered left image is the right camera's: the scene is static, the pixels differ by noise only.
            cv::Mat left(h, w, CV_8UC1, const_cast<uint8_t*>(lefts.back().data()));
            cv::Mat right(h, w, CV_8UC1, const_cast<uint8_t*>(rights.back().data()));
            cv::Mat plainL(h, w, CV_8UC1, plainLeft.data()), plainR(h, w, CV_8UC1, plainRight.data());
            const double sameCamera = cv::norm(left, plainR, cv::NORM_L1) / (w * h);
            const double otherCamera = cv::norm(left, plainL, cv::NORM_L1) / (w * h);
            EXPECT_LT(sameCamera * 2, otherCamera);
            EXPECT_LT(cv::norm(right, plainL, cv::NORM_L1) / (w * h) * 2, cv::norm(right, plainR, cv::NORM_L1) / (w * h));
        }
    }
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a[i]) - int(b[i]));
    return a.empty() ? 0.0 : sum / double(a.size());
}

TEST_F(Capture, SwapHoldsWhileTheRecordsAreReused)
{
    Open();
    ASSERT_NO_FATAL_FAILURE(UseSmallFastFrames(150.0f));
    // Bright enough for the two cameras' views to differ well beyond the noise.
    ASSERT_TRUE(SetZORGain(handle, 100));
    ASSERT_TRUE(SetZORExposure(handle, 100));
    FrameLog& plain = NewLog();
    ASSERT_NO_FATAL_FAILURE(CaptureImages(plain, 2));
    const std::vector<uint8_t> cameraLeft = plain.Lefts().back(), cameraRight = plain.Rights().back();

    ASSERT_TRUE(SetZORCameraSwap(handle, true));
    FrameLog& log = NewLog();
    // Twice round the pool of 48 records.
    ASSERT_NO_FATAL_FAILURE(CaptureImages(log, 100));
    const auto lefts = log.Lefts();
    const auto rights = log.Rights();
    for (size_t i = 0; i < lefts.size(); ++i)
    {
        SCOPED_TRACE(::testing::Message() << "frame " << i);
        uint32_t leftNumber = 0, rightNumber = 0;
        ASSERT_TRUE(zorvirtual::ReadFrameStamp(lefts[i].data(), &leftNumber));
        ASSERT_TRUE(zorvirtual::ReadFrameStamp(rights[i].data(), &rightNumber));
        EXPECT_EQ(leftNumber, rightNumber) << "both images of one frame";
        EXPECT_LT(MeanDifference(lefts[i], cameraRight) * 2, MeanDifference(lefts[i], cameraLeft))
            << "the delivered left image is the right camera's";
        EXPECT_LT(MeanDifference(rights[i], cameraLeft) * 2, MeanDifference(rights[i], cameraRight));
    }
}

// Vertical offsets between matching left and right patches: rectified pairs have none.
std::vector<int> RowOffsets(const std::vector<uint8_t>& leftImage, const std::vector<uint8_t>& rightImage, int w,
                            int h)
{
    cv::Mat left(h, w, CV_8UC1, const_cast<uint8_t*>(leftImage.data()));
    cv::Mat right(h, w, CV_8UC1, const_cast<uint8_t*>(rightImage.data()));
    constexpr int kPatch = 31, kSearchY = 12, kSearchX = 120;
    std::vector<int> offsets;
    for (int y = 80; y + kPatch + 80 <= h; y += 60)
    {
        for (int x = 200; x + kPatch + 60 <= w; x += 70)
        {
            cv::Mat patch = left(cv::Rect(x, y, kPatch, kPatch));
            cv::Scalar mean, stddev;
            cv::meanStdDev(patch, mean, stddev);
            if (stddev[0] < 8)
                continue;  // too little texture to match
            const cv::Rect area(x - kSearchX, y - kSearchY, kSearchX + kPatch + 8, kPatch + 2 * kSearchY);
            cv::Mat scores;
            cv::matchTemplate(right(area), patch, scores, cv::TM_CCOEFF_NORMED);
            double best = 0;
            cv::Point at;
            cv::minMaxLoc(scores, nullptr, &best, nullptr, &at);
            if (best > 0.8)
                offsets.push_back(at.y - kSearchY);
        }
    }
    return offsets;
}

class Undistortion : public Capture
{
protected:
    // Last frame pair of a short capture.
    void Grab(bool undistort, std::vector<uint8_t>& left, std::vector<uint8_t>& right, bool& stamped)
    {
        ASSERT_TRUE(SetZORUndistort(handle, undistort));
        FrameLog& log = NewLog();
        log.keepImages = true;
        Start(log);
        ASSERT_TRUE(log.WaitFor(3));
        ASSERT_TRUE(StopZOR(handle));
        left = log.Lefts().back();
        right = log.Rights().back();
        stamped = true;
        for (const FrameEntry& e : log.Entries())
            stamped = stamped && e.stamped;
    }
};

TEST_F(Undistortion, RectifiedRowsLineUpOnACalibratedCamera)
{
    Open();
    ASSERT_TRUE(SetZORResolutionInfo(handle, Resolution(752, 480, 0, 30.0f)));
    // The full frame at 30 fps leaves little exposure time: gain brings out the texture.
    ASSERT_TRUE(SetZORGain(handle, 100));
    std::vector<uint8_t> rawLeft, rawRight, left, right;
    bool rawStamped = false, stamped = false;
    Grab(false, rawLeft, rawRight, rawStamped);
    Grab(true, left, right, stamped);
    EXPECT_TRUE(rawStamped);
    EXPECT_FALSE(stamped) << "the remap moves every pixel, the stamp too";

    const std::vector<int> raw = RowOffsets(rawLeft, rawRight, 752, 480);
    const std::vector<int> rectified = RowOffsets(left, right, 752, 480);
    ASSERT_GE(rectified.size(), 10u);
    ASSERT_GE(raw.size(), 10u);
    size_t aligned = 0, rawAligned = 0;
    for (int dy : rectified)
        aligned += std::abs(dy) <= 1;
    for (int dy : raw)
        rawAligned += std::abs(dy) <= 1;
    EXPECT_GE(aligned, rectified.size() * 9 / 10) << "rectified rows line up";
    EXPECT_LT(rawAligned, raw.size() / 2) << "raw rows do not (the lenses and the mount differ)";
}

TEST_F(Undistortion, WithoutCalibrationFramesPassUnchanged)
{
    Configure([](zorvirtual::Settings& s) { s.calibration = zorvirtual::CalibrationKind::None; });
    Open();
    std::vector<uint8_t> left, right;
    bool stamped = false;
    Grab(true, left, right, stamped);
    EXPECT_TRUE(stamped);
}

TEST_F(Capture, AutoExposureConvergesToTheTarget)
{
    Open();
    // Auto exposure sets rows only: at 30 fps the longest exposure reaches the
    // target only with gain.
    ASSERT_TRUE(SetZORGain(handle, 100));
    ASSERT_TRUE(SetZORExposure(handle, 3));  // a dark start
    ASSERT_TRUE(SetZORAutoExposure(handle, true));
    ASSERT_TRUE(SetZORExposure(handle, 50));  // now only the target: a mean of 127.5
    FrameLog& log = NewLog();
    Start(log);
    ASSERT_TRUE(log.WaitFor(2));
    const double first = (log.Entries().front().meanLeft + log.Entries().front().meanRight) * 0.5;
    // Within a few seconds (30 fps), the last frames sit at the target.
    const bool converged = log.WaitFor(30 * 6);
    ASSERT_TRUE(StopZOR(handle));
    ASSERT_TRUE(converged);
    const std::vector<FrameEntry> frames = log.Entries();
    double last = 0;
    for (size_t i = frames.size() - 10; i < frames.size(); ++i)
        last += (frames[i].meanLeft + frames[i].meanRight) * 0.5 / 10;
    EXPECT_LT(first, 100.0);
    EXPECT_NEAR(last, 127.5, 127.5 * 0.1);
    // The auto-exposure rows went to the sensor; the stored exposure did not change.
    double percent = 0;
    ASSERT_TRUE(GetZORExposure(handle, &percent));
    EXPECT_NEAR(percent, 3.0, 0.5);
}

TEST_F(Capture, AutoExposureAtZeroPercentAimsAtOnePercent)
{
    Open();
    ASSERT_NO_FATAL_FAILURE(UseSmallFastFrames(100.0f));
    ASSERT_TRUE(SetZORAutoExposure(handle, true));
    ASSERT_TRUE(SetZORExposure(handle, 0));
    FrameLog& log = NewLog();
    // The step of a frame is sent before its callback runs.
    constexpr size_t kSteps = 60;
    // Shared with the hook, which may run on until TearDown when the body ends early.
    auto rows = std::make_shared<std::atomic<int>>(-1);
    log.hook = [&log, rows](ZORFrame*) {
        if (log.Count() + 1 == kSteps)
            *rows = zorvirtual::SensorRegister(0x0B);
    };
    Start(log);
    ASSERT_TRUE(log.WaitFor(kSteps));
    ASSERT_TRUE(StopZOR(handle));
    // From the middle level (154 of 309 rows), frames of a mean near 15 step down by
    // about 0.3 rows each towards a mean of 2.55: about 135 rows after 60 steps.
    EXPECT_LE(*rows, 145);
    EXPECT_GE(*rows, 125);
}

// A callback that throws costs only its own frame.
TEST_F(Capture, AThrowingCallbackLeavesTheCaptureRunning)
{
    Open();
    ASSERT_NO_FATAL_FAILURE(UseSmallFastFrames(100.0f));
    FrameLog& log = NewLog();
    auto calls = std::make_shared<std::atomic<int>>(0);
    log.hook = [calls](ZORFrame*) {
        if ((*calls)++ % 2 == 0)
            throw std::runtime_error("receiver failed");
    };
    Start(log);
    ASSERT_TRUE(log.WaitFor(20));
    EXPECT_TRUE(StopZOR(handle));
    EXPECT_TRUE(CloseZOR(handle));
    handle = nullptr;
    EXPECT_EQ(zorvirtual::OpenNodes(), 0);
}

// Settings that may change while frames flow.
class ChangeDuringCapture : public Capture
{
};

TEST_F(ChangeDuringCapture, CalibrationSlotZeroReplacesTheModelInUse)
{
    Open();
    ASSERT_NO_FATAL_FAILURE(UseSmallFastFrames(100.0f));
    uint8_t block[256];
    ASSERT_TRUE(ParamGet(handle, ZORParamCalibrationData, int32_t(0), block));
    ASSERT_TRUE(SetZORUndistort(handle, true));
    FrameLog& log = NewLog();
    Start(log);
    // The remap moves every pixel, the stamp too: a stamped frame was not undistorted.
    const auto lastStamped = [&](bool stamped) {
        return zortest::WaitUntil([&] {
            const auto frames = log.Entries();
            return !frames.empty() && frames.back().stamped == stamped;
        });
    };
    ASSERT_TRUE(lastStamped(false));

    // Erased: no model, the frames pass unchanged.
    ASSERT_TRUE(ParamSet(handle, ZORParamCalibrationData, int32_t(0), static_cast<const void*>(nullptr)));
    EXPECT_TRUE(lastStamped(true));
    // Written back: the new model's maps are made for the running capture.
    ASSERT_TRUE(ParamSet(handle, ZORParamCalibrationData, int32_t(0), static_cast<const void*>(block)));
    EXPECT_TRUE(lastStamped(false));
    const size_t count = log.Count();
    EXPECT_TRUE(log.WaitFor(count + 5));
    EXPECT_TRUE(StopZOR(handle));
}

TEST_F(ChangeDuringCapture, OpenStopsTheRunningCaptureAndOpensTheCameraAgain)
{
    Open();
    FrameLog& first = NewLog();
    Start(first);
    ASSERT_TRUE(first.WaitFor(3));

    ZORInstance second = nullptr;
    ASSERT_TRUE(OpenZOR(&second));
    ASSERT_NE(second, nullptr);
    handle = second;
    const size_t atOpen = first.Count();
    EXPECT_FALSE(zorvirtual::IsStreaming());
    EXPECT_EQ(zorvirtual::OpenNodes(), 1);
    EXPECT_EQ(zorvirtual::LastHandshake(), zorvirtual::HandshakeResult::Right);

    FrameLog& next = NewLog();
    Start(next);
    ASSERT_TRUE(next.WaitFor(3));
    ASSERT_TRUE(StopZOR(handle));
    EXPECT_EQ(first.Count(), atOpen) << "the replaced capture delivered nothing more";
}

TEST_F(ChangeDuringCapture, ImuRangeScalesTheFollowingSamples)
{
    Open();
    ASSERT_TRUE(SetZORIMURate(handle, 500));
    FrameLog& log = NewLog();
    Start(log);
    ASSERT_TRUE(log.WaitFor(3));
    ASSERT_TRUE(SetZORIMURange(handle, ZORAccel16G, ZORGyro2000));
    EXPECT_EQ((zorvirtual::ImuRegister(28) >> 3) & 3, 3);
    EXPECT_EQ((zorvirtual::ImuRegister(27) >> 3) & 3, 3);
    // The camera took the new range before this; the one frame it may have been
    // making meanwhile carries the old. Every frame it began afterwards counts.
    const uint32_t firstNew = static_cast<uint32_t>(zorvirtual::FramesProduced()) + 2;
    const auto newFrames = [&] {
        const std::vector<FrameEntry> all = log.Entries();
        std::vector<FrameEntry> taken;
        std::copy_if(all.begin(), all.end(), std::back_inserter(taken),
                     [&](const FrameEntry& e) { return e.stamped && e.number >= firstNew; });
        return taken;
    };
    ASSERT_TRUE(zortest::WaitUntil([&] { return newFrames().size() >= 5; }));
    ASSERT_TRUE(StopZOR(handle));
    const std::vector<FrameEntry> frames = newFrames();
    for (size_t i = 0; i < frames.size(); ++i)
    {
        ASSERT_FALSE(frames[i].imu.empty()) << i;
        double gravity = 0;
        for (const ZORIMUSample& sample : frames[i].imu)
            gravity += sample.accel[1] / double(frames[i].imu.size());
        EXPECT_NEAR(gravity, -1.0, 0.05) << "frame " << frames[i].number;
    }
}

TEST_F(Capture, HeadersClaimingTooManyImuRecordsAreCut)
{
    Open();
    zorvirtual::BadImuCount(true);
    FrameLog& log = NewLog();
    Start(log);
    ASSERT_TRUE(log.WaitFor(5));
    ASSERT_TRUE(StopZOR(handle));
    zorvirtual::BadImuCount(false);
    for (const FrameEntry& e : log.Entries())
    {
        ASSERT_TRUE(e.stamped);
        EXPECT_LE(e.imu.size(), size_t((1024 - 16) / 18));
    }
}

}  // namespace
