/*
 * Blocks threads on a mutex-guarded flag until another thread sets it; a signal sent before the
 * wait is kept, not lost.
 */
#pragma once
// Auto-reset event: one Set releases one completed Wait.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class Event
{
public:
    Event() : _cond(new std::condition_variable), _mutex(new std::mutex) {}
    virtual ~Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set()
    {
        std::lock_guard<std::mutex> lock(*_mutex);
        // Signals do not add up: two calls before a wait release just one.
        flag = true;
        // All waiters wake, but the first to retake the mutex clears the flag, and the others
        // resume waiting.
        _cond->notify_all();
    }

    void Reset()
    {
        std::lock_guard<std::mutex> lock(*_mutex);
        flag = false;
    }

    void Wait()
    {
        std::unique_lock<std::mutex> lock(*_mutex);
        _cond->wait(lock, [this] { return flag; });
        flag = false;
    }

    bool TimedWait(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(*_mutex);
        auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The flag is tested before blocking, so a timeout of 0 polls without waiting.
        if (!_cond->wait_until(lock, deadline, [this] { return flag; }))
            return false;
        flag = false;
        return true;
    }

private:
    std::unique_ptr<std::condition_variable> _cond;
    std::unique_ptr<std::mutex> _mutex;
    bool flag = false;
};
