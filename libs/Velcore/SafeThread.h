#pragma once
// One named worker thread with a start handshake: Start returns only once the
// worker runs, so a caller polling IsRunning never sees a thread not yet begun.
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "Event.h"

class SafeThread
{
public:
    explicit SafeThread(const char* name)
    {
        std::strncpy(_name, name ? name : "", sizeof(_name) - 1);
        _name[sizeof(_name) - 1] = '\0';
    }
    ~SafeThread() { Stop(); }
    SafeThread(const SafeThread&) = delete;
    SafeThread& operator=(const SafeThread&) = delete;

    void Start(std::function<void()> function)
    {
        if (running)
            return;
        // A thread whose function already returned must be joined before it is replaced.
        if (_thread)
            Stop();
        _function = std::move(function);
        started.Reset();
        go.Reset();
        _thread = new std::thread(&SafeThread::Body, this);
        started.Wait();
        go.Set();
    }

    void Stop()
    {
        running = false;
        if (_thread)
        {
            if (_thread->joinable())
                _thread->join();
            delete _thread;
            _thread = nullptr;
        }
    }

    bool IsRunning() const { return _thread != nullptr && running; }
    const char* Name() const { return _name; }

private:
    void Body()
    {
        running = true;
        started.Set();
        go.Wait();
        if (_function)
            _function();
        running = false;
    }

    std::atomic<bool> running{false};
    char _name[32] = {};
    std::function<void()> _function;
    std::thread* _thread = nullptr;
    Event started;
    Event go;
};
