#include "ProcessingTimer.h"

#include <sys/time.h>

namespace {

// Wall-clock seconds truncated to whole milliseconds.
double NowSeconds()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const int64_t ms = static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    return static_cast<double>(ms) * 0.001;
}

}  // namespace

ProcessingTimer::ProcessingTimer() : start(0.0), accumulated(0.0), count(0), average(0.0) {}

void ProcessingTimer::Reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    accumulated = 0.0;
    count = 0;
    average = 0.0;
}

void ProcessingTimer::Begin()
{
    // Only the worker writes and reads `start`.
    start = NowSeconds();
}

void ProcessingTimer::End()
{
    const double now = NowSeconds();
    std::lock_guard<std::mutex> lock(mutex);
    accumulated += now - start;
    count += 1;
}

double ProcessingTimer::GetAverage(int samples)
{
    std::lock_guard<std::mutex> lock(mutex);
    // count > 0 keeps a request for 0 samples from dividing by zero.
    if (count > 0 && count >= samples)
    {
        average = accumulated / count;
        accumulated = 0.0;
        count = 0;
    }
    return average * 1000.0;
}
