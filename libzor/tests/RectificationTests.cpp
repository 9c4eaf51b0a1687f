// Rectification does its job: 3-D points seen through both distorted cameras
// land on the same rectified row, and their disparity, reprojected with the
// frame-adjusted Q, gives the point back, for every binning code of both models.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "StereoFixture.h"
#include "ZORStereo.h"

namespace {

// The largest frame of each binning code.
struct Frame
{
    // Code 1 halves the width, code 4 the height and code 5 both; the tests take the actual
    // factors from the model, not from this table.
    int binning;
    cv::Size size;
};
const Frame kFrames[] = {{0, {752, 480}}, {1, {368, 480}}, {2, {176, 480}}, {4, {736, 240}}, {5, {352, 240}},
                         {6, {176, 224}}, {8, {704, 120}}, {9, {352, 112}}, {10, {160, 112}}};

// Rectified calibration-image point back to the rectified frame.
cv::Point2d ToFrame(const ZORFrameWindow& w, cv::Point2d p)
{
    // Undoes the step in Scene that goes from frame to calibration image. With h = 2 and offX = 8,
    // x = 108 becomes frame column 50.
    return {(p.x - w.offX) / w.h, (p.y - w.offY) / w.v};
}

struct Sample
{
    cv::Point3d rectified;  // in the rectified left camera
    // The same point in the coordinates of each real camera, before rectification; these are what
    // the lens projection takes.
    cv::Point3d left, right;
};

// Points spread over the rectified left view at near, middle and far depths.
std::vector<Sample> Scene(const stereo_test::KnownPair& pair, ZORStereo& m, const Frame& f)
{
    // Works backwards from the picture: it picks frame positions, lifts them to 3-D at a chosen
    // depth and then moves them into both cameras. That gives 3 rows x 5 columns x 3 depths = 45
    // samples. The model must already hold its rectification, since P1 and R1 are read here.
    const ZORFrameWindow w = m.GetFrameWindow(f.size, f.binning);
    const cv::Matx34d p1(m.GetP1());
    const cv::Matx33d r1(m.GetR1());
    const double fc = p1(0, 0), cx = p1(0, 2), cy = p1(1, 2);
    std::vector<Sample> samples;
    for (double fy : {0.1, 0.5, 0.9})
        for (double fx : {0.15, 0.35, 0.5, 0.7, 0.9})
            for (double z : {500.0, 1500.0, 4000.0})
            {
                // A fraction of the frame becomes a frame pixel, then a calibration-image
                // position, because P1 is expressed in calibration-image pixels.
                const double x = (fx * (f.size.width - 1)) * w.h + w.offX;
                const double y = (fy * (f.size.height - 1)) * w.v + w.offY;
                Sample s;
                s.rectified = {(x - cx) * z / fc, (y - cy) * z / fc, z};
                // R1 turns left camera coordinates into rectified ones; its transpose is its
                // inverse and turns them back.
                const cv::Vec3d l = r1.t() * cv::Vec3d(s.rectified.x, s.rectified.y, s.rectified.z);
                // The known pair supplies the step to the right camera, so an error in the model's
                // own geometry cannot cancel out.
                const cv::Vec3d r = pair.R() * l + pair.T;
                s.left = {l[0], l[1], l[2]};
                s.right = {r[0], r[1], r[2]};
                samples.push_back(s);
            }
    return samples;
}

// Q yields homogeneous coordinates whose last component depends on the disparity; dividing by it
// gives the point in the rectified left camera. Position and disparity must be in frame pixels, as
// Q was adjusted to the frame.
cv::Point3d Reproject(const cv::Mat& frameQ, cv::Point2d left, double disparity)
{
    const cv::Matx44d q(frameQ);
    const cv::Vec4d v = q * cv::Vec4d(left.x, left.y, disparity, 1);
    return {v[0] / v[3], v[1] / v[3], v[2] / v[3]};
}

}  // namespace

TEST(Rectification, MapsAlignRowsAndGiveDepthBack)
{
    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
    {
        zor::StereoModelPtr m = stereo_test::ModelOf(pair);
        ASSERT_TRUE(m);
        for (const Frame& f : kFrames)
        {
            SCOPED_TRACE(std::string(pair.lensModel == ZORStereo::kRational ? "rational " : "fisheye ") + "binning " +
                         std::to_string(f.binning));
            ASSERT_TRUE(m->GenerateUndistortMaps(f.size, f.binning));
            // Copying a cv::Mat shares its data, so the clone keeps this Q independent of later
            // calls on the model.
            const cv::Mat frameQ = m->GetFrameQ(f.size, f.binning).clone();
            const ZORFrameWindow w = m->GetFrameWindow(f.size, f.binning);
            const cv::Matx33d r2(m->GetR2());
            const cv::Matx34d p2(m->GetP2());
            const std::vector<Sample> samples = Scene(pair, *m, f);

            std::vector<cv::Point3d> lp, rp;
            for (const auto& s : samples)
                lp.push_back(s.left), rp.push_back(s.right);
            // The known lenses project the points, not the model's maps, so the raw pixels are an
            // independent truth for the maps to be tested against.
            const auto leftPixels = stereo_test::Project(pair, pair.left, lp);
            const auto rightPixels = stereo_test::Project(pair, pair.right, rp);

            // Samples that leave either view are skipped, so the count must be checked too;
            // without it the error limits would pass with nothing measured.
            int used = 0;
            double worstRow = 0, worstDepth = 0;
            for (size_t n = 0; n < samples.size(); ++n)
            {
                const Sample& s = samples[n];
                const cv::Point2d leftRaw = ToFrame(w, leftPixels[n]);
                const cv::Point2d rightRaw = ToFrame(w, rightPixels[n]);
                if (rightRaw.x < 1 || rightRaw.x > f.size.width - 2 || rightRaw.y < 1 || rightRaw.y > f.size.height - 2)
                    continue;  // outside the right view

                // Start the right search where the rectified projection puts it; the answer is the map's.
                const cv::Vec3d rr = r2 * cv::Vec3d(s.right.x, s.right.y, s.right.z);
                cv::Point2d l = ToFrame(w, {m->GetP1().at<double>(0, 0) * s.rectified.x / s.rectified.z +
                                                m->GetP1().at<double>(0, 2),
                                            m->GetP1().at<double>(1, 1) * s.rectified.y / s.rectified.z +
                                                m->GetP1().at<double>(1, 2)});
                // P2's fourth column is left out on purpose: it holds the baseline shift, and rr
                // is already in right camera coordinates, so adding it would count the baseline
                // twice.
                cv::Point2d r = ToFrame(w, {p2(0, 0) * rr[0] / rr[2] + p2(0, 2), p2(1, 1) * rr[1] / rr[2] + p2(1, 2)});
                // l and r go in as starting guesses and come out as the rectified positions whose
                // map entries point at the raw pixels.
                if (!stereo_test::InvertMap(m->GetLeftUndistortMaps(), leftRaw, l) ||
                    !stereo_test::InvertMap(m->GetRightUndistortMaps(), rightRaw, r))
                    continue;  // rectified position outside the frame
                ++used;
                worstRow = std::max(worstRow, std::fabs(l.y - r.y));
                const cv::Point3d back = Reproject(frameQ, l, l.x - r.x);
                // The error is divided by the depth, so the limit of 0.005 allows 2.5 units at z =
                // 500 and 20 at z = 4000.
                worstDepth = std::max(worstDepth, cv::norm(back - s.rectified) / s.rectified.z);
            }
            EXPECT_GE(used, 30) << "of " << samples.size();
            EXPECT_LT(worstRow, 0.1) << "rows differ (frame pixels)";
            EXPECT_LT(worstDepth, 0.005) << "3-D point error relative to depth";
        }
    }
}

// The same through R1, P1 and R2, P2 with OpenCV's point undistortion.
TEST(Rectification, RectificationMatricesAlignRows)
{
    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
    {
        const bool fisheye = pair.lensModel == ZORStereo::kFishEye;
        zor::StereoModelPtr m = stereo_test::ModelOf(pair);
        for (const Frame& f : kFrames)
        {
            SCOPED_TRACE(std::string(fisheye ? "fisheye " : "rational ") + "binning " + std::to_string(f.binning));
            ZORFOVInfo info;
            ASSERT_TRUE(m->GetFOV(f.size, f.binning, info));
            const std::vector<Sample> samples = Scene(pair, *m, f);
            std::vector<cv::Point3d> lp, rp;
            for (const auto& s : samples)
                lp.push_back(s.left), rp.push_back(s.right);
            std::vector<cv::Point2d> l, r;
            const auto leftPixels = stereo_test::Project(pair, pair.left, lp);
            const auto rightPixels = stereo_test::Project(pair, pair.right, rp);
            if (fisheye)
            {
                // Passing R and P makes the results rectified pixels instead of normalised
                // coordinates, so the two rows can be compared directly.
                cv::fisheye::undistortPoints(leftPixels, l, m->GetM1(), m->GetD1(), m->GetR1(), m->GetP1());
                cv::fisheye::undistortPoints(rightPixels, r, m->GetM2(), m->GetD2(), m->GetR2(), m->GetP2());
            }
            else
            {
                // OpenCV's default stops after a few iterations; near the image edge the leftover
                // error could be mistaken for a row error, so this runs up to 100.
                const cv::TermCriteria precise(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 100, 1e-12);
                cv::undistortPoints(leftPixels, l, m->GetM1(), m->GetD1(), m->GetR1(), m->GetP1(), precise);
                cv::undistortPoints(rightPixels, r, m->GetM2(), m->GetD2(), m->GetR2(), m->GetP2(), precise);
            }
            // The points are in calibration-image pixels, so the row difference is divided by the
            // vertical factor: with 4 rows binned, 0.1 frame pixel is 0.4 calibration rows. The
            // check against P1 below stays in calibration pixels.
            const cv::Point2d binning = ZORStereo::GetBinningFactor(f.size, f.binning);
            for (size_t n = 0; n < samples.size(); ++n)
            {
                EXPECT_LT(std::fabs(l[n].y - r[n].y) / binning.y, 0.1) << n;
                EXPECT_NEAR(l[n].y, samples[n].rectified.y * m->GetP1().at<double>(1, 1) / samples[n].rectified.z +
                                        m->GetP1().at<double>(1, 2),
                            0.05)
                    << n;
            }
        }
    }
}
