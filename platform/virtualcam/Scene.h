#pragma once
// What the two cameras look at. Rendering happens once per frame window and
// binning; per frame only exposure, gain, noise and the stamp are applied.
//
// The built-in scene, in the left camera's frame (mm; x right, y down, z forward):
//   - a wall: the plane z = 2000 (depth 2 m everywhere);
//   - a box face: the rectangle z = 1000, -350 <= x <= 150, -300 <= y <= 100
//     (depth 1 m), in front of the wall;
//   - a floor: the plane y = 450 (450 mm below the optical centre), from z = 0
//     to the wall, so its depth grows from the bottom image rows upwards.
// Each surface carries its own fine random texture, so stereo matching works.
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "Calibration.h"

namespace zorvirtual {

// A frame window on the 752 x 480 sensor array, before flips: frame pixel (j, i)
// sees the calibration-image point (j * hFactor + x0, i * vFactor + y0).
struct SceneView
{
    int width = 752;
    int height = 480;
    int hFactor = 1;
    int vFactor = 1;
    int x0 = 0;
    int y0 = 0;
};

class Scene
{
public:
    virtual ~Scene() = default;
    // Albedo of every frame pixel (0 to 255) as seen by each camera, upright.
    virtual void Render(const SceneView& view, cv::Mat& left, cv::Mat& right) const = 0;
};

std::unique_ptr<Scene> MakeBuiltinScene(LensModel lensModel);
// A rectified pair (left.* and right.*, or im2.* and im6.*) centred on the
// sensor array, seen through the ideal calibration; mid grey where it has no
// pixels, and all grey when the folder holds no readable pair.
std::unique_ptr<Scene> MakeReplayScene(const std::string& folder);

// Depth (z, mm) where the ray (x, y, 1) from the left camera's centre meets the
// built-in scene; 0 when it meets nothing.
double BuiltinSceneDepth(double x, double y);

}  // namespace zorvirtual
