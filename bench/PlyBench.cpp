// WritePLY on a full 752 x 480 cloud: vertices per second, next to the same
// file written through std::ofstream (what the stream text costs) and to the
// number formatting alone against snprintf("%g").
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "BenchHarness.h"
#include "NumberText.h"
#include "WritePLY.h"

namespace {

// Makes two passes because the header must state the vertex count before the first vertex. Both
// walk column by column and apply the same depth test; if the tests differed, the count would not
// match the lines written.
void StreamPLY(const std::string& fileName, const cv::Mat_<uchar>& image, const cv::Mat_<cv::Vec3f>& points)
{
    std::ofstream out(fileName);
    size_t n = 0;
    for (int c = 0; c < points.cols; ++c)
        for (int r = 0; r < points.rows; ++r)
            n += 10000.0f > points(r, c)[2];
    out << "ply\nformat ascii 1.0\ncomment made by XQ Ombrix\nelement vertex " << n
        << "\nproperty float32 x\nproperty float32 y\nproperty float32 z\nproperty uchar red\n"
           "property uchar green\nproperty uchar blue\nelement face 0\nend_header\n";
    for (int c = 0; c < points.cols; ++c)
        for (int r = 0; r < points.rows; ++r)
        {
            const cv::Vec3f p = points(r, c);
            // Written as a negated "less than" so that a NaN depth is skipped too, just as the
            // counting pass leaves it out.
            if (!(10000.0f > p[2]))
                continue;
            // Widened to int because a stream would print a uchar as a character, not as a number.
            const int g = image(r, c);
            // Y and Z change sign: the point (1, 2, 300) is written as 1 -2 -300. The grey value
            // is repeated for red, green and blue.
            out << p[0] << ' ' << -p[1] << ' ' << -p[2] << ' ' << g << ' ' << g << ' ' << g << '\n';
        }
}

}  // namespace

int main()
{
    const int rows = 480, cols = 752;
    cv::Mat_<cv::Vec3f> points(rows, cols);
    cv::Mat_<uchar> image(rows, cols);
    // The fixed seed gives the same cloud on each run, so timings can be compared between runs.
    cv::RNG rng(11);
    size_t vertices = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
        {
            // A plausible cloud: millimetres, a fifth of the pixels without depth.
            const bool missing = rng.uniform(0, 5) == 0;
            // Exactly 10000 fails the writer's "10000 > z" test, which marks the pixel as having
            // no depth.
            const float z = missing ? 10000.0f : rng.uniform(300.0f, 6000.0f);
            // Pinhole projection reversed, with focal length 700 and centre (376, 240): column 726
            // at z = 1400 gives x = 350 * 1400 / 700 = 700.
            points(r, c) = cv::Vec3f((c - 376) * z / 700.0f, (r - 240) * z / 700.0f, z);
            image(r, c) = static_cast<uchar>(rng.uniform(0, 256));
            vertices += missing ? 0 : 1;
        }
    // The process id keeps two benchmarks running at once from writing to the same file.
    const std::string path = "/tmp/ombrix_ply_bench_" + std::to_string(getpid()) + ".ply";

    const double ours = bench::MedianSeconds([&] { WritePLY(path, image, points); }, 9, 1);
    const double stream = bench::MedianSeconds([&] { StreamPLY(path, image, points); }, 5, 1);
    std::printf("WritePLY, 752 x 480 cloud with %zu vertices\n", vertices);
    bench::Report("WritePLY time", ours * 1e3, "ms", stream * 1e3, "std::ofstream writer");
    bench::Report("WritePLY vertices per second", vertices / ours / 1e6, "M/s", vertices / stream / 1e6,
                  "std::ofstream writer");

    // X of all 360960 pixels, those without depth included.
    std::vector<float> values;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            values.push_back(points(r, c)[0]);
    char buffer[64];
    // Sums the text lengths and decides the exit status, so the formatting results are used and
    // the loops can't be optimised away as dead code.
    size_t sink = 0;
    const double format = bench::MedianSeconds([&] {
        for (float v : values)
            sink += FormatGeneral6(v, buffer) - buffer;
    });
    const double printfTime = bench::MedianSeconds([&] {
        for (float v : values)
            sink += std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(v));
    });
    bench::Report("number text per value", format / values.size() * 1e9, "ns", printfTime / values.size() * 1e9,
                  "snprintf %g");
    std::remove(path.c_str());
    return sink == 0;
}
