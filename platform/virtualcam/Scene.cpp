/*
 * Provides the pictures the sensor sees, either ray traced from a small built-in world or cut from
 * a pair of image files. The built-in scene turns each frame pixel into rays through RayGrid,
 * finds the nearest surface with Intersect and takes its brightness from Albedo. Both cameras look
 * at the same textured world, so their views differ as the stereo calibration says. The replay
 * scene centres its two files on sensor-sized canvases once and copies windows out of them.
 */
#include "Scene.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace zorvirtual {
namespace {

// Positions are in the left camera's frame, with z pointing forward and y down, and in the unit of
// the calibration's translation. The box face stands halfway to the wall, and the floor lies below
// it.
constexpr double kWallZ = 2000.0;
constexpr double kBoxZ = 1000.0;
constexpr double kBoxLeft = -350.0, kBoxRight = 150.0, kBoxTop = -300.0, kBoxBottom = 100.0;
constexpr double kFloorY = 450.0;

// Undistortion is smooth, so it is computed on a grid of every second sensor
// pixel and interpolated; the error stays far below a hundredth of a pixel.
constexpr int kGridStep = 2;
// Sensor pixels of grid kept beyond each edge, so that samples spread around a border pixel still
// fall between computed nodes.
constexpr int kGridMargin = 4;

// A tileable texture of blurred noise in [-1, 1], the same in every run.
class Texture
{
public:
    Texture()
    {
        cv::Mat noise(kSize, kSize, CV_32F);
        cv::RNG rng(0x5EED);
        rng.fill(noise, cv::RNG::UNIFORM, -1.0, 1.0);
        cv::Mat tiled, blurred;
        // Blurring a 3 x 3 tiling and keeping the middle tile lets the blur reach across the
        // borders into the repeated noise, so the tile's opposite edges join without a seam.
        cv::repeat(noise, 3, 3, tiled);
        cv::GaussianBlur(tiled, blurred, cv::Size(0, 0), 0.9);
        tile = blurred(cv::Rect(kSize, kSize, kSize, kSize)).clone();
        cv::Scalar mean, deviation;
        cv::meanStdDev(tile, mean, deviation);
        // Two standard deviations map to 1, which restores the contrast the blur took away. A
        // texel one deviation above the mean becomes 0.5, and those beyond two are clipped.
        tile = (tile - mean[0]) / (2.0 * deviation[0]);
        cv::min(tile, 1.0, tile);
        cv::max(tile, -1.0, tile);
    }

    // Bilinear, wrapping; (a, b) in texels.
    float Sample(double a, double b) const
    {
        // Floor rather than truncation keeps negative coordinates continuous: a = -0.25 gives the
        // fraction 0.75 between texel 511, which is -1 under the mask, and texel 0.
        double fa = std::floor(a), fb = std::floor(b);
        float ta = static_cast<float>(a - fa), tb = static_cast<float>(b - fb);
        int x0 = static_cast<int>(static_cast<long long>(fa) & (kSize - 1));
        int y0 = static_cast<int>(static_cast<long long>(fb) & (kSize - 1));
        int x1 = (x0 + 1) & (kSize - 1), y1 = (y0 + 1) & (kSize - 1);
        const float* r0 = tile.ptr<float>(y0);
        const float* r1 = tile.ptr<float>(y1);
        float top = r0[x0] + (r0[x1] - r0[x0]) * ta;
        float bottom = r1[x0] + (r1[x1] - r1[x0]) * ta;
        return top + (bottom - top) * tb;
    }

private:
    static constexpr int kSize = 512;  // power of two: wrapping is a mask
    cv::Mat tile;
};

const Texture& SharedTexture()
{
    // Never destroyed: the producer's thread first builds it, after the device was
    // made, so at exit it would go before the device stops that thread.
    static const Texture* texture = new Texture();
    return *texture;
}

enum class Surface
{
    None,
    Wall,
    Box,
    Floor
};

// The infinite distance of a miss lets the first surface found pass the same nearer-than test as
// later ones.
struct Hit
{
    Surface surface = Surface::None;
    cv::Vec3d point;
    double t = std::numeric_limits<double>::infinity();
};

// Returns the nearest surface in front of the origin. From (0, 0, 0) along (0, 0.5, 1) the wall is
// met at t = 2000, the box plane at y = 500, which is outside the box, and the floor at t = 900,
// so the floor wins. The small thresholds on d avoid dividing by zero for rays parallel to a
// plane.
Hit Intersect(const cv::Vec3d& o, const cv::Vec3d& d)
{
    Hit hit;
    if (d[2] > 1e-12)
    {
        double t = (kWallZ - o[2]) / d[2];
        if (t > 0)
            hit = Hit{Surface::Wall, o + t * d, t};
        t = (kBoxZ - o[2]) / d[2];
        cv::Vec3d p = o + t * d;
        if (t > 0 && t < hit.t && p[0] >= kBoxLeft && p[0] <= kBoxRight && p[1] >= kBoxTop && p[1] <= kBoxBottom)
            hit = Hit{Surface::Box, p, t};
    }
    if (d[1] > 1e-12)
    {
        double t = (kFloorY - o[1]) / d[1];
        cv::Vec3d p = o + t * d;
        if (t > 0 && t < hit.t && p[2] > 0 && p[2] < kWallZ)
            hit = Hit{Surface::Floor, p, t};
    }
    return hit;
}

// Two octaves: fine grain for the matcher at every distance, coarse patches
// so that large windows find structure too.
double Albedo(const Hit& hit)
{
    // Brightness depends on the point alone, not on the viewing direction, so both cameras see the
    // same value there. The added offsets make each surface use another part of the texture.
    const Texture& tex = SharedTexture();
    double a = 0, b = 0, base = 0.05, amplitude = 0;
    switch (hit.surface)
    {
    case Surface::Wall:
        a = hit.point[0], b = hit.point[1], base = 0.42, amplitude = 0.32;
        break;
    case Surface::Box:
        a = hit.point[0] + 7300, b = hit.point[1] + 2900, base = 0.58, amplitude = 0.30;
        break;
    case Surface::Floor:
        a = hit.point[0] + 1700, b = hit.point[2] + 5100, base = 0.33, amplitude = 0.28;
        break;
    case Surface::None:
        return base;
    }
    // The weights add up to 1, so v stays within -1 to 1 and the wall, for example, ranges from
    // 0.10 to 0.74. One texel covers 3 units in the fine octave and 19 in the coarse one.
    double v = 0.65 * tex.Sample(a / 3.0, b / 3.0) + 0.35 * tex.Sample(a / 19.0 + 101.0, b / 19.0 + 53.0);
    return std::clamp(base + amplitude * v, 0.02, 0.98);
}

// Normalized undistorted coordinates on a grid over the sensor array, for one lens.
class RayGrid
{
public:
    // Node (r, c) stands for sensor pixel (2c - 4, 2r - 4), stored row by row. At relies on this
    // layout and on UndistortPixels keeping the order.
    RayGrid(const LensParameters& lens, LensModel model)
    {
        columns = (kSensorWidth + 2 * kGridMargin) / kGridStep + 1;
        rows = (kSensorHeight + 2 * kGridMargin) / kGridStep + 1;
        std::vector<cv::Point2d> pixels;
        pixels.reserve(static_cast<size_t>(columns) * rows);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c)
                pixels.emplace_back(c * kGridStep - kGridMargin, r * kGridStep - kGridMargin);
        UndistortPixels(lens, model, pixels, rays);
    }

    cv::Point2d At(double u, double w) const
    {
        // Pixel 5 gives (5 + 4) / 2 = 4.5, halfway between the nodes of pixels 4 and 6. The upper
        // limit lies just below the last node, so the neighbours at c + 1 and r + 1 always exist.
        double gc = std::clamp((u + kGridMargin) / kGridStep, 0.0, columns - 1.000001);
        double gr = std::clamp((w + kGridMargin) / kGridStep, 0.0, rows - 1.000001);
        int c = static_cast<int>(gc), r = static_cast<int>(gr);
        double tc = gc - c, tr = gr - r;
        const cv::Point2d* p = &rays[static_cast<size_t>(r) * columns + c];
        cv::Point2d top = p[0] + (p[1] - p[0]) * tc;
        cv::Point2d bottom = p[columns] + (p[columns + 1] - p[columns]) * tc;
        return top + (bottom - top) * tr;
    }

private:
    int columns = 0;
    int rows = 0;
    std::vector<cv::Point2d> rays;
};

class BuiltinScene : public Scene
{
public:
    explicit BuiltinScene(LensModel model)
        : calibration(DefaultCalibration(model)),
          leftRays(calibration.left, model),
          rightRays(calibration.right, model)
    {
        // Builds the texture along with the scene, so the first rendered window does not have to.
        SharedTexture();
    }

    void Render(const SceneView& view, cv::Mat& left, cv::Mat& right) const override
    {
        left.create(view.height, view.width, CV_8U);
        right.create(view.height, view.width, CV_8U);
        // The calibration maps a left-frame point X to R X + T in the right frame. The right
        // camera therefore sits at -R^T T, and its rays turn back by R^T. With no rotation and T =
        // (-120, 0, 0), its centre is (120, 0, 0).
        const cv::Matx33d Rt = calibration.R.t();
        const cv::Vec3d rightCentre = -(Rt * calibration.T);
        RenderCamera(view, leftRays, cv::Matx33d::eye(), cv::Vec3d(0, 0, 0), left);
        RenderCamera(view, rightRays, Rt, rightCentre, right);
    }

private:
    // 2 x 2 samples per frame pixel around the point the library's maps use
    // for it, spread over the pixel's bin.
    static void RenderCamera(const SceneView& view, const RayGrid& rays, const cv::Matx33d& toLeft,
                             const cv::Vec3d& centre, cv::Mat& out)
    {
        // A quarter of the binning factor puts the samples at the centres of the bin's four
        // quadrants: with a factor of 2 they lie 0.5 sensor pixels to either side. Bit 0 of s
        // picks the horizontal side and bit 1 the vertical one.
        const double su = 0.25 * view.hFactor, sw = 0.25 * view.vFactor;
        for (int i = 0; i < view.height; ++i)
        {
            uint8_t* row = out.ptr<uint8_t>(i);
            for (int j = 0; j < view.width; ++j)
            {
                const double u = j * view.hFactor + view.x0, w = i * view.vFactor + view.y0;
                double sum = 0;
                for (int s = 0; s < 4; ++s)
                {
                    cv::Point2d n = rays.At(u + ((s & 1) ? su : -su), w + ((s & 2) ? sw : -sw));
                    cv::Vec3d d = toLeft * cv::Vec3d(n.x, n.y, 1.0);
                    sum += Albedo(Intersect(centre, d));
                }
                // Averages the four samples and scales to 8 bits: four times 0.42 gives 107.
                row[j] = cv::saturate_cast<uint8_t>(sum * (255.0 / 4.0));
            }
        }
    }

    // Has to stay declared before the two grids, because members are built in declaration order
    // and both grids read it.
    StereoCalibration calibration;
    RayGrid leftRays;
    RayGrid rightRays;
};

std::string FindImage(const std::string& folder, const std::vector<std::string>& stems)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (dirent* entry = ::readdir(dir))
            names.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    // Directory order is arbitrary, so sorting makes the choice repeatable. Stems come in order of
    // preference: "im2.png" is taken only when no "left." file exists. A name like "left_old.png"
    // does not match, since the dot must follow the stem. A folder that cannot be opened yields no
    // names and so an empty result.
    std::sort(names.begin(), names.end());
    for (const std::string& stem : stems)
        for (const std::string& name : names)
            if (name.size() > stem.size() + 1 && name.compare(0, stem.size() + 1, stem + ".") == 0)
                return folder + "/" + name;
    return std::string();
}

class ReplayScene : public Scene
{
public:
    explicit ReplayScene(const std::string& folder)
    {
        // Both canvases start grey, and each early return leaves them so: a missing, unreadable or
        // differently sized file gives a plain grey pair, never one picture alone.
        left = cv::Mat(kSensorHeight, kSensorWidth, CV_8U, cv::Scalar(kGrey));
        right = left.clone();
        std::string l = FindImage(folder, {"left", "im2"});
        std::string r = FindImage(folder, {"right", "im6"});
        if (l.empty() || r.empty())
            return;
        cv::Mat a = cv::imread(l, cv::IMREAD_GRAYSCALE), b = cv::imread(r, cv::IMREAD_GRAYSCALE);
        if (a.empty() || b.empty() || a.size() != b.size())
            return;
        Paste(a, left);
        Paste(b, right);
    }

    void Render(const SceneView& view, cv::Mat& outLeft, cv::Mat& outRight) const override
    {
        Window(left, view, outLeft);
        Window(right, view, outRight);
    }

private:
    static constexpr int kGrey = 128;

    // Centres the image without scaling: one 100 pixels too wide loses 50 on each side, and a
    // smaller one keeps a grey border. Both pictures have the same size and so the same shift,
    // which preserves the disparities between them.
    static void Paste(const cv::Mat& image, cv::Mat& canvas)
    {
        int w = std::min(image.cols, kSensorWidth), h = std::min(image.rows, kSensorHeight);
        cv::Rect from((image.cols - w) / 2, (image.rows - h) / 2, w, h);
        cv::Rect to((kSensorWidth - w) / 2, (kSensorHeight - h) / 2, w, h);
        image(from).copyTo(canvas(to));
    }

    static void Window(const cv::Mat& canvas, const SceneView& view, cv::Mat& out)
    {
        out.create(view.height, view.width, CV_8U);
        for (int i = 0; i < view.height; ++i)
        {
            // Takes one canvas row per frame row without averaging: with a factor of 2 and y0 =
            // 10, row 3 reads canvas row 16. Positions outside the sensor repeat its edge.
            int y = std::clamp(i * view.vFactor + view.y0, 0, kSensorHeight - 1);
            const uint8_t* src = canvas.ptr<uint8_t>(y);
            uint8_t* dst = out.ptr<uint8_t>(i);
            for (int j = 0; j < view.width; ++j)
                dst[j] = src[std::clamp(j * view.hFactor + view.x0, 0, kSensorWidth - 1)];
        }
    }

    cv::Mat left;
    cv::Mat right;
};

}  // namespace

std::unique_ptr<Scene> MakeBuiltinScene(LensModel lensModel) { return std::make_unique<BuiltinScene>(lensModel); }

std::unique_ptr<Scene> MakeReplayScene(const std::string& folder) { return std::make_unique<ReplayScene>(folder); }

// Takes normalized, undistorted coordinates of the left camera. The point (0, 0) meets the box at
// 1000, while (0.5, 0) passes beside it and reaches the wall at 2000.
double BuiltinSceneDepth(double x, double y)
{
    Hit hit = Intersect(cv::Vec3d(0, 0, 0), cv::Vec3d(x, y, 1.0));
    return hit.surface == Surface::None ? 0.0 : hit.point[2];
}

}  // namespace zorvirtual
