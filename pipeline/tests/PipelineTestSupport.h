#pragma once
// Waiting helpers shared by the pipeline tests. Waits are on conditions with
// generous time-outs, so a loaded machine only makes the tests slower.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

template <typename Condition>
bool WaitFor(Condition condition, int timeoutMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Holds a consumer stage inside Process while closed, to stall it.
class Gate
{
public:
    void Set(bool open)
    {
        std::lock_guard<std::mutex> lock(mutex);
        isOpen = open;
        cond.notify_all();
    }
    void Pass()
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait(lock, [this] { return isOpen; });
    }

private:
    std::mutex mutex;
    std::condition_variable cond;
    bool isOpen = true;
};
