// The lens models against OpenCV, the frame window, the rational rectification
// routine, the field-of-view search and the failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "StereoFixture.h"
#include "ZORStereo.h"
#include "ZORStereoFishEye.h"
#include "ZORStereoMaps.h"
#include "ZORStereoRational.h"

namespace {

// Largest absolute difference over all elements, so one bad entry in a map is not averaged away.
// cv::norm throws when the two matrices differ in size or type, which gtest reports as a failure
// of the calling test.
double MaxAbsDiff(const cv::Mat& a, const cv::Mat& b)
{
    return cv::norm(a, b, cv::NORM_INF);
}

const int kBinningCodes[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};

}  // namespace

TEST(StereoModel, FrameWindowAndBinning)
{
    // This model has parsed no calibration, so the window must depend only on the frame size, the
    // binning code and the sensor size.
    zor::StereoModelPtr m(ZORStereo::Create(ZORStereo::kRational));
    struct Case
    {
        int w, h, binning;
        double hf, vf;
        int sW, sH;
        double offX, offY;
    };
    // The low two bits of the code choose the horizontal factor and the next two bits the vertical
    // one, with 0, 1 and 2 giving 1, 2 and 4. The window is centred on a 752 x 480 sensor: 176 x
    // 224 with code 6 covers 176 * 4 = 704 by 224 * 2 = 448 pixels, so its offsets are (752 - 704)
    // / 2 = 24 and (480 - 448) / 2 = 16. An odd size gives half-pixel offsets, and a frame wider
    // than the sensor a negative one: (752 - 800) / 2 = -24.
    const Case cases[] = {
        {752, 480, 0, 1, 1, 752, 480, 0, 0},    {376, 240, 5, 2, 2, 752, 480, 0, 0},
        {188, 120, 10, 4, 4, 752, 480, 0, 0},   {320, 240, 0, 1, 1, 320, 240, 216, 120},
        {368, 480, 1, 2, 1, 736, 480, 8, 0},    {176, 224, 6, 4, 2, 704, 448, 24, 16},
        {352, 112, 9, 2, 4, 704, 448, 24, 16},  {751, 479, 0, 1, 1, 751, 479, 0.5, 0.5},
        {800, 480, 0, 1, 1, 800, 480, -24, 0},
    };
    for (const auto& c : cases)
    {
        const cv::Size frame(c.w, c.h);
        const ZORFrameWindow w = m->GetFrameWindow(frame, c.binning);
        // Exact comparison is fine here: the factors are 1, 2 or 4, and their reciprocals and the
        // half-pixel offsets are all exact in binary.
        EXPECT_EQ(ZORStereo::GetBinningFactor(frame, c.binning), cv::Point2d(c.hf, c.vf));
        EXPECT_EQ(ZORStereo::GetBinningScale(frame, c.binning), cv::Point2d(1 / c.hf, 1 / c.vf));
        EXPECT_EQ(ZORStereo::GetSensorSize(frame, c.binning), cv::Size(c.sW, c.sH));
        EXPECT_EQ(w.sW, c.sW);
        EXPECT_EQ(w.sH, c.sH);
        EXPECT_EQ(w.offX, c.offX) << c.w << "x" << c.h << " b" << c.binning;
        EXPECT_EQ(w.offY, c.offY) << c.w << "x" << c.h << " b" << c.binning;
    }
}

// The models' own lens projections are OpenCV's.
TEST(StereoModel, LensProjectionMatchesOpenCV)
{
    const cv::Matx33d K(410.0, 0, 371.0, 0, 412.0, 236.0, 0, 0, 1);
    std::vector<cv::Point3d> rays;
    for (double y = -0.9; y <= 0.9; y += 0.15)
        for (double x = -1.2; x <= 1.2; x += 0.15)
            rays.emplace_back(x, y, 1.0);
    // The loops add 0.15 repeatedly, so rounding may keep them from landing exactly on the axis.
    // The ray with radius 0 is therefore added by hand, because formulas that divide by the radius
    // need a special case there.
    rays.emplace_back(0, 0, 1);
    const cv::Vec3d zero(0, 0, 0);

    // One set has 8 coefficients and one has 14; cv::projectPoints accepts both lengths and treats
    // the absent terms as zero.
    const std::vector<std::vector<double>> rationalSets = {
        {0.112, -0.047, 0.00042, -0.00031, 0.0021, 0.418, -0.071, 0.0089},
        {-0.3, 0.1, 0.001, -0.002, 0.01, 0.2, 0.05, 0.001, 0.003, -0.001, 0.002, 0.0005, 0, 0},
    };
    for (const auto& d : rationalSets)
    {
        std::vector<cv::Point2d> expected;
        cv::projectPoints(rays, zero, zero, K, d, expected);
        std::vector<double> d14(d);
        // RationalLens is handed 14 coefficients, so a shorter set is padded with zeros. The zeros
        // switch the extra terms off, and the result must still equal OpenCV's for the 8 given
        // ones.
        d14.resize(14, 0.0);
        // cv::Mat(d14) is only a header over the vector's memory, and reshape turns its column
        // into one row of 14. The vector has to outlive its use by the lens, which it does as both
        // live for one pass of the loop.
        const zor::RationalLens lens(cv::Mat(K), cv::Mat(d14).reshape(1, 1));
        for (size_t n = 0; n < rays.size(); ++n)
        {
            const cv::Point2d p = lens.Project(rays[n].x, rays[n].y);
            ASSERT_LT(cv::norm(p - expected[n]), 1e-3) << rays[n] << " with " << d.size() << " coefficients";
        }
    }

    const std::vector<double> fd = {-0.0183, 0.0342, -0.0241, 0.0057};
    std::vector<cv::Point2d> expected;
    // The fisheye variant takes the output points as its second argument, while cv::projectPoints
    // above takes them last.
    cv::fisheye::projectPoints(rays, expected, zero, zero, K, fd);
    const zor::FishEyeLens fisheye(cv::Mat(K), cv::Mat(fd).reshape(1, 1));
    for (size_t n = 0; n < rays.size(); ++n)
        ASSERT_LT(cv::norm(fisheye.Project(rays[n].x, rays[n].y) - expected[n]), 1e-3) << rays[n];

    // Without coefficients: an equidistant lens for the fisheye model, a pinhole for the rational one.
    const zor::FishEyeLens equidistant{cv::Mat(K), cv::Mat()};
    const zor::RationalLens pinhole{cv::Mat(K), cv::Mat()};
    // Worked through: r is about 0.671 and atan(r) about 0.591, so the equidistant lens puts x
    // near 410 * 0.591 * 0.894 + 371, roughly 588. The pinhole puts the same ray at 410 * 0.6 +
    // 371 = 617, so a mix-up of the two defaults cannot pass.
    const double x = 0.6, y = -0.3, r = std::hypot(x, y);
    EXPECT_NEAR(equidistant.Project(x, y).x, 410.0 * std::atan(r) * x / r + 371.0, 1e-9);
    EXPECT_NEAR(pinhole.Project(x, y).x, 410.0 * x + 371.0, 1e-9);
    EXPECT_NEAR(pinhole.Project(x, y).y, 412.0 * y + 236.0, 1e-9);
    // At radius 0 the factor atan(r) / r would be 0 / 0, so the lens has to answer with the
    // principal point itself, exactly.
    EXPECT_EQ(equidistant.Project(0, 0), cv::Point2d(371.0, 236.0));
}

// At full size without binning the maps are OpenCV's for the same R1, P1 (R2, P2).
TEST(StereoModel, FullSizeMapsMatchOpenCV)
{
    for (const auto& pair : {stereo_test::FishEyePair(), stereo_test::RationalPair()})
    {
        const bool fisheye = pair.lensModel == ZORStereo::kFishEye;
        SCOPED_TRACE(fisheye ? "fisheye" : "rational");
        zor::StereoModelPtr m = stereo_test::ModelOf(pair);
        ASSERT_TRUE(m);
        // Must run before the getters below: it computes R1, P1, R2 and P2 as well as the maps,
        // and OpenCV's reference maps are then built from those same matrices. The test thus
        // checks the map arithmetic, not the choice of rectification.
        ASSERT_TRUE(m->GenerateUndistortMaps(cv::Size(752, 480), 0));
        const auto left = m->GetLeftUndistortMaps();
        const auto right = m->GetRightUndistortMaps();
        // In each pair, first holds the source x and second the source y for every rectified
        // pixel, as 32-bit floats.
        ASSERT_EQ(left.first.size(), cv::Size(752, 480));
        ASSERT_EQ(left.first.type(), CV_32FC1);

        cv::Mat ex[4];
        if (fisheye)
        {
            cv::fisheye::initUndistortRectifyMap(m->GetM1(), m->GetD1(), m->GetR1(), m->GetP1(), cv::Size(752, 480),
                                                 CV_32FC1, ex[0], ex[1]);
            cv::fisheye::initUndistortRectifyMap(m->GetM2(), m->GetD2(), m->GetR2(), m->GetP2(), cv::Size(752, 480),
                                                 CV_32FC1, ex[2], ex[3]);
        }
        else
        {
            // OpenCV gets only the first 8 of the stored coefficients, so the comparison holds as
            // long as the remaining columns are zero. A pair using those further terms would need
            // the whole row here.
            cv::initUndistortRectifyMap(m->GetM1(), m->GetD1().colRange(0, 8), m->GetR1(), m->GetP1(),
                                        cv::Size(752, 480), CV_32FC1, ex[0], ex[1]);
            cv::initUndistortRectifyMap(m->GetM2(), m->GetD2().colRange(0, 8), m->GetR2(), m->GetP2(),
                                        cv::Size(752, 480), CV_32FC1, ex[2], ex[3]);
        }
        EXPECT_LT(MaxAbsDiff(left.first, ex[0]), 1e-3);
        EXPECT_LT(MaxAbsDiff(left.second, ex[1]), 1e-3);
        EXPECT_LT(MaxAbsDiff(right.first, ex[2]), 1e-3);
        EXPECT_LT(MaxAbsDiff(right.second, ex[3]), 1e-3);
    }
}

// A binned or cropped frame takes its window of the full-size map for the same
// rectification, scaled to binned pixels.
TEST(StereoModel, FrameMapsFollowTheWindow)
{
    struct Case
    {
        int w, h, binning;
    };
    // Every frame here has whole-number window offsets, for example 176 x 480 with code 2: (752 -
    // 176 * 4) / 2 = 24. The index arithmetic in the loop below relies on that.
    const Case cases[] = {{752, 480, 0}, {376, 240, 5}, {188, 120, 10}, {320, 240, 0}, {640, 480, 0},
                          {368, 480, 1}, {176, 480, 2}, {736, 240, 4},  {176, 224, 6}, {704, 120, 8},
                          {352, 112, 9}, {160, 112, 10}};
    for (const auto& pair : {stereo_test::FishEyePair(), stereo_test::RationalPair()})
    {
        const bool fisheye = pair.lensModel == ZORStereo::kFishEye;
        zor::StereoModelPtr m = stereo_test::ModelOf(pair);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(fisheye ? "fisheye " : "rational ") + std::to_string(c.w) + "x" +
                         std::to_string(c.h) + " b" + std::to_string(c.binning));
            const cv::Size frame(c.w, c.h);
            // The model is reused for all cases, and the rectification depends on the frame
            // because the field-of-view scale is searched for its window. R1 and P1 below
            // therefore belong to this call, and the full-size reference has to be rebuilt for
            // each case.
            ASSERT_TRUE(m->GenerateUndistortMaps(frame, c.binning));
            const ZORFrameWindow w = m->GetFrameWindow(frame, c.binning);
            cv::Mat fx, fy;
            if (fisheye)
                cv::fisheye::initUndistortRectifyMap(m->GetM1(), m->GetD1(), m->GetR1(), m->GetP1(),
                                                     cv::Size(752, 480), CV_32FC1, fx, fy);
            else
                cv::initUndistortRectifyMap(m->GetM1(), m->GetD1().colRange(0, 8), m->GetR1(), m->GetP1(),
                                            cv::Size(752, 480), CV_32FC1, fx, fy);
            const auto maps = m->GetLeftUndistortMaps();
            ASSERT_EQ(maps.first.size(), frame);
            double worst = 0;
            // Checks a sparse grid; the steps 7 and 5 are odd, so both even and odd rows and
            // columns are visited.
            for (int i = 0; i < c.h; i += 7)
                for (int j = 0; j < c.w; j += 5)
                {
                    // Binned pixel (j, i) corresponds to sensor pixel (j * h + offX, i * v +
                    // offY). The cast loses nothing for the cases above; a half-pixel offset, as
                    // with a 751-wide frame, would be truncated and compare the wrong entry.
                    const int sx = static_cast<int>(j * w.h + w.offX), sy = static_cast<int>(i * w.v + w.offY);
                    // The map value is a position on the sensor, so it takes the inverse step into
                    // the frame. With h = 2 and offX = 8, column 10 reads the full-size map at
                    // column 28, and a value of 30 there becomes (30 - 8) / 2 = 11.
                    const double ex = (fx.at<float>(sy, sx) - w.offX) / w.h;
                    const double ey = (fy.at<float>(sy, sx) - w.offY) / w.v;
                    worst = std::max({worst, std::fabs(maps.first.at<float>(i, j) - ex),
                                      std::fabs(maps.second.at<float>(i, j) - ey)});
                }
            EXPECT_LT(worst, 1e-3);
        }
    }
}

TEST(StereoModel, FrameQFollowsBinningAndWindow)
{
    zor::StereoModelPtr m = stereo_test::ModelOf(stereo_test::RationalPair());
    // Q comes from this call. The GetFrameQ calls below use other frame sizes but derive from this
    // one Q without a new rectification, which is why their entries can be compared directly.
    ASSERT_TRUE(m->GenerateUndistortMaps(cv::Size(368, 480), 1));
    // Q itself has no accessor; the full-size frame Q is Q.
    const cv::Matx44d q(m->GetFrameQ(cv::Size(752, 480), 0));
    const cv::Matx34d p1(m->GetP1()), p2(m->GetP2());
    EXPECT_EQ(q(0, 0), 1.0);
    EXPECT_EQ(q(0, 3), -p1(0, 2));
    EXPECT_EQ(q(1, 3), -p1(1, 2));
    EXPECT_EQ(q(2, 3), p1(0, 0));
    // P2(0, 3) is the baseline along x times the focal length, so the quotient leaves -1 / Tx, the
    // factor that turns disparity into the homogeneous W.
    EXPECT_NEAR(q(3, 2), -p1(0, 0) / p2(0, 3), 1e-15);

    const cv::Matx44d f(m->GetFrameQ(cv::Size(368, 480), 1));
    // Q has to accept binned frame coordinates but work in sensor pixels. Column 100 of this frame
    // lies at sensor column 2 * 100 + 8 = 208, and 2 * 100 + (8 - cx) gives the same 208 - cx that
    // Q yields at full size.
    EXPECT_EQ(f(0, 0), 2 * q(0, 0));
    EXPECT_EQ(f(1, 1), q(1, 1));
    EXPECT_EQ(f(0, 3), q(0, 3) + 8);
    EXPECT_EQ(f(1, 3), q(1, 3));
    // One binned disparity pixel is two sensor pixels.
    EXPECT_EQ(f(3, 2), 2 * q(3, 2));
    // The focal length stays in sensor pixels, since the coordinates and the disparity were
    // already brought to that scale by the entries above.
    EXPECT_EQ(f(2, 3), q(2, 3));

    const cv::Matx44d c(m->GetFrameQ(cv::Size(320, 240), 0));
    // A crop without binning moves only the principal point, by the window offsets (752 - 320) / 2
    // = 216 and (480 - 240) / 2 = 120.
    EXPECT_EQ(c(0, 3), q(0, 3) + 216);
    EXPECT_EQ(c(1, 3), q(1, 3) + 120);
}

TEST(StereoRationalRectify, EdgeCases)
{
    const cv::Matx33d K(420, 0, 376, 0, 421, 240, 0, 0, 1);
    const cv::Mat D = cv::Mat::zeros(1, 14, CV_64F);
    const cv::Size size(752, 480);
    const double b = 30;
    struct Result
    {
        cv::Mat R1, R2, P1, P2, Q;
    };
    // Both cameras share K and D and the baseline lies along x, so each call varies only the
    // rotation, the scale or the output size. An empty newSize stands for the input size, as the
    // doubled size further down shows by contrast.
    auto rectify = [&](cv::InputArray R, double fovScale, cv::Size newSize = cv::Size()) {
        Result r;
        zor::_stereoRectify(K, D, K, D, size, R, cv::Vec3d(-b, 0, 0), r.R1, r.R2, r.P1, r.P2, r.Q, newSize, fovScale);
        return r;
    };
    const Result id = rectify(cv::Matx33d::eye(), 1.0);
    // With no rotation and a baseline already along x there is nothing to turn, so the rotations
    // must be the exact identity and not merely close to it.
    EXPECT_EQ(MaxAbsDiff(id.R1, cv::Mat::eye(3, 3, CV_64F)), 0.0);
    EXPECT_EQ(MaxAbsDiff(id.R2, cv::Mat::eye(3, 3, CV_64F)), 0.0);
    const cv::Matx34d p1(id.P1), p2(id.P2);
    const cv::Matx44d q(id.Q);
    const double fc = p1(0, 0);
    EXPECT_NEAR(q(3, 2), 1 / b, 1e-15);
    EXPECT_NEAR(p2(0, 3), -b * fc, 1e-9);
    // Indices into the row-major 3 x 4 matrix: 0 is (0, 0), 2 is (0, 2), 5 is (1, 1) and 6 is (1,
    // 2). Rows only line up between the two views if these are equal; index 3, the baseline term,
    // is meant to differ.
    for (int n : {0, 2, 5, 6})
        EXPECT_EQ(p1.val[n], p2.val[n]) << "P1 and P2 share fc, cx and cy";
    EXPECT_EQ(p1(1, 1), fc);
    EXPECT_EQ(q(2, 3), fc);
    EXPECT_EQ(q(0, 3), -p1(0, 2));

    // A zero rotation vector is the identity, so the 3-vector form of R must give bit-identical
    // results to the matrix form.
    const Result rv = rectify(cv::Vec3d(0, 0, 0), 1.0);
    for (auto pr : {std::make_pair(rv.P1, id.P1), std::make_pair(rv.P2, id.P2), std::make_pair(rv.Q, id.Q),
                    std::make_pair(rv.R1, id.R1)})
        EXPECT_EQ(MaxAbsDiff(pr.first, pr.second), 0.0);

    // A scale of zero or below counts as 1. This matters to callers because the failed search
    // answers -1, which would otherwise flip the sign of the focal length.
    for (double s : {0.0, -1.0})
        EXPECT_EQ(MaxAbsDiff(rectify(cv::Matx33d::eye(), s).P1, id.P1), 0.0) << s;
    // The scale divides the focal length, so 2 halves it and widens the view; doubling the output
    // size instead doubles the focal length and the principal point.
    EXPECT_NEAR(cv::Matx34d(rectify(cv::Matx33d::eye(), 2.0).P1)(0, 0), fc / 2, 1e-9);
    const cv::Matx34d twice(rectify(cv::Matx33d::eye(), 1.0, size * 2).P1);
    EXPECT_NEAR(twice(0, 0), 2 * fc, 1e-9);
    EXPECT_NEAR(twice(0, 2), 2 * p1(0, 2), 1e-9);
    EXPECT_NEAR(twice(1, 2), 2 * p1(1, 2), 1e-9);

    // Without distortion and rotation the new camera is the widest square-pixel pinhole that keeps
    // the four edge midpoints inside; here the vertical edges decide: f = 421, fy' = f / (420 / 421).
    EXPECT_NEAR(fc, 421.0 * 421.0 / 420.0, 1e-9);

    // An empty distortion matrix means no distortion.
    Result empty;
    zor::_stereoRectify(K, cv::Mat(), K, cv::Mat(), size, cv::Matx33d::eye(), cv::Vec3d(-b, 0, 0), empty.R1,
                        empty.R2, empty.P1, empty.P2, empty.Q, cv::Size(), 1.0);
    EXPECT_LT(MaxAbsDiff(empty.P2, id.P2), 1e-9);
}

TEST(StereoRationalRectify, AssertionsNameTheRoutine)
{
    const cv::Matx33d K(420, 0, 376, 0, 421, 240, 0, 0, 1);
    const cv::Size size(752, 480);
    struct Case
    {
        cv::Mat D;
        cv::Mat T;
        cv::Mat K;
        const char* function;
        const char* text;
    };
    const cv::Mat d14 = cv::Mat::zeros(1, 14, CV_64F);
    const cv::Mat t3 = (cv::Mat_<double>(3, 1) << -30, 0, 0);
    // Compared character for character with the exception's text, so rewording or reformatting the
    // condition in the routine breaks this test.
    const char* dText = "D.empty() || ((D.total() == 14) && (D.depth() == CV_32F || D.depth() == CV_64F))";
    // Each row spoils one argument and leaves the others valid. The lengths 8, 5 and 4 are ones
    // OpenCV itself accepts, but this routine takes 14 or none. The last two rows fail for
    // different reasons: a translation of two elements, and one of three elements with an integer
    // depth.
    const Case cases[] = {
        {cv::Mat::zeros(1, 8, CV_64F), t3, cv::Mat(K), "_estimateNewCameraMatrixForUndistortRectify", dText},
        {cv::Mat::zeros(1, 5, CV_64F), t3, cv::Mat(K), "_estimateNewCameraMatrixForUndistortRectify", dText},
        {cv::Mat::zeros(1, 4, CV_64F), t3, cv::Mat(K), "_estimateNewCameraMatrixForUndistortRectify", dText},
        {d14, t3, cv::Mat::eye(2, 2, CV_64F), "_estimateNewCameraMatrixForUndistortRectify",
         "M.size() == Size(3, 3) && (M.depth() == CV_32F || M.depth() == CV_64F)"},
        {d14, cv::Mat::zeros(2, 1, CV_64F), cv::Mat(K), "_stereoRectify",
         "_tvec.total() * _tvec.channels() == 3 && (_tvec.depth() == CV_32F || _tvec.depth() == CV_64F)"},
        {d14, cv::Mat::zeros(3, 1, CV_32S), cv::Mat(K), "_stereoRectify",
         "_tvec.total() * _tvec.channels() == 3 && (_tvec.depth() == CV_32F || _tvec.depth() == CV_64F)"},
    };
    for (const auto& c : cases)
    {
        cv::Mat r1, r2, p1, p2, q;
        try
        {
            zor::_stereoRectify(c.K, c.D, c.K, c.D, size, cv::Matx33d::eye(), c.T, r1, r2, p1, p2, q, cv::Size(),
                                1.0);
            // Reached only if the call returns normally; ADD_FAILURE does not throw, so the
            // remaining cases still run.
            ADD_FAILURE() << "no exception for " << c.text;
        }
        catch (const cv::Exception& e)
        {
            // -215 is OpenCV's code for a failed assertion. The file is expected as a bare name
            // without path or extension, so the routine cannot rely on CV_Assert's own __FILE__.
            EXPECT_EQ(e.code, -215);
            EXPECT_EQ(e.func, c.function);
            EXPECT_EQ(e.file, "ZORStereoRational");
            EXPECT_EQ(e.err, c.text);
        }
    }
    try
    {
        cv::Mat r1, r2, p1, p2, q;
        zor::_stereoRectify(K, d14, K, d14, size, cv::Mat::eye(2, 2, CV_64F), t3, r1, r2, p1, p2, q, cv::Size(), 1.0);
        ADD_FAILURE() << "no exception for a 2 x 2 rotation";
    }
    catch (const cv::Exception& e)
    {
        EXPECT_EQ(e.code, -215);
        EXPECT_EQ(e.func, "_stereoRectify");
    }
}

namespace {

// Every trial of the field-of-view search is valid; counts the trials and their scales.
template <class Base>
struct AlwaysValid : Base
{
    // Holds the focal length P1(0, 0) of each trial in call order, not the scale itself. The scale
    // divides the focal length, so falling entries mean growing scales.
    std::vector<double> scales;
    // Replaces the border check the search calls once per trial. P1 must be CV_64F for at<double>,
    // and override makes a changed base signature a compile error instead of a silently unused
    // method.
    bool IsRectificationValid(const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&,
                              const cv::Mat& P1, const cv::Mat&, const cv::Mat&, const cv::Size&, const int&) override
    {
        scales.push_back(P1.at<double>(0, 0));
        return true;
    }
};

struct NeverValid : ZORStereoFishEye
{
    // Rejects each trial although the rectification itself succeeds, which separates "no valid
    // scale" from "rectification threw".
    bool IsRectificationValid(const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Mat&,
                              const cv::Mat&, const cv::Mat&, const cv::Mat&, const cv::Size&, const int&) override
    {
        return false;
    }
};

// Reaches the members a calibration file could fill with anything.
template <class Base>
struct Open : Base
{
    using ZORStereo::D1;
    using ZORStereo::M1;
    using ZORStereo::M2;
    using ZORStereo::R;
};

}  // namespace

TEST(FovScaleSearch, AllValidEndsJustBelowTwo)
{
    const auto block = stereo_test::BlockOf(stereo_test::RationalPair());
    AlwaysValid<ZORStereoRational> m;
    ASSERT_TRUE(m.ParseCalibrationBlock(block.data()));
    const double s = m.FindOptimalFovScale(m.GetM1(), m.GetD1(), m.GetM2(), m.GetD2(), m.GetR(), m.GetT(),
                                           cv::Size(752, 480), 0);
    // When every trial is accepted the scale grows by halving steps: 1 + 1/2 + 1/4 + ... + 2^-31
    // has 32 terms and sums to 2 - 2^-31, matching the 32 trials. The value is exact in a double,
    // so equality is the right check.
    EXPECT_EQ(s, 2.0 - std::ldexp(1.0, -31));
    EXPECT_EQ(m.scales.size(), 32u);
    // Each trial's focal length falls as the scale grows: the scale never reached 2.
    for (size_t n = 1; n < m.scales.size(); ++n)
        EXPECT_LT(m.scales[n], m.scales[n - 1]);

    const auto fisheyeBlock = stereo_test::BlockOf(stereo_test::FishEyePair());
    AlwaysValid<ZORStereoFishEye> f;
    ASSERT_TRUE(f.ParseCalibrationBlock(fisheyeBlock.data()));
    EXPECT_EQ(f.FindOptimalFovScale(f.GetM1(), f.GetD1(), f.GetM2(), f.GetD2(), f.GetR(), f.GetT(),
                                    cv::Size(752, 480), 0),
              2.0 - std::ldexp(1.0, -31));

    // A coarser tolerance accepts a valid scale once the step reaches it.
    f.SetFovScaleTolerance(0.125);
    // The accepted steps are 1 + 0.5 + 0.25 = 1.75; the next step, 0.125, equals the tolerance and
    // is no longer added.
    EXPECT_EQ(f.FindOptimalFovScale(f.GetM1(), f.GetD1(), f.GetM2(), f.GetD2(), f.GetR(), f.GetT(),
                                    cv::Size(752, 480), 0),
              1.75);
}

TEST(FovScaleSearch, NothingValidOrThrowingGivesMinusOne)
{
    const auto block = stereo_test::BlockOf(stereo_test::FishEyePair());
    NeverValid never;
    ASSERT_TRUE(never.ParseCalibrationBlock(block.data()));
    EXPECT_EQ(never.FindOptimalFovScale(never.GetM1(), never.GetD1(), never.GetM2(), never.GetD2(), never.GetR(),
                                        never.GetT(), cv::Size(752, 480), 0),
              -1.0);

    zor::StereoModelPtr m = stereo_test::ModelOf(stereo_test::RationalPair());
    const cv::Mat d8 = cv::Mat::zeros(1, 8, CV_64F);
    // The rational routine throws on 8 coefficients. The search must turn that exception into -1
    // and not let it escape to the caller, and likewise for the empty right camera matrix below.
    EXPECT_EQ(m->FindOptimalFovScale(m->GetM1(), d8, m->GetM2(), m->GetD2(), m->GetR(), m->GetT(),
                                     cv::Size(752, 480), 0),
              -1.0);
    EXPECT_EQ(m->FindOptimalFovScale(m->GetM1(), m->GetD1(), cv::Mat(), m->GetD2(), m->GetR(), m->GetT(),
                                     cv::Size(752, 480), 0),
              -1.0);
}

// The found scale is the widest valid one: a little wider breaks the border rule.
TEST(FovScaleSearch, FindsTheWidestValidScale)
{
    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
    {
        zor::StereoModelPtr m = stereo_test::ModelOf(pair);
        for (int binning : {0, 5})
        {
            // Code 5 bins 2 x 2, so 376 x 240 covers the whole sensor, while 640 x 400 is a
            // centred crop with offsets 56 and 40.
            const cv::Size frame = binning ? cv::Size(376, 240) : cv::Size(640, 400);
            const double s = m->FindOptimalFovScale(m->GetM1(), m->GetD1(), m->GetM2(), m->GetD2(), m->GetR(),
                                                    m->GetT(), frame, binning);
            ASSERT_GT(s, 0.5);
            ASSERT_LT(s, 2.0);
            // Repeats one trial of the search from outside: rectify the full sensor size at the
            // given scale, then ask the model's own border check for this frame and binning. The
            // rectification call must match the one in the search, or the found scale would not be
            // the limit here.
            auto validAt = [&](double scale) {
                ZORStereo* probe = m.get();
                cv::Mat r1, r2, p1, p2, q;
                if (pair.lensModel == ZORStereo::kRational)
                    zor::_stereoRectify(m->GetM1(), m->GetD1(), m->GetM2(), m->GetD2(), m->GetImageSize(),
                                        m->GetR(), m->GetT(), r1, r2, p1, p2, q, cv::Size(), scale);
                else
                    cv::fisheye::stereoRectify(m->GetM1(), m->GetD1(), m->GetM2(), m->GetD2(), m->GetImageSize(),
                                               m->GetR(), m->GetT(), r1, r2, p1, p2, q, cv::CALIB_ZERO_DISPARITY,
                                               cv::Size(), 0.0, scale);
                return probe->IsRectificationValid(m->GetM1(), m->GetD1(), m->GetM2(), m->GetD2(), r1, p1, r2, p2,
                                                   frame, binning);
            };
            EXPECT_TRUE(validAt(s));
            // 0.1 percent wider is far more than the default search tolerance, so a scale that
            // still passed here would mean the search stopped too early.
            EXPECT_FALSE(validAt(s * 1.001));
        }
    }
}

// Without a valid scale every rectified view shows pixels from outside the sensor: no maps
// (frames then pass unrectified, never black) and no fields of view.
TEST(FovScaleSearch, NoValidScaleGivesNoMapsAndNoFieldOfView)
{
    const auto block = stereo_test::BlockOf(stereo_test::FishEyePair());
    NeverValid never;
    ASSERT_TRUE(never.ParseCalibrationBlock(block.data()));
    std::vector<stereo_test::LogLine> lines;
    stereo_test::RecordLog(never, lines);
    EXPECT_FALSE(never.GenerateUndistortMaps(cv::Size(752, 480), 0));
    EXPECT_TRUE(never.GetLeftUndistortMaps().first.empty());
    EXPECT_TRUE(never.GetRightUndistortMaps().first.empty());
    ASSERT_FALSE(lines.empty());
    // Distinct from "stereoRectify failed!" in the failure test below, where the rectification
    // throws; here only the border check refuses.
    EXPECT_EQ(lines.back().message, "No valid fovScale found!\n");
    EXPECT_EQ(lines.back().colour, "#C00");
    ZORFOVInfo info;
    EXPECT_FALSE(never.GetFOV(cv::Size(752, 480), 0, info));
}

// Every map entry of a cropped or binned frame lies inside that frame: the widest scale
// must be found for the frame's own window, crop offsets included.
TEST(StereoModel, MapsOfCroppedAndBinnedWindowsStayInsideTheFrame)
{
    struct Case
    {
        int w, h, binning;
    };
    // The cases mix crops in both directions, a crop in height only (752 x 240, offset 120),
    // full-sensor binning, and binning with a crop (160 x 112 at code 10 covers 640 x 448).
    const Case cases[] = {{320, 240, 0}, {640, 400, 0}, {752, 240, 0}, {376, 240, 5}, {160, 112, 10}, {368, 480, 1}};
    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
    {
        zor::StereoModelPtr m = stereo_test::ModelOf(pair);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::to_string(pair.lensModel) + ": " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                         " b" + std::to_string(c.binning));
            ASSERT_TRUE(m->GenerateUndistortMaps(cv::Size(c.w, c.h), c.binning));
            int outside = 0;
            for (const auto& maps : {m->GetLeftUndistortMaps(), m->GetRightUndistortMaps()})
                for (int i = 0; i < c.h; ++i)
                    for (int j = 0; j < c.w; ++j)
                    {
                        const float x = maps.first.at<float>(i, j), y = maps.second.at<float>(i, j);
                        // Written as the negation of "inside" so that a NaN entry, which fails
                        // every comparison, is counted as outside too. The count covers both
                        // cameras, hence 2 * w * h entries in the message.
                        outside += !(x >= 0 && x <= c.w - 1 && y >= 0 && y <= c.h - 1);
                    }
            EXPECT_EQ(outside, 0) << "of " << 2 * c.w * c.h << " entries";
        }
    }
}

TEST(StereoModel, FailurePathsAnswerFalse)
{
    for (int lens : {ZORStereo::kRational, ZORStereo::kFishEye})
    {
        SCOPED_TRACE(lens == ZORStereo::kRational ? "rational" : "fisheye");
        zor::StereoModelPtr empty(ZORStereo::Create(lens));
        std::vector<stereo_test::LogLine> lines;
        stereo_test::RecordLog(*empty, lines);
        ZORFOVInfo info;
        EXPECT_FALSE(empty->GenerateUndistortMaps(cv::Size(752, 480), 0));
        EXPECT_FALSE(empty->GetFOV(cv::Size(752, 480), 0, info));
        // One line for two calls: GenerateUndistortMaps announces itself and then stops for lack
        // of calibration, while GetFOV fails without logging.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].message, "Generate Undistort Maps...\n");
        EXPECT_EQ(lines[0].colour, "#0C0");
        EXPECT_TRUE(empty->GetLeftUndistortMaps().first.empty());
    }

    // A rational D1 of 8 coefficients (possible from a calibration file) fails every rectification.
    const auto rationalBlock = stereo_test::BlockOf(stereo_test::RationalPair());
    Open<ZORStereoRational> rational;
    ASSERT_TRUE(rational.ParseCalibrationBlock(rationalBlock.data()));
    ASSERT_TRUE(rational.GenerateUndistortMaps(cv::Size(752, 480), 0));
    // This header shares the map's buffer and keeps it alive, so the pointer comparison below
    // cannot be fooled by freed memory being handed out again.
    const cv::Mat mapBefore = rational.GetLeftUndistortMaps().first;
    // Opened up through Open's using declarations. The clone gives the shortened row its own
    // buffer, so D1 no longer refers to the old 14-column one.
    rational.D1 = rational.D1.colRange(0, 8).clone();
    std::vector<stereo_test::LogLine> lines;
    stereo_test::RecordLog(rational, lines);
    EXPECT_FALSE(rational.GenerateUndistortMaps(cv::Size(376, 240), 5));
    // The search's -1 is logged but does not end the run by itself; the rectification is still
    // attempted, throws on the 8 coefficients and produces the third line.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].message, "Generate Undistort Maps...\n");
    EXPECT_EQ(lines[1].message, "Optimal fovScale = -1\n");
    EXPECT_EQ(lines[2].message, "stereoRectify failed!\n");
    EXPECT_EQ(lines[2].colour, "#C00");
    EXPECT_EQ(rational.GetLeftUndistortMaps().first.data, mapBefore.data) << "maps keep what they held";
    // The failed call asked for 376 x 240, so the old size shows that the previous maps were
    // neither resized nor replaced.
    EXPECT_EQ(rational.GetLeftUndistortMaps().first.size(), cv::Size(752, 480));
    ZORFOVInfo info;
    lines.clear();
    EXPECT_FALSE(rational.GetFOV(cv::Size(752, 480), 0, info));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().message, "stereoRectify failed!\n");

    // A fisheye camera matrix that is not 3 x 3, and an empty right camera matrix.
    const auto fisheyeBlock = stereo_test::BlockOf(stereo_test::FishEyePair());
    Open<ZORStereoFishEye> fisheye;
    ASSERT_TRUE(fisheye.ParseCalibrationBlock(fisheyeBlock.data()));
    fisheye.M2 = cv::Mat();
    EXPECT_FALSE(fisheye.GenerateUndistortMaps(cv::Size(752, 480), 0));
    fisheye.M2 = cv::Mat::eye(2, 2, CV_64F);
    EXPECT_FALSE(fisheye.GenerateUndistortMaps(cv::Size(752, 480), 0));
    EXPECT_FALSE(fisheye.GetFOV(cv::Size(752, 480), 0, info));
    // Unlike the rational model above, this one never completed a generation, so there are no
    // earlier maps to keep.
    EXPECT_TRUE(fisheye.GetLeftUndistortMaps().first.empty());
    fisheye.ReleaseAll();
    EXPECT_TRUE(fisheye.GetM1().empty());
    EXPECT_TRUE(fisheye.GetFrameQ(cv::Size(752, 480), 0).empty());
}

TEST(StereoModel, LogMessagesAreCutAt255AndOnlySentWhenEnabled)
{
    const std::string longText(300, 'x');
    const std::string formatted = ZORStereo::FormatLogMessage("%s%d\n", longText.c_str(), 7);
    // The formatted text would be 302 characters long; the cut at 255 drops the last 45 x's
    // together with the 7 and the newline.
    EXPECT_EQ(formatted, std::string(255, 'x'));
    EXPECT_EQ(ZORStereo::FormatLogMessage("Optimal fovScale = %g\n", 1.25), "Optimal fovScale = 1.25\n");

    zor::StereoModelPtr m = stereo_test::ModelOf(stereo_test::FishEyePair());
    std::vector<stereo_test::LogLine> lines;
    m->SetLogCallback([&lines](const std::string& message, const std::string& colour) {
        lines.push_back({message, colour});
    });
    ASSERT_TRUE(m->GenerateUndistortMaps(cv::Size(752, 480), 0));
    EXPECT_TRUE(lines.empty()) << "logging is off until enabled";
    m->SetLogEnabled(true);
    // Logging is now on but without a receiver, so the messages of the next call must be dropped,
    // not sent through an empty callback.
    m->SetLogCallback(nullptr);
    ASSERT_TRUE(m->GenerateUndistortMaps(cv::Size(752, 480), 0));
}

TEST(StereoModel, FieldsOfViewOfAKnownCamera)
{
    // fx = 376 sees 752 pixels at 90 degrees; fy = 240 / tan(30 deg) sees 480 at 60 degrees.
    stereo_test::KnownPair pair = stereo_test::RationalPair();
    const double fy = 240 / std::tan(CV_PI / 6);
    // The only non-zero coefficient is 1e-12, too small to shift a point within the tolerances
    // below, so both cameras act as plain pinholes. fy is about 415.7.
    pair.left = {0, 0, 0, 0, 0, 0, 0, 1e-12, 376, fy, 376, 240};
    pair.right = {0, 0, 0, 0, 0, 0, 0, 0, 376, fy, 376, 240};
    // With no rotation and a baseline along x the rectification turns neither view, so the
    // rectified fields of view can be predicted by hand.
    pair.rvec = {0, 0, 0};
    pair.T = {-30, 0, 0};
    zor::StereoModelPtr m = stereo_test::ModelOf(pair);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->GetLensModel(), ZORStereo::kRational);

    ZORFOVInfo info;
    ASSERT_TRUE(m->GetFOV(cv::Size(752, 480), 0, info));
    // The four values are left horizontal, left vertical, right horizontal and right vertical: 2
    // atan(376 / 376) is 90 degrees and 2 atan(240 / 415.7) is 60.
    EXPECT_NEAR(info.fov[0], 90.0, 1e-9);
    EXPECT_NEAR(info.fov[1], 60.0, 1e-9);
    EXPECT_NEAR(info.fov[2], 90.0, 1e-9);
    EXPECT_NEAR(info.fov[3], 60.0, 1e-9);
    // Square rectified pixels: the vertical extent decides, one border pixel inside the frame.
    EXPECT_NEAR(info.rectifiedFov[1], 60.0, 0.3);
    EXPECT_NEAR(info.rectifiedFov[3], 60.0, 0.3);
    // Keeping 60 degrees vertically needs a focal length near 415.7, and with square pixels the
    // width then sees only about 2 atan(376 / 415.7), roughly 84 degrees.
    EXPECT_LT(info.rectifiedFov[0], 90.0);
    EXPECT_EQ(info.leftBorder.size(), 128u);
    EXPECT_EQ(info.rightBorder.size(), 128u);
    ASSERT_EQ(info.leftCorners.size(), 4u);
    // Corners are normalised camera coordinates measured at the outer frame edge: (0 - 376) / 376
    // = -1 and (480 - 240) / fy = tan(30 deg). Using the last pixel, 479, would miss by about
    // 0.002, far beyond the tolerance.
    EXPECT_NEAR(info.leftCorners[0].x, -1.0, 1e-12);
    EXPECT_NEAR(info.leftCorners[2].y, std::tan(CV_PI / 6), 1e-12);
    // Without distortion the border's first point is the corner (0, 0) seen through the camera.
    EXPECT_NEAR(info.leftBorder[0].x, -1.0, 1e-3);
    EXPECT_NEAR(info.leftBorder[0].y, -std::tan(CV_PI / 6), 1e-3);

    // A centred 376 x 240 crop sees half the extent: 2 atan(0.5) and 2 atan(tan(30)/2).
    ASSERT_TRUE(m->GetFOV(cv::Size(376, 240), 0, info));
    // The crop keeps the focal length and halves the extent: 188 / 376 = 0.5 gives about 53.1
    // degrees, and 120 / 415.7 gives about 32.2.
    EXPECT_NEAR(info.fov[0], 2 * std::atan(0.5) * 180 / CV_PI, 1e-9);
    EXPECT_NEAR(info.fov[1], 2 * std::atan(std::tan(CV_PI / 6) / 2) * 180 / CV_PI, 1e-9);

    // The real lenses: both rectified views share one focal length.
    for (const auto& p : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
    {
        zor::StereoModelPtr real = stereo_test::ModelOf(p);
        ZORFOVInfo r;
        ASSERT_TRUE(real->GetFOV(cv::Size(752, 480), 0, r));
        // The expected angle uses half the sensor width over fx, not the distance to the principal
        // point, so an off-centre principal point leaves it unchanged.
        EXPECT_NEAR(r.fov[0], 2 * std::atan(376 / p.left.fx) * 180 / CV_PI, 1e-9);
        // The right camera's own matrix; the two cameras differ.
        EXPECT_NEAR(r.fov[2], 2 * std::atan(376 / p.right.fx) * 180 / CV_PI, 1e-9);
        EXPECT_NEAR(r.fov[3], 2 * std::atan(240 / p.right.fy) * 180 / CV_PI, 1e-9);
        EXPECT_EQ(r.rectifiedFov[0], r.rectifiedFov[2]);
        EXPECT_EQ(r.rectifiedFov[1], r.rectifiedFov[3]);
    }
}
