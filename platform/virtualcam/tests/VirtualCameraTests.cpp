// The virtual camera's answers: vendor requests, EEPROM with its wrap and
// faults, calibration slot, firmware texts after a rewrite, sensor response,
// IMU, replay, the faults a test can inject and the stand-in's identity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "FirmwareImage.h"
#include "TestData.h"
#include "UsbNodeOps.h"
#include "VirtualCameraFixture.h"
#include "ZORCalibrationBlock.h"

namespace {

using vcamtest::Capture;
using vcamtest::VirtualCameraTest;

// A failed read comes back as "<failed>", so a comparison can tell a missing text from an empty
// one.
std::string Text(zor::UsbDevice& usb, int index)
{
    char text[252] = {};
    return usb.GetStringDescriptor(index, text, sizeof(text)) ? std::string(text) : std::string("<failed>");
}

// Pearson correlation: the mean product of the deviations divided by both standard deviations. A
// change of brightness or contrast between the pictures does not lower it. Both must be
// single-channel and of equal size; a flat picture has zero deviation, and the resulting NaN fails
// the greater-than checks below.
double Correlation(const cv::Mat& x, const cv::Mat& y)
{
    cv::Mat a, b;
    // Float first: in 8-bit arithmetic the negative deviations would saturate to 0.
    x.convertTo(a, CV_32F);
    y.convertTo(b, CV_32F);
    cv::Scalar ma, sa, mb, sb;
    cv::meanStdDev(a, ma, sa);
    cv::meanStdDev(b, mb, sb);
    return cv::mean((a - ma[0]).mul(b - mb[0]))[0] / (sa[0] * sb[0]);
}

// High byte first. The cast restores the sign: F0 00 becomes -4096.
int16_t Big16(const uint8_t* p) { return static_cast<int16_t>((p[0] << 8) | p[1]); }

TEST_F(VirtualCameraTest, VendorRequests)
{
    ASSERT_TRUE(Open());
    // The index picks the register and the value carries the 16 bits; reading it back gives the
    // high byte first, 0x12 then 0x34.
    EXPECT_EQ(Out(0xD2, 0x1234, 0x0B), 0);
    EXPECT_EQ(zorvirtual::SensorRegister(0x0B), 0x1234);
    uint8_t two[2];
    EXPECT_EQ(In(0xD2, 0, 0x0B, two, 2), 2);
    EXPECT_EQ(two[0], 0x12);
    EXPECT_EQ(two[1], 0x34);

    EXPECT_EQ(Out(0xD3, 0x18, 28), 0);
    uint8_t one = 0;
    EXPECT_EQ(In(0xD3, 0, 28, &one, 1), 1);
    EXPECT_EQ(one, 0x18);
    EXPECT_EQ(zorvirtual::ImuRegister(28), 0x18);

    // The period travels as four bytes, high byte first, in units of 100 us: 20 is 2 ms, or 500
    // Hz.
    const uint8_t period[4] = {0, 0, 0, 20};
    EXPECT_EQ(Out(0xD4, 0, 0, period, 4), 4);
    EXPECT_EQ(zorvirtual::ImuPeriod(), 20u);

    // The value gives the number of steps and each step takes four bytes, so byte 3 of the second
    // step is the last one sent, 4.
    const uint8_t steps[8] = {230, 230, 230, 0, 1, 2, 3, 4};
    EXPECT_EQ(Out(0xD5, 2, 0, steps, 8), 8);
    std::vector<zorvirtual::LedStep> leds = zorvirtual::LedSequence();
    ASSERT_EQ(leds.size(), 2u);
    EXPECT_EQ(leds[0].pwm[0], 230);
    EXPECT_EQ(leds[1].pwm[3], 4);
    // Zero steps without data is a valid request that clears the sequence. It counts as a request
    // too, hence 2 below.
    EXPECT_EQ(Out(0xD5, 0, 0, nullptr, 0), 0);
    EXPECT_TRUE(zorvirtual::LedSequence().empty());
    EXPECT_EQ(zorvirtual::LedRequests(), 2u);

    // Starting the sensor is separate from the host's streaming: the sensor captures now while no
    // stream runs.
    EXPECT_EQ(Out(0xD7, 1), 0);
    EXPECT_TRUE(zorvirtual::IsSensorCapturing());
    EXPECT_FALSE(zorvirtual::IsStreaming());
    EXPECT_EQ(Out(0xD8, 0), 0);
    EXPECT_FALSE(zorvirtual::IsSensorCapturing());

    const uint8_t run = 1;
    EXPECT_EQ(Out(0xAA, 0xE600, 0, &run, 1), 1);
    EXPECT_EQ(zorvirtual::CpuControl(), 1);

    // Unknown requests and malformed ones stall.
    EXPECT_LT(Out(0xD0, 0), 0);
    // Three steps need 12 bytes, but only 8 come.
    EXPECT_LT(Out(0xD5, 3, 0, steps, 8), 0);
    // The same request with index 0x0B succeeds above; 0x100 no longer fits in one byte.
    EXPECT_LT(Out(0xD2, 1, 0x100), 0);
    EXPECT_LT(Out(0xAA, 0xE601, 0, &run, 1), 0);
}

TEST_F(VirtualCameraTest, FreshChallengePerOpen)
{
    std::vector<uint16_t> challenges;
    for (int i = 0; i < 6; ++i)
    {
        ASSERT_TRUE(Open());
        uint8_t bytes[2];
        ASSERT_EQ(In(0xD9, 0, 0, bytes, 2), 2);
        challenges.push_back(static_cast<uint16_t>((bytes[0] << 8) | bytes[1]));
        Close();
    }
    // After sorting, front and back are the smallest and largest draws, so they differ as soon as
    // any two of the six differ. Comparing just the first and last draw would fail on a chance
    // match of those two.
    std::sort(challenges.begin(), challenges.end());
    // Six random 16-bit draws are almost never all equal.
    EXPECT_NE(challenges.front(), challenges.back());
}

// One memory size, an address at which the image header must show up again, and an address that
// must read as erased. An erasedAt of 0 skips that last check.
struct SizeCase
{
    uint32_t eepromBytes;
    uint16_t headerAgainAt;
    uint16_t erasedAt;
};

class EepromSize : public VirtualCameraTest, public ::testing::WithParamInterface<SizeCase>
{
};

TEST_P(EepromSize, AddressesWrapAtThePartsSize)
{
    const SizeCase& c = GetParam();
    Configure([&](zorvirtual::Settings& s) { s.eepromBytes = c.eepromBytes; });
    ASSERT_TRUE(Open());
    uint8_t bytes[16];
    // The address equals the part's size, so it wraps to 0 and shows the first bytes of the image.
    ASSERT_EQ(In(0xA9, c.headerAgainAt, 0, bytes, 16), 16);
    EXPECT_EQ(bytes[0], 0xC2);
    EXPECT_EQ(bytes[1], 0xB4);
    EXPECT_EQ(bytes[2], 0x04);
    // On the 16 KB part 0x2000 is still real, erased memory, which proves that the wrap does not
    // come at 8 KB. On the 8 KB part the same address is already the wrap, so there is nothing to
    // check.
    if (c.erasedAt != 0)
    {
        ASSERT_EQ(In(0xA9, c.erasedAt, 0, bytes, 16), 16);
        EXPECT_EQ(bytes[0], 0xFF);
    }
    // A write across the end continues at address 0.
    const uint16_t last = static_cast<uint16_t>(c.eepromBytes - 2);
    // With 16384 bytes the write starts at 16382: 1 and 2 fill the last two cells, 3 and 4 land at
    // 0 and 1, over the image header.
    const uint8_t data[4] = {1, 2, 3, 4};
    ASSERT_EQ(Out(0xA9, last, 0, data, 4), 4);
    std::vector<uint8_t> memory = zorvirtual::EepromContents();
    ASSERT_EQ(memory.size(), c.eepromBytes);
    EXPECT_EQ(memory[c.eepromBytes - 1], 2);
    EXPECT_EQ(memory[0], 3);
    EXPECT_EQ(memory[1], 4);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EepromSize,
                         ::testing::Values(SizeCase{16384, 0x4000, 0x2000}, SizeCase{8192, 0x2000, 0}));

TEST_F(VirtualCameraTest, EepromFailsAfterItsBudget)
{
    ASSERT_TRUE(Open());
    std::vector<uint8_t> before = zorvirtual::EepromContents();
    // The budget is counted in bytes across requests: the first write uses 256 of the 300, and the
    // second stores its first 44 bytes before it fails.
    zorvirtual::FailEepromAfter(300);
    std::vector<uint8_t> chunk(256, 0x11);
    EXPECT_EQ(Out(0xA9, 0x3000, 0, chunk.data(), 256), 256);
    EXPECT_LT(Out(0xA9, 0x3100, 0, chunk.data(), 256), 0);
    std::vector<uint8_t> after = zorvirtual::EepromContents();
    // The bytes before the failure were written, the rest not.
    EXPECT_EQ(after[0x3100 + 43], 0x11);
    // Offset 43 was the last byte within the budget, so offset 44 must still hold its old content.
    EXPECT_EQ(after[0x3100 + 44], before[0x3100 + 44]);
    uint8_t byte = 0;
    // Once the budget is spent reads fail as well, until -1 lifts the fault.
    EXPECT_LT(In(0xA9, 0, 0, &byte, 1), 0);
    zorvirtual::FailEepromAfter(-1);
    EXPECT_EQ(In(0xA9, 0, 0, &byte, 1), 1);
    // One byte more than the 4096 that other tests here transfer in a single request.
    std::vector<uint8_t> tooLong(4097);
    EXPECT_LT(In(0xA9, 0, 0, tooLong.data(), 4097), 0);
}

struct CalibrationCase
{
    zorvirtual::LensModel lens;
    zorvirtual::CalibrationKind kind;
};

class CalibrationSlot : public VirtualCameraTest, public ::testing::WithParamInterface<CalibrationCase>
{
};

TEST_P(CalibrationSlot, SlotZeroAsConfigured)
{
    const CalibrationCase& c = GetParam();
    Configure([&](zorvirtual::Settings& s) {
        s.lensModel = c.lens;
        s.calibration = c.kind;
    });
    ASSERT_TRUE(Open());
    uint8_t block[256];
    // Four slots of 256 bytes start at 0x1C00, 0x1D00, 0x1E00 and 0x1F00, and end at 0x2000, so
    // they fit even the 8 KB part.
    ASSERT_EQ(In(0xA9, 0x1C00, 0, block, 256), 256);
    ZORCalibrationBlock parsed{};
    bool valid = ZORCalibrationBlock::Parse(block, parsed);
    // An empty slot and a corrupt one must both be rejected by Parse; the erased first byte is
    // expected of the empty one alone.
    EXPECT_EQ(valid, c.kind == zorvirtual::CalibrationKind::Valid);
    if (c.kind == zorvirtual::CalibrationKind::None)
    {
        EXPECT_EQ(block[0], 0xFF);
    }
    for (uint16_t slot = 1; slot < 4; ++slot)
    {
        uint8_t other[256];
        ASSERT_EQ(In(0xA9, static_cast<uint16_t>(0x1C00 + slot * 0x100), 0, other, 256), 256);
        EXPECT_EQ(other[0], 0xFF);
    }
    if (!valid)
        return;
    // Fields copied out of the packed record before use.
    const uint16_t width = parsed.width, height = parsed.height;
    // Plain copies are compared because EXPECT_EQ takes its arguments by reference, and a
    // reference to a packed field may be misaligned.
    EXPECT_EQ(width, 752);
    EXPECT_EQ(height, 480);
    // The stored coefficients alone tell the lens model.
    const ZORCameraIntrinsics left = parsed.left;
    // A fisheye calibration leaves these four at zero; a rational one must set at least one of
    // them.
    bool rational = left.k5 != 0.0 || left.k6 != 0.0 || left.p1 != 0.0 || left.p2 != 0.0;
    EXPECT_EQ(rational, c.lens == zorvirtual::LensModel::Rational);
    // Right camera 30 mm to the right: X_right = R X_left + T.
    double T[3], q[4], R[9];
    std::memcpy(T, parsed.translation, sizeof(T));
    std::memcpy(q, parsed.quaternion, sizeof(q));
    EXPECT_NEAR(std::sqrt(T[0] * T[0] + T[1] * T[1] + T[2] * T[2]), 30.0, 0.01);
    // T is the left camera's origin seen from the right camera, hence the minus sign. Together
    // with the length check this leaves the other two components less than about 2.6 mm.
    EXPECT_LT(T[0], -29.9);
    ZORCalibrationBlock::RotationFromQuaternion(q, R);
    // The trace of a rotation is 1 + 2 cos(angle). Staying within 0.001 of 3 keeps the angle
    // between the cameras below about 1.8 degrees.
    EXPECT_NEAR(R[0] + R[4] + R[8], 3.0, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CalibrationSlot,
    ::testing::Values(CalibrationCase{zorvirtual::LensModel::Rational, zorvirtual::CalibrationKind::Valid},
                      CalibrationCase{zorvirtual::LensModel::Fisheye, zorvirtual::CalibrationKind::Valid},
                      CalibrationCase{zorvirtual::LensModel::Rational, zorvirtual::CalibrationKind::None},
                      CalibrationCase{zorvirtual::LensModel::Fisheye, zorvirtual::CalibrationKind::Corrupt}));

TEST_F(VirtualCameraTest, NewImageIsReportedAfterTheNextOpen)
{
    ASSERT_TRUE(Open());
    EXPECT_EQ(Text(*usb, 4), "1.0.72.4");
    fwimage::ImageSpec plan;
    plan.strings = fwimage::StandardStrings("1.0.80.20", "Jun 14 2016 10:21:37");
    plan.guid = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    plan.seed = 0x5D;
    plan.length = 6061;
    std::vector<uint8_t> image = fwimage::BuildImage(plan);
    // The image goes out in pieces of at most 4096 bytes, the last one shorter: 6061 bytes would
    // go as 4096 and 1965.
    for (size_t at = 0; at < image.size(); at += 4096)
    {
        uint16_t n = static_cast<uint16_t>(std::min<size_t>(4096, image.size() - at));
        ASSERT_EQ(Out(0xA9, static_cast<uint16_t>(at), 0, image.data() + at, n), n);
    }
    // The controller booted from the old image.
    EXPECT_EQ(Text(*usb, 4), "1.0.72.4");
    // The texts are taken from the memory at the next open, so the rewrite shows only after
    // closing and opening again.
    Close();
    ASSERT_TRUE(Open());
    EXPECT_EQ(Text(*usb, 4), "1.0.80.20");
    EXPECT_EQ(Text(*usb, 1), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    EXPECT_EQ(Text(*usb, 7), "Jun 14 2016 10:21:37");
    EXPECT_EQ(Text(*usb, 3), "ZOR Stereo Camera");
    // The calibration slots lie above the image and are untouched.
    uint8_t block[256];
    ASSERT_EQ(In(0xA9, 0x1C00, 0, block, 256), 256);
    EXPECT_TRUE(ZORCalibrationBlock::IsValid(block));

    // An erased part has no texts; the handshake cannot be answered.
    std::vector<uint8_t> erased(4096, 0xFF);
    // Overwriting the first 4096 bytes is enough to lose the texts. The open below still succeeds;
    // only the descriptor reads fail.
    ASSERT_EQ(Out(0xA9, 0, 0, erased.data(), 4096), 4096);
    Close();
    ASSERT_TRUE(Open());
    EXPECT_EQ(Text(*usb, 1), "<failed>");
    EXPECT_EQ(Text(*usb, 4), "<failed>");
}

TEST_F(VirtualCameraTest, BrightnessFollowsExposureAndGainAndSaturates)
{
    ASSERT_TRUE(Open());
    struct Case
    {
        int exposure;
        int gain;
    };
    // A line is 45 us: 5.5 ms, 11 ms, 11 ms at 2x, and 135 ms at 4x, which
    // saturates even the darkest parts of the scene.
    std::vector<double> means;
    for (Case c : {Case{120, 16}, Case{240, 16}, Case{240, 32}, Case{3000, 64}})
    {
        // The frame length stays at least three lines above the exposure: 258 for the short
        // exposures, 3003 for 3000. Gain 16 is 1x, so 32 is 2x and 64 is 4x.
        Start(752, 480, 0, std::max(258, c.exposure + 3), c.exposure, c.gain);
        Capture f;
        ASSERT_TRUE(GrabFresh(f));
        means.push_back(cv::mean(f.left)[0]);
        Close();
        ASSERT_TRUE(Open());
    }
    // The effective exposure is two lines longer than the number set: 122 lines of 45 us are 5.5
    // ms and 242 are 10.9 ms, a ratio of 1.98.
    EXPECT_NEAR(means[1] / means[0], 242.0 / 122.0, 0.1);
    EXPECT_NEAR(means[2] / means[1], 2.0, 0.15);
    EXPECT_GT(means[3], 250.0);
    EXPECT_LE(means[3], 255.0);
}

TEST_F(VirtualCameraTest, BinnedWindowShowsTheSameScene)
{
    ASSERT_TRUE(Open());
    // The same well-exposed time in both, so that the comparison is of the pictures
    // rather than of quantization and noise.
    StartExposed(752, 480, 0, 20e-3);
    Capture full;
    ASSERT_TRUE(GrabFresh(full));
    Close();
    ASSERT_TRUE(Open());
    StartExposed(376, 240, 0x05, 20e-3);
    Capture binned;
    ASSERT_TRUE(GrabFresh(binned));
    cv::Mat reduced;
    // Area interpolation averages each 2 by 2 block of the full picture, which brings it to the
    // size of the binned one.
    cv::resize(full.left, reduced, cv::Size(376, 240), 0, 0, cv::INTER_AREA);
    EXPECT_GT(Correlation(reduced, binned.left), 0.9);
}

TEST_F(VirtualCameraTest, ImuRangesAndRate)
{
    ASSERT_TRUE(Open());
    // Accel range 2 (8 g) and gyro range 3; 500 Hz.
    ASSERT_EQ(Out(0xD3, 2 << 3, 28), 0);
    ASSERT_EQ(Out(0xD3, 3 << 3, 27), 0);
    const uint8_t period[4] = {0, 0, 0, 20};
    ASSERT_EQ(Out(0xD4, 0, 0, period, 4), 4);
    Start(752, 480);
    Capture previous, f;
    ASSERT_TRUE(GrabFresh(previous));
    ASSERT_TRUE(Grab(f));
    // 500 Hz: the samples since the previous frame, about 17 at 30 fps.
    if (uint8_t(f.tag - previous.tag) == 1)
    {
        // Time stamps share the 100 us unit of the period, so their difference divided by 20 is
        // the expected count: 333 units give 16.7 samples. This holds just for neighbouring
        // frames; the 8-bit cast keeps the tag difference right when the tag wraps from 255 to 0.
        EXPECT_NEAR(f.header[11], (f.timeStamp - previous.timeStamp) / 20.0, 1.0);
    }
    EXPECT_GE(f.header[11], 12);
    EXPECT_EQ(f.header[10], 1);
    uint32_t sampleTime = 0;
    for (int i = 0; i < f.header[11]; ++i)
    {
        // Records follow the 16 header bytes, 18 bytes each.
        const uint8_t* r = f.header.data() + 16 + 18 * i;
        uint32_t time = 0;
        // The time is in the host's byte order, unlike the measured values, and is copied because
        // an 18-byte stride does not keep it aligned.
        std::memcpy(&time, r, 4);
        if (i > 0)
        {
            EXPECT_EQ(time - sampleTime, 20u);
        }
        sampleTime = time;
        // At the 8 g range one g is 32768 / 8 = 4096 counts, so this axis reads -1 g at rest.
        EXPECT_NEAR(Big16(r + 6) / 4096.0, -1.0, 0.05);
    }
    EXPECT_LE(sampleTime, f.timeStamp);

    zorvirtual::BadImuCount(true);
    ASSERT_TRUE(GrabFresh(f));
    // 255 is far above the 56 records that a header can hold.
    EXPECT_EQ(f.header[11], 255);
    zorvirtual::BadImuCount(false);
}

TEST_F(VirtualCameraTest, HeaderHoldsAsManyRecordsAsFit)
{
    ASSERT_TRUE(Open());
    const uint8_t period[4] = {0, 0, 0, 1};  // 10 kHz
    ASSERT_EQ(Out(0xD4, 0, 0, period, 4), 4);
    Start(752, 480);
    Capture f;
    ASSERT_TRUE(GrabFresh(f));
    // 1008 bytes remain after the header, exactly 56 records. At 10 kHz a frame at 30 fps spans
    // about 333 samples, so the count is cut off at that limit.
    EXPECT_EQ(f.header[11], (1024 - 16) / 18);
}

TEST_F(VirtualCameraTest, StalledFramesAndUnplug)
{
    ASSERT_TRUE(Open());
    Start(752, 480, 0, 50, 20);
    Capture f;
    ASSERT_TRUE(Grab(f));
    zorvirtual::StallFrames(true);
    // Blocks already complete may still be handed out; then none come.
    int nulls = 0;
    // The loop ends at the first null, so nulls is 0 or 1; 20 blocks in a row without a null fail
    // the test.
    for (int i = 0; i < 20 && nulls == 0; ++i)
        nulls += usb->WaitBuffer() == nullptr;
    EXPECT_EQ(nulls, 1);
    // A stall leaves the stream running, so frames resume once it is lifted. Unplugging below ends
    // the stream itself.
    EXPECT_TRUE(zorvirtual::IsStreaming());
    zorvirtual::StallFrames(false);
    ASSERT_TRUE(Grab(f));

    zorvirtual::Unplug();
    EXPECT_EQ(usb->WaitBuffer(), nullptr);
    EXPECT_FALSE(zorvirtual::IsStreaming());
    zorvirtual::Replug();
}

// Failing writes change nothing on the camera and leave reads alone; Reset ends the fault.
TEST_F(VirtualCameraTest, FailedControlWritesChangeNothing)
{
    ASSERT_TRUE(Open());
    ASSERT_EQ(Out(0xD2, 0x1234, 0x0B), 0);
    const uint8_t step[4] = {230, 230, 230, 0};
    const uint8_t period[4] = {0, 0, 0, 20};
    const std::vector<uint8_t> eeprom = zorvirtual::EepromContents();
    std::vector<uint8_t> chunk(16, 0x11);

    zorvirtual::FailControlWrites(true);
    EXPECT_LT(Out(0xD2, 0x4321, 0x0B), 0);
    EXPECT_LT(Out(0xD3, 0x18, 28), 0);
    EXPECT_LT(Out(0xD4, 0, 0, period, 4), 0);
    EXPECT_LT(Out(0xD5, 1, 0, step, 4), 0);
    EXPECT_LT(Out(0xD7, 1), 0);
    EXPECT_LT(Out(0xA9, 0x3000, 0, chunk.data(), 16), 0);
    EXPECT_EQ(zorvirtual::SensorRegister(0x0B), 0x1234);
    // Register 28 at 0 and a period of 100 (10 ms) are the values from before the failed writes.
    EXPECT_EQ(zorvirtual::ImuRegister(28), 0);
    EXPECT_EQ(zorvirtual::ImuPeriod(), 100u);
    EXPECT_EQ(zorvirtual::LedRequests(), 0u);
    EXPECT_FALSE(zorvirtual::IsSensorCapturing());
    EXPECT_EQ(zorvirtual::EepromContents(), eeprom);
    uint8_t two[2] = {};
    EXPECT_EQ(In(0xD2, 0, 0x0B, two, 2), 2);
    EXPECT_EQ(two[0], 0x12);

    zorvirtual::FailControlWrites(false);
    EXPECT_EQ(Out(0xD2, 0x4321, 0x0B), 0);
    // The fault is left on deliberately, so that the write at the end succeeds only if Reset has
    // ended it.
    zorvirtual::FailControlWrites(true);
    Close();
    ASSERT_TRUE(zorvirtual::Reset());
    ASSERT_TRUE(Open());
    EXPECT_EQ(Out(0xD2, 0x4321, 0x0B), 0);
}

// A counted failure lets that many writes through (a refused one does not count), then
// fails every write until it is lifted; reads go on.
TEST_F(VirtualCameraTest, WritesFailOnceTheirCountWentThrough)
{
    ASSERT_TRUE(Open());
    zorvirtual::RefuseSensorRegister(0x06);
    zorvirtual::FailControlWritesAfter(2);
    EXPECT_LT(Out(0xD2, 7, 0x06), 0);
    EXPECT_EQ(Out(0xD2, 1, 0x0B), 0);
    EXPECT_EQ(Out(0xD2, 2, 0x0B), 0);
    EXPECT_LT(Out(0xD2, 3, 0x0B), 0);
    EXPECT_LT(Out(0xD7, 1), 0);
    // The register keeps 2, the last write that got through.
    EXPECT_EQ(zorvirtual::SensorRegister(0x0B), 2);
    uint8_t two[2] = {};
    EXPECT_EQ(In(0xD2, 0, 0x0B, two, 2), 2);
    zorvirtual::FailControlWrites(false);
    EXPECT_EQ(Out(0xD2, 4, 0x0B), 0);
    // Lifting the failing writes does not lift the refusal of register 0x06, which is a separate
    // fault.
    EXPECT_LT(Out(0xD2, 7, 0x06), 0);
}

// A register refused once takes its count of writes (refused ones and other registers do
// not count), refuses the next and takes the ones after it. A refused capture start
// leaves the sensor idle and every other write going through.
TEST_F(VirtualCameraTest, OneRegisterWriteOrTheCaptureStartIsRefused)
{
    ASSERT_TRUE(Open());
    // The count of 1 is used up by the 7 alone: the 6 fails under the general fault, and the 5
    // goes to another register. The 8 is then refused, and 9 and 10 go through.
    zorvirtual::RefuseSensorRegisterOnce(0x06, 1);
    zorvirtual::FailControlWrites(true);
    EXPECT_LT(Out(0xD2, 6, 0x06), 0);
    zorvirtual::FailControlWrites(false);
    EXPECT_EQ(Out(0xD2, 5, 0x0B), 0);
    EXPECT_EQ(Out(0xD2, 7, 0x06), 0);
    EXPECT_LT(Out(0xD2, 8, 0x06), 0);
    EXPECT_EQ(zorvirtual::SensorRegister(0x06), 7);
    EXPECT_EQ(Out(0xD2, 9, 0x06), 0);
    EXPECT_EQ(Out(0xD2, 10, 0x06), 0);
    EXPECT_EQ(zorvirtual::SensorRegister(0x06), 10);

    zorvirtual::RefuseCaptureStart(true);
    EXPECT_LT(Out(0xD7, 1), 0);
    EXPECT_FALSE(zorvirtual::IsSensorCapturing());
    // A refused start leaves no start value behind; -1 stands for none.
    EXPECT_EQ(zorvirtual::CaptureStartValue(), -1);
    EXPECT_EQ(Out(0xD2, 11, 0x06), 0);
    zorvirtual::RefuseCaptureStart(false);
    EXPECT_EQ(Out(0xD7, 1), 0);
    EXPECT_TRUE(zorvirtual::IsSensorCapturing());
}

// A fault set in one test must not reach the next: Reset ends it (failing writes: above).
TEST_F(VirtualCameraTest, ResetEndsEveryWriteFault)
{
    struct Fault
    {
        const char* what;
        std::function<void()> set;
    };
    const Fault faults[] = {
        {"refused exposure register", [] { zorvirtual::RefuseSensorRegister(0x0B); }},
        {"writes failing after a count", [] { zorvirtual::FailControlWritesAfter(0); }},
        {"exposure register refused once", [] { zorvirtual::RefuseSensorRegisterOnce(0x0B, 0); }},
        {"refused capture start", [] { zorvirtual::RefuseCaptureStart(true); }},
    };
    for (const Fault& f : faults)
    {
        SCOPED_TRACE(f.what);
        f.set();
        // Reset runs while the camera is closed; the Close at the end of each pass keeps that
        // order for the next fault.
        ASSERT_TRUE(zorvirtual::Reset());
        ASSERT_TRUE(Open());
        EXPECT_EQ(Out(0xD2, 0x0123, 0x0B), 0);
        EXPECT_EQ(zorvirtual::SensorRegister(0x0B), 0x0123);
        // The register write above exposes the first three faults, but a refused capture start
        // shows up only here.
        EXPECT_EQ(Out(0xD7, 1), 0);
        Close();
    }
}

// The USB layer learns from the camera whether it is the stand-in; Reset makes it the stand-in again.
TEST_F(VirtualCameraTest, PresentsItselfAsARealCameraUntilReset)
{
    EXPECT_TRUE(zor::FacesVirtualCamera());
    zorvirtual::PresentAsRealCamera(true);
    EXPECT_FALSE(zor::FacesVirtualCamera());
    zorvirtual::PresentAsRealCamera(false);
    EXPECT_TRUE(zor::FacesVirtualCamera());
    // Set once more, so that the change back below is the work of Reset and not of the call above.
    zorvirtual::PresentAsRealCamera(true);
    ASSERT_TRUE(zorvirtual::Reset());
    EXPECT_TRUE(zor::FacesVirtualCamera());
}

TEST_F(VirtualCameraTest, ReplayStreamsThePairWithAnIdealCalibration)
{
    const std::string leftImage = testdata::File("stereo/teddy/im2.png");
    // Called only for its check: a missing second picture is reported by name here, before the
    // replay needs it.
    testdata::File("stereo/teddy/im6.png");
    const std::string folder = testdata::Folder() + "/stereo/teddy";
    Configure([&](zorvirtual::Settings& s) {
        s.scene = zorvirtual::SceneKind::Replay;
        s.replayFolder = folder;
    });
    ASSERT_TRUE(Open());
    uint8_t block[256];
    ASSERT_EQ(In(0xA9, 0x1C00, 0, block, 256), 256);
    ZORCalibrationBlock parsed{};
    ASSERT_TRUE(ZORCalibrationBlock::Parse(block, parsed));
    const ZORCameraIntrinsics left = parsed.left;
    double T[3];
    std::memcpy(T, parsed.translation, sizeof(T));
    // The ideal pair has exact values, so these checks need no tolerance: no distortion, and 30 mm
    // between the cameras.
    EXPECT_EQ(left.fx, 600.0);
    EXPECT_EQ(left.k1, 0.0);
    EXPECT_EQ(T[0], -30.0);

    // 50 % of 5 ms at 1x gain: pixel values come through at about their own level.
    Start(752, 480, 0, 258, 109);
    Capture f;
    ASSERT_TRUE(GrabFresh(f));
    cv::Mat pair = cv::imread(leftImage, cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(pair.empty());
    // The replay centres the picture in the frame: one of 450 by 375 would start at 151, 52. It
    // must not be larger than 752 by 480, or taking this region from the frame throws.
    cv::Rect placed((752 - pair.cols) / 2, (480 - pair.rows) / 2, pair.cols, pair.rows);
    cv::Mat shown = f.left(placed);
    // Same picture up to the sensor's gain and noise.
    cv::Rect inside(8, 8, pair.cols - 16, pair.rows - 16);
    // A border of 8 pixels on each side stays out of the comparison.
    EXPECT_GT(Correlation(pair(inside), shown(inside)), 0.98);
}

}  // namespace
