// The EEPROM calibration block: CRC, validity, quaternion convention, the
// factories' lens-model choice and block round trips of both models.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "StereoFixture.h"
#include "ZORCalibrationBlock.h"
#include "ZORStereo.h"
#include "ZORStereoFishEye.h"
#include "ZORStereoRational.h"

namespace {

using Block = std::array<uint8_t, 256>;

Block SizedBlock(uint16_t width, uint16_t height)
{
    Block b{};
    std::memcpy(&b[0], &width, 2);
    std::memcpy(&b[2], &height, 2);
    return b;
}

void Seal(Block& b)
{
    b[252] = static_cast<uint8_t>(ZORCalibrationBlock::ComputeCRC(b.data(), 252) >> 8);
}

void PutDouble(Block& b, size_t offset, double value)
{
    std::memcpy(&b[offset], &value, sizeof value);
}

double GetDouble(const Block& b, size_t offset)
{
    double v;
    std::memcpy(&v, &b[offset], sizeof v);
    return v;
}

// Sealed later: image size, positive focal lengths, the unit quaternion of no rotation and
// a baseline, everything else 0.
Block UsableBlock()
{
    Block b = SizedBlock(752, 480);
    for (size_t focal : {68, 76, 164, 172})
        PutDouble(b, focal, 400);
    PutDouble(b, 220, 1.0);
    PutDouble(b, 228, -30);
    return b;
}

cv::Matx33d RotationOf(const double q[4])
{
    cv::Matx33d r;
    ZORCalibrationBlock::RotationFromQuaternion(q, r.val);
    return r;
}

}  // namespace

TEST(CalibrationBlock, CrcExamples)
{
    Block zeros{};
    EXPECT_EQ(ZORCalibrationBlock::ComputeCRC(zeros.data(), 252), 0x4700);

    Block erased;
    erased.fill(0xFF);
    EXPECT_EQ(ZORCalibrationBlock::ComputeCRC(erased.data(), 252), 0xF000);
    EXPECT_FALSE(ZORCalibrationBlock::IsValid(erased.data()));

    Block b = SizedBlock(752, 480);
    EXPECT_EQ(ZORCalibrationBlock::ComputeCRC(b.data(), 252), 0x7C00);
    EXPECT_FALSE(ZORCalibrationBlock::IsValid(b.data()));
    b[252] = 0x7C;
    EXPECT_TRUE(ZORCalibrationBlock::IsValid(b.data()));
}

TEST(CalibrationBlock, ValidityNeedsSizeAndCheckByte)
{
    for (auto size : {std::make_pair(0, 480), std::make_pair(752, 0)})
    {
        Block b = SizedBlock(size.first, size.second);
        Seal(b);
        EXPECT_FALSE(ZORCalibrationBlock::IsValid(b.data())) << size.first << " x " << size.second;
    }

    Block valid = stereo_test::BlockOf(stereo_test::RationalPair());
    ASSERT_TRUE(ZORCalibrationBlock::IsValid(valid.data()));
    // A single flipped bit anywhere in the covered bytes changes the CRC; where it keeps the
    // high byte the block still passes, as the one-byte check allows.
    const uint16_t crc = ZORCalibrationBlock::ComputeCRC(valid.data(), 252);
    int rejected = 0;
    for (size_t n = 0; n < 252; ++n)
    {
        Block b = valid;
        b[n] ^= 0x10;
        const uint16_t changed = ZORCalibrationBlock::ComputeCRC(b.data(), 252);
        EXPECT_NE(changed, crc) << "byte " << n;
        EXPECT_EQ(ZORCalibrationBlock::IsValid(b.data()), (changed >> 8) == (crc >> 8)) << "byte " << n;
        rejected += ZORCalibrationBlock::IsValid(b.data()) ? 0 : 1;
    }
    EXPECT_GT(rejected, 240);
    for (size_t n = 253; n < 256; ++n)
    {
        Block b = valid;
        b[n] = 0xA5;
        EXPECT_TRUE(ZORCalibrationBlock::IsValid(b.data())) << "reserved byte " << n;
    }
}

TEST(CalibrationBlock, QuaternionConvention)
{
    // +90 degrees about z.
    const double rz[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    double q[4];
    ZORCalibrationBlock::QuaternionFromRotation(rz, q);
    EXPECT_EQ(q[0], 0.0);
    EXPECT_EQ(q[1], 0.0);
    EXPECT_EQ(q[2], 0.7071067811865475);
    EXPECT_EQ(q[3], 0.7071067811865476);

    // The reader gives the rotation OpenCV means by the same axis and angle, not its transpose.
    const cv::Vec3d rvecs[] = {{0, 0, CV_PI / 2}, {0.3, -0.2, 0.1}, {0, CV_PI, 0},        {CV_PI, 0, 0},
                               {0, 0, CV_PI},     {2.0, 1.0, -0.5}, {0.0035, -0.0062, 0.0018}};
    for (const auto& rv : rvecs)
    {
        cv::Matx33d r;
        cv::Rodrigues(rv, r);
        ZORCalibrationBlock::QuaternionFromRotation(r.val, q);
        const double angle = cv::norm(rv);
        const cv::Vec3d axis = rv / angle;
        const cv::Vec4d expected(axis[0] * std::sin(angle / 2), axis[1] * std::sin(angle / 2),
                                 axis[2] * std::sin(angle / 2), std::cos(angle / 2));
        const cv::Vec4d got(q[0], q[1], q[2], q[3]);
        // q and -q are the same rotation.
        EXPECT_LT(std::min(cv::norm(got - expected), cv::norm(got + expected)), 1e-12) << rv;
        EXPECT_LT(cv::norm(RotationOf(q) - r, cv::NORM_INF), 1e-12) << rv;
    }
}

TEST(CalibrationBlock, FactoryChoosesLensModel)
{
    struct Case
    {
        const char* what;
        size_t offset;  // left k5 36, k6 44, p1 52, p2 60; right p1 148
        double value;
        int expected;  // lens model, -1 for none
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"all zero", 36, 0.0, ZORStereo::kFishEye},       {"k5 -0.0", 36, -0.0, ZORStereo::kFishEye},
        {"k6 NaN", 44, nan, -1},         {"p2 1e-300", 60, 1e-300, ZORStereo::kRational},
        {"k5 only", 36, 0.05, ZORStereo::kRational},      {"p1 negative", 52, -0.001, ZORStereo::kRational},
        {"right p1 only", 148, 0.01, ZORStereo::kFishEye},
    };
    for (const auto& c : cases)
    {
        Block b = UsableBlock();
        PutDouble(b, c.offset, c.value);
        Seal(b);
        zor::StereoModelPtr m(ZORStereo::CreateFromCalibrationBlock(b.data()));
        if (c.expected < 0)
        {
            EXPECT_FALSE(m) << c.what;
            continue;
        }
        ASSERT_TRUE(m) << c.what;
        EXPECT_EQ(m->GetLensModel(), c.expected) << c.what;
        EXPECT_EQ(m->GetImageSize(), cv::Size(752, 480));
    }

    // A sealed block of zeros passes the check byte but describes no lenses.
    Block plain = SizedBlock(752, 480);
    plain[252] = 0x7C;
    ASSERT_TRUE(ZORCalibrationBlock::IsValid(plain.data()));
    EXPECT_EQ(ZORStereo::CreateFromCalibrationBlock(plain.data()), nullptr);

    Block erased;
    erased.fill(0xFF);
    EXPECT_EQ(ZORStereo::CreateFromCalibrationBlock(erased.data()), nullptr);
    Block unsealed = SizedBlock(752, 480);
    EXPECT_EQ(ZORStereo::CreateFromCalibrationBlock(unsealed.data()), nullptr);
    EXPECT_EQ(ZORStereo::CreateFromCalibrationBlock(nullptr), nullptr);

    zor::StereoModelPtr rational(ZORStereo::Create(0)), fisheye(ZORStereo::Create(1));
    ASSERT_TRUE(rational && fisheye);
    EXPECT_EQ(rational->GetLensModel(), ZORStereo::kRational);
    EXPECT_EQ(fisheye->GetLensModel(), ZORStereo::kFishEye);
    EXPECT_EQ(fisheye->GetImageSize(), cv::Size(752, 480));
    EXPECT_TRUE(fisheye->GetM1().empty());
    EXPECT_EQ(ZORStereo::Create(2), nullptr);
    EXPECT_EQ(ZORStereo::Create(-1), nullptr);
    ZORStereo::Destroy(nullptr);
}

// A sealed block whose numbers cannot describe a camera pair is no calibration, like a
// block with a wrong check byte: no model, and a model asked to parse it stays as it was.
TEST(CalibrationBlock, UnsoundValuesAreNoCalibration)
{
    struct Case
    {
        const char* what;
        bool fisheye;
        std::vector<std::pair<size_t, double>> values;  // offset, value
        uint16_t width, height;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"left fx NaN", false, {{68, nan}}, 752, 480},
        {"left fx = fy = 0", false, {{68, 0.0}, {76, 0.0}}, 752, 480},
        {"right fy negative", true, {{172, -353.2}}, 752, 480},
        {"quaternion NaN", false, {{220, nan}}, 752, 480},
        {"translation infinite", true, {{236, -inf}}, 752, 480},
        {"NaN the fisheye model never reads", true, {{44, nan}}, 752, 480},
        {"zero baseline", false, {{228, 0.0}, {236, 0.0}, {244, 0.0}}, 752, 480},
        {"65535 x 65535", false, {}, 65535, 65535},
        {"one column beyond the sensor", true, {}, 753, 480},
        {"one row beyond the sensor", false, {}, 752, 481},
        // The writer stores unit quaternions; these would be read as no rotation.
        {"quaternion zero", false, {{196, 0.0}, {204, 0.0}, {212, 0.0}, {220, 0.0}}, 752, 480},
        {"quaternion 1e-200", true, {{196, 1e-200}, {204, 0.0}, {212, 0.0}, {220, 0.0}}, 752, 480},
        {"quaternion norm 1.11", false, {{196, 0.0}, {204, 0.0}, {212, 0.0}, {220, 1.11}}, 752, 480},
        {"quaternion norm 0.89", true, {{196, 0.0}, {204, 0.0}, {212, 0.0}, {220, 0.89}}, 752, 480},
        // More than a full turn across the image: below 752 / 2 pi = 119.68 pixels across,
        // 480 / 2 pi = 76.39 down.
        {"left fx 0.01", false, {{68, 0.01}}, 752, 480},
        {"right fy 76.3", true, {{172, 76.3}}, 752, 480},
        {"right fx 101.8 in a 640 wide image", false, {{164, 101.8}}, 640, 400},
        // Cameras that cannot look at the same scene.
        {"right camera turned 180 degrees about y", false, {{196, 0.0}, {204, 1.0}, {212, 0.0}, {220, 0.0}}, 752, 480},
        {"turned 91 degrees about x", true,
         {{196, std::sin(91 * CV_PI / 360)}, {204, 0.0}, {212, 0.0}, {220, std::cos(91 * CV_PI / 360)}}, 752, 480},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto pair = c.fisheye ? stereo_test::FishEyePair() : stereo_test::RationalPair();
        Block b = stereo_test::BlockOf(pair, c.width, c.height);
        for (const auto& v : c.values)
            PutDouble(b, v.first, v.second);
        Seal(b);
        ASSERT_TRUE(ZORCalibrationBlock::IsValid(b.data())) << "the check byte is right";
        EXPECT_FALSE(ZORCalibrationBlock::HoldsCalibration(b.data()));
        EXPECT_FALSE(ZORStereo::CreateFromCalibrationBlock(b.data()));

        zor::StereoModelPtr m = stereo_test::ModelOf(pair);
        const cv::Mat m1 = m->GetM1().clone();
        std::vector<stereo_test::LogLine> lines;
        stereo_test::RecordLog(*m, lines);
        const bool parsed = c.fisheye ? static_cast<ZORStereoFishEye&>(*m).ParseCalibrationBlock(b.data())
                                      : static_cast<ZORStereoRational&>(*m).ParseCalibrationBlock(b.data());
        EXPECT_FALSE(parsed);
        EXPECT_EQ(cv::norm(m->GetM1(), m1, cv::NORM_INF), 0.0) << "the model stays as it was";
        EXPECT_EQ(m->GetImageSize(), cv::Size(752, 480));
        ASSERT_EQ(lines.size(), 1u) << "one line says why";
        EXPECT_EQ(lines[0].colour, "#C00");
    }
}

// Just inside the limits a block stays a calibration.
TEST(CalibrationBlock, ValuesNearTheLimitsAreCalibrations)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<size_t, double>> values;  // offset, value
        uint16_t width, height;
    };
    const Case cases[] = {
        {"quaternion norm 1.09", {{196, 0.0}, {204, 0.0}, {212, 0.0}, {220, 1.09}}, 752, 480},
        {"quaternion norm 0.91", {{196, 0.0}, {204, 0.0}, {212, 0.0}, {220, 0.91}}, 752, 480},
        {"turned 89 degrees about x", {{196, std::sin(89 * CV_PI / 360)}, {204, 0.0}, {212, 0.0},
                                       {220, std::cos(89 * CV_PI / 360)}}, 752, 480},
        {"all focal lengths 119.7", {{68, 119.7}, {76, 119.7}, {164, 119.7}, {172, 119.7}}, 752, 480},
        {"fx 101.9 in a 640 wide image", {{68, 101.9}}, 640, 400},
    };
    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::to_string(pair.lensModel) + " " + c.what);
            Block b = stereo_test::BlockOf(pair, c.width, c.height);
            for (const auto& v : c.values)
                PutDouble(b, v.first, v.second);
            Seal(b);
            EXPECT_TRUE(ZORCalibrationBlock::HoldsCalibration(b.data()));
            zor::StereoModelPtr m(ZORStereo::CreateFromCalibrationBlock(b.data()));
            ASSERT_TRUE(m);
            EXPECT_EQ(m->GetLensModel(), pair.lensModel);
        }
}

// A stored quaternion a few percent off unit length (written by another tool, rounded to
// floats) still stands for the rotation of its direction: a rotation, det R = 1.
TEST(CalibrationBlock, QuaternionsOffUnitLengthStillGiveTheirRotation)
{
    cv::Matx33d expected;
    cv::Rodrigues(cv::Vec3d(0.03, -0.2, 0.1), expected);
    double q[4];
    ZORCalibrationBlock::QuaternionFromRotation(expected.val, q);
    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
        for (double length : {1.03, 0.97})
        {
            SCOPED_TRACE(std::to_string(pair.lensModel) + " length " + std::to_string(length));
            Block b = stereo_test::BlockOf(pair);
            for (int n = 0; n < 4; ++n)
                PutDouble(b, 196 + 8 * n, q[n] * length);
            Seal(b);
            zor::StereoModelPtr m(ZORStereo::CreateFromCalibrationBlock(b.data()));
            ASSERT_TRUE(m);
            const cv::Matx33d r(m->GetR());
            EXPECT_NEAR(cv::determinant(r), 1.0, 1e-12);
            EXPECT_LT(cv::norm(r * r.t() - cv::Matx33d::eye(), cv::NORM_INF), 1e-12);
            EXPECT_LT(cv::norm(r - expected, cv::NORM_INF), 1e-12);
        }
}

// Both models read a block into their own coefficient order and write back the same record.
TEST(CalibrationBlock, RoundTripBothModels)
{
    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
    {
        SCOPED_TRACE(pair.lensModel == ZORStereo::kRational ? "rational" : "fisheye");
        const Block block = stereo_test::BlockOf(pair, 640, 400);
        zor::StereoModelPtr m(ZORStereo::CreateFromCalibrationBlock(block.data()));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->GetLensModel(), pair.lensModel);
        EXPECT_EQ(m->GetImageSize(), cv::Size(640, 400));

        const cv::Matx33d m1(m->GetM1());
        EXPECT_EQ(m1, stereo_test::CameraMatrix(pair.left));
        EXPECT_EQ(cv::Matx33d(m->GetM2()), stereo_test::CameraMatrix(pair.right));
        const std::vector<double> d1 = stereo_test::Coefficients(pair, pair.left);
        const cv::Mat D1 = m->GetD1();
        ASSERT_EQ(D1.type(), CV_64F);
        ASSERT_EQ(D1.rows, 1);
        ASSERT_EQ(D1.cols, pair.lensModel == ZORStereo::kRational ? 14 : 4);
        for (int n = 0; n < D1.cols; ++n)
            EXPECT_EQ(D1.at<double>(0, n), n < static_cast<int>(d1.size()) ? d1[n] : 0.0) << n;
        EXPECT_EQ(cv::Vec3d(m->GetT()), pair.T);
        EXPECT_LT(cv::norm(cv::Matx33d(m->GetR()) - pair.R(), cv::NORM_INF), 1e-14);

        Block written;
        written.fill(0xEE);
        ASSERT_TRUE(m->GetCalibrationBlock(written.data()));
        EXPECT_TRUE(ZORCalibrationBlock::IsValid(written.data()));
        EXPECT_EQ(std::memcmp(written.data(), block.data(), 196), 0) << "size and both camera records";
        for (int n = 0; n < 4; ++n)
            EXPECT_NEAR(GetDouble(written, 196 + 8 * n), GetDouble(block, 196 + 8 * n), 1e-15);
        EXPECT_EQ(std::memcmp(&written[228], &block[228], 24), 0) << "translation";
        EXPECT_EQ(written[253] | written[254] | written[255], 0);
        if (pair.lensModel == ZORStereo::kFishEye)
        {
            for (size_t n = 36; n < 68; ++n)
                ASSERT_EQ(written[n] | written[n + 96], 0) << "fisheye leaves k5, k6, p1, p2 zero";
        }

        zor::StereoModelPtr again(ZORStereo::CreateFromCalibrationBlock(written.data()));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->GetLensModel(), pair.lensModel);
    }
}

namespace {

// Gives tests the members a calibration file or a calibration could put there.
struct OpenRational : ZORStereoRational
{
    using ZORStereo::D1;
    using ZORStereo::M1;
};

}  // namespace

TEST(CalibrationBlock, RationalCoefficientMapping)
{
    Block b = SizedBlock(752, 480);
    // Left record: k1 -0.3, k2 0.1, k3 0.01, k4 0.2, k5 0.05, k6 0.001, p1 0.001, p2 -0.002.
    const double left[8] = {-0.3, 0.1, 0.01, 0.2, 0.05, 0.001, 0.001, -0.002};
    for (int n = 0; n < 8; ++n)
        PutDouble(b, 4 + 8 * n, left[n]);
    PutDouble(b, 68, 420), PutDouble(b, 76, 421), PutDouble(b, 84, 376), PutDouble(b, 92, 240);
    PutDouble(b, 164, 420), PutDouble(b, 172, 421), PutDouble(b, 180, 376), PutDouble(b, 188, 240);
    PutDouble(b, 196 + 24, 1.0);  // identity rotation
    PutDouble(b, 228, -30.0);
    Seal(b);

    OpenRational m;
    ASSERT_TRUE(m.ParseCalibrationBlock(b.data()));
    const double expected[14] = {-0.3, 0.1, 0.001, -0.002, 0.01, 0.2, 0.05, 0.001, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(m.GetD1().cols, 14);
    for (int n = 0; n < 14; ++n)
        EXPECT_EQ(m.GetD1().at<double>(0, n), expected[n]) << n;

    Block written{};
    ASSERT_TRUE(m.GetCalibrationBlock(written.data()));
    EXPECT_EQ(std::memcmp(&written[4], &b[4], 96), 0);
    EXPECT_EQ(std::memcmp(&written[100], &b[100], 96), 0);

    // Thin-prism terms are not stored.
    m.D1.at<double>(0, 8) = 0.02;
    ASSERT_TRUE(m.GetCalibrationBlock(written.data()));
    OpenRational back;
    ASSERT_TRUE(back.ParseCalibrationBlock(written.data()));
    EXPECT_EQ(back.GetD1().at<double>(0, 8), 0.0);

    // Fewer coefficients write zeros for the missing ones; a model without camera matrices
    // writes nothing rather than reading past its matrices.
    m.D1 = (cv::Mat_<double>(1, 5) << 1, 2, 3, 4, 5);
    ASSERT_TRUE(m.GetCalibrationBlock(written.data()));
    EXPECT_EQ(GetDouble(written, 4 + 8 * 3), 0.0);  // k4 from D index 5
    EXPECT_EQ(GetDouble(written, 4 + 8 * 2), 5.0);  // k3 from D index 4
    OpenRational empty;
    EXPECT_FALSE(empty.GetCalibrationBlock(written.data()));
    zor::StereoModelPtr fisheye(ZORStereo::Create(ZORStereo::kFishEye));
    EXPECT_FALSE(fisheye->GetCalibrationBlock(written.data()));

    // An invalid block leaves the model as it was.
    Block broken = b;
    broken[252] ^= 1;
    EXPECT_FALSE(back.ParseCalibrationBlock(broken.data()));
    EXPECT_EQ(back.GetD1().at<double>(0, 0), -0.3);
}

// Whatever a sealed block holds (NaN, infinities, huge or zero values, any image size),
// the model built from it answers without crashing or reading out of bounds.
TEST(CalibrationBlock, AnySealedBlockIsSafe)
{
    cv::RNG rng(0x5eed);
    const Block known = stereo_test::BlockOf(stereo_test::RationalPair());
    for (int n = 0; n < 200; ++n)
    {
        Block b = known;
        // Mostly a few bytes changed (plausible numbers gone wrong), every fourth all random.
        if (n % 4 == 0)
            for (size_t i = 0; i < 252; ++i)
                b[i] = static_cast<uint8_t>(rng.uniform(0, 256));
        else
            for (int c = 0; c < 1 + n % 7; ++c)
                b[rng.uniform(0, 252)] = static_cast<uint8_t>(rng.uniform(0, 256));
        Seal(b);
        zor::StereoModelPtr m(ZORStereo::CreateFromCalibrationBlock(b.data()));
        if (!m)
            continue;
        Block out{};
        m->GetCalibrationBlock(out.data());
        ZORFOVInfo info;
        if (m->GetFOV(cv::Size(160, 112), 10, info))
        {
            EXPECT_TRUE(cv::checkRange(cv::Mat(1, 4, CV_64F, info.fov)) &&
                        cv::checkRange(cv::Mat(1, 4, CV_64F, info.rectifiedFov)))
                << "block " << n;
        }
        if (m->GenerateUndistortMaps(cv::Size(160, 112), 10))
        {
            EXPECT_EQ(m->GetLeftUndistortMaps().first.size(), cv::Size(160, 112));
            EXPECT_EQ(m->GetFrameQ(cv::Size(160, 112), 10).size(), cv::Size(4, 4));
            const auto left = m->GetLeftUndistortMaps(), right = m->GetRightUndistortMaps();
            EXPECT_TRUE(cv::checkRange(left.first) && cv::checkRange(left.second) && cv::checkRange(right.first) &&
                        cv::checkRange(right.second) && cv::checkRange(m->GetFrameQ(cv::Size(160, 112), 10)))
                << "maps are finite or generation fails, block " << n;
        }
    }
}
