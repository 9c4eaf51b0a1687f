// DepthEngine against the same OpenCV calls made directly, with the derived
// values (block, borders, penalties, filter radius) written out as literals.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/disparity_filter.hpp>

#include "DepthEngine.h"
#include "TestData.h"

namespace {

// One matcher setup with the numbers the engine should derive from it. The table fills it by
// position, so the order of the members matters.
struct Case
{
    const char* name;
    // Modes 0 and 2 are block matching, 1 and 3 semi-global; 2 and 3 add the WLS filter. A
    // non-zero scaleX or scaleY halves that axis before matching. cols and rows give the part of
    // the test images used.
    int mode, scaleX, scaleY, numberOfDisparities, sadWindowSize, cols, rows;
    // Expected derived values.
    int B, h, P1, P2, radius;
};

// The derived values follow from sadWindowSize: B = 2 * 6 + 1 = 13, h = 6, P1 = 8 * 13 * 13 =
// 1352, P2 = 32 * 13 * 13 = 5408, and radius is a third of B rounded up, 5. Other tests pick rows
// by index: the first four must stay unscaled and in mode order, and row 4 must stay a scaled one.
const Case kCases[] = {
    {"BM", 0, 0, 0, 4, 6, 384, 288, 13, 6, 1352, 5408, 5},
    {"SGBM", 1, 0, 0, 2, 3, 384, 288, 7, 3, 392, 1568, 3},
    {"BM_HQ", 2, 0, 0, 4, 4, 384, 288, 9, 4, 648, 2592, 3},
    {"SGBM_HQ", 3, 0, 0, 2, 2, 384, 288, 5, 2, 200, 800, 2},
    {"BM scaled odd", 0, 1, 1, 4, 4, 375, 287, 9, 4, 648, 2592, 3},
    {"SGBM scaled odd", 1, 1, 1, 2, 6, 375, 287, 13, 6, 1352, 5408, 5},
    {"BM_HQ scaled odd", 2, 1, 1, 4, 5, 375, 287, 11, 5, 968, 3872, 4},
    {"SGBM_HQ half width", 3, 1, 0, 2, 3, 375, 287, 7, 3, 392, 1568, 3},
    {"BM half height", 0, 0, 1, 2, 10, 384, 287, 21, 10, 3528, 14112, 7},
    {"SGBM half width", 1, 1, 0, 16, 7, 375, 288, 15, 7, 1800, 7200, 5},
};

// These four go into both the engine and the reference matcher, so a difference in the result
// can't come from them.
constexpr int kPreFilterCap = 40;
constexpr int kUniqueness = 10;
constexpr int kSpeckleWindow = 52;
constexpr int kSpeckleRange = 14;

class DepthEngineTest : public ::testing::Test
{
protected:
    // The images are read once for all tests of the fixture. imread returns an empty matrix for a
    // missing file instead of throwing, so SetUp has to check them; its fatal failure keeps the
    // test body from running.
    static void SetUpTestSuite()
    {
        left = cv::imread(testdata::File("stereo/tsukuba/left.png"), cv::IMREAD_GRAYSCALE);
        right = cv::imread(testdata::File("stereo/tsukuba/right.png"), cv::IMREAD_GRAYSCALE);
    }
    void SetUp() override { ASSERT_FALSE(left.empty() || right.empty()) << "tsukuba images missing"; }

    // Writes the fields directly instead of going through SetParameters, so the table's values
    // arrive unchanged and the two axes can be scaled separately. It ignores cols and rows: the
    // caller chooses the images.
    static void Configure(DepthEngine& e, const Case& c)
    {
        e.scaleX = c.scaleX;
        e.scaleY = c.scaleY;
        e.mode = c.mode;
        e.preFilterCap = kPreFilterCap;
        e.numberOfDisparities = c.numberOfDisparities;
        e.sadWindowSize = c.sadWindowSize;
        e.uniquenessRatio = kUniqueness;
        e.speckleWindowSize = kSpeckleWindow;
        e.speckleRange = kSpeckleRange;
    }

    static cv::Mat left, right;
};
cv::Mat DepthEngineTest::left;
cv::Mat DepthEngineTest::right;

// Computes the expected disparity with plain OpenCV calls: halve if asked, pad, match, cut the
// padding off, then either scale back up and smooth, or match the other way round and filter. Its
// result has the size of L in each mode.
cv::Mat Reference(const Case& c, const cv::Mat& L, const cv::Mat& R)
{
    // Both matchers need a disparity count divisible by 16, hence the unit: a setting of 4
    // searches 64 disparities.
    const int N = 16 * c.numberOfDisparities;
    const bool bm = c.mode == 0 || c.mode == 2;
    const bool hq = c.mode >= 2;
    cv::Ptr<cv::StereoMatcher> matcher;
    if (bm)
    {
        auto m = cv::StereoBM::create(N, c.B);
        m->setMinDisparity(0);
        m->setPreFilterType(0);
        m->setPreFilterSize(c.B);
        m->setPreFilterCap(kPreFilterCap);
        m->setTextureThreshold(0);
        m->setUniquenessRatio(kUniqueness);
        m->setSpeckleWindowSize(kSpeckleWindow);
        m->setSpeckleRange(kSpeckleRange);
        // With the WLS filter the matcher's own left-right check is in effect switched off, as no
        // two disparities differ by 1000000. The filter gets the right view's map and judges
        // consistency itself.
        m->setDisp12MaxDiff(hq ? 1000000 : 1);
        matcher = m;
    }
    else
    {
        auto m = cv::StereoSGBM::create(0, N, c.B);
        m->setMode(0);
        m->setPreFilterCap(kPreFilterCap);
        m->setUniquenessRatio(kUniqueness);
        m->setSpeckleWindowSize(kSpeckleWindow);
        m->setSpeckleRange(kSpeckleRange);
        m->setP1(c.P1);
        m->setP2(c.P2);
        m->setDisp12MaxDiff(hq ? 1000000 : 1);
        matcher = m;
    }
    const bool scaled = c.scaleX || c.scaleY;
    cv::Mat l = L, r = R;
    if (scaled)
    {
        cv::resize(L, l, cv::Size(), c.scaleX ? 0.5 : 1.0, c.scaleY ? 0.5 : 1.0, cv::INTER_LINEAR);
        cv::resize(R, r, cv::Size(), c.scaleX ? 0.5 : 1.0, c.scaleY ? 0.5 : 1.0, cv::INTER_LINEAR);
    }
    // The left border gives the first image columns room for the whole search, and block matching
    // also needs half a block above and below. For the first row N = 64 and B = 13, so the borders
    // are 77 left, 6 right, 6 top and bottom, and 384x288 grows to 467x300.
    const int top = bm ? c.h : 0;
    // The filtered modes match a second time with the views swapped. That search runs to the
    // right, so it needs the same room on that side.
    const int rightBorder = hq ? N + c.B : (bm ? c.h : 0);
    const int kind = bm ? cv::BORDER_REPLICATE : cv::BORDER_CONSTANT;
    cv::Mat pl, pr;
    cv::copyMakeBorder(l, pl, top, top, N + c.B, rightBorder, kind, 0);
    cv::copyMakeBorder(r, pr, top, top, N + c.B, rightBorder, kind, 0);
    cv::Mat d16;
    matcher->compute(pl, pr, d16);
    // Cuts the image area back out of the padded map. The shift rounds down while resize rounds
    // 187.5 to 188, so for 375x287 the window is 187x143 and leaves out the last column and row of
    // the 188x144 half-size image.
    const cv::Rect window(N + c.B, top, c.cols >> c.scaleX, c.rows >> c.scaleY);
    cv::Mat out;
    if (!hq)
    {
        // The matchers return fixed-point values in sixteenths of a pixel: a raw 80 is a disparity
        // of 5.0.
        d16(window).convertTo(out, CV_32F, 0.0625);
        if (scaled)
        {
            cv::Mat full, smooth;
            // At half width a shift of 10 pixels is measured as 5, so the values are doubled along
            // with the size. Halving only the height leaves horizontal shifts as they are.
            cv::resize(out * (c.scaleX ? 2.0 : 1.0), full, cv::Size(c.cols, c.rows), 0, 0, cv::INTER_AREA);
            cv::medianBlur(full, smooth, 5);
            out = smooth;
        }
        return out;
    }
    // The same matcher is reused with the views swapped, where shifts have the opposite sign: for
    // N = 64 it now searches -63 to 0. This must come after the first compute, which needs a
    // minimum of 0.
    matcher->setMinDisparity(1 - N);
    cv::Mat r16;
    matcher->compute(pr, pl, r16);
    auto wls = cv::ximgproc::createDisparityWLSFilterGeneric(true);
    wls->setDepthDiscontinuityRadius(c.radius);
    cv::Mat filtered;
    // The left image is passed at full size, also when the maps are half size; the filter uses it
    // as its guide and scales the disparity up to it, so no resize follows here.
    wls->filter(d16(window), L, filtered, r16(window), cv::Rect(), cv::Mat());
    filtered.convertTo(out, CV_32F, 0.0625);
    return out;
}

// Compares row by row, since the rows of a matrix need not lie next to each other in memory. It is
// stricter than comparing floats: 0.0 and -0.0 count as different.
bool SameBytes(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

size_t DifferingPixels(const cv::Mat& a, const cv::Mat& b)
{
    // Matrices that can't be compared give more than any possible pixel count, so they exceed a
    // caller's limit even if both are empty.
    if (a.size() != b.size() || a.type() != b.type())
        return a.total() + b.total() + 1;
    size_t n = 0;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x)
            n += std::memcmp(a.ptr(y, x), b.ptr(y, x), a.elemSize()) != 0;
    return n;
}

// With this matrix a pixel (x, y) of disparity d becomes ((x - 190), (y - 140), 400) divided by d
// / 60. For d = 20 the depth is 400 * 60 / 20 = 1200 mm.
ZORStereoParameters StereoWithQ()
{
    ZORStereoParameters p{};
    // Rectified pair: f = 400 px, principal point (190, 140), baseline 60 mm.
    const double q[16] = {1, 0, 0, -190, 0, 1, 0, -140, 0, 0, 0, 400, 0, 0, 1.0 / 60.0, 0};
    std::memcpy(p.Q, q, sizeof q);
    return p;
}

}  // namespace

TEST_F(DepthEngineTest, MatchesDirectOpenCVCallsInEveryModeAndScale)
{
    for (const Case& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // The clone matters: on a view into a larger image copyMakeBorder takes the border from
        // the neighbouring pixels of the parent instead of making it up from the edge.
        const cv::Mat L = left(cv::Rect(0, 0, c.cols, c.rows)).clone();
        const cv::Mat R = right(cv::Rect(0, 0, c.cols, c.rows)).clone();
        DepthEngine engine;
        Configure(engine, c);
        cv::Mat_<float> disparity;
        cv::Mat_<cv::Vec3f> points;
        ASSERT_TRUE(engine.ProcessFrame(L, R, disparity, points));
        EXPECT_EQ(disparity.cols, c.cols);
        EXPECT_EQ(disparity.rows, c.rows);
        EXPECT_TRUE(points.empty()) << "no Q: points stay untouched";
        const cv::Mat expected = Reference(c, L, R);
        if (c.mode == 0)
        {
            // OpenCV's own BM left-right check reads cost values it never
            // wrote (valgrind shows it in cv::validateDisparity), so identical
            // calls differ from run to run at a handful of pixels.
            EXPECT_LE(DifferingPixels(disparity, expected), disparity.total() / 200);
        }
        else
        {
            // The other three modes have to agree to the last bit, block matching with the filter
            // included.
            EXPECT_TRUE(SameBytes(disparity, expected));
        }
        // The match must find structure, not a constant map.
        double lo, hi;
        cv::minMaxLoc(disparity, &lo, &hi);
        EXPECT_GT(hi - lo, 4.0);
    }
}

// Recomputes each point from its disparity by hand instead of calling OpenCV's reprojection, so a
// wrong or transposed Q would show.
TEST_F(DepthEngineTest, PointsFollowQAndMissingDepthIsTenThousand)
{
    for (int mode = 0; mode < 4; ++mode)
    {
        SCOPED_TRACE(mode);
        DepthEngine engine;
        Configure(engine, kCases[mode]);
        engine.SetReprojectionMatrix(StereoWithQ());
        ASSERT_EQ(engine.Q.rows, 4);
        ASSERT_EQ(engine.Q.type(), CV_64F);
        cv::Mat_<float> disparity;
        cv::Mat_<cv::Vec3f> points;
        ASSERT_TRUE(engine.ProcessFrame(left, right, disparity, points));
        ASSERT_EQ(points.size(), disparity.size());

        double minDisparity;
        cv::minMaxLoc(disparity, &minDisparity, nullptr);
        int missing = 0;
        int checked = 0;
        for (int y = 0; y < disparity.rows; ++y)
        {
            for (int x = 0; x < disparity.cols; ++x)
            {
                const float d = disparity(y, x);
                const cv::Vec3f p = points(y, x);
                // The smallest disparity of the map stands for "no match" in the reprojection. The
                // cast back to float is exact, as minMaxLoc only widened a float.
                if (d == static_cast<float>(minDisparity))
                {
                    EXPECT_EQ(p[2], 10000.0f);
                    ++missing;
                    continue;
                }
                if (std::abs(d) < 0.01f)
                    continue;  // z would be infinite
                const double w = d / 60.0;
                const cv::Vec3d want((x - 190) / w, (y - 140) / w, 400 / w);
                // The relative part allows for float rounding of far points, the absolute part for
                // coordinates near 0: in column 190 the expected x is 0 and the relative part
                // vanishes.
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(p[k], want[k], 1e-4 * std::abs(want[k]) + 1e-3) << x << "," << y;
                ++checked;
            }
        }
        // Guards against a pass in which nearly all pixels were skipped: of 384x288 pixels more
        // than 55296 must have been compared.
        EXPECT_GT(checked, disparity.total() / 2);
        if (mode < 2)
        {
            EXPECT_GT(missing, 1) << "the invalid value of the plain modes occurs at many pixels";
        }
    }
}

// The frame records hand the same two matrices to ProcessFrame again after they return to the
// cache, so a kept buffer saves an allocation per frame. A scaled setup is used because its
// intermediate maps have another size than the outputs.
TEST_F(DepthEngineTest, OutputsKeepTheirBuffersWhenSizeAndTypeFit)
{
    DepthEngine engine;
    Configure(engine, kCases[4]);
    engine.SetReprojectionMatrix(StereoWithQ());
    cv::Mat_<float> disparity(left.rows, left.cols);
    cv::Mat_<cv::Vec3f> points(left.rows, left.cols);
    const void* d = disparity.data;
    const void* p = points.data;
    ASSERT_TRUE(engine.ProcessFrame(left, right, disparity, points));
    EXPECT_EQ(disparity.data, d);
    EXPECT_EQ(points.data, p);
}

TEST_F(DepthEngineTest, UnknownModeAnswersFalseAndTouchesNothing)
{
    // The nearest values on either side of the valid modes 0 to 3. The mode is set after
    // Configure, which would overwrite it.
    for (int mode : {4, -1})
    {
        DepthEngine engine;
        Configure(engine, kCases[0]);
        engine.mode = mode;
        engine.SetReprojectionMatrix(StereoWithQ());
        // Sizes and contents no real result would have, so a reallocation or a single write shows
        // up below. The constructor takes rows before columns, cv::Size the width first.
        cv::Mat_<float> disparity(3, 5, 7.0f);
        cv::Mat_<cv::Vec3f> points(2, 2, cv::Vec3f(1, 2, 3));
        const void* d = disparity.data;
        EXPECT_FALSE(engine.ProcessFrame(left, right, disparity, points));
        EXPECT_EQ(disparity.data, d);
        EXPECT_EQ(disparity.size(), cv::Size(5, 3));
        EXPECT_EQ(cv::countNonZero(disparity != 7.0f), 0);
        EXPECT_EQ(points.size(), cv::Size(2, 2));
        EXPECT_EQ(points(1, 1), cv::Vec3f(1, 2, 3));
        // The lock can be taken only if ProcessFrame left it free. It is released at once, because
        // a mutex must not be destroyed while locked.
        EXPECT_TRUE(engine.mutex.try_lock());
        engine.mutex.unlock();
    }
}

// A slot has its own defaults, which differ from those of an instance, and must be able to match
// with them before any parameters are written.
TEST_F(DepthEngineTest, NewSlotDefaultsAndOpenCVErrorsLeaveItUnlocked)
{
    DepthEngine engine;
    EXPECT_TRUE(engine.Q.empty());
    EXPECT_EQ(engine.scaleX, 1);
    EXPECT_EQ(engine.scaleY, 1);
    EXPECT_EQ(engine.mode, 0);
    EXPECT_EQ(engine.preFilterCap, 1);
    EXPECT_EQ(engine.numberOfDisparities, 2);
    EXPECT_EQ(engine.sadWindowSize, 2);
    EXPECT_EQ(engine.uniquenessRatio, 1);
    EXPECT_EQ(engine.speckleWindowSize, 0);
    EXPECT_EQ(engine.speckleRange, 0);

    cv::Mat_<float> disparity;
    cv::Mat_<cv::Vec3f> points(1, 1, cv::Vec3f(4, 5, 6));
    EXPECT_TRUE(engine.ProcessFrame(left, right, disparity, points));
    EXPECT_EQ(disparity.size(), left.size());
    EXPECT_EQ(points(0, 0), cv::Vec3f(4, 5, 6));

    for (int mode = 0; mode < 4; ++mode)
    {
        // One engine goes through all modes, so each round also shows that the errors of the round
        // before left it usable.
        engine.mode = mode;
        const cv::Mat narrower = right(cv::Rect(0, 0, right.cols - 10, right.rows));
        EXPECT_THROW(engine.ProcessFrame(left, narrower, disparity, points), cv::Exception);
        EXPECT_THROW(engine.ProcessFrame(cv::Mat(), cv::Mat(), disparity, points), cv::Exception);
        // RunFrameJob catches such errors and goes on, and the slot's turn comes again after the
        // other seven. A lock left behind by the exception would block that later job.
        EXPECT_TRUE(engine.mutex.try_lock());
        engine.mutex.unlock();
    }
}

namespace {

// Random grey values from a fixed seed, so each run sees the same image; the upper limit 256 is
// exclusive. The blur ties neighbouring pixels together, which makes a smoother pattern than pure
// noise.
cv::Mat Texture(cv::Size size, uint64_t seed)
{
    cv::Mat image(size, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(image, image, cv::Size(3, 3), 0);
    return image;
}

// Pixels without depth come in two kinds: a disparity of 0, which reprojects to
// infinity or 0 / 0 (where 0 is the map's smallest value OpenCV sets z = 10000,
// but x and y stay so), and OpenCV's own mark of a smaller smallest disparity,
// z = 10000 with x and y finite.
struct MissingDepthPair
{
    const char* name;
    cv::Mat left, right;
    bool ownMarks;  // known to give OpenCV's own marks with x and y finite
};

std::vector<MissingDepthPair> MissingDepthPairs()
{
    const cv::Size size(160, 120);
    // The same texture in both views: disparity 0 wherever it matches.
    const cv::Mat same = Texture(size, 1);
    // The texture 8 pixels apart over a flat band no match can find: there
    // the matchers give their invalid value, the smallest of the map.
    cv::Mat shifted = Texture(cv::Size(size.width + 8, size.height), 2);
    // Rows 60 to 89 become one grey value in both views, as both are cut from this image
    // afterwards.
    shifted(cv::Rect(0, 60, shifted.cols, 30)).setTo(128);
    const MissingDepthPair pairs[] = {
        {"zero disparity", same, same.clone(), false},
        {"flat band", shifted(cv::Rect(8, 0, size.width, size.height)).clone(),
         shifted(cv::Rect(0, 0, size.width, size.height)).clone(), true},
        {"cones", cv::imread(testdata::File("stereo/cones/im2.png"), cv::IMREAD_GRAYSCALE),
         cv::imread(testdata::File("stereo/cones/im6.png"), cv::IMREAD_GRAYSCALE), true},
    };
    // The copies share their pixels by reference count, so the images outlive the local array.
    return {std::begin(pairs), std::end(pairs)};
}

}  // namespace

// Repeats the reprojection on the engine's own disparity and expects the engine's points to equal
// it bit for bit, except that a point with any non-finite coordinate becomes (0, 0, 10000).
TEST(DepthEngineMissingDepth, NoPointIsNonFiniteAndOpenCVsOwnMarksStay)
{
    for (const MissingDepthPair& pair : MissingDepthPairs())
    {
        ASSERT_FALSE(pair.left.empty() || pair.right.empty()) << pair.name;
        int nonFinite = 0, ownMarks = 0;  // of the raw reprojection, over all modes
        // The lowest and highest scale the parameters allow. The other matcher values below equal
        // an instance's defaults.
        for (int scale : {0, 3})
        {
            for (int mode = 0; mode < 4; ++mode)
            {
                SCOPED_TRACE(std::string(pair.name) + " mode " + std::to_string(mode) + " scale " +
                             std::to_string(scale));
                DepthEngine engine;
                engine.SetParameters(scale, mode, 40, 4, 6, 10, 52, 14);
                engine.SetReprojectionMatrix(StereoWithQ());
                cv::Mat_<float> disparity;
                cv::Mat_<cv::Vec3f> points;
                ASSERT_TRUE(engine.ProcessFrame(pair.left, pair.right, disparity, points));
                cv::Mat_<cv::Vec3f> reprojected;
                // The flag turns on OpenCV's handling of missing values, which sets z to 10000 at
                // the smallest disparity of the map.
                cv::reprojectImageTo3D(disparity, reprojected, engine.Q, true, CV_32F);
                for (int y = 0; y < points.rows; ++y)
                {
                    for (int x = 0; x < points.cols; ++x)
                    {
                        const cv::Vec3f r = reprojected(y, x);
                        const bool finite = std::isfinite(r[0]) && std::isfinite(r[1]) && std::isfinite(r[2]);
                        nonFinite += !finite;
                        ownMarks += finite && r[2] == 10000.0f;
                        // A disparity of 0 makes the divisor 0: in column 190 x is 0 / 0,
                        // elsewhere infinite. Testing all three coordinates matters, since z alone
                        // can be a finite 10000 there.
                        const cv::Vec3f want = finite ? r : cv::Vec3f(0.0f, 0.0f, 10000.0f);
                        ASSERT_EQ(std::memcmp(&points(y, x), &want, sizeof want), 0)
                            << x << "," << y << ": " << points(y, x) << " for " << r;
                    }
                }
            }
        }
        // Counted over the eight runs of a pair, as a single mode and scale need not produce such
        // a pixel. Without it the comparison could pass on images that never reach the
        // replacement.
        EXPECT_GT(nonFinite, 0) << pair.name << " no longer shows what it is for";
        if (pair.ownMarks)
        {
            EXPECT_GT(ownMarks, 0) << pair.name << " no longer shows what it is for";
        }
    }
}
