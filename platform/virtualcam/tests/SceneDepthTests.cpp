// The virtual camera's frames, rectified with the library's stereo model built
// from the camera's own calibration block, give the scene's true distances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "VirtualCameraFixture.h"
#include "ZORStereo.h"

namespace {

using vcamtest::Capture;

struct DepthCase
{
    zorvirtual::LensModel lens;
    int width;
    int height;
    int binningBits;  // register 0x0D coding
    int zorBinning;   // ZORBinning coding
};

class SceneDepth : public vcamtest::VirtualCameraTest, public ::testing::WithParamInterface<DepthCase>
{
protected:
    // Rectified left frame pixel to the true depth (left camera frame) and the
    // disparity the rectification implies for it.
    struct Truth
    {
        double depth = 0;
        double disparity = 0;
    };

    Truth TruthAt(double column, double row) const
    {
        double u = column * factor.x + offX, w = row * factor.y + offY;
        cv::Vec3d rect((u - P1(0, 2)) / P1(0, 0), (w - P1(1, 2)) / P1(1, 1), 1.0);
        cv::Vec3d ray = R1.t() * rect;
        Truth t;
        t.depth = zorvirtual::SceneDepthAlongRay(ray[0] / ray[2], ray[1] / ray[2]);
        cv::Vec3d inRectified = R1 * (ray * (t.depth / ray[2]));
        t.disparity = Q(2, 3) / (Q(3, 2) * inRectified[2]);
        return t;
    }

    // The horizontal shift that best maps the right view onto the left one over
    // an area, found by a fine search: free of a block matcher's sub-pixel bias.
    double Shift(const cv::Mat& left, const cv::Mat& right, const cv::Rect& area, double around) const
    {
        cv::Mat reference;
        left(area).convertTo(reference, CV_32F);
        cv::Mat mapX(area.size(), CV_32F), mapY(area.size(), CV_32F), moved;
        double best = 1e300, bestShift = 0;
        for (double d = around - 0.6; d <= around + 0.6; d += 0.005)
        {
            for (int y = 0; y < area.height; ++y)
                for (int x = 0; x < area.width; ++x)
                {
                    mapX.at<float>(y, x) = static_cast<float>(area.x + x - d);
                    mapY.at<float>(y, x) = static_cast<float>(area.y + y);
                }
            cv::remap(right, moved, mapX, mapY, cv::INTER_CUBIC);
            moved.convertTo(moved, CV_32F);
            double ssd = cv::norm(reference, moved, cv::NORM_L2SQR);
            if (ssd < best)
            {
                best = ssd;
                bestShift = d;
            }
        }
        return bestShift;
    }

    cv::Point2d factor;
    double offX = 0, offY = 0;
    cv::Matx33d R1;
    cv::Matx34d P1;
    cv::Matx44d Q;
};

double Percentile(std::vector<double> v, double p)
{
    size_t k = static_cast<size_t>(p * (v.size() - 1));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

TEST_P(SceneDepth, RectifiedViewsShowTheTrueDistances)
{
    const DepthCase& c = GetParam();
    Configure([&](zorvirtual::Settings& s) { s.lensModel = c.lens; });
    ASSERT_TRUE(Open());
    uint8_t block[256];
    ASSERT_EQ(In(0xA9, 0x1C00, 0, block, sizeof(block)), 256);
    std::unique_ptr<ZORStereo, void (*)(ZORStereo*)> model(ZORStereo::CreateFromCalibrationBlock(block),
                                                            ZORStereo::Destroy);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->GetLensModel(), c.lens == zorvirtual::LensModel::Rational ? 0 : 1);
    const cv::Size frame(c.width, c.height);
    ASSERT_TRUE(model->GenerateUndistortMaps(frame, c.zorBinning));
    factor = ZORStereo::GetBinningFactor(frame, c.zorBinning);
    const cv::Size window = ZORStereo::GetSensorSize(frame, c.zorBinning);
    offX = (752 - window.width) * 0.5;
    offY = (480 - window.height) * 0.5;
    R1 = model->GetR1();
    P1 = model->GetP1();
    Q = model->GetFrameQ(frame, c.zorBinning);

    StartExposed(c.width, c.height, c.binningBits, 20e-3);
    Capture capture;
    ASSERT_TRUE(GrabFresh(capture));
    cv::Mat left, right;
    auto lm = model->GetLeftUndistortMaps();
    auto rm = model->GetRightUndistortMaps();
    cv::remap(capture.left, left, lm.first, lm.second, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cv::remap(capture.right, right, rm.first, rm.second, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);

    // Areas on the wall (2 m), on the box face (1 m) and across the floor, in
    // sensor pixels of the full array, scaled to the frame.
    struct Area
    {
        cv::Rect sensor;
        double expectedDepth;  // 0: the floor, whose depth varies
    };
    for (const Area& a : {Area{{140, 20, 440, 60}, 2000.0}, Area{{290, 150, 90, 90}, 1000.0},
                          Area{{140, 400, 440, 8}, 0.0}})
    {
        cv::Rect area(static_cast<int>((a.sensor.x - offX) / factor.x), static_cast<int>((a.sensor.y - offY) / factor.y),
                      static_cast<int>(a.sensor.width / factor.x), static_cast<int>(a.sensor.height / factor.y));
        Truth t = TruthAt(area.x + area.width * 0.5, area.y + area.height * 0.5);
        if (a.expectedDepth > 0)
        {
            EXPECT_EQ(t.depth, a.expectedDepth);
        }
        double shift = Shift(left, right, area, t.disparity);
        // Depth is inverse to disparity: 2 % of disparity is 2 % of depth.
        EXPECT_NEAR(shift / t.disparity, 1.0, 0.02) << "area at " << a.sensor << " depth " << t.depth;
    }

    if (c.width != 752 || c.lens != zorvirtual::LensModel::Rational)
        return;
    // The full-resolution pair through a plain semi-global matcher: most single
    // pixels within 3 % of the truth.
    const int blockSize = 7;
    cv::Ptr<cv::StereoSGBM> sgbm = cv::StereoSGBM::create(0, 64, blockSize, 8 * blockSize * blockSize,
                                                          32 * blockSize * blockSize, 1, 0, 10, 100, 1);
    cv::Mat disparity, disparityF, points;
    sgbm->compute(left, right, disparity);
    disparity.convertTo(disparityF, CV_32F, 1.0 / 16.0);
    cv::reprojectImageTo3D(disparityF, points, cv::Mat(Q), true);
    std::vector<double> errors;
    for (int i = 16; i < c.height - 16; i += 3)
        for (int j = 80; j < c.width - 16; j += 3)
        {
            Truth t = TruthAt(j, i);
            if (!(disparityF.at<float>(i, j) > 0.5f) || t.depth <= 0)
                continue;
            cv::Vec3f p = points.at<cv::Vec3f>(i, j);
            cv::Vec3d measured = R1.t() * cv::Vec3d(p[0], p[1], p[2]);
            errors.push_back(std::abs(measured[2] - t.depth) / t.depth);
        }
    ASSERT_GT(errors.size(), 10000u);
    EXPECT_LT(Percentile(errors, 0.5), 0.015);
    EXPECT_LT(Percentile(errors, 0.8), 0.03);
}

INSTANTIATE_TEST_SUITE_P(Lenses, SceneDepth,
                         ::testing::Values(DepthCase{zorvirtual::LensModel::Rational, 752, 480, 0, 0},
                                           DepthCase{zorvirtual::LensModel::Fisheye, 752, 480, 0, 0},
                                           DepthCase{zorvirtual::LensModel::Rational, 640, 480, 0, 0},
                                           DepthCase{zorvirtual::LensModel::Rational, 376, 240, 0x05, 5}));

}  // namespace
