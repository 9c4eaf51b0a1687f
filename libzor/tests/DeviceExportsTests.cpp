// libZOR's exports without streaming: failure answers, the lifecycle, what the
// camera receives for each setting, device information and calibration.
#include <cmath>
#include <functional>
#include <limits>

#include "DeviceTestSupport.h"

namespace {

using zortest::VirtualCameraTest;

// Tests in this group drive the export functions against the virtual camera and compare what the
// getters report with what the camera's registers and request counters show. The handle and Open()
// come from the base fixture, and a test that closes the device itself clears the handle
// afterwards.
class Exports : public VirtualCameraTest
{
};

// Every export that takes a handle, called with the handle given.
void ExpectEveryExportRefuses(ZORInstance h)
{
    // Outputs start zeroed and are not checked here; the return value alone counts. EXPECT rather
    // than ASSERT lets the run go on past a failure, so one wrong export does not hide the others.
    ZORResolutionInfo info{};
    uint32_t w = 0, hh = 0;
    double d = 0, fov[4] = {};
    int32_t i = 0;
    char text[ZOR_TEXT_SIZE] = {};
    ZORIntrinsics intrinsics{};
    ZORExtrinsics extrinsics{};
    ZORStereoParameters stereo{};
    ZORAccelRange accel{};
    ZORGyroRange gyro{};
    const ZORLedPWMStep step{{10, 20, 30, 40}};

    // Closing comes first on purpose of order: if a bad handle could close the open device, the
    // caller's gain read after this function would fail.
    EXPECT_FALSE(CloseZOR(h));
    // A null callback is accepted on an open handle, as the timing tests below show, so this
    // refusal comes from the handle.
    EXPECT_FALSE(StartZOR(h, nullptr, nullptr, true));
    EXPECT_FALSE(StopZOR(h));
    EXPECT_FALSE(SetZORResolutionInfo(h, info));
    EXPECT_FALSE(GetZORResolutionInfo(h, &info));
    EXPECT_FALSE(GetZORFrameDimension(h, &w, &hh));
    EXPECT_FALSE(SetZORExposure(h, 50));
    EXPECT_FALSE(GetZORExposure(h, &d));
    EXPECT_FALSE(SetZORExposureMS(h, 5));
    EXPECT_FALSE(GetZORExposureMS(h, &d));
    EXPECT_FALSE(SetZORAutoExposure(h, true));
    EXPECT_FALSE(GetZORAutoExposure(h, &i));
    EXPECT_FALSE(SetZORGain(h, 10));
    EXPECT_FALSE(GetZORGain(h, &d));
    EXPECT_FALSE(SetZORHFlip(h, true));
    EXPECT_FALSE(GetZORHFlip(h, &i));
    EXPECT_FALSE(SetZORVFlip(h, true));
    EXPECT_FALSE(GetZORVFlip(h, &i));
    EXPECT_FALSE(SetZORCameraSwap(h, true));
    EXPECT_FALSE(GetZORCameraSwap(h, &i));
    EXPECT_FALSE(SetZORLedPWM(h, 10));
    EXPECT_FALSE(GetZORLedPWM(h, &d));
    EXPECT_FALSE(SetZORLedPWMSeq(h, &step, 1));
    EXPECT_FALSE(GetZORCalibrationPresent(h, &i));
    EXPECT_FALSE(GetZORFOV(h, fov));
    EXPECT_FALSE(GetZORRectifiedFOV(h, fov));
    EXPECT_FALSE(SetZORUndistort(h, true));
    EXPECT_FALSE(GetZORUndistort(h, &i));
    EXPECT_FALSE(GetZORIntrinsics(h, &intrinsics));
    EXPECT_FALSE(GetZORExtrinsics(h, &extrinsics));
    EXPECT_FALSE(GetZORStereoParameters(h, &stereo));
    EXPECT_FALSE(SetZORIMURange(h, ZORAccel4G, ZORGyro500));
    EXPECT_FALSE(GetZORIMURange(h, &accel, &gyro));
    EXPECT_FALSE(SetZORIMURate(h, 200));
    EXPECT_FALSE(GetZORDeviceName(h, text));
    EXPECT_FALSE(GetZORSerialNumber(h, text));
    EXPECT_FALSE(GetZORFirmwareVersion(h, text));
    EXPECT_FALSE(GetZORFirmwareBuild(h, text));
    EXPECT_FALSE(ParamSet(h, ZORParamGain, 10.0));
    EXPECT_FALSE(ParamGet(h, ZORParamGain, &d));
}

TEST_F(Exports, NullAndForeignHandlesAreRefusedWithNothingChanged)
{
    ExpectEveryExportRefuses(nullptr);
    Open();
    // The address of a live local is non-null and differs from the open device's handle. Only an
    // int lies behind it, so the library has to recognise handles by comparing them, not by
    // reading through them.
    int dummy = 0;
    ExpectEveryExportRefuses(reinterpret_cast<ZORInstance>(&dummy));
    // The open device kept its settings.
    double gain = -1;
    EXPECT_TRUE(GetZORGain(handle, &gain));
    // The refused calls tried gains of 10, once through SetZORGain and once through ParamSet. A
    // gain still at the opening value of 0 shows that neither reached the open device.
    EXPECT_EQ(gain, 0.0);
    EXPECT_FALSE(OpenZOR(nullptr));
}

TEST_F(Exports, IdsOutsideEachSideAreRefused)
{
    Open();
    char text[ZOR_TEXT_SIZE];
    double value = 0;
    int32_t on = 0;
    // The same ids go through both directions, since each side decides for itself which ids it
    // knows. The handle is valid here, so the id is what gets refused.
    for (int id : {0, 1, 26, 1000, -1})
    {
        EXPECT_FALSE(ParamSet(handle, id, int32_t(1))) << id;
        EXPECT_FALSE(ParamGet(handle, id, &on)) << id;
    }
    // Getter-only ids on the setting side.
    EXPECT_FALSE(ParamSet(handle, ZORParamDeviceName, text));
    EXPECT_FALSE(ParamSet(handle, ZORParamSerialNumber, text));
    EXPECT_FALSE(ParamSet(handle, ZORParamFrameDimension, &on, &on));
    EXPECT_FALSE(ParamSet(handle, ZORParamCalibrationPresent, &on));
    EXPECT_FALSE(ParamSet(handle, ZORParamStereoParameters, nullptr));
    // Setter-only ids on the getting side.
    EXPECT_FALSE(ParamGet(handle, ZORParamLedPWMSeq, nullptr, int32_t(0)));
    EXPECT_FALSE(ParamGet(handle, ZORParamIMURate, &value));
    // The generic pair reaches what the wrappers reach.
    EXPECT_TRUE(ParamSet(handle, ZORParamHFlip, int32_t(1)));
    // Written through the generic call and read through the named wrapper: both must work on one
    // stored setting.
    EXPECT_TRUE(GetZORHFlip(handle, &on));
    EXPECT_EQ(on, 1);
}

TEST_F(Exports, OpenTwiceReplacesTheDeviceAndCloseEndsIt)
{
    Open();
    EXPECT_EQ(zorvirtual::LastHandshake(), zorvirtual::HandshakeResult::Right);
    // A gain other than the default makes the replacement visible: if the second open handed on
    // the first device's state, the read below would give 40 instead of 0.
    ASSERT_TRUE(SetZORGain(handle, 40));

    ZORInstance second = nullptr;
    ASSERT_TRUE(OpenZOR(&second));
    ASSERT_NE(second, nullptr);
    // No CloseZOR came before the second open, so a single open node means that OpenZOR closed the
    // first device itself.
    EXPECT_EQ(zorvirtual::OpenNodes(), 1);
    // A new device starts from the defaults.
    double gain = -1;
    EXPECT_TRUE(GetZORGain(second, &gain));
    EXPECT_EQ(gain, 0.0);
    // The first handle is dead from here on; the shared member must name the live device before
    // anything else uses it.
    handle = second;

    EXPECT_FALSE(StopZOR(handle));  // no capture runs
    EXPECT_TRUE(CloseZOR(handle));
    EXPECT_EQ(zorvirtual::OpenNodes(), 0);
    // After the close the handle is still a non-null value, but it must be refused like a foreign
    // one, and a second close must not succeed.
    EXPECT_FALSE(StopZOR(handle));
    EXPECT_FALSE(CloseZOR(handle));
    EXPECT_FALSE(GetZORGain(handle, &gain));
    handle = nullptr;
}

// A freed device's address can come back for the next one: a replaced handle
// must stay refused however often the camera is reopened.
TEST_F(Exports, ReplacedHandlesStayRefusedOverManyReopenings)
{
    std::vector<ZORInstance> replaced;
    Open();
    for (int i = 0; i < 6; ++i)
    {
        // The handle is recorded before OpenZOR, because that call is what turns it into a
        // replaced one. Round i therefore checks i + 1 old handles, up to six in the last round.
        replaced.push_back(handle);
        ZORInstance next = nullptr;
        ASSERT_TRUE(OpenZOR(&next));
        handle = next;
        // The live device gets gain 40, so an old handle mistaken for it would read 40 where the
        // checks below expect the untouched -1.
        ASSERT_TRUE(SetZORGain(handle, 40));
        for (ZORInstance old : replaced)
        {
            double gain = -1;
            EXPECT_FALSE(GetZORGain(old, &gain)) << "reopening " << i;
            EXPECT_EQ(gain, -1.0);
            // An old handle that matched the new device would close it here; the gain and node
            // checks after this loop would then fail too.
            EXPECT_FALSE(CloseZOR(old)) << "reopening " << i;
        }
        double gain = -1;
        EXPECT_TRUE(GetZORGain(handle, &gain));
        EXPECT_EQ(gain, 40.0);
        EXPECT_EQ(zorvirtual::OpenNodes(), 1);
    }
    ASSERT_TRUE(CloseZOR(handle));
    // A closed handle does not come back with the next open either.
    replaced.push_back(handle);
    // At this point the list holds seven handles: six replaced by a reopening and one closed
    // explicitly. The explicit close takes another path to the same rule, that an ended handle
    // stays ended.
    Open();
    for (ZORInstance old : replaced)
        EXPECT_FALSE(StopZOR(old));
    double gain = -1;
    // The refused calls on old handles must leave the newly opened device in working order.
    EXPECT_TRUE(GetZORGain(handle, &gain));
}

TEST_F(Exports, NoCameraAnswersFalseAndANullHandle)
{
    zorvirtual::Unplug();
    // The member is filled with a non-null junk pointer first, so a null afterwards proves that
    // the failing OpenZOR wrote it. It also leaves no junk handle behind for later use of the
    // member.
    handle = reinterpret_cast<ZORInstance>(&handle);
    EXPECT_FALSE(OpenZOR(&handle));
    EXPECT_EQ(handle, nullptr);
}

TEST_F(Exports, OpeningSetsUpSensorAndImu)
{
    // Opening alone sends the window and exposure, without a capture start. The window origin
    // centres 640 x 480 in the 752 x 480 sensor: (752 - 640) / 2 + 1 = 57 and (480 - 480) / 2 + 4
    // = 4.
    Open();
    // 640 x 480 at 30 fps: frameRows 324, exposure 162 rows, gain code 16.
    EXPECT_EQ(zorvirtual::SensorRegister(0x01), 57);
    EXPECT_EQ(zorvirtual::SensorRegister(0x02), 4);
    EXPECT_EQ(zorvirtual::SensorRegister(0x04), 640);
    EXPECT_EQ(zorvirtual::SensorRegister(0x03), 480);
    EXPECT_EQ(zorvirtual::SensorRegister(0x05), 600);
    EXPECT_EQ(zorvirtual::SensorRegister(0x0B), 162);
    // The exposure rows and this register share the frame's row budget: 324 - 162 = 162. Many
    // tests below read the budget back as the sum of the two registers.
    EXPECT_EQ(zorvirtual::SensorRegister(0x06), 162);
    EXPECT_EQ(zorvirtual::SensorRegister(0x35), 16);
    // The read mode is still 0 after opening. A capture start sends it, as the next test checks.
    EXPECT_EQ(zorvirtual::SensorRegister(0x0D), 0);
    // The period is 10000 divided by the rate, so 100 stands for the default 100 samples per
    // second.
    EXPECT_EQ(zorvirtual::ImuPeriod(), 100u);
    // The range code sits in bits 3 and 4, of register 27 for the gyroscope and 28 for the
    // accelerometer. Code 0 is the smallest range, ZORGyro250 and ZORAccel2G.
    EXPECT_EQ((zorvirtual::ImuRegister(27) >> 3) & 3, 0);
    EXPECT_EQ((zorvirtual::ImuRegister(28) >> 3) & 3, 0);

    ZORResolutionInfo info{};
    ASSERT_TRUE(GetZORResolutionInfo(handle, &info));
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
    EXPECT_EQ(info.binning, 0);
    EXPECT_EQ(info.fps, 30.0f);
    // For the resolution in use both limits equal the chosen rate; they are not the wider range
    // that the table allows for this size.
    EXPECT_EQ(info.minFps, 30.0f);
    EXPECT_EQ(info.maxFps, 30.0f);
}

// The first four fields are what a caller asks for, the others what the sensor must be told. The
// sensor window is the image size times the binning factor, and exposureRows is half of frameRows
// rounded down, for example 975 / 2 = 487.
struct TimingCase
{
    int width, height, binning;
    float fps;
    uint16_t sensorWidth, sensorHeight, hblank, frameRows, exposureRows, readMode;
};

// The sensor window, blanking and row budget a resolution sends when a capture starts.
TEST_F(Exports, ResolutionsGiveTheirFrameTiming)
{
    // Unbinned cases use a horizontal blanking of 600 and binned ones 70. The read mode is 0x30
    // combined with the binning code: 0x30 | 5 = 0x35 and 0x30 | 10 = 0x3A.
    const TimingCase cases[] = {
        {752, 480, 0, 30.0f, 752, 480, 600, 258, 129, 0x30},
        {640, 480, 0, 30.0f, 640, 480, 600, 324, 162, 0x30},
        {376, 240, 5, 30.0f, 752, 480, 70, 975, 487, 0x35},
        {160, 112, 10, 100.0f, 640, 448, 70, 309, 154, 0x3A},
    };
    Open();
    for (const TimingCase& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " binning " << c.binning);
        // The rate limits are passed as zeros and the call must still succeed, so the setter does
        // not take the caller's minFps and maxFps as the permitted range.
        ZORResolutionInfo info{c.width, c.height, c.binning, c.fps, 0, 0};
        ASSERT_TRUE(SetZORResolutionInfo(handle, info));
        uint32_t w = 0, h = 0;
        // The frame dimension is that of the delivered image after binning, 160 x 112 in the last
        // case, while the sensor window is 640 x 448.
        ASSERT_TRUE(GetZORFrameDimension(handle, &w, &h));
        EXPECT_EQ(w, uint32_t(c.width));
        EXPECT_EQ(h, uint32_t(c.height));

        ASSERT_TRUE(StartZOR(handle, nullptr, nullptr, true));
        EXPECT_TRUE(zorvirtual::IsSensorCapturing());
        EXPECT_EQ(zorvirtual::SensorRegister(0x04), c.sensorWidth);
        EXPECT_EQ(zorvirtual::SensorRegister(0x03), c.sensorHeight);
        // The origin keeps the window centred. For the 640 x 448 window this gives (752 - 640) / 2
        // + 1 = 57 and (480 - 448) / 2 + 4 = 20.
        EXPECT_EQ(zorvirtual::SensorRegister(0x01), (752 - c.sensorWidth) / 2 + 1);
        EXPECT_EQ(zorvirtual::SensorRegister(0x02), (480 - c.sensorHeight) / 2 + 4);
        EXPECT_EQ(zorvirtual::SensorRegister(0x05), c.hblank);
        EXPECT_EQ(zorvirtual::SensorRegister(0x0B), c.exposureRows);
        // Whatever part of the budget is not exposed goes here: 309 - 154 = 155 in the last case.
        // Both registers must change together or the frame length, and with it the rate, moves.
        EXPECT_EQ(zorvirtual::SensorRegister(0x06), c.frameRows - c.exposureRows);
        EXPECT_EQ(zorvirtual::SensorRegister(0x0D), c.readMode);
        EXPECT_EQ(zorvirtual::SensorRegister(0x07), 0x288);
        // A resolution change is refused while the capture runs.
        EXPECT_FALSE(SetZORResolutionInfo(handle, Resolution(752, 480, 0, 20.0f)));
        // The resolution just refused is within the range for its size, since 15 and 30 fps are
        // accepted for it elsewhere. It was the running capture that blocked it, so the stop has
        // to come before the next round's change.
        ASSERT_TRUE(StopZOR(handle));
        EXPECT_FALSE(zorvirtual::IsSensorCapturing());
        // This register reads 0 while a capture runs and 1 once it has stopped, as the next test
        // shows for the running side.
        EXPECT_EQ(zorvirtual::SensorRegister(0x1B), 1);
    }

    // The other sensor mode.
    ASSERT_TRUE(StartZOR(handle, nullptr, nullptr, false));
    // The last argument of StartZOR selects between 0x288 and 0x298. The stop puts back 0x288, so
    // the choice does not leak into the next capture.
    EXPECT_EQ(zorvirtual::SensorRegister(0x07), 0x298);
    ASSERT_TRUE(StopZOR(handle));
    EXPECT_EQ(zorvirtual::SensorRegister(0x07), 0x288);
}

// Besides the frame timing a start sends fixed sensor values and the capture start
// request, whose value tells the camera whether columns are binned.
TEST_F(Exports, StartSendsTheFixedSensorValuesAndTheColumnBinningFlag)
{
    // Only horizontal binning changes the start value. The 640 x 240 case bins rows alone and
    // still sends 1, which separates a test for column binning from a test for binning as such.
    const struct
    {
        int width, height, binning;
        int32_t startValue;
    } cases[] = {
        {640, 480, ZORBinNone, 1},
        {640, 240, ZORBinVertical2, 1},
        {320, 480, ZORBinHorizontal2, 0},
        {160, 112, ZORBinHorizontal4 | ZORBinVertical4, 0},
    };
    Open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " binning " << c.binning);
        // A negative rate is refused by the setter, so Resolution() must turn the -1 into a real
        // rate from the table before the call.
        ASSERT_TRUE(SetZORResolutionInfo(handle, Resolution(c.width, c.height, c.binning, -1.0f)));
        ASSERT_TRUE(StartZOR(handle, nullptr, nullptr, true));
        EXPECT_EQ(zorvirtual::CaptureStartValue(), c.startValue);
        EXPECT_EQ(zorvirtual::SensorRegister(0x1B), 0);
        EXPECT_EQ(zorvirtual::SensorRegister(0x1C), 2);
        EXPECT_EQ(zorvirtual::SensorRegister(0x2C), 0);
        ASSERT_TRUE(StopZOR(handle));
    }
}

struct RefusedResolution
{
    const char* what;
    ZORResolutionInfo info;
};

TEST_F(Exports, ResolutionsTheSensorCannotMakeOrTheTransferCannotStreamAreRefused)
{
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // The wrap cases have sizes whose product with the binning factor overflows 32 bits.
    // 0x400000A0 * 4 leaves 0x280, a perfectly ordinary 640, and 0x40000280 * 2 is negative as an
    // int32_t, which passes a check of the upper bound alone. The 16 x 16 pair carries just 2 *
    // 256 = 512 bytes. NaN makes ordinary comparisons false, so a range check has to be written to
    // refuse it.
    const RefusedResolution cases[] = {
        {"zero width", {0, 480, 0, 30, 0, 0}},
        {"negative height", {752, -1, 0, 30, 0, 0}},
        {"wider than the sensor", {760, 480, 0, 30, 0, 0}},
        {"binned window wider than the sensor", {400, 240, 5, 30, 0, 0}},
        {"no binning code", {320, 240, 3, 30, 0, 0}},
        {"width that wraps when doubled", {0x40000280, 480, ZORBinHorizontal2, 30, 0, 0}},
        {"width that wraps when quadrupled", {0x400000A0, 120, ZORBinHorizontal4 | ZORBinVertical4, 30, 0, 0}},
        {"height that wraps when doubled", {320, 0x400000F0, ZORBinVertical2, 30, 0, 0}},
        {"largest width", {INT32_MAX, 480, 0, 30, 0, 0}},
        {"16 x 16: both images below one packet", {16, 16, 0, 30, 0, 0}},
        {"1 x 1", {1, 1, 0, 30, 0, 0}},
        {"fps 0", {320, 240, 0, 0, 0, 0}},
        {"fps negative", {320, 240, 0, -30, 0, 0}},
        {"fps NaN", {320, 240, 0, kNaN, 0, 0}},
        {"fps infinite", {320, 240, 0, kInf, 0, 0}},
        {"fps 1e-30", {320, 240, 0, 1e-30f, 0, 0}},
        {"fps below the table's minimum", {752, 480, 0, 0.67f, 0, 0}},
        {"fps above the table's maximum", {752, 480, 0, 46.0f, 0, 0}},
        {"fps 1e6", {320, 240, 0, 1e6f, 0, 0}},
        {"fps 1e9", {320, 240, 0, 1e9f, 0, 0}},
        {"fps 3.4e38", {320, 240, 0, 3.4e38f, 0, 0}},
    };
    Open();
    // The state is captured once, before the whole list: a single refused call that changed
    // anything would show in the comparison after the loop.
    ZORResolutionInfo before{};
    ASSERT_TRUE(GetZORResolutionInfo(handle, &before));
    double exposureBefore = 0;
    ASSERT_TRUE(GetZORExposureMS(handle, &exposureBefore));
    for (const RefusedResolution& c : cases)
        EXPECT_FALSE(SetZORResolutionInfo(handle, c.info)) << c.what;

    ZORResolutionInfo after{};
    ASSERT_TRUE(GetZORResolutionInfo(handle, &after));
    // The byte comparison covers the reported rate limits as well as the size and rate.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(after)), 0);
    double exposureAfter = 0;
    ASSERT_TRUE(GetZORExposureMS(handle, &exposureAfter));
    // An accepted resolution change resets the exposure to the 50 % rows of its frame. Exact
    // equality is right here because nothing may have been recalculated.
    EXPECT_EQ(exposureAfter, exposureBefore);
    // The camera still streams the frame size it had.
    ASSERT_TRUE(StartZOR(handle, nullptr, nullptr, true));
    EXPECT_TRUE(zorvirtual::IsStreaming());
    EXPECT_TRUE(StopZOR(handle));
}

// Every entry of the table, at both ends of its rate range and in the middle.
TEST_F(Exports, EveryResolutionOfTheTableIsAcceptedOverItsWholeRateRange)
{
    // The -1 arguments put no condition on width, height, binning or rate. The buffer has room
    // beyond the expected 7824 entries, so a table that grew shows up as another count instead of
    // being cut to the old one.
    std::vector<ZORResolutionInfo> table(8192);
    table.resize(size_t(EnumerateZORResolutions(table.data(), int32_t(table.size()), -1, -1, -1, -1.0f)));
    ASSERT_EQ(table.size(), 7824u);
    Open();
    size_t refused = 0;
    for (const ZORResolutionInfo& entry : table)
    {
        // Both ends are included because rounding in the row calculation could push an edge rate
        // outside the limits the table itself promises. That makes 3 * 7824 = 23472 calls, all on
        // the idle device.
        for (float fps : {entry.minFps, entry.fps, entry.maxFps})
        {
            ZORResolutionInfo info = entry;
            info.fps = fps;
            // The counter rises only when a call is refused, and the message is printed for the
            // first five refusals. A general fault thus does not flood the output, while the total
            // is still checked below.
            if (!SetZORResolutionInfo(handle, info) && ++refused <= 5)
                ADD_FAILURE() << entry.width << " x " << entry.height << " binning " << entry.binning << " at "
                              << fps << " fps";
        }
    }
    EXPECT_EQ(refused, 0u);
}

TEST_F(Exports, ExposureConversions)
{
    Open();
    double percent = 0, ms = 0;
    // Both getters read the one stored exposure: 162 rows of 1240 clocks.
    ASSERT_TRUE(GetZORExposure(handle, &percent));
    ASSERT_TRUE(GetZORExposureMS(handle, &ms));
    // Percent counts from 1 row to the budget less 2, so its scale is (rows - 1) * 100 / (budget -
    // 3). With 162 rows of 324 that is 16100 / 321, about 50.16: the whole-row value, not the 50
    // asked for.
    EXPECT_NEAR(percent, 161.0 * 100.0 / 321.0, 1e-4);
    // A line takes 640 + 600 = 1240 clocks, at 30000 clocks per millisecond. The exposure lasts
    // two lines and 4 clocks more than its rows: (164 * 1240 + 4) / 30000, about 6.78 ms.
    EXPECT_NEAR(ms, (164.0 * 1240.0 + 4.0) / 30000.0, 1e-4);

    // Percent is clamped to 100.
    ASSERT_TRUE(SetZORExposure(handle, 150));
    // The longest exposure is the budget less two, 324 - 2 = 322 rows, which leaves 2 for the
    // other register.
    EXPECT_EQ(zorvirtual::SensorRegister(0x0B), 322);
    EXPECT_EQ(zorvirtual::SensorRegister(0x06), 2);
    ASSERT_TRUE(GetZORExposure(handle, &percent));
    EXPECT_NEAR(percent, 100.0, 1e-4);

    // 0 ms gives -1 rows: the shortest exposure the percent scale covers (0 %).
    ASSERT_TRUE(SetZORExposureMS(handle, 0));
    // The calculation gives (0 - 4) / 1240 - 1.5, about -1.5, which is cut to -1 and then raised
    // to 1 row. The other register takes the remaining 323.
    EXPECT_EQ(zorvirtual::SensorRegister(0x0B), 1);
    EXPECT_EQ(zorvirtual::SensorRegister(0x06), 323);

    ASSERT_TRUE(SetZORExposureMS(handle, 5.0));
    const uint16_t rows = zorvirtual::SensorRegister(0x0B);
    // Here (150000 - 4) / 1240 - 1.5 is about 119.46, cut to 119 rows. Reading back gives (121 *
    // 1240 + 4) / 30000, about 5.0015 ms, so a getter reports the whole-row exposure and not the
    // number that was set.
    EXPECT_EQ(rows, uint16_t((5.0 * 30000.0 - 4.0) / 1240.0 - 1.5));
    ASSERT_TRUE(GetZORExposureMS(handle, &ms));
    EXPECT_NEAR(ms, ((rows + 2.0) * 1240.0 + 4.0) / 30000.0, 1e-4);

    // With auto exposure on, a percentage only changes the brightness target.
    ASSERT_TRUE(SetZORAutoExposure(handle, true));
    int32_t on = 0;
    ASSERT_TRUE(GetZORAutoExposure(handle, &on));
    EXPECT_EQ(on, 1);
    ASSERT_TRUE(SetZORExposure(handle, 20));
    // The register still holds the 119 rows from the 5 ms call; 20 % taken as an exposure would
    // have moved it.
    EXPECT_EQ(zorvirtual::SensorRegister(0x0B), rows);
    // Switching it off restores the stored rows.
    ASSERT_TRUE(SetZORExposureMS(handle, 2.0));
    // Unlike a percentage, a millisecond value reaches the sensor even with auto exposure on: 2 ms
    // gives (60000 - 4) / 1240 - 1.5, cut to 46 rows. Switching off must then send those same rows
    // and not the earlier 119.
    const uint16_t stored = zorvirtual::SensorRegister(0x0B);
    ASSERT_TRUE(SetZORAutoExposure(handle, false));
    EXPECT_EQ(zorvirtual::SensorRegister(0x0B), stored);

    // A resolution change goes back to the 50 % rows and gain 0.
    ASSERT_TRUE(SetZORGain(handle, 50));
    // Gain 50 is set just before so that the drop to 0 can be seen. The new frame has 129 rows of
    // 752 + 600 = 1352 clocks, hence the (129 + 2) * 1352 in the check below.
    ASSERT_TRUE(SetZORResolutionInfo(handle, Resolution(752, 480, 0, 30.0f)));
    ASSERT_TRUE(GetZORExposureMS(handle, &ms));
    EXPECT_NEAR(ms, (131.0 * 1352.0 + 4.0) / 30000.0, 1e-4);
    double gain = -1;
    ASSERT_TRUE(GetZORGain(handle, &gain));
    EXPECT_EQ(gain, 0.0);
}

// One way of writing the current exposure again. The test runs each of them over all the frames,
// because the percent and the millisecond setters each have to notice the changed budget.
struct SameExposure
{
    const char* what;
    std::function<bool(ZORInstance)> write;  // the exposure the getters report, written again
};

// The expected register pair of a resolution: rows goes to register 0x0B and budget - rows to
// 0x06.
struct FramePair
{
    ZORResolutionInfo resolution;
    int budget, rows;  // the frame's row budget and its 50 % exposure rows
};

// A resolution change leaves the camera running the old frame's pair, off the new budget: the
// exposure the getters already report, written again while idle, sends the new frame's pair.
TEST_F(Exports, TheSameExposureAfterAResolutionChangeSendsTheNewFramesPair)
{
    const SameExposure writes[] = {
        {"50 %", [](ZORInstance h) { return SetZORExposure(h, 50); }},
        {"the getter's milliseconds",
         [](ZORInstance h) {
             // The round trip has to land on the same row. For 129 rows of 1352 clocks the
             // getter's value converts back to 131 - 1.5 = 129.5, which is cut to 129; the half
             // row left over absorbs floating-point error.
             double ms = 0;
             return GetZORExposureMS(h, &ms) && SetZORExposureMS(h, ms);
         }},
    };
    Open();
    // Neighbouring entries have different budgets, and the last equals the one set at opening. The
    // sequence 324, 258, 997, 324 can therefore be run twice with a real change at each step.
    const FramePair frames[] = {{Resolution(752, 480, 0, 30.0f), 258, 129},
                                {Resolution(752, 480, 0, 15.0f), 997, 498},
                                {Resolution(640, 480, 0, 30.0f), 324, 162}};
    for (const SameExposure& w : writes)
    {
        for (const FramePair& f : frames)
        {
            SCOPED_TRACE(::testing::Message() << w.what << " at " << f.resolution.width << " x "
                                              << f.resolution.height << ", " << f.resolution.fps << " fps");
            ASSERT_TRUE(SetZORResolutionInfo(handle, f.resolution));
            // A precondition: the registers still add up to the previous frame's budget. Were the
            // sums equal, a setter that sent nothing could pass the checks below.
            ASSERT_NE(zorvirtual::SensorRegister(0x0B) + zorvirtual::SensorRegister(0x06), f.budget);
            // A setter that compared only the exposure with the stored one would see no change and
            // skip the transfer, leaving the old pair in place. The budget has to take part in
            // that decision.
            ASSERT_TRUE(w.write(handle));
            EXPECT_EQ(zorvirtual::SensorRegister(0x0B), f.rows);
            EXPECT_EQ(zorvirtual::SensorRegister(0x06), f.budget - f.rows);
        }
    }
}

// An exposure far outside the frame and the end of the scale at which it must land.
struct ExtremeExposure
{
    double milliseconds;
    bool longest;  // clamped to 100 %, else to 0 %
};

// Exposures beyond the frame are clamped to the percent scale's rows, so that both
// registers hold their rows and both getters stay within 0 to 100 %; a value that
// is not a number changes nothing.
TEST_F(Exports, ExtremeExposuresAreClampedToTheFrame)
{
    // Infinity and the largest doubles cannot be converted to an integer row count, and even 1e6
    // ms makes 3e10 clocks, beyond 32 bits. The clamp therefore has to act while the value is
    // still floating-point.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const ExtremeExposure cases[] = {
        {kInf, true},    {1e12, true},   {std::numeric_limits<double>::max(), true}, {1e6, true},
        {-kInf, false},  {-1e12, false}, {std::numeric_limits<double>::lowest(), false}, {-5, false},
    };
    Open();
    // The largest and the smallest row budget the table allows, and the default.
    const ZORResolutionInfo resolutions[] = {Resolution(752, 480, 0, 0.0f), Resolution(752, 480, 0, -1.0f),
                                             Resolution(640, 480, 0, 30.0f)};
    // Each entry is taken by copy because its rate may be filled in below.
    for (ZORResolutionInfo resolution : resolutions)
    {
        // The entry asked for with rate 0 comes back with 0 in fps but with its limits filled in.
        // The lowest rate is put in here, since it gives the longest frame and so the largest
        // budget.
        if (resolution.fps == 0.0f)
            resolution.fps = resolution.minFps;
        ASSERT_TRUE(SetZORResolutionInfo(handle, resolution));
        // A resolution change on an idle camera does not yet send the new exposure pair. One start
        // and stop does, so that the registers describe the new frame when the budget is read from
        // them.
        ASSERT_TRUE(StartZOR(handle, nullptr, nullptr, true));
        ASSERT_TRUE(StopZOR(handle));
        // With 50 % exposure both registers add up to the frame's row budget.
        const int frameRows = zorvirtual::SensorRegister(0x0B) + zorvirtual::SensorRegister(0x06);
        // Clocks per line are the window width plus the blanking of 600: 752 + 600 or 640 + 600.
        const double lineClocks = resolution.width == 752 ? 1352.0 : 1240.0;
        for (const ExtremeExposure& c : cases)
        {
            SCOPED_TRACE(::testing::Message() << c.milliseconds << " ms at " << resolution.fps << " fps");
            ASSERT_TRUE(SetZORExposureMS(handle, c.milliseconds));
            // With a budget of 324 the two ends are 322 rows with 2 left over, and 1 row with 323
            // left over. Neither register ever gets a negative or a wrapped value.
            const int rows = c.longest ? frameRows - 2 : 1;
            EXPECT_EQ(zorvirtual::SensorRegister(0x0B), rows);
            EXPECT_EQ(zorvirtual::SensorRegister(0x06), frameRows - rows);
            double ms = 0, percent = 0;
            ASSERT_TRUE(GetZORExposureMS(handle, &ms));
            ASSERT_TRUE(GetZORExposure(handle, &percent));
            // The tolerance grows with the exposure, because at the lowest rate the same relative
            // error is a much larger number of milliseconds than at the highest.
            EXPECT_NEAR(ms, ((rows + 2) * lineClocks + 4.0) / 30000.0, 1e-3 * ms);
            EXPECT_NEAR(percent, c.longest ? 100.0 : 0.0, 1e-3);
        }
        // The loop ended on the shortest exposure. A fresh 5 ms value gives the NaN calls below
        // something definite to leave alone.
        ASSERT_TRUE(SetZORExposureMS(handle, 5.0));
        const uint16_t rows = zorvirtual::SensorRegister(0x0B);
        double before = 0, after = 0;
        ASSERT_TRUE(GetZORExposureMS(handle, &before));
        // NaN is neither above nor below a limit, so clamping by comparison does not settle it;
        // the exposure setters refuse it outright. The gain setter treats it differently, as the
        // next test shows.
        EXPECT_FALSE(SetZORExposureMS(handle, std::numeric_limits<double>::quiet_NaN()));
        EXPECT_FALSE(SetZORExposure(handle, std::numeric_limits<double>::quiet_NaN()));
        EXPECT_EQ(zorvirtual::SensorRegister(0x0B), rows);
        ASSERT_TRUE(GetZORExposureMS(handle, &after));
        EXPECT_EQ(after, before);
    }
}

TEST_F(Exports, GainIsClampedAndCoded)
{
    Open();
    // The code runs linearly from 16 at 0 % to 64 at 100 %: 16 + 25 * 48 / 100 = 28 and 16 + 50 *
    // 48 / 100 = 40. Values outside are clamped and stored clamped, and NaN counts as 100 instead
    // of being refused.
    const struct
    {
        double set, stored;
        uint16_t code;
    } cases[] = {{100, 100, 64}, {50, 50, 40}, {-5, 0, 16}, {250, 100, 64},
                 {std::numeric_limits<double>::quiet_NaN(), 100, 64}, {25, 25, 28}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(SetZORGain(handle, c.set));
        double gain = -1;
        ASSERT_TRUE(GetZORGain(handle, &gain));
        EXPECT_EQ(gain, c.stored) << c.set;
        EXPECT_EQ(zorvirtual::SensorRegister(0x35), c.code) << c.set;
    }
}

TEST_F(Exports, LedStepsReachTheCamera)
{
    Open();
    // The counter is kept in step by hand: a ++ in a check below means one more transfer is
    // expected, a plain comparison means none.
    uint64_t requests = zorvirtual::LedRequests();
    ASSERT_TRUE(SetZORLedPWM(handle, 50));
    EXPECT_EQ(zorvirtual::LedRequests(), ++requests);
    std::vector<zorvirtual::LedStep> sent = zorvirtual::LedSequence();
    ASSERT_EQ(sent.size(), 1u);
    // A brightness of 50 % becomes 50 * 230 / 100 = 115 on the wire. The single-value call drives
    // three channels and keeps the fourth at 0.
    EXPECT_EQ(sent[0].pwm[0], 115);
    EXPECT_EQ(sent[0].pwm[1], 115);
    EXPECT_EQ(sent[0].pwm[2], 115);
    EXPECT_EQ(sent[0].pwm[3], 0);
    double led = 0;
    ASSERT_TRUE(GetZORLedPWM(handle, &led));
    EXPECT_EQ(led, 50.0);

    // The value already stored sends nothing; after a capture stop it is sent again.
    ASSERT_TRUE(SetZORLedPWM(handle, 50));
    EXPECT_EQ(zorvirtual::LedRequests(), requests);
    ASSERT_TRUE(StartZOR(handle, nullptr, nullptr, true));
    ASSERT_TRUE(StopZOR(handle));
    // Start and stop together send one LED request, the one that turns everything off. The capture
    // tests rely on that request to see that a stop has begun.
    EXPECT_EQ(zorvirtual::LedRequests(), ++requests);
    sent = zorvirtual::LedSequence();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].pwm, sent[0].pwm + 4), std::vector<uint8_t>(4, 0));
    ASSERT_TRUE(GetZORLedPWM(handle, &led));
    // After the stop the stored value is -1, which no brightness can equal. That is what makes the
    // following call with 50 go out, although 50 was the last value set.
    EXPECT_EQ(led, -1.0);
    ASSERT_TRUE(SetZORLedPWM(handle, 50));
    EXPECT_EQ(zorvirtual::LedRequests(), ++requests);

    // Sequences: at most 64 steps, bytes above 100 count as 100 (230 on the wire).
    std::vector<ZORLedPWMStep> steps(70);
    // The first byte equals the step's index, so the order can be checked: step 10 must carry 10 *
    // 230 / 100 = 23. The second byte is above the limit of 100 and the third exactly on it, so
    // both end at 230.
    for (size_t i = 0; i < steps.size(); ++i)
        steps[i] = ZORLedPWMStep{{uint8_t(i), 255, 100, 0}};
    ASSERT_TRUE(SetZORLedPWMSeq(handle, steps.data(), 70));
    sent = zorvirtual::LedSequence();
    // The six steps past the 64th are dropped and the call still answers true.
    ASSERT_EQ(sent.size(), 64u);
    EXPECT_EQ(sent[10].pwm[0], 23);
    EXPECT_EQ(sent[10].pwm[1], 230);
    EXPECT_EQ(sent[10].pwm[2], 230);
    EXPECT_EQ(sent[10].pwm[3], 0);
    requests = zorvirtual::LedRequests();
    // A length of 0 is a real command: one request is sent and it empties the sequence in the
    // camera.
    ASSERT_TRUE(SetZORLedPWMSeq(handle, steps.data(), 0));
    EXPECT_EQ(zorvirtual::LedRequests(), requests + 1);
    EXPECT_TRUE(zorvirtual::LedSequence().empty());
}

TEST_F(Exports, ImuRangeBitsAndRate)
{
    Open();
    // Out-of-range codes keep their two low bits: 7 & 3 = 3 and 6 & 3 = 2. The 6 tells this apart
    // from clamping, which would have given 3 for the gyroscope as well.
    ASSERT_TRUE(SetZORIMURange(handle, ZORAccelRange(7), ZORGyroRange(6)));
    ZORAccelRange accel{};
    ZORGyroRange gyro{};
    ASSERT_TRUE(GetZORIMURange(handle, &accel, &gyro));
    EXPECT_EQ(accel, ZORAccel16G);
    EXPECT_EQ(gyro, ZORGyro1000);
    EXPECT_EQ((zorvirtual::ImuRegister(28) >> 3) & 3, 3);
    EXPECT_EQ((zorvirtual::ImuRegister(27) >> 3) & 3, 2);

    // The period is 10000 / rate, rounded and held between 20 and 200. A rate of 1000 asks for 10
    // and gets 20, a rate of 10 asks for 1000 and gets 200, and 333 gives 30.03, so 30.
    const struct
    {
        double rate;
        uint32_t period;
    } rates[] = {{100, 100}, {500, 20}, {1000, 20}, {10, 200}, {333, 30},
                 // 10000 / 271 = 36.9: the nearest step, not the one below.
                 {271, 37}};
    for (const auto& r : rates)
    {
        ASSERT_TRUE(SetZORIMURate(handle, r.rate));
        EXPECT_EQ(zorvirtual::ImuPeriod(), r.period) << r.rate;
    }
}

TEST_F(Exports, OnOffSettingsAreStored)
{
    Open();
    using Setter = bool (*)(ZORInstance, bool);
    using Getter = bool (*)(ZORInstance, int32_t*);
    // Setter and getter of one switch are paired so that a getter wired to another switch's value
    // fails: at its turn the one before it has already been put back to 0.
    const std::pair<Setter, Getter> settings[] = {{SetZORHFlip, GetZORHFlip},
                                                  {SetZORVFlip, GetZORVFlip},
                                                  {SetZORCameraSwap, GetZORCameraSwap},
                                                  {SetZORUndistort, GetZORUndistort},
                                                  {SetZORAutoExposure, GetZORAutoExposure}};
    for (const auto& s : settings)
    {
        // 7 is neither on nor off, so a getter that answered true without writing would be
        // noticed. The first read also fixes the default of each switch as off.
        int32_t on = 7;
        ASSERT_TRUE(s.second(handle, &on));
        EXPECT_EQ(on, 0);
        ASSERT_TRUE(s.first(handle, true));
        ASSERT_TRUE(s.second(handle, &on));
        EXPECT_EQ(on, 1);
        ASSERT_TRUE(s.first(handle, false));
        ASSERT_TRUE(s.second(handle, &on));
        EXPECT_EQ(on, 0);
    }
}

TEST_F(Exports, TextGettersFillExactly252Bytes)
{
    Open();
    using Getter = bool (*)(ZORInstance, char*);
    for (Getter get : {GetZORDeviceName, GetZORSerialNumber, GetZORFirmwareVersion, GetZORFirmwareBuild})
    {
        // Eight bytes more than the getters may fill, preset to 0x55, reveal a write beyond the
        // limit.
        char text[ZOR_TEXT_SIZE + 8];
        std::memset(text, 0x55, sizeof(text));
        ASSERT_TRUE(get(handle, text));
        const size_t length = std::strlen(text);
        EXPECT_GT(length, 0u);
        EXPECT_LT(length, size_t(ZOR_TEXT_SIZE));
        // Everything after the text must be zero, not just its terminator, so that none of the
        // caller's old buffer contents remain within the 252 bytes.
        for (size_t i = length; i < ZOR_TEXT_SIZE; ++i)
            ASSERT_EQ(text[i], 0) << i;
        for (size_t i = ZOR_TEXT_SIZE; i < sizeof(text); ++i)
            ASSERT_EQ(text[i], 0x55) << "wrote past 252 bytes";
    }
}

// Tests of the calibration model, which is built from slot 0 when the device is opened or that
// slot is written. Settings of the virtual camera that shape the model must therefore be made
// before Open().
class Calibration : public VirtualCameraTest
{
};

TEST_F(Calibration, ValidBlockGivesTheModelsResults)
{
    Open();
    int32_t present = 0;
    ASSERT_TRUE(GetZORCalibrationPresent(handle, &present));
    EXPECT_EQ(present, 1);

    ZORIntrinsics intrinsics{};
    ASSERT_TRUE(GetZORIntrinsics(handle, &intrinsics));
    // The device was opened at 640 x 480, but the intrinsics belong to the full 752 x 480 sensor
    // frame and do not follow the resolution.
    EXPECT_EQ(intrinsics.width, 752);
    EXPECT_EQ(intrinsics.height, 480);
    EXPECT_NEAR(intrinsics.left.fx, 438.2, 1e-9);
    EXPECT_NEAR(intrinsics.right.cx, 379.4, 1e-9);

    ZORExtrinsics extrinsics{};
    ASSERT_TRUE(GetZORExtrinsics(handle, &extrinsics));
    EXPECT_NEAR(extrinsics.T[0], -30.0, 1e-9);
    EXPECT_NEAR(extrinsics.R[0], 1.0, 1e-3);

    double fov[4] = {}, rectified[4] = {};
    ASSERT_TRUE(GetZORFOV(handle, fov));
    ASSERT_TRUE(GetZORRectifiedFOV(handle, rectified));
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_GT(fov[i], 30.0) << i;
        EXPECT_LT(fov[i], 150.0) << i;
        EXPECT_GT(rectified[i], 20.0) << i;
    }

    // Q follows the frame: 2x2 binning of the same sensor window doubles its pixel scales.
    ZORStereoParameters full{}, binned{};
    ASSERT_TRUE(SetZORResolutionInfo(handle, Resolution(752, 480, 0, 30.0f)));
    ASSERT_TRUE(GetZORStereoParameters(handle, &full));
    // 376 x 240 with 2x2 binning covers the same 752 x 480 window. One image pixel then spans two
    // sensor pixels each way, so a factor applied to image coordinates has to double.
    ASSERT_TRUE(SetZORResolutionInfo(handle, ZORResolutionInfo{376, 240, 5, 30.0f, 0, 0}));
    ASSERT_TRUE(GetZORStereoParameters(handle, &binned));
    EXPECT_NEAR(binned.Q[0], full.Q[0] * 2, 1e-9);
    EXPECT_NEAR(binned.Q[5], full.Q[5] * 2, 1e-9);
    // The camera matrix handed out with Q keeps the left focal length of the model, the same 438.2
    // as in the intrinsics.
    EXPECT_NEAR(full.M1[0], 438.2, 1e-9);
    // The rational model's first eight coefficients: k1, k2, p1, p2, k3, k4, k5, k6.
    EXPECT_NEAR(full.D1[0], -0.29, 1e-9);
    EXPECT_NEAR(full.D1[2], 0.00042, 1e-12);
}

// Each camera's field of view comes from its own camera matrix; the virtual camera's two
// cameras differ, so the right values tell which matrix they came from.
TEST_F(Calibration, EachFieldOfViewFollowsItsOwnCamera)
{
    for (auto lens : {zorvirtual::LensModel::Rational, zorvirtual::LensModel::Fisheye})
    {
        SCOPED_TRACE(lens == zorvirtual::LensModel::Rational ? "rational" : "fisheye");
        // The lens model is chosen before opening, because the calibration is read then. That is
        // also why each round ends by closing the device.
        Configure([&](zorvirtual::Settings& s) { s.lensModel = lens; });
        Open();
        ASSERT_TRUE(SetZORResolutionInfo(handle, Resolution(752, 480, 0, 30.0f)));
        ZORIntrinsics in{};
        ASSERT_TRUE(GetZORIntrinsics(handle, &in));
        double fov[4] = {};
        ASSERT_TRUE(GetZORFOV(handle, fov));
        // The angle is 2 * atan(size / (2 * focal length)) in radians; 360 / pi contains both the
        // factor 2 and the change to degrees. A width of 752 with fx 438.2 gives about 81.3
        // degrees. The order is left horizontal, left vertical, right horizontal, right vertical.
        const double degrees = 360 / M_PI;
        const double expected[4] = {std::atan(752 / (2 * in.left.fx)) * degrees,
                                    std::atan(480 / (2 * in.left.fy)) * degrees,
                                    std::atan(752 / (2 * in.right.fx)) * degrees,
                                    std::atan(480 / (2 * in.right.fy)) * degrees};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(fov[i], expected[i], 1e-9) << i;
        // With equal cameras a result taken from the other matrix would pass unnoticed. The gap
        // demanded here is far wider than the 1e-9 tolerance above.
        ASSERT_GT(std::fabs(expected[2] - expected[0]), 0.01) << "the cameras must differ for this test";
        ASSERT_GT(std::fabs(expected[3] - expected[1]), 0.01) << "the cameras must differ for this test";
        ASSERT_TRUE(CloseZOR(handle));
        handle = nullptr;
    }
}

TEST_F(Calibration, FisheyeStereoParametersEndInFourZeros)
{
    Configure([](zorvirtual::Settings& s) { s.lensModel = zorvirtual::LensModel::Fisheye; });
    Open();
    ZORStereoParameters params{};
    ASSERT_TRUE(GetZORStereoParameters(handle, &params));
    // The fisheye model has four coefficients while the arrays hold eight. The first four must be
    // real values, and the unused ones must be zero so that no stray numbers pass for
    // coefficients.
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NE(params.D1[i], 0.0) << i;
        EXPECT_NE(params.D2[i], 0.0) << i;
    }
    for (int i = 4; i < 8; ++i)
    {
        EXPECT_EQ(params.D1[i], 0.0) << i;
        EXPECT_EQ(params.D2[i], 0.0) << i;
    }
}

TEST_F(Calibration, WithoutAValidBlockModelQueriesAnswerFalse)
{
    for (auto kind : {zorvirtual::CalibrationKind::None, zorvirtual::CalibrationKind::Corrupt})
    {
        Configure([&](zorvirtual::Settings& s) { s.calibration = kind; });
        Open();
        int32_t present = 7;
        // The presence query succeeds and reports 0: a missing or damaged block is an answer, not
        // a failed call. The model queries below have nothing to return and do fail.
        ASSERT_TRUE(GetZORCalibrationPresent(handle, &present));
        EXPECT_EQ(present, 0);
        ZORIntrinsics intrinsics{};
        ZORExtrinsics extrinsics{};
        ZORStereoParameters params{};
        double fov[4];
        EXPECT_FALSE(GetZORIntrinsics(handle, &intrinsics));
        EXPECT_FALSE(GetZORExtrinsics(handle, &extrinsics));
        EXPECT_FALSE(GetZORStereoParameters(handle, &params));
        EXPECT_FALSE(GetZORFOV(handle, fov));
        EXPECT_FALSE(GetZORRectifiedFOV(handle, fov));
        ASSERT_TRUE(CloseZOR(handle));
        handle = nullptr;
    }
}

TEST_F(Calibration, SlotWritesReplaceTheModelOnlyForSlotZero)
{
    Open();
    uint8_t block[256];
    // The original block is saved first; it is both the proof of a readable slot and the data for
    // the restore at the end.
    ASSERT_TRUE(ParamGet(handle, ZORParamCalibrationData, int32_t(0), block));
    ZORIntrinsics before{};
    ASSERT_TRUE(GetZORIntrinsics(handle, &before));

    // Slot 2 takes any bytes and leaves the model alone.
    uint8_t other[256];
    // The bytes 0 to 255 are all different, so a block written or read back with a shifted or
    // repeated part cannot compare equal.
    for (int i = 0; i < 256; ++i)
        other[i] = uint8_t(i);
    ASSERT_TRUE(ParamSet(handle, ZORParamCalibrationData, int32_t(2), static_cast<const void*>(other)));
    uint8_t readBack[256] = {};
    ASSERT_TRUE(ParamGet(handle, ZORParamCalibrationData, int32_t(2), readBack));
    EXPECT_EQ(std::memcmp(readBack, other, 256), 0);
    ZORIntrinsics after{};
    ASSERT_TRUE(GetZORIntrinsics(handle, &after));
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(after)), 0);

    // One index above and one below are tried, the first for writing and the second for reading.
    EXPECT_FALSE(ParamSet(handle, ZORParamCalibrationData, int32_t(4), static_cast<const void*>(other)));
    EXPECT_FALSE(ParamGet(handle, ZORParamCalibrationData, int32_t(-1), readBack));

    // Slot 0 erased (null data): 0xFF everywhere and no model.
    ASSERT_TRUE(ParamSet(handle, ZORParamCalibrationData, int32_t(0), static_cast<const void*>(nullptr)));
    ASSERT_TRUE(ParamGet(handle, ZORParamCalibrationData, int32_t(0), readBack));
    EXPECT_EQ(std::vector<uint8_t>(readBack, readBack + 256), std::vector<uint8_t>(256, 0xFF));
    // The model is dropped with the write itself, without reopening the device.
    EXPECT_FALSE(GetZORIntrinsics(handle, &after));

    // Written back: the model returns.
    ASSERT_TRUE(ParamSet(handle, ZORParamCalibrationData, int32_t(0), static_cast<const void*>(block)));
    ASSERT_TRUE(GetZORIntrinsics(handle, &after));
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(after)), 0);
}

TEST_F(Calibration, FailedEepromReadsAnswerFalse)
{
    Open();
    // With 0 the next EEPROM read already fails; -1 at the end switches the fault off again.
    zorvirtual::FailEepromAfter(0);
    int32_t present = 7;
    uint8_t block[256];
    EXPECT_FALSE(GetZORCalibrationPresent(handle, &present));
    // The failed query leaves the caller's 7 in place. Since it fails at all, presence is read
    // from the camera at the call and not remembered from opening.
    EXPECT_EQ(present, 7);
    EXPECT_FALSE(ParamGet(handle, ZORParamCalibrationData, int32_t(1), block));
    // The model read at opening stays.
    ZORIntrinsics intrinsics{};
    // The intrinsics come from the model held in memory, so they need no EEPROM read and survive
    // the fault.
    EXPECT_TRUE(GetZORIntrinsics(handle, &intrinsics));
    zorvirtual::FailEepromAfter(-1);
}

// A control read that brings fewer bytes than asked is a failed read: nothing of
// the unread part reaches the caller or the library's decisions.
TEST_F(Calibration, ShortReadsAreFailedReads)
{
    Open();
    zorvirtual::ShortControlReads(true);
    uint8_t block[256];
    // The fill pattern shows whether any part of an incomplete read was copied out: all 256 bytes
    // must still be 0xA5.
    std::memset(block, 0xA5, sizeof(block));
    EXPECT_FALSE(ParamGet(handle, ZORParamCalibrationData, int32_t(0), block));
    EXPECT_EQ(std::vector<uint8_t>(block, block + 256), std::vector<uint8_t>(256, 0xA5));
    int32_t present = 7;
    EXPECT_FALSE(GetZORCalibrationPresent(handle, &present));
    EXPECT_EQ(present, 7);
    char text[ZOR_TEXT_SIZE] = "keep";
    EXPECT_FALSE(GetZORSerialNumber(handle, text));
    EXPECT_STREQ(text, "keep");
    // The fault stays on across the close and the next open, so the opening sequence itself has to
    // cope with short reads.
    ASSERT_TRUE(CloseZOR(handle));
    handle = nullptr;

    // Opening: the camera answers, but nothing half-read is used: no serial, so no
    // handshake answer, and no calibration model.
    Open();
    EXPECT_EQ(zorvirtual::LastHandshake(), zorvirtual::HandshakeResult::None);
    ZORIntrinsics intrinsics{};
    EXPECT_FALSE(GetZORIntrinsics(handle, &intrinsics));

    // Once reads are complete again, the presence flag, the block and the serial number are
    // available on the same handle, because these calls ask the camera anew.
    zorvirtual::ShortControlReads(false);
    ASSERT_TRUE(GetZORCalibrationPresent(handle, &present));
    EXPECT_EQ(present, 1);
    ASSERT_TRUE(ParamGet(handle, ZORParamCalibrationData, int32_t(0), block));
    EXPECT_TRUE(GetZORSerialNumber(handle, text));
}

// ---------------------------------------------------------------- writes the camera must take

// What the getters and the camera show of the settings that are written to it.
struct WrittenState
{
    double gain = 0, led = 0, percent = 0, ms = 0;
    int32_t autoExposure = 0;
    ZORAccelRange accel{};
    ZORGyroRange gyro{};
    ZORResolutionInfo resolution{};
    uint16_t exposureRegister = 0, blankRegister = 0, gainRegister = 0;
    uint8_t gyroRegister = 0, accelRegister = 0;
    uint32_t imuPeriod = 0;
    // A count rather than a value: an LED sequence has no getter, so a new request is what makes
    // it visible in a comparison.
    uint64_t ledRequests = 0;

    // The getters must answer even for a device that a failed start has closed, since the refusal
    // test takes a state in that condition. EXPECT is used because a function that returns a value
    // cannot contain ASSERT.
    static WrittenState Of(ZORInstance h)
    {
        WrittenState s;
        EXPECT_TRUE(GetZORGain(h, &s.gain));
        EXPECT_TRUE(GetZORLedPWM(h, &s.led));
        EXPECT_TRUE(GetZORExposure(h, &s.percent));
        EXPECT_TRUE(GetZORExposureMS(h, &s.ms));
        EXPECT_TRUE(GetZORAutoExposure(h, &s.autoExposure));
        EXPECT_TRUE(GetZORIMURange(h, &s.accel, &s.gyro));
        EXPECT_TRUE(GetZORResolutionInfo(h, &s.resolution));
        s.exposureRegister = zorvirtual::SensorRegister(0x0B);
        s.blankRegister = zorvirtual::SensorRegister(0x06);
        s.gainRegister = zorvirtual::SensorRegister(0x35);
        s.gyroRegister = zorvirtual::ImuRegister(27);
        s.accelRegister = zorvirtual::ImuRegister(28);
        // The IMU rate has no getter, so the camera's own period stands for it.
        s.imuPeriod = zorvirtual::ImuPeriod();
        s.ledRequests = zorvirtual::LedRequests();
        return s;
    }

    // In the order of the fields, for comparing whole states.
    std::vector<double> Values() const
    {
        // One vector of doubles allows a single comparison and prints all values on a mismatch. A
        // field added to the struct has to be added here too, or changes to it go unseen.
        return {gain, led, percent, ms, double(autoExposure), double(accel), double(gyro),
                double(resolution.width), double(resolution.height), double(resolution.binning),
                resolution.fps, double(exposureRegister), double(blankRegister), double(gainRegister),
                double(gyroRegister), double(accelRegister), double(imuPeriod), double(ledRequests)};
    }
};

enum class WriteFault
{
    WritesFail,           // the camera refuses every host-to-device transfer
    Unplugged,            // every transfer fails
    ClosedByFailedStart,  // a refused start closed the device; the handle stays open
};

const char* Name(WriteFault f)
{
    return f == WriteFault::WritesFail ? "writes fail" : f == WriteFault::Unplugged ? "unplugged" : "closed";
}

struct CameraWrite
{
    const char* what;
    std::function<bool(ZORInstance)> set;  // a change the camera has to take
    bool sendsAlways;                      // false: only refused once the device is closed
    // Runs before the reference state is taken. Entries that leave it out get an empty function,
    // which the test checks for before calling.
    std::function<void(ZORInstance)> prepare = nullptr;
};

const ZORLedPWMStep kTwoSteps[2] = {{{10, 20, 30, 40}}, {{50, 60, 70, 80}}};

// The new values differ from the opening defaults, so no setter can skip the transfer as already
// done. Auto exposure is off by default and is switched on first for that reason. The resolution
// sends nothing while idle, hence its false.
const CameraWrite kCameraWrites[] = {
    {"gain", [](ZORInstance h) { return SetZORGain(h, 60); }, true},
    {"exposure in percent", [](ZORInstance h) { return SetZORExposure(h, 80); }, true},
    {"exposure in ms", [](ZORInstance h) { return SetZORExposureMS(h, 3); }, true},
    {"auto exposure off", [](ZORInstance h) { return SetZORAutoExposure(h, false); }, true,
     [](ZORInstance h) { ASSERT_TRUE(SetZORAutoExposure(h, true)); }},
    {"LED", [](ZORInstance h) { return SetZORLedPWM(h, 40); }, true},
    {"LED sequence", [](ZORInstance h) { return SetZORLedPWMSeq(h, kTwoSteps, 2); }, true},
    {"IMU range", [](ZORInstance h) { return SetZORIMURange(h, ZORAccel8G, ZORGyro1000); }, true},
    {"IMU rate", [](ZORInstance h) { return SetZORIMURate(h, 200); }, true},
    {"resolution", [](ZORInstance h) { return SetZORResolutionInfo(h, ZORResolutionInfo{752, 480, 0, 30, 0, 0}); },
     false},
};

class CameraWrites : public VirtualCameraTest
{
protected:
    void Apply(WriteFault fault)
    {
        switch (fault)
        {
        case WriteFault::WritesFail:
            zorvirtual::FailControlWrites(true);
            break;
        case WriteFault::Unplugged:
            zorvirtual::Unplug();
            break;
        // The refusal is lifted again right after the failed start, so the camera itself is
        // healthy. What remains is an open handle over a closed device, and later refusals come
        // from that alone.
        case WriteFault::ClosedByFailedStart:
            zorvirtual::RefuseStartStreaming(true);
            ASSERT_FALSE(StartZOR(handle, nullptr, nullptr, true));
            zorvirtual::RefuseStartStreaming(false);
            ASSERT_EQ(zorvirtual::OpenNodes(), 0);
            break;
        }
    }

    // Both faults are lifted whichever was applied, so callers need not know. This does not reopen
    // a device that a failed start closed.
    void Clear()
    {
        zorvirtual::FailControlWrites(false);
        zorvirtual::Replug();
    }

    void Reopen()
    {
        if (handle != nullptr)
        {
            // CloseZOR must answer true even when a failed start has already closed the node,
            // because the handle is still a valid one.
            ASSERT_TRUE(CloseZOR(handle));
        }
        handle = nullptr;
        // The order matters: the old device is closed before the virtual camera is reset, and the
        // faults are gone before Open() needs working transfers.
        Clear();
        ASSERT_TRUE(zorvirtual::Reset());
        Open();
    }
};

// A setting the camera did not take answers false and leaves what the getters
// and the camera show; once the camera answers again the same call takes it.
TEST_F(CameraWrites, RefusedWritesAnswerFalseAndKeepTheCamerasValue)
{
    // Each of the 27 combinations gets a fresh device and camera, so a value left by one write
    // cannot make the next look already taken.
    for (WriteFault fault : {WriteFault::WritesFail, WriteFault::Unplugged, WriteFault::ClosedByFailedStart})
    {
        for (const CameraWrite& c : kCameraWrites)
        {
            SCOPED_TRACE(::testing::Message() << c.what << ", " << Name(fault));
            ASSERT_NO_FATAL_FAILURE(Reopen());
            if (c.prepare)
            {
                ASSERT_NO_FATAL_FAILURE(c.prepare(handle));
            }
            // Taken after prepare and before the fault, so it is the state that a refused write
            // has to preserve.
            const std::vector<double> before = WrittenState::Of(handle).Values();
            ASSERT_NO_FATAL_FAILURE(Apply(fault));
            // The resolution write is the exception: it succeeds under a transfer fault because
            // nothing is sent while idle, but not on a closed device.
            const bool refused = c.sendsAlways || fault == WriteFault::ClosedByFailedStart;
            EXPECT_EQ(c.set(handle), !refused);
            Clear();
            if (refused)
            {
                EXPECT_EQ(WrittenState::Of(handle).Values(), before);
            }
            // Clearing the fault does not bring a closed device back, so there is no retry to
            // check.
            if (fault == WriteFault::ClosedByFailedStart)
                continue;
            // The retry uses the very same value. If the failed call had stored it, the setter
            // would take it as already held, send nothing, and the comparison below would find no
            // change.
            EXPECT_TRUE(c.set(handle));
            if (c.sendsAlways)
            {
                EXPECT_NE(WrittenState::Of(handle).Values(), before) << "the camera took nothing";
            }
        }
    }
}

// A value the camera holds already is not sent again, so a refusing camera does not matter.
TEST_F(CameraWrites, ValuesAlreadyHeldAnswerTrueWhileWritesFail)
{
    for (WriteFault fault : {WriteFault::WritesFail, WriteFault::Unplugged})
    {
        SCOPED_TRACE(Name(fault));
        ASSERT_NO_FATAL_FAILURE(Reopen());
        // These calls succeed and put the values into the camera; the same calls are repeated
        // under the fault. Auto exposure needs no setup, as it is off from the start.
        ASSERT_TRUE(SetZORGain(handle, 30));
        ASSERT_TRUE(SetZORLedPWM(handle, 30));
        ASSERT_TRUE(SetZORExposure(handle, 40));
        ASSERT_TRUE(SetZORIMURange(handle, ZORAccel4G, ZORGyro500));
        const std::vector<double> before = WrittenState::Of(handle).Values();
        ASSERT_NO_FATAL_FAILURE(Apply(fault));
        EXPECT_TRUE(SetZORGain(handle, 30));
        EXPECT_TRUE(SetZORLedPWM(handle, 30));
        EXPECT_TRUE(SetZORExposure(handle, 40));
        EXPECT_TRUE(SetZORIMURange(handle, ZORAccel4G, ZORGyro500));
        EXPECT_TRUE(SetZORAutoExposure(handle, false));
        Clear();
        // The state includes the number of LED requests, so an equal state also shows that the
        // repeated brightness was not sent again.
        EXPECT_EQ(WrittenState::Of(handle).Values(), before);
    }
}

// The IMU samples are scaled with the range the camera holds: a range write the
// camera refused, or a read-modify-write whose read came back short, changes neither.
TEST_F(CameraWrites, ImuSamplesKeepTheRangeTheCameraHolds)
{
    Open();
    zorvirtual::ShortControlReads(true);
    EXPECT_FALSE(SetZORIMURange(handle, ZORAccel16G, ZORGyro2000));
    zorvirtual::ShortControlReads(false);
    EXPECT_EQ(zorvirtual::ImuRegister(27), 0);
    EXPECT_EQ(zorvirtual::ImuRegister(28), 0);
    zorvirtual::FailControlWrites(true);
    EXPECT_FALSE(SetZORIMURange(handle, ZORAccel16G, ZORGyro2000));
    zorvirtual::FailControlWrites(false);
    ZORAccelRange accel{};
    ZORGyroRange gyro{};
    ASSERT_TRUE(GetZORIMURange(handle, &accel, &gyro));
    EXPECT_EQ(accel, ZORAccel2G);
    EXPECT_EQ(gyro, ZORGyro250);

    zortest::FrameLog& log = NewLog();
    ASSERT_TRUE(StartZOR(handle, zortest::FrameLog::Callback, &log, true));
    // A frame may carry no samples, so the wait is for the first one that does, not for a number
    // of frames.
    ASSERT_TRUE(zortest::WaitUntil([&] {
        for (const zortest::FrameEntry& e : log.Entries())
            if (!e.imu.empty())
                return true;
        return false;
    }));
    ASSERT_TRUE(StopZOR(handle));
    // Gravity tells which scale was used. If the library had switched to 16 g while the camera
    // stayed at 2 g, the readings would come out eight times too large, near 8 instead of 1.
    for (const zortest::FrameEntry& e : log.Entries())
        for (const ZORIMUSample& sample : e.imu)
            ASSERT_NEAR(std::fabs(sample.accel[1]), 1.0, 0.2) << "gravity, scaled with the range in use";
}

// Milliseconds are limited to the rows the percent scale covers, at every row budget.
TEST_F(Exports, MillisecondExposuresStayOnThePercentScale)
{
    Open();
    const ZORResolutionInfo resolutions[] = {Resolution(640, 480, 0, -1.0f), Resolution(752, 480, 0, -1.0f),
                                             Resolution(320, 240, 5, 60.0f), Resolution(640, 480, 0, 30.0f)};
    for (const ZORResolutionInfo& resolution : resolutions)
    {
        ASSERT_TRUE(SetZORResolutionInfo(handle, resolution));
        // A short capture loads the new frame's pair into the registers, whose sum below is the
        // row budget.
        ASSERT_TRUE(StartZOR(handle, nullptr, nullptr, true));
        ASSERT_TRUE(StopZOR(handle));
        const int frameRows = zorvirtual::SensorRegister(0x0B) + zorvirtual::SensorRegister(0x06);
        // The values run from less than one row to far more than a frame. At 640 x 480 and 30 fps,
        // 0.05 ms works out below 0 rows and is raised to 1, while 20 ms would be 482 rows and is
        // cut to 322.
        for (double milliseconds : {0.0, 0.001, 0.05, 1.0, 20.0, 1000.0})
        {
            SCOPED_TRACE(::testing::Message() << milliseconds << " ms at " << resolution.width << " x "
                                              << resolution.height << ", " << resolution.fps << " fps");
            ASSERT_TRUE(SetZORExposureMS(handle, milliseconds));
            const int rows = zorvirtual::SensorRegister(0x0B);
            EXPECT_GE(rows, 1);
            EXPECT_LE(rows, frameRows - 2);
            EXPECT_EQ(zorvirtual::SensorRegister(0x06), frameRows - rows);
            double percent = -1;
            ASSERT_TRUE(GetZORExposure(handle, &percent));
            EXPECT_GE(percent, 0.0);
            // One row is 0 % and the budget less two is 100 %; the small allowance is for rounding
            // in the division.
            EXPECT_LE(percent, 100.0 + 1e-9);
        }
    }
}

TEST_F(Exports, ResolutionsListedForANaNRateAreAccepted)
{
    Open();
    ZORResolutionInfo info{};
    ASSERT_EQ(EnumerateZORResolutions(&info, 1, 640, 480, 0, std::numeric_limits<float>::quiet_NaN()), 1);
    // The setter refuses a NaN rate, so the entry listed for one has to carry a real rate and not
    // the argument passed in.
    EXPECT_TRUE(SetZORResolutionInfo(handle, info));
}

}  // namespace
