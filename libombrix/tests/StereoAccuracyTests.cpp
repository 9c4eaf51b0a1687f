// Accuracy of the matcher on the Middlebury scenes, with the evaluator first
// checked against the published figures of a reference result.
#include <cstdio>

#include <gtest/gtest.h>

#include "DepthEngine.h"
#include "StereoEvaluation.h"

using namespace stereo_eval;

// Both tests measure bad pixels with BadPixelPercent over the kScenes images. The first feeds it a
// stored result whose figures are known, so the evaluator is checked without running the matcher.
// The second runs DepthEngine on each stereo pair and scores its disparity the same way, which is
// only meaningful while the first passes.
TEST(StereoEvaluation, ReproducesReferenceFiguresOfAlg117)
{
    // Bad pixels (> 1 px) of the reference result over nonocc / all / disc,
    // as published in the Middlebury v2 table.
    const double expected[4][3] = {{2.09, 2.33, 9.31}, {0.21, 0.39, 2.62}, {2.99, 8.16, 9.62}, {2.47, 7.80, 7.11}};
    // Row s of expected belongs to kScenes[s], so the two must keep the same order.
    for (int s = 0; s < 4; ++s)
    {
        const Scene& scene = kScenes[s];
        SCOPED_TRACE(scene.name);
        const std::string dir = std::string("mb_v2_masks/") + scene.name + "/";
        const cv::Mat gt = ReadGrey(dir + "groundtruth.png");
        // Only the result is converted: at scale 16 a stored 80 becomes 5.0 pixels. The ground
        // truth stays scaled because BadPixelPercent divides it itself.
        const cv::Mat result = ScaledToPixels(ReadGrey(dir + "alg117.png"), scene.gtScale);
        const char* masks[3] = {"nonocc.png", "all.png", "disc.png"};
        for (int m = 0; m < 3; ++m)
        {
            const cv::Mat mask = ReadGrey(dir + masks[m]);
            ASSERT_FALSE(gt.empty() || result.empty() || mask.empty());
            // The table has two decimals, so the tolerance is half a unit of the last: 2.09
            // accepts 2.085 to 2.095.
            EXPECT_NEAR(BadPixelPercent(result, gt, scene.gtScale, mask, 1.0), expected[s][m], 0.005) << masks[m];
        }
    }
}

TEST(StereoAccuracy, EveryModeFindsTheMiddleburyScenes)
{
    // Loose bounds: a broken matcher (wrong borders, window or scale) is far above them.
    const char* modes[4] = {"BM", "SGBM", "BM_HQ", "SGBM_HQ"};
    std::printf("%-8s %-8s %-6s %9s %9s\n", "scene", "mode", "scale", "bad>1px", "bad>2px");
    for (const Scene& scene : kScenes)
    {
        const cv::Mat left = ReadGrey(scene.left);
        const cv::Mat right = ReadGrey(scene.right);
        const std::string dir = std::string("mb_v2_masks/") + scene.name + "/";
        const cv::Mat gt = ReadGrey(dir + "groundtruth.png");
        const cv::Mat nonocc = ReadGrey(dir + "nonocc.png");
        ASSERT_FALSE(left.empty() || right.empty() || gt.empty() || nonocc.empty()) << scene.name;
        for (int mode = 0; mode < 4; ++mode)
            for (int scale : {0, 3})
            {
                DepthEngine engine;
                engine.mode = mode;
                engine.scaleX = scale & 1;
                engine.scaleY = scale >> 1;
                engine.preFilterCap = 40;
                engine.numberOfDisparities = scene.numberOfDisparities;
                // The block-matching modes, 0 and 2, get 4; the SGBM modes get 3.
                engine.sadWindowSize = mode == 0 || mode == 2 ? 4 : 3;
                engine.uniquenessRatio = 10;
                engine.speckleWindowSize = 52;
                engine.speckleRange = 14;
                cv::Mat_<float> disparity;
                cv::Mat_<cv::Vec3f> points;
                ASSERT_TRUE(engine.ProcessFrame(left, right, disparity, points));
                // The disparity must have the ground truth's size at either scale setting, or
                // BadPixelPercent's assertion throws.
                const double bad1 = BadPixelPercent(disparity, gt, scene.gtScale, nonocc, 1.0);
                const double bad2 = BadPixelPercent(disparity, gt, scene.gtScale, nonocc, 2.0);
                std::printf("%-8s %-8s %-6d %8.2f%% %8.2f%%\n", scene.name, modes[mode], scale, bad1, bad2);
                // Only the 2-pixel share is bounded; the 1-pixel share is just printed.
                EXPECT_LT(bad2, 60.0) << scene.name << " " << modes[mode] << " scale " << scale;
            }
    }
}
