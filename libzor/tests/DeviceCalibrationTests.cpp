// Calibration blocks written to the camera, through the exports on the virtual camera:
// blocks whose numbers describe no camera pair, and slot writes that fail part-way.
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "DeviceCalibration.h"
#include "DeviceTestSupport.h"
#include "ZORCalibrationBlock.h"

namespace {

using namespace zortest;

using Block = std::vector<uint8_t>;

void Seal(Block& b)
{
    b[252] = static_cast<uint8_t>(ZORCalibrationBlock::ComputeCRC(b.data(), ZORCalibrationBlock::kCrcLength) >> 8);
}

void Put(Block& b, size_t offset, double value)
{
    std::memcpy(&b[offset], &value, sizeof value);
}

double Determinant(const double R[9])
{
    return R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
           R[2] * (R[3] * R[7] - R[4] * R[6]);
}

class CalibrationWrites : public VirtualCameraTest
{
protected:
    Block ReadSlot0()
    {
        Block b(256);
        EXPECT_TRUE(ParamGet(handle, ZORParamCalibrationData, int32_t(0), b.data()));
        return b;
    }

    bool WriteSlot0(const Block& b)
    {
        return ParamSet(handle, ZORParamCalibrationData, int32_t(0), static_cast<const void*>(b.data()));
    }

    // A few frames with undistortion on: true when every one arrived unrectified (its stamp
    // survives, the remap moves it), and the left images' mean.
    void Capture(bool& unrectified, double& mean)
    {
        ASSERT_TRUE(SetZORUndistort(handle, true));
        FrameLog& log = NewLog();
        ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
        ASSERT_TRUE(log.WaitFor(3));
        ASSERT_TRUE(StopZOR(handle));
        unrectified = true;
        mean = 0;
        for (const FrameEntry& e : log.Entries())
        {
            unrectified = unrectified && e.stamped;
            mean += e.meanLeft / log.Entries().size();
        }
    }

    // The model queries answer false, so nothing non-finite leaves the library.
    void ExpectNoRectification()
    {
        ZORStereoParameters params{};
        double fov[4] = {};
        EXPECT_FALSE(GetZORStereoParameters(handle, &params));
        EXPECT_FALSE(GetZORFOV(handle, fov));
        EXPECT_FALSE(GetZORRectifiedFOV(handle, fov));
    }
};

// Blocks with a right check byte whose numbers describe no camera pair: no model (as for a
// wrong check byte) or, where the numbers pass but no rectification keeps the view inside
// the sensor, no maps. Either way frames come unrectified, never black.
TEST_F(CalibrationWrites, UnsoundBlocksLeaveFramesUnrectified)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<size_t, double>> values;  // offset, value
        uint16_t width, height;                         // 0: as the camera's block
        bool writeAnswer;                               // false: the maps could not be built
        int32_t present;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"left fx NaN", {{68, nan}}, 0, 0, true, 0},
        {"fx = fy = 0", {{68, 0.0}, {76, 0.0}}, 0, 0, true, 0},
        {"quaternion NaN", {{196, nan}}, 0, 0, true, 0},
        {"65535 x 65535", {}, 65535, 65535, true, 0},
        {"zero baseline", {{228, 0.0}, {236, 0.0}, {244, 0.0}}, 0, 0, true, 0},
    };
    Open();
    const Block factory = ReadSlot0();
    bool unrectified = false;
    double rectifiedMean = 0;
    Capture(unrectified, rectifiedMean);
    ASSERT_FALSE(unrectified) << "the factory block rectifies";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Block b = factory;
        for (const auto& v : c.values)
            Put(b, v.first, v.second);
        if (c.width != 0)
        {
            std::memcpy(&b[0], &c.width, 2);
            std::memcpy(&b[2], &c.height, 2);
        }
        Seal(b);
        EXPECT_EQ(WriteSlot0(b), c.writeAnswer);
        EXPECT_EQ(ReadSlot0(), b) << "the camera holds what was written";
        int32_t present = -1;
        ASSERT_TRUE(GetZORCalibrationPresent(handle, &present));
        EXPECT_EQ(present, c.present);
        ZORIntrinsics intrinsics{};
        EXPECT_EQ(GetZORIntrinsics(handle, &intrinsics), c.present == 1);
        ExpectNoRectification();
        double mean = 0;
        Capture(unrectified, mean);
        EXPECT_TRUE(unrectified);
        EXPECT_GT(mean, 10.0) << "not black";
    }
    ASSERT_TRUE(WriteSlot0(factory));
    ZORStereoParameters params{};
    EXPECT_TRUE(GetZORStereoParameters(handle, &params));
}

// A slot-0 write that fails part-way leaves the slot holding neither block: the library
// follows the camera and stops rectifying with the calibration it no longer has.
TEST_F(CalibrationWrites, FailedSlotZeroWriteFollowsTheCamera)
{
    Open();
    const Block factory = ReadSlot0();
    Block other = factory;
    Put(other, 68, 440.0);  // another left fx, within the bytes that go through
    Seal(other);

    zorvirtual::FailEepromAfter(100);
    EXPECT_FALSE(WriteSlot0(other));
    zorvirtual::FailEepromAfter(-1);

    Block held = ReadSlot0();
    EXPECT_EQ(std::memcmp(held.data(), other.data(), 100), 0) << "the first 100 bytes went through";
    int32_t present = -1;
    ASSERT_TRUE(GetZORCalibrationPresent(handle, &present));
    ASSERT_EQ(present, 0) << "the slot holds a broken block";
    ZORIntrinsics intrinsics{};
    EXPECT_FALSE(GetZORIntrinsics(handle, &intrinsics));
    ExpectNoRectification();
    bool unrectified = false;
    double mean = 0;
    Capture(unrectified, mean);
    EXPECT_TRUE(unrectified);
}

// Slot 0 takes a block only when the device can use it. Blocks that give a model whose maps
// cannot be built for the frame are refused unwritten, and the calibration in use stays, maps
// and all; blocks that give no model at all are written and leave none. Also the
// plausibility rules per axis and the rotation of a quaternion near unit length.
TEST_F(CalibrationWrites, SlotZeroTakesOnlyBlocksItCanUse)
{
    enum Outcome
    {
        Used,     // written, answered true, rectifies
        Refused,  // not written, answered false, the calibration in use stays
        NoModel   // written, answered true, no calibration
    };
    struct Case
    {
        const char* what;
        zorvirtual::LensModel lens;
        std::vector<std::pair<size_t, double>> values;  // offset, value
        uint16_t width, height;                         // 0: as the camera's block
        Outcome outcome;
        // For used blocks: the rotation is that of the stored quaternion, bit for bit, or
        // that of the camera's own block.
        enum { AnyRotation, AsStored, AsTheCamerasOwn } rotation = AnyRotation;
    };
    const auto rational = zorvirtual::LensModel::Rational;
    const auto fisheye = zorvirtual::LensModel::Fisheye;
    const double half = 89.9 * M_PI / 360;
    const double widthBound = 752 / (2 * M_PI), heightBound = 480 / (2 * M_PI);
    const Case cases[] = {
        {"cameras turned 89.9 degrees apart", rational,
         {{196, std::sin(half)}, {204, 0.0}, {212, 0.0}, {220, std::cos(half)}}, 0, 0, Refused},
        {"baseline 1e-310 mm", rational, {{228, -1e-310}, {236, 0.0}, {244, 0.0}}, 0, 0, Refused},
        {"focal length 1e12", rational, {{68, 1e12}}, 0, 0, Refused},
        {"principal point at 1e6", rational, {{84, 1e6}}, 0, 0, Refused},
        {"fisheye k1 = -1e3", fisheye, {{4, -1e3}}, 0, 0, Refused},
        {"the camera's own block", rational, {}, 0, 0, Used, Case::AsStored},
        {"the camera's own fisheye block", fisheye, {}, 0, 0, Used, Case::AsStored},
        // Unit length up to rounding: its computed norm is 1 - 2^-53.
        {"a unit quaternion", rational,
         {{196, -0.004898619485211566}, {204, -9.129825816118174e-05}, {212, -0.0010101787042252376},
          {220, 0.9999874872870923}}, 0, 0, Used, Case::AsStored},
        {"quaternion scaled to norm 1.09", rational, {{-1, 1.09}}, 0, 0, Used, Case::AsTheCamerasOwn},
        {"rows binned 4x", rational, {{68, 425.0}, {76, 106.0}, {164, 425.0}, {172, 106.0}, {92, 60.0}, {188, 60.0}},
         752, 120, Used},
        {"focal lengths at the bounds", rational,
         {{68, widthBound}, {76, heightBound}, {164, widthBound}, {172, heightBound}}, 0, 0, Used},
        {"fy just below the bound", rational, {{76, std::nextafter(heightBound, 0.0)}}, 0, 0, NoModel},
        {"fx just below the bound", rational, {{68, std::nextafter(widthBound, 0.0)}}, 0, 0, NoModel},
    };
    for (const zorvirtual::LensModel lens : {rational, fisheye})
        for (const ZORResolutionInfo frame : {Resolution(752, 480, 0, -1), Resolution(376, 192, 5, -1)})
        {
            SCOPED_TRACE(std::string(lens == fisheye ? "fisheye " : "rational ") + std::to_string(frame.width));
            Configure([&](zorvirtual::Settings& s) { s.lensModel = lens; });
            Open();
            ASSERT_TRUE(SetZORResolutionInfo(handle, frame));
            const Block factory = ReadSlot0();
            ZORExtrinsics factoryExtrinsics{};
            double factoryFov[4] = {};
            ASSERT_TRUE(GetZORExtrinsics(handle, &factoryExtrinsics));
            ASSERT_TRUE(GetZORRectifiedFOV(handle, factoryFov));
            ZORIntrinsics factoryIntrinsics{};
            ASSERT_TRUE(GetZORIntrinsics(handle, &factoryIntrinsics));
            ASSERT_TRUE(SetZORUndistort(handle, true));
            FrameLog& log = NewLog();
            ASSERT_TRUE(StartZOR(handle, FrameLog::Callback, &log, true));
            for (const auto& c : cases)
            {
                if (c.lens != lens)
                    continue;
                SCOPED_TRACE(c.what);
                Block b = factory;
                for (const auto& v : c.values)
                {
                    if (v.first != size_t(-1))
                        Put(b, v.first, v.second);
                    else
                        for (size_t q = 196; q <= 220; q += 8)
                        {
                            double stored;
                            std::memcpy(&stored, &b[q], 8);
                            Put(b, q, stored * v.second);
                        }
                }
                if (c.width != 0)
                {
                    std::memcpy(&b[0], &c.width, 2);
                    std::memcpy(&b[2], &c.height, 2);
                }
                Seal(b);
                EXPECT_EQ(WriteSlot0(b), c.outcome != Refused);
                const size_t after = log.Count();
                EXPECT_EQ(ReadSlot0(), c.outcome == Refused ? factory : b);
                int32_t present = -1;
                ASSERT_TRUE(GetZORCalibrationPresent(handle, &present));
                EXPECT_EQ(present, c.outcome == NoModel ? 0 : 1);
                ZORIntrinsics intrinsics{};
                EXPECT_EQ(GetZORIntrinsics(handle, &intrinsics), c.outcome != NoModel);
                if (c.outcome != NoModel)
                {
                    EXPECT_EQ(std::memcmp(&intrinsics, c.outcome == Refused ? factory.data() : b.data(),
                                          sizeof intrinsics), 0);
                }
                // Frames remapped after the write returned: rectified unless there is no model.
                ASSERT_TRUE(log.WaitFor(after + 3));
                const std::vector<FrameEntry> entries = log.Entries();
                for (size_t n = after + 1; n < after + 3; ++n)
                    EXPECT_EQ(entries[n].stamped, c.outcome == NoModel) << "frame " << n;
                if (c.outcome == Used)
                {
                    ZORExtrinsics e{};
                    ASSERT_TRUE(GetZORExtrinsics(handle, &e));
                    EXPECT_NEAR(Determinant(e.R), 1.0, 1e-12);
                    double fov[4] = {};
                    ASSERT_TRUE(GetZORRectifiedFOV(handle, fov));
                    if (c.rotation == Case::AsStored)
                    {
                        // A unit quaternion is read exactly as before.
                        double q[4];
                        std::memcpy(q, &b[196], sizeof q);
                        double R[9];
                        ZORCalibrationBlock::RotationFromQuaternion(q, R);
                        EXPECT_EQ(std::memcmp(e.R, R, sizeof R), 0);
                    }
                    if (c.rotation == Case::AsTheCamerasOwn)
                    {
                        for (int i = 0; i < 9; ++i)
                            EXPECT_NEAR(e.R[i], factoryExtrinsics.R[i], 1e-12) << i;
                        for (int i = 0; i < 4; ++i)
                            EXPECT_NEAR(fov[i], factoryFov[i], 1e-9) << i;
                    }
                }
                if (c.outcome != Refused)
                {
                    ASSERT_TRUE(WriteSlot0(factory));
                }
            }
            ASSERT_TRUE(StopZOR(handle));
            CloseZOR(handle);
            handle = nullptr;
            ASSERT_TRUE(zorvirtual::Reset());
        }
}

}  // namespace

namespace {

// The delivery thread holds the maps from CurrentMaps over its remaps. Whatever
// frees or rebuilds them waits for the lock: while they are held the call does
// not return and their buffers stay as they were; once let go, it returns.
TEST(CalibrationLock, HeldMapsStayUntilLetGo)
{
    ASSERT_TRUE(zorvirtual::Reset());
    std::vector<uint8_t> eeprom = zorvirtual::EepromContents();
    DeviceCalibration calibration([&](bool in, uint16_t address, uint8_t* data, uint16_t length) {
        if (size_t(address) + length > eeprom.size())
            return false;
        if (in)
            std::memcpy(data, &eeprom[address], length);
        else
            std::memcpy(&eeprom[address], data, length);
        return true;
    });
    calibration.Load();
    const FrameGeometry frame{320, 240, ZORBinHorizontal2 | ZORBinVertical2};
    const cv::Size size(frame.width, frame.height);
    const Block slot0(eeprom.begin() + DeviceCalibration::kAddress,
                      eeprom.begin() + DeviceCalibration::kAddress + DeviceCalibration::kSlotBytes);
    // Long beside any of these calls alone, so one that skips the lock shows.
    const auto held = std::chrono::milliseconds(500);

    const struct
    {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"stereo parameters", [&] {
             ZORStereoParameters params{};
             calibration.StereoParameters(frame, &params);
         }},
        {"map generation", [&] { calibration.GenerateMaps(frame); }},
        {"map release", [&] { calibration.ReleaseMaps(); }},
        {"slot-0 write", [&] { calibration.WriteSlot(0, slot0.data(), frame); }},
        {"clear", [&] { calibration.Clear(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        calibration.GenerateMaps(frame);
        std::future<void> call;
        {
            const DeviceCalibration::MapsInUse maps = calibration.CurrentMaps(size);
            ASSERT_TRUE(maps);
            const cv::Mat* in[] = {&maps.LeftX(), &maps.LeftY(), &maps.RightX(), &maps.RightY()};
            std::vector<cv::Mat> copies;
            std::vector<const void*> buffers;
            for (const cv::Mat* m : in)
            {
                copies.push_back(m->clone());
                buffers.push_back(m->data);
            }
            call = std::async(std::launch::async, c.call);
            EXPECT_EQ(call.wait_for(held), std::future_status::timeout) << "returned while the maps were held";
            for (size_t i = 0; i < copies.size(); ++i)
            {
                ASSERT_EQ(static_cast<const void*>(in[i]->data), buffers[i]) << "map " << i << " freed or rebuilt while held";
                EXPECT_EQ(cv::norm(*in[i], copies[i], cv::NORM_INF), 0.0) << "map " << i;
            }
        }
        EXPECT_EQ(call.wait_for(kLongWait), std::future_status::ready) << "still waiting after the maps were let go";
    }
}

}  // namespace
