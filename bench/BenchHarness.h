#pragma once
// Shared benchmark harness: runs a body repeatedly, reports the median, and a
// ratio to a baseline measured in the same run (memcpy, a plain OpenCV call,
// the camera's frame interval).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline double MedianSeconds(const std::function<void()>& body, int repetitions = 15, int warmup = 2)
{
    for (int i = 0; i < warmup; ++i)
        body();
    std::vector<double> t;
    t.reserve(repetitions);
    for (int i = 0; i < repetitions; ++i)
    {
        auto t0 = std::chrono::steady_clock::now();
        body();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// One report line: "name: value unit (ratio x baseline-name)".
inline void Report(const std::string& name, double value, const std::string& unit, double baseline = 0.0,
                   const std::string& baselineName = std::string())
{
    if (baseline > 0.0)
        std::printf("%-48s %12.4f %-8s ratio %.3f to %s\n", name.c_str(), value, unit.c_str(), value / baseline,
                    baselineName.c_str());
    else
        std::printf("%-48s %12.4f %s\n", name.c_str(), value, unit.c_str());
    std::fflush(stdout);
}

}  // namespace bench
