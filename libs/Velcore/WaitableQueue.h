#pragma once
// Bounded queue that never blocks the producer: a queue of capacity N holds at
// most N - 1 items, and a push into a full queue leaves the item with the caller.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

template <typename T>
class WaitableQueue
{
public:
    explicit WaitableQueue(int capacity) : capacity(capacity) {}
    virtual ~WaitableQueue() = default;
    WaitableQueue(const WaitableQueue&) = delete;
    WaitableQueue& operator=(const WaitableQueue&) = delete;

    bool Push(const T& item)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (static_cast<int>(_queue.size()) >= capacity - 1)
            return false;
        _queue.push_back(item);
        _cond.notify_all();
        return true;
    }

    bool Pop(T& item, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        // A zero time-out is a poll from the GUI thread: no timed wait at all.
        if (_queue.empty() && timeoutMs <= 0)
            return false;
        auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!_cond.wait_until(lock, deadline, [this] { return !_queue.empty(); }))
            return false;
        item = _queue.front();
        _queue.pop_front();
        return true;
    }

    int Size()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return static_cast<int>(_queue.size());
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _queue.clear();
    }

    int Capacity() const { return capacity; }

private:
    std::condition_variable _cond;
    std::mutex _mutex;
    std::deque<T> _queue;
    const int capacity;
};
