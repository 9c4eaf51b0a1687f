// The flat C interface of libZOR. Exports never let an exception out.
//
// The library serves one camera: it holds one open device and one mutex, which
// every export but GetZORLibVersion and EnumerateZORResolutions takes for its
// whole length. A handle is accepted only while it names the open device. Every
// setter and getter is ParamSet or ParamGet with a fixed id. A frame callback's
// call never waits for a stop that waits for the callback: it answers false.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "ZOR.h"

#include "ResolutionTable.h"
#include "UsbNodeOps.h"
#include "ZORDevice.h"
#include "ZorVersion.h"

namespace {

std::timed_mutex& LibraryMutex()
{
    static std::timed_mutex mutex;
    return mutex;
}

// Set while an export holds the library mutex and waits for the capture threads
// to end; a frame callback that called an export would wait for that mutex for ever.
std::atomic<bool> waitingForCapture{false};
std::atomic<bool> reentryReported{false};

class CaptureWait
{
public:
    CaptureWait() { waitingForCapture = true; }
    ~CaptureWait() { waitingForCapture = false; }
    CaptureWait(const CaptureWait&) = delete;
    CaptureWait& operator=(const CaptureWait&) = delete;
};

void ReportReentry()
{
    if (!reentryReported.exchange(true))
        zor::LogLine("A frame callback called the library while the capture was stopping; the call was refused");
}

// Takes the library mutex. On the delivery thread the wait gives up, false, once
// a stop or close waits for that very thread.
bool LockLibrary(std::unique_lock<std::timed_mutex>& lock)
{
    if (!ZORDevice::OnDeliveryThread())
    {
        lock.lock();
        return true;
    }
    constexpr auto kPoll = std::chrono::milliseconds(5);
    while (!lock.try_lock_for(kPoll))
    {
        if (waitingForCapture)
        {
            ReportReentry();
            return false;
        }
    }
    return true;
}

// A stop, close or open from a frame callback would join the thread it runs on.
bool RefusedOnDeliveryThread()
{
    if (!ZORDevice::OnDeliveryThread())
        return false;
    ReportReentry();
    return true;
}

// The library's open device and the only place handles are made and read. A
// replaced device's memory can come back for the next one, so callers get a
// number that no later device shares, never the address. Guarded by LibraryMutex.
class OpenDevice
{
public:
    // Takes the device; its handle.
    ZORInstance Adopt(std::unique_ptr<ZORDevice> opened)
    {
        device = opened.release();
        handle = ++lastHandle;
        return HandleOf(handle);
    }

    // The device a handle names; null for any other handle.
    ZORDevice* Find(ZORInstance instance) const
    {
        return instance != nullptr && instance == HandleOf(handle) ? device : nullptr;
    }

    // Stops and destroys the device; afterwards no handle names one.
    void Destroy()
    {
        ZORDevice* closing = device;
        device = nullptr;
        handle = 0;
        if (closing != nullptr)
        {
            CaptureWait wait;
            closing->StopCapture();
            delete closing;
        }
    }

private:
    static ZORInstance HandleOf(uintptr_t number) { return reinterpret_cast<ZORInstance>(number); }

    ZORDevice* device = nullptr;
    uintptr_t handle = 0;
    uintptr_t lastHandle = 0;
};

OpenDevice openDevice;

// Runs an operation of the open device under the library mutex; any other handle,
// and any exception, answers false.
template <typename Operation>
bool WithOpenDevice(ZORInstance instance, Operation operation)
{
    try
    {
        std::unique_lock<std::timed_mutex> lock(LibraryMutex(), std::defer_lock);
        if (!LockLibrary(lock))
            return false;
        ZORDevice* device = openDevice.Find(instance);
        return device != nullptr && operation(*device);
    }
    catch (...)
    {
        return false;
    }
}

}  // namespace

extern "C" {

ZOR_API const char* GetZORLibVersion(void)
{
    return ZOR_VERSION;
}

ZOR_API int32_t EnumerateZORResolutions(ZORResolutionInfo* list, int32_t listSize, int32_t width, int32_t height,
                                        int32_t binning, float fps)
{
    try
    {
        return zor::EnumerateResolutions(list, listSize, width, height, binning, fps);
    }
    catch (...)
    {
        return 0;
    }
}

ZOR_API bool OpenZOR(ZORInstance* instance)
{
    try
    {
        if (RefusedOnDeliveryThread())
            return false;
        std::lock_guard<std::timed_mutex> lock(LibraryMutex());
        if (instance == nullptr)
            return false;
        *instance = nullptr;
        openDevice.Destroy();
        std::unique_ptr<ZORDevice> device(new ZORDevice());
        if (!device->IsValidUsbDevice())
            return false;
        *instance = openDevice.Adopt(std::move(device));
        return true;
    }
    catch (...)
    {
        return false;
    }
}

ZOR_API bool CloseZOR(ZORInstance instance)
{
    if (RefusedOnDeliveryThread())
        return false;
    return WithOpenDevice(instance, [](ZORDevice&) {
        openDevice.Destroy();
        return true;
    });
}

ZOR_API bool StartZOR(ZORInstance instance, ZORFrameCallback callback, void* userData, bool sensorModeFlag)
{
    return WithOpenDevice(instance, [&](ZORDevice& device) {
        if (!device.StartCapture(callback, userData, sensorModeFlag))
            return false;
        reentryReported = false;
        return true;
    });
}

ZOR_API bool StopZOR(ZORInstance instance)
{
    if (RefusedOnDeliveryThread())
        return false;
    return WithOpenDevice(instance, [](ZORDevice& device) {
        CaptureWait wait;
        return device.StopCapture();
    });
}

ZOR_API bool ParamSet(ZORInstance instance, int32_t id, ...)
{
    va_list args;
    va_start(args, id);
    const bool result = WithOpenDevice(instance, [&](ZORDevice& device) { return device.ParamSet(id, args); });
    va_end(args);
    return result;
}

ZOR_API bool ParamGet(ZORInstance instance, int32_t id, ...)
{
    va_list args;
    va_start(args, id);
    const bool result = WithOpenDevice(instance, [&](ZORDevice& device) { return device.ParamGet(id, args); });
    va_end(args);
    return result;
}

// On/off settings travel as a 32-bit 0 or 1.
static int32_t OnOff(bool on)
{
    return on ? 1 : 0;
}

ZOR_API bool SetZORResolutionInfo(ZORInstance instance, ZORResolutionInfo info)
{
    return ParamSet(instance, ZORParamResolutionInfo, info);
}

ZOR_API bool GetZORResolutionInfo(ZORInstance instance, ZORResolutionInfo* info)
{
    return ParamGet(instance, ZORParamResolutionInfo, info);
}

ZOR_API bool GetZORFrameDimension(ZORInstance instance, uint32_t* width, uint32_t* height)
{
    return ParamGet(instance, ZORParamFrameDimension, width, height);
}

ZOR_API bool SetZORExposure(ZORInstance instance, double percent)
{
    return ParamSet(instance, ZORParamExposure, percent, int32_t(0));
}

ZOR_API bool GetZORExposure(ZORInstance instance, double* percent)
{
    return ParamGet(instance, ZORParamExposure, percent, int32_t(0));
}

ZOR_API bool SetZORExposureMS(ZORInstance instance, double milliseconds)
{
    return ParamSet(instance, ZORParamExposure, milliseconds, int32_t(1));
}

ZOR_API bool GetZORExposureMS(ZORInstance instance, double* milliseconds)
{
    return ParamGet(instance, ZORParamExposure, milliseconds, int32_t(1));
}

ZOR_API bool SetZORAutoExposure(ZORInstance instance, bool on)
{
    return ParamSet(instance, ZORParamAutoExposure, OnOff(on));
}

ZOR_API bool GetZORAutoExposure(ZORInstance instance, int32_t* on)
{
    return ParamGet(instance, ZORParamAutoExposure, on);
}

ZOR_API bool SetZORGain(ZORInstance instance, double percent)
{
    return ParamSet(instance, ZORParamGain, percent);
}

ZOR_API bool GetZORGain(ZORInstance instance, double* percent)
{
    return ParamGet(instance, ZORParamGain, percent);
}

ZOR_API bool SetZORHFlip(ZORInstance instance, bool on)
{
    return ParamSet(instance, ZORParamHFlip, OnOff(on));
}

ZOR_API bool GetZORHFlip(ZORInstance instance, int32_t* on)
{
    return ParamGet(instance, ZORParamHFlip, on);
}

ZOR_API bool SetZORVFlip(ZORInstance instance, bool on)
{
    return ParamSet(instance, ZORParamVFlip, OnOff(on));
}

ZOR_API bool GetZORVFlip(ZORInstance instance, int32_t* on)
{
    return ParamGet(instance, ZORParamVFlip, on);
}

ZOR_API bool SetZORCameraSwap(ZORInstance instance, bool on)
{
    return ParamSet(instance, ZORParamCameraSwap, OnOff(on));
}

ZOR_API bool GetZORCameraSwap(ZORInstance instance, int32_t* on)
{
    return ParamGet(instance, ZORParamCameraSwap, on);
}

ZOR_API bool SetZORLedPWM(ZORInstance instance, double percent)
{
    return ParamSet(instance, ZORParamLedPWM, percent);
}

ZOR_API bool GetZORLedPWM(ZORInstance instance, double* percent)
{
    return ParamGet(instance, ZORParamLedPWM, percent);
}

ZOR_API bool SetZORLedPWMSeq(ZORInstance instance, const ZORLedPWMStep* steps, int count)
{
    return ParamSet(instance, ZORParamLedPWMSeq, steps, int32_t(count));
}

ZOR_API bool GetZORCalibrationPresent(ZORInstance instance, int32_t* present)
{
    return ParamGet(instance, ZORParamCalibrationPresent, present);
}

ZOR_API bool GetZORFOV(ZORInstance instance, double fov[4])
{
    return ParamGet(instance, ZORParamFOV, fov);
}

ZOR_API bool GetZORRectifiedFOV(ZORInstance instance, double fov[4])
{
    return ParamGet(instance, ZORParamRectifiedFOV, fov);
}

ZOR_API bool SetZORUndistort(ZORInstance instance, bool on)
{
    return ParamSet(instance, ZORParamUndistort, OnOff(on));
}

ZOR_API bool GetZORUndistort(ZORInstance instance, int32_t* on)
{
    return ParamGet(instance, ZORParamUndistort, on);
}

ZOR_API bool GetZORIntrinsics(ZORInstance instance, ZORIntrinsics* intrinsics)
{
    return ParamGet(instance, ZORParamIntrinsics, intrinsics);
}

ZOR_API bool GetZORExtrinsics(ZORInstance instance, ZORExtrinsics* extrinsics)
{
    return ParamGet(instance, ZORParamExtrinsics, extrinsics);
}

ZOR_API bool GetZORStereoParameters(ZORInstance instance, ZORStereoParameters* params)
{
    return ParamGet(instance, ZORParamStereoParameters, params);
}

ZOR_API bool SetZORIMURange(ZORInstance instance, ZORAccelRange accel, ZORGyroRange gyro)
{
    return ParamSet(instance, ZORParamIMURange, int32_t(accel), int32_t(gyro));
}

ZOR_API bool GetZORIMURange(ZORInstance instance, ZORAccelRange* accel, ZORGyroRange* gyro)
{
    return ParamGet(instance, ZORParamIMURange, accel, gyro);
}

ZOR_API bool SetZORIMURate(ZORInstance instance, double rateHz)
{
    return ParamSet(instance, ZORParamIMURate, rateHz);
}

ZOR_API bool GetZORDeviceName(ZORInstance instance, char* text)
{
    return ParamGet(instance, ZORParamDeviceName, text);
}

ZOR_API bool GetZORSerialNumber(ZORInstance instance, char* text)
{
    return ParamGet(instance, ZORParamSerialNumber, text);
}

ZOR_API bool GetZORFirmwareVersion(ZORInstance instance, char* text)
{
    return ParamGet(instance, ZORParamFirmwareVersion, text);
}

ZOR_API bool GetZORFirmwareBuild(ZORInstance instance, char* text)
{
    return ParamGet(instance, ZORParamFirmwareBuild, text);
}

}  // extern "C"
