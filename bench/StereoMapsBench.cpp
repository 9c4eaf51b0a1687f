// Map generation runs once at every capture start, and the user waits for it:
// up to 33 rectifications with a border check each, then one pass over the frame.
#include <cstdio>

#include <opencv2/calib3d.hpp>

#include "BenchHarness.h"
#include "StereoFixture.h"
#include "ZORStereo.h"

int main()
{
    const cv::Size full(752, 480);
    const double frameInterval = 1.0 / 30;
    bench::Report("frame interval at 30 fps", frameInterval * 1e3, "ms");

    for (const auto& pair : {stereo_test::RationalPair(), stereo_test::FishEyePair()})
    {
        const bool rational = pair.lensModel == ZORStereo::kRational;
        const std::string name = rational ? "rational" : "fisheye";
        const zor::StereoModelPtr m = stereo_test::ModelOf(pair);
        if (!m || !m->GenerateUndistortMaps(full, 0))
        {
            std::printf("%s: map generation failed\n", name.c_str());
            return 1;
        }

        // OpenCV's builder for the same rectification: the plain call the maps replace.
        cv::Mat mx, my;
        const double opencv = bench::MedianSeconds([&] {
            if (rational)
                cv::initUndistortRectifyMap(m->GetM1(), m->GetD1().colRange(0, 8), m->GetR1(), m->GetP1(), full,
                                            CV_32FC1, mx, my);
            else
                cv::fisheye::initUndistortRectifyMap(m->GetM1(), m->GetD1(), m->GetR1(), m->GetP1(), full, CV_32FC1,
                                                     mx, my);
        });
        const double baseline = 2 * opencv;  // one map pair per camera
        bench::Report(name + ": OpenCV maps, both cameras 752x480", baseline * 1e3, "ms");

        const double search = bench::MedianSeconds([&] {
            m->FindOptimalFovScale(m->GetM1(), m->GetD1(), m->GetM2(), m->GetD2(), m->GetR(), m->GetT(), full, 0);
        }, 9);
        bench::Report(name + ": field-of-view search 752x480", search * 1e3, "ms", baseline * 1e3, "OpenCV maps");

        const double generate = bench::MedianSeconds([&] { m->GenerateUndistortMaps(full, 0); }, 9);
        bench::Report(name + ": GenerateUndistortMaps 752x480", generate * 1e3, "ms", baseline * 1e3, "OpenCV maps");
        bench::Report(name + ": GenerateUndistortMaps in frame intervals", generate / frameInterval, "frames");

        const double binned = bench::MedianSeconds([&] { m->GenerateUndistortMaps(cv::Size(376, 240), 5); }, 9);
        bench::Report(name + ": GenerateUndistortMaps 376x240 2x2", binned * 1e3, "ms", baseline * 1e3, "OpenCV maps");
    }
    return 0;
}
