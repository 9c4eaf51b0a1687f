#pragma once
// Runs one function on its own thread and keeps its result; `done` is set when
// the result is ready. Owners must Join before destroying the call.
#include <thread>

#include "Event.h"

template <typename T>
class AsyncCall
{
public:
    template <typename Work>
    explicit AsyncCall(Work work)
        : result()
    {
        _thread = std::thread([this, work]() mutable {
            result = work();
            done.Set();
        });
    }
    AsyncCall(const AsyncCall&) = delete;
    AsyncCall& operator=(const AsyncCall&) = delete;

    void Join()
    {
        if (_thread.joinable())
            _thread.join();
    }

    Event done;
    T result;

private:
    std::thread _thread;
};
