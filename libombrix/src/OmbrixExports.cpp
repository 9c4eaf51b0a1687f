// The flat C interface of libOmbrix. Exports never let an exception out; each
// reports its outcome through the one process-wide error code.
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <map>
#include <mutex>

#include "Ombrix.h"
#include "Ombrix_Internal.h"
#include "WritePLY.h"
#include "ZorVersion.h"

namespace {

std::atomic<int32_t> errorCode{NoError};

void SetError(int32_t code)
{
    errorCode.store(code, std::memory_order_relaxed);
}

bool Fail(int32_t code)
{
    SetError(code);
    return false;
}

// Callers get a number that no later instance shares, never the address: a
// closed instance's memory can come back for the next one, and a closed
// handle must not reach it. Every export looks its handle up here.
std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<uintptr_t, Ombrix_Internal*>& Registry()
{
    static std::map<uintptr_t, Ombrix_Internal*> instances;
    return instances;
}

uintptr_t lastHandle = 0;  // guarded by RegistryMutex

OmbrixInstance Register(Ombrix_Internal* instance)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    const uintptr_t handle = ++lastHandle;
    Registry()[handle] = instance;
    return reinterpret_cast<OmbrixInstance>(handle);
}

void Unregister(OmbrixInstance handle)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().erase(reinterpret_cast<uintptr_t>(handle));
}

// Null for a null, closed or never issued handle.
Ombrix_Internal* Find(OmbrixInstance handle)
{
    if (handle == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(RegistryMutex());
    const auto found = Registry().find(reinterpret_cast<uintptr_t>(handle));
    return found == Registry().end() ? nullptr : found->second;
}

// The instance a stop or close may act on, or null with the error set: stop and
// close join the processing thread, so they are refused on that very thread.
Ombrix_Internal* FindToStop(OmbrixInstance handle)
{
    Ombrix_Internal* instance = Find(handle);
    if (instance == nullptr)
        Fail(InvalidInstance);
    else if (instance->IsProcessingThread())
    {
        Fail(CalledFromCallback);
        instance = nullptr;
    }
    return instance;
}

int32_t BinningFor(int32_t width, int32_t height)
{
    // 4x horizontal binning is never asked for.
    int32_t binning = width <= 376 ? ZORBinHorizontal2 : ZORBinNone;
    if (height <= 120)
        binning += ZORBinVertical4;
    else if (height <= 240)
        binning += ZORBinVertical2;
    return binning;
}

// The libZOR settings a resolution change touches: the resolution change itself
// sets the exposure to its 50 % rows and the gain to 0.
struct CameraSettings
{
    bool hasResolution = false;
    ZORResolutionInfo resolution{};
    bool hasUndistort = false;
    int32_t undistort = 0;
    bool hasExposure = false;
    double exposureMs = 0.0;  // rows, whether set in percent or milliseconds
    bool hasGain = false;
    double gain = 0.0;
};

CameraSettings SaveCameraSettings(ZORInstance device)
{
    CameraSettings s;
    s.hasResolution = GetZORResolutionInfo(device, &s.resolution);
    s.hasUndistort = GetZORUndistort(device, &s.undistort);
    s.hasExposure = GetZORExposureMS(device, &s.exposureMs);
    s.hasGain = GetZORGain(device, &s.gain);
    return s;
}

// The exposure goes back in milliseconds: that sets the same rows also with automatic
// exposure on, and leaves the percentage it aims at alone.
void RestoreCameraSettings(ZORInstance device, const CameraSettings& s)
{
    if (s.hasResolution)
        SetZORResolutionInfo(device, s.resolution);
    if (s.hasUndistort)
        SetZORUndistort(device, s.undistort != 0);
    if (s.hasExposure)
        SetZORExposureMS(device, s.exposureMs);
    if (s.hasGain)
        SetZORGain(device, s.gain);
}

bool SetImageInfo(Ombrix_Internal* instance, int32_t width, int32_t height, double fps)
{
    // No frame can stream at a size below 1 or at a rate that is not a
    // positive finite number; the rate is kept as a float, so it must stay
    // one (a double beyond the float range does not convert at all).
    if (width < 1 || height < 1 || !(fps > 0.0) || !(fps <= std::numeric_limits<float>::max()))
        return Fail(InvalidImageInfo);
    const float rate = static_cast<float>(fps);
    if (!(rate > 0.0f))
        return Fail(InvalidImageInfo);
    ZORResolutionInfo info{};
    if (EnumerateZORResolutions(&info, 1, width, height, BinningFor(width, height), rate) < 1)
        return Fail(InvalidImageInfo);
    const CameraSettings previous = SaveCameraSettings(instance->device);
    if (!SetZORResolutionInfo(instance->device, info))
        return Fail(InvalidImageInfo);
    SetZORUndistort(instance->device, true);
    ZORStereoParameters stereo;
    if (!GetZORStereoParameters(instance->device, &stereo))
    {
        // A window the calibration cannot rectify gives no depth: the camera
        // goes back to the frames the image info in force was made for, as
        // the application had set it up.
        RestoreCameraSettings(instance->device, previous);
        return Fail(InvalidImageInfo);
    }
    for (DepthEngine& engine : instance->engines)
    {
        // The camera only takes a new resolution while no capture runs; the
        // slot's lock covers jobs still finishing from an earlier capture.
        std::lock_guard<std::mutex> lock(engine.mutex);
        engine.SetReprojectionMatrix(stereo);
    }
    instance->width = width;
    instance->height = height;
    instance->fps = rate;
    return true;
}

}  // namespace

// Internal dispatchers behind the setters and getters; not exported.
bool OmbrixParamSet(OmbrixInstance handle, int kind, ...)
{
    SetError(NoError);
    Ombrix_Internal* instance = Find(handle);
    if (instance == nullptr)
        return Fail(InvalidInstance);
    va_list args;
    va_start(args, kind);
    bool result = true;
    switch (kind)
    {
    case ImageInfo:
    {
        const int32_t width = va_arg(args, int32_t);
        const int32_t height = va_arg(args, int32_t);
        const double fps = va_arg(args, double);
        result = SetImageInfo(instance, width, height, fps);
        break;
    }
    case Params:
    {
        const OmbrixParams p = ClampOmbrixParams(va_arg(args, OmbrixParams));
        std::lock_guard<std::mutex> lock(instance->paramsMutex);
        instance->params = p;
        break;
    }
    case Processing:
        instance->processing = va_arg(args, int) != 0;
        break;
    default:
        break;
    }
    va_end(args);
    return result;
}

bool OmbrixParamGet(OmbrixInstance handle, int kind, ...)
{
    SetError(NoError);
    Ombrix_Internal* instance = Find(handle);
    if (instance == nullptr)
        return Fail(InvalidInstance);
    va_list args;
    va_start(args, kind);
    switch (kind)
    {
    case ImageInfo:
    {
        int32_t* width = va_arg(args, int32_t*);
        int32_t* height = va_arg(args, int32_t*);
        double* fps = va_arg(args, double*);
        if (width != nullptr)
            *width = instance->width;
        if (height != nullptr)
            *height = instance->height;
        if (fps != nullptr)
            *fps = instance->fps;
        break;
    }
    case Params:
    {
        OmbrixParams* p = va_arg(args, OmbrixParams*);
        if (p != nullptr)
            *p = instance->CurrentParams();
        break;
    }
    default:
        break;
    }
    va_end(args);
    return true;
}

extern "C" {

OMBRIX_API bool OmbrixOpen(OmbrixInstance* instance)
{
    SetError(NoError);
    if (instance == nullptr)
        return Fail(InvalidInstance);
    Ombrix_Internal* created = nullptr;
    try
    {
        created = new Ombrix_Internal();
        if (OpenZOR(&created->device) && created->device != nullptr)
        {
            *instance = Register(created);
            return true;
        }
    }
    catch (...)
    {
    }
    delete created;
    return Fail(OpenFailed);
}

OMBRIX_API bool OmbrixClose(OmbrixInstance handle)
{
    SetError(NoError);
    Ombrix_Internal* instance = FindToStop(handle);
    if (instance == nullptr)
        return false;
    try
    {
        instance->StopProcessing();
        if (instance->device != nullptr)
        {
            StopZOR(instance->device);
            CloseZOR(instance->device);
            instance->device = nullptr;
        }
        else
        {
            SetError(NoDevice);
        }
        instance->DropQueuedFrames();
        Unregister(handle);
    }
    catch (...)
    {
        // A stop that failed before the instance left the registry: it stays,
        // usable through its handle, and a later close may try again.
        return Fail(NoDevice);
    }
    delete instance;  // the cached records first, as the cache demands
    return true;
}

OMBRIX_API bool OmbrixStart(OmbrixInstance handle, OmbrixFrameCallback callback, void* userData)
{
    SetError(NoError);
    Ombrix_Internal* instance = Find(handle);
    if (instance == nullptr)
        return Fail(InvalidInstance);
    if (instance->device == nullptr)
        return Fail(NoDevice);
    // One processing thread and one pending list per instance.
    if (instance->thread != nullptr)
        return Fail(StartFailed);
    try
    {
        instance->callback = callback;
        instance->userData = userData;
        {
            std::lock_guard<std::mutex> lock(instance->engineIndexMutex);
            instance->engineIndex = 0;
        }
        if (!StartZOR(instance->device, &Ombrix_Internal::OnZORFrame, instance, true))
            return Fail(StartFailed);
        instance->thread = new SafeThread("OmbrixThread");
        instance->thread->Start([instance] { instance->ProcessZORFrames(); });
        if (instance->thread->IsRunning())
            return true;
    }
    catch (...)
    {
    }
    // No thread: take the capture down again rather than leave frames piling up.
    try
    {
        instance->StopProcessing();
        StopZOR(instance->device);
        instance->DropQueuedFrames();
    }
    catch (...)
    {
    }
    return Fail(StartFailed);
}

OMBRIX_API bool OmbrixStop(OmbrixInstance handle)
{
    SetError(NoError);
    Ombrix_Internal* instance = FindToStop(handle);
    if (instance == nullptr)
        return false;
    try
    {
        instance->StopProcessing();
        if (instance->device == nullptr)
            return Fail(NoDevice);
        StopZOR(instance->device);
        // Frames queued by the stopped capture are never processed.
        instance->DropQueuedFrames();
        return true;
    }
    catch (...)
    {
        return Fail(NoDevice);
    }
}

OMBRIX_API bool OmbrixSavePLY(OmbrixInstance handle, const char* fileName, OmbrixFrame* frame)
{
    SetError(NoError);
    Ombrix_Internal* instance = Find(handle);
    if (instance == nullptr)
        return Fail(InvalidInstance);
    if (fileName == nullptr)
        return Fail(InvalidFileName);
    try
    {
        const int32_t width = instance->width;
        const int32_t height = instance->height;
        // Only a processed frame of the current image size has a cloud to write.
        if (frame == nullptr || frame->zorFrame == nullptr || frame->zorFrame->leftImage == nullptr ||
            frame->depth == nullptr || width <= 0 || height <= 0 ||
            static_cast<uint64_t>(frame->zorFrame->width) * frame->zorFrame->height <
                static_cast<uint64_t>(width) * static_cast<uint64_t>(height))
            return Fail(SaveFailed);
        const cv::Mat left(height, width, CV_8UC1, frame->zorFrame->leftImage);
        const cv::Mat depth(height, width, CV_32FC3, frame->depth);
        if (!WritePLY(fileName, left, depth))
            return Fail(SaveFailed);
        return true;
    }
    catch (...)
    {
        return Fail(SaveFailed);
    }
}

OMBRIX_API int32_t OmbrixGetErrorCode(void)
{
    return errorCode.load(std::memory_order_relaxed);
}

OMBRIX_API const char* OmbrixGetLibVersion(void)
{
    SetError(NoError);
    return ZOR_VERSION;
}

OMBRIX_API ZORInstance GetZORInstance(OmbrixInstance handle)
{
    const Ombrix_Internal* instance = Find(handle);
    if (instance == nullptr)
    {
        SetError(InvalidInstance);
        return nullptr;
    }
    return instance->device;
}

OMBRIX_API bool SetOmbrixImageInfo(OmbrixInstance instance, int32_t width, int32_t height, double fps)
{
    try
    {
        return OmbrixParamSet(instance, ImageInfo, width, height, fps);
    }
    catch (...)
    {
        return Fail(InvalidImageInfo);
    }
}

OMBRIX_API bool GetOmbrixImageInfo(OmbrixInstance instance, int32_t* width, int32_t* height, double* fps)
{
    try
    {
        return OmbrixParamGet(instance, ImageInfo, width, height, fps);
    }
    catch (...)
    {
        return Fail(InvalidInstance);
    }
}

OMBRIX_API bool SetOmbrixParams(OmbrixInstance instance, OmbrixParams params)
{
    try
    {
        return OmbrixParamSet(instance, Params, params);
    }
    catch (...)
    {
        return Fail(InvalidInstance);
    }
}

OMBRIX_API bool GetOmbrixParams(OmbrixInstance instance, OmbrixParams* params)
{
    try
    {
        return OmbrixParamGet(instance, Params, params);
    }
    catch (...)
    {
        return Fail(InvalidInstance);
    }
}

OMBRIX_API bool SetOmbrixProcessing(OmbrixInstance instance, bool enable)
{
    try
    {
        return OmbrixParamSet(instance, Processing, static_cast<int>(enable));
    }
    catch (...)
    {
        return Fail(InvalidInstance);
    }
}

}  // extern "C"
