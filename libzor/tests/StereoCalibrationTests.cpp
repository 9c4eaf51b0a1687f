// Real calibrations of a known stereo pair: the asymmetric grid seen from random
// plausible poses by both cameras, with noise and two grossly wrong poses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "StereoFixture.h"
#include "ZORCalibration.h"

namespace {

using stereo_test::KnownPair;
using stereo_test::LogLine;

struct PosePoints
{
    std::vector<cv::Point2d> left, right;
};

// Board poses 280 to 650 mm away, tilted up to about 34 degrees, wholly inside both images.
std::vector<PosePoints> RandomPoses(const KnownPair& pair, int count, uint64_t seed, double noise)
{
    const std::vector<cv::Point3f> pattern = zor::CreateStereoModel(pair.lensModel)->GetObjectPoints();
    const cv::Point3d centre(65.625, 93.75, 0);
    cv::RNG rng(seed);
    std::vector<PosePoints> poses;
    while (static_cast<int>(poses.size()) < count)
    {
        const cv::Vec3d rvec(rng.uniform(-0.6, 0.6), rng.uniform(-0.6, 0.6), rng.uniform(-0.5, 0.5));
        cv::Matx33d rb;
        cv::Rodrigues(rvec, rb);
        const double z = rng.uniform(280.0, 650.0);
        const cv::Vec3d t(z * rng.uniform(-0.45, 0.45), z * rng.uniform(-0.3, 0.3), z);
        std::vector<cv::Point3d> inLeft, inRight;
        for (const auto& p : pattern)
        {
            const cv::Vec3d l = rb * cv::Vec3d(p.x - centre.x, p.y - centre.y, 0) + t;
            const cv::Vec3d r = pair.R() * l + pair.T;
            inLeft.emplace_back(l[0], l[1], l[2]);
            inRight.emplace_back(r[0], r[1], r[2]);
        }
        PosePoints pose{stereo_test::Project(pair, pair.left, inLeft), stereo_test::Project(pair, pair.right, inRight)};
        bool inside = true;
        for (const auto* points : {&pose.left, &pose.right})
            for (const auto& q : *points)
                inside = inside && q.x > 5 && q.x < 747 && q.y > 5 && q.y < 475;
        if (!inside)
            continue;
        for (auto* points : {&pose.left, &pose.right})
            for (auto& q : *points)
                q += cv::Point2d(rng.gaussian(noise), rng.gaussian(noise));
        poses.push_back(pose);
    }
    return poses;
}

void SetPoses(ZORStereo& model, const std::vector<PosePoints>& poses)
{
    ZORStereo::PoseList left, right;
    for (const auto& p : poses)
        left.push_back(p.left), right.push_back(p.right);
    model.SetImagePoints(left, right);
}

// Degrees between two rotations.
double AngleBetween(const cv::Matx33d& a, const cv::Matx33d& b)
{
    cv::Vec3d r;
    cv::Rodrigues(a * b.t(), r);
    return cv::norm(r) * 180 / CV_PI;
}

// "Name = value\n" -> "Name = "; fixed lines stay as they are.
std::string Head(const std::string& line)
{
    const size_t eq = line.find("= ");
    return eq == std::string::npos || line.find("Total calibration") == 0 ? line : line.substr(0, eq + 2);
}

double Value(const std::string& line)
{
    return std::stod(line.substr(line.find("= ") + 2));
}

class StereoCalibration : public ::testing::TestWithParam<int>
{
protected:
    KnownPair Pair() const
    {
        return GetParam() == ZORStereo::kRational ? stereo_test::RationalPair() : stereo_test::FishEyePair();
    }
};

}  // namespace

TEST_P(StereoCalibration, RecoversTheKnownPairAndDropsGrossPoses)
{
    const KnownPair pair = Pair();
    std::vector<PosePoints> poses = RandomPoses(pair, 20, 20240611 + GetParam(), 0.1);
    // A pose with five points wrong in the left image, and one wrong in both images.
    PosePoints leftWrong = RandomPoses(pair, 1, 7, 0.1)[0];
    for (int n = 5; n < 10; ++n)
        leftWrong.left[n] += cv::Point2d(6, -4);
    PosePoints bothWrong = RandomPoses(pair, 1, 8, 0.1)[0];
    bothWrong.left[20] += cv::Point2d(8, 8);
    bothWrong.right[20] += cv::Point2d(8, 8);
    poses.insert(poses.begin() + 4, leftWrong);
    poses.insert(poses.begin() + 13, bothWrong);

    zor::StereoModelPtr model = zor::CreateStereoModel(pair.lensModel);
    std::vector<LogLine> lines;
    stereo_test::RecordLog(*model, lines);
    SetPoses(*model, poses);
    ASSERT_TRUE(model->Calibrate());

    std::vector<std::string> heads;
    for (const auto& l : lines)
    {
        heads.push_back(Head(l.message));
        EXPECT_EQ(l.colour, "#0C0") << l.message;
    }
    const std::vector<std::string> expected = {"Total calibration poses = 22\n",
                                               "Removing outliers whose reprojection error > 0.5\n",
                                               "Initial reprojection error = ",
                                               "Total poses after outlier removal = ",
                                               "Final reprojection error = ",
                                               "Stereo Calibrate...\n",
                                               "StereoCalibrate RMS error = ",
                                               "Stereo Rectify...\n",
                                               "Optimal fovScale = "};
    ASSERT_EQ(heads, expected);
    // The gross poses go; while they pull the first fit, a few good poses may go with them.
    const double kept = Value(lines[3].message);
    EXPECT_LE(kept, 20);
    EXPECT_GE(kept, 15);
    EXPECT_GT(Value(lines[2].message), 3 * Value(lines[4].message)) << "the gross poses spoil the first pass";
    EXPECT_LT(Value(lines[4].message), 0.2);
    EXPECT_LT(Value(lines[6].message), 0.2);

    // Intrinsics, baseline and rotation of the truth.
    const ZORCameraIntrinsics truth[2] = {pair.left, pair.right};
    const cv::Mat m[2] = {model->GetM1(), model->GetM2()};
    for (int c = 0; c < 2; ++c)
    {
        const cv::Matx33d k(m[c]);
        EXPECT_NEAR(k(0, 0), truth[c].fx, 0.005 * truth[c].fx) << "camera " << c;
        EXPECT_NEAR(k(1, 1), truth[c].fy, 0.005 * truth[c].fy) << "camera " << c;
        EXPECT_NEAR(k(0, 2), truth[c].cx, 1.0) << "camera " << c;
        EXPECT_NEAR(k(1, 2), truth[c].cy, 1.0) << "camera " << c;
    }
    EXPECT_EQ(model->GetD1().total(), GetParam() == ZORStereo::kRational ? 14u : 4u);
    EXPECT_EQ(model->GetD2().total(), model->GetD1().total());
    const cv::Vec3d t(model->GetT());
    EXPECT_NEAR(cv::norm(t), cv::norm(pair.T), 0.01 * cv::norm(pair.T));
    EXPECT_LT(AngleBetween(cv::Matx33d(model->GetR()), pair.R()), 0.1);
    EXPECT_EQ(model->GetP1().size(), cv::Size(4, 3));
    EXPECT_EQ(model->GetR2().size(), cv::Size(3, 3));

    // The block written from the result gives a model of the same kind whose maps put the
    // pattern of a fresh pose on equal rows in both rectified images.
    uint8_t block[256];
    ASSERT_TRUE(model->GetCalibrationBlock(block));
    zor::StereoModelPtr camera = zor::StereoModelFromBlock(block);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->GetLensModel(), pair.lensModel);
    // The coefficients keep the shape a model read from a block holds, so the saved files agree.
    EXPECT_EQ(model->GetD1().size(), camera->GetD1().size());
    EXPECT_EQ(model->GetD2().size(), camera->GetD2().size());
    ASSERT_TRUE(camera->GenerateUndistortMaps(cv::Size(752, 480), 0));
    double worst = 0;
    int found = 0;
    for (const auto& pose : RandomPoses(pair, 3, 99, 0.0))
        for (size_t n = 0; n < pose.left.size(); ++n)
        {
            cv::Point2d l = pose.left[n], r = pose.right[n];
            if (!stereo_test::InvertMap(camera->GetLeftUndistortMaps(), pose.left[n], l) ||
                !stereo_test::InvertMap(camera->GetRightUndistortMaps(), pose.right[n], r))
                continue;
            ++found;
            worst = std::max(worst, std::fabs(l.y - r.y));
        }
    EXPECT_GT(found, 100);
    EXPECT_LT(worst, 0.2) << "rows of the rectified pattern differ";
}

TEST_P(StereoCalibration, NoPosesFailsInOutlierRemoval)
{
    zor::StereoModelPtr model = zor::CreateStereoModel(GetParam());
    std::vector<LogLine> lines;
    stereo_test::RecordLog(*model, lines);
    EXPECT_FALSE(model->Calibrate());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "Total calibration poses = 0\n");
    EXPECT_EQ(lines[1].message, "Removing outliers whose reprojection error > 0.5\n");
    EXPECT_EQ(lines[2].message, "Removing outliers failed!\n");
    EXPECT_EQ(lines[2].colour, "#C00");
    EXPECT_TRUE(model->GetM1().empty());
}

TEST_P(StereoCalibration, UnpairedPoseListsFail)
{
    const KnownPair pair = Pair();
    const std::vector<PosePoints> poses = RandomPoses(pair, 10, 3, 0.1);
    ZORStereo::PoseList left, right;
    for (const auto& p : poses)
        left.push_back(p.left), right.push_back(p.right);
    right.pop_back();
    zor::StereoModelPtr model = zor::CreateStereoModel(GetParam());
    std::vector<LogLine> lines;
    stereo_test::RecordLog(*model, lines);
    model->SetImagePoints(left, right);
    EXPECT_FALSE(model->Calibrate());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].message, "Total calibration poses = 10\n");
    EXPECT_EQ(lines.back().message, "Removing outliers failed!\n");
}

TEST_P(StereoCalibration, EveryPoseAnOutlierFails)
{
    const KnownPair pair = Pair();
    zor::StereoModelPtr model = zor::CreateStereoModel(GetParam());
    model->SetMaxReprojectionError(1e-4);
    std::vector<LogLine> lines;
    stereo_test::RecordLog(*model, lines);
    SetPoses(*model, RandomPoses(pair, 12, 5, 0.1));
    EXPECT_FALSE(model->Calibrate());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1].message, "Removing outliers whose reprojection error > 0.0001\n");
    EXPECT_EQ(Head(lines[2].message), "Initial reprojection error = ");
    EXPECT_EQ(lines[3].message, "Total poses after outlier removal = 0\n");
    EXPECT_EQ(lines[3].colour, "#C00");
    EXPECT_TRUE(model->GetM1().empty()) << "the stereo calibration never ran";
}

INSTANTIATE_TEST_SUITE_P(BothLensModels, StereoCalibration,
                         ::testing::Values(ZORStereo::kRational, ZORStereo::kFishEye),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == ZORStereo::kRational ? std::string("Rational")
                                                                       : std::string("FishEye");
                         });

namespace {

// One pose with a point wrong in both images among good ones: it goes, once, and
// nothing else goes with it.
template <class Model>
void ExpectRemovedOnce(const KnownPair& pair)
{
    std::vector<PosePoints> poses = RandomPoses(pair, 12, 11, 0.1);
    PosePoints bothWrong = RandomPoses(pair, 1, 8, 0.1)[0];
    bothWrong.left[20] += cv::Point2d(8, 8);
    bothWrong.right[20] += cv::Point2d(8, 8);
    poses.insert(poses.begin() + 6, bothWrong);
    Model model;
    std::vector<LogLine> lines;
    stereo_test::RecordLog(model, lines);
    SetPoses(model, poses);
    ASSERT_TRUE(model.RemoveOutliers());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2].message, "Total poses after outlier removal = 12\n");
}

}  // namespace

TEST(StereoOutliers, PoseFlaggedByBothCamerasGoesOnce)
{
    ExpectRemovedOnce<ZORStereoRational>(stereo_test::RationalPair());
    ExpectRemovedOnce<ZORStereoFishEye>(stereo_test::FishEyePair());
}

TEST(CalibrationPattern, AsymmetricGrid)
{
    zor::StereoModelPtr model = zor::CreateStereoModel(ZORStereo::kFishEye);
    const std::vector<cv::Point3f> p = model->GetObjectPoints();
    ASSERT_EQ(p.size(), 44u);
    EXPECT_EQ(p[0], cv::Point3f(0, 0, 0));
    EXPECT_EQ(p[1], cv::Point3f(37.5f, 0, 0));
    EXPECT_EQ(p[3], cv::Point3f(112.5f, 0, 0));
    EXPECT_EQ(p[4], cv::Point3f(18.75f, 18.75f, 0));
    EXPECT_EQ(p[7], cv::Point3f(131.25f, 18.75f, 0));
    EXPECT_EQ(p[43], cv::Point3f(112.5f, 187.5f, 0));  // row 10 is even: no half-step
    model->SetBoardSize({3, 2});
    model->SetSquareSize(10.0f);
    const std::vector<cv::Point3f> small = model->GetObjectPoints();
    ASSERT_EQ(small.size(), 6u);
    EXPECT_EQ(small[5], cv::Point3f(50.0f, 10.0f, 0));
}

// A point exactly at the threshold stays; the first point beyond it decides.
TEST(CalibrationPattern, OutlierThresholdIsStrict)
{
    const std::vector<cv::Point2f> stored = {{100.5f, 50.0f}, {200.0f, 80.0f}};
    EXPECT_FALSE(zor::ExceedsReprojectionError(stored, {{100.0f, 50.0f}, {200.0f, 80.5f}}, 0.5));
    EXPECT_TRUE(zor::ExceedsReprojectionError(stored, {{100.5f, 50.0f}, {200.6f, 80.0f}}, 0.5));
    const std::vector<cv::Point2d> storedD = {{10.0, 10.0}};
    EXPECT_TRUE(zor::ExceedsReprojectionError(storedD, {{10.0, 10.6}}, 0.5));
    EXPECT_FALSE(zor::ExceedsReprojectionError(storedD, {{10.0, 10.5}}, 0.5));
}

// A result that is not a number is no calibration: Calibrate says why and fails, so no
// block is ever sealed from it. (The rational calibration passes the NaN on to its result;
// the fisheye one already fails in the outlier removal.)
TEST(StereoCalibrationResult, OneNaNImagePointFails)
{
    std::vector<PosePoints> poses = RandomPoses(stereo_test::RationalPair(), 15, 21, 0.1);
    poses[7].left[3].x = std::numeric_limits<double>::quiet_NaN();
    zor::StereoModelPtr model = zor::CreateStereoModel(ZORStereo::kRational);
    std::vector<LogLine> lines;
    stereo_test::RecordLog(*model, lines);
    SetPoses(*model, poses);
    EXPECT_FALSE(model->Calibrate());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().message, "stereoCalibrate result is not finite!\n");
    EXPECT_EQ(lines.back().colour, "#C00");
}

namespace {

// A lens pair for which no field-of-view scale keeps the rectified view inside the sensor.
struct NoValidScale : ZORStereoFishEye
{
    bool IsRectificationValid(const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&,
                              const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Size&, const int&) override
    {
        return false;
    }
};

}  // namespace

// Without a valid scale the calibration fails and says why, rather than end in maps that
// show nothing of the images.
TEST(StereoCalibrationRectify, NoValidScaleFails)
{
    NoValidScale model;
    std::vector<LogLine> lines;
    stereo_test::RecordLog(model, lines);
    SetPoses(model, RandomPoses(stereo_test::FishEyePair(), 12, 5, 0.1));
    EXPECT_FALSE(model.Calibrate());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2].message, "Optimal fovScale = -1\n");
    EXPECT_EQ(lines.back().message, "No valid fovScale found!\n");
    EXPECT_EQ(lines.back().colour, "#C00");
}
