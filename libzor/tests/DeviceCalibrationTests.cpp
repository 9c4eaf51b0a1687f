// Calibration blocks written to the camera, through the exports on the virtual camera:
// blocks whose numbers describe no camera pair, and slot writes that fail part-way.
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
        {"k1 = 1e10", {{4, 1e10}}, 0, 0, false, 1},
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
