#pragma once
// The streaming side of a capture: a thread named "USBDataProcessor::_pProcess"
// that starts the driver's streaming and reads blocks from its frame ring.
// `started` is set once streaming runs, or once the thread gave up trying, so
// no one waits for it for ever; Failed tells the two apart.
#include <atomic>
#include <cstdint>
#include <thread>

#include "Event.h"
#include "SafeThread.h"

namespace zor {
class UsbDevice;
}

class USBDataProcessor
{
public:
    explicit USBDataProcessor(zor::UsbDevice* usb) : usb(usb) {}
    virtual ~USBDataProcessor() { Stop(); }
    USBDataProcessor(const USBDataProcessor&) = delete;
    USBDataProcessor& operator=(const USBDataProcessor&) = delete;

    // The streaming thread's body.
    virtual void Process() = 0;

    void Start()
    {
        _pProcess = new SafeThread("USBDataProcessor::_pProcess");
        _pProcess->Start([this] {
            processThread = std::this_thread::get_id();
            Process();
        });
    }

    // Tells the streaming thread to stop and joins it.
    void Stop()
    {
        if (_pProcess != nullptr)
        {
            _pProcess->Stop();
            delete _pProcess;
            _pProcess = nullptr;
        }
    }

    bool IsProcessRunning() const { return _pProcess != nullptr && _pProcess->IsRunning(); }
    bool Failed() const { return failure.load() != nullptr; }
    const char* FailureText() const { return failure.load(); }

    Event started;

protected:
    bool OnProcessThread() const { return std::this_thread::get_id() == processThread; }

    zor::UsbDevice* usb;
    SafeThread* _pProcess = nullptr;
    // The IN endpoint whose halt is cleared before streaming starts.
    int32_t endpoint = 0x82;
    int32_t transferSize = 0;
    int32_t packetSize = 0;
    // Text of the failure that ended the streaming thread, null while none did.
    std::atomic<const char*> failure{nullptr};

private:
    std::thread::id processThread;
};
