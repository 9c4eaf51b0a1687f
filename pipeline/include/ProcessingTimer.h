#pragma once
// Per-stage processing time. Begin and End run on the stage's worker;
// GetAverage may be called from any thread.
#include <cstdint>
#include <mutex>

class ProcessingTimer
{
public:
    ProcessingTimer();

    void Reset();
    void Begin();
    void End();
    // Average of the measurements since the last average, in milliseconds, once at
    // least `samples` were taken; until then the previous average (0 at first).
    double GetAverage(int samples);

private:
    double start;        // seconds, whole milliseconds
    double accumulated;  // seconds since the last average
    int32_t count;
    double average;      // seconds
    std::mutex mutex;
};
