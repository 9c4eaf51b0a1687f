/*
 * Imitates one camera behind libZOR's C functions, with no device and no thread of its own. Tests
 * prepare the shared state through Reset and SetStereoParameters, the code under test moves it
 * through open, start, stop and close, and Calls hands back the log. A logged call writes its log
 * line first, then checks the handle, and takes the lock for its own work last; that order matters
 * because logging and checking each lock the same non-recursive mutex. Deliver runs the callback
 * on the thread of the test that calls it.
 */
#include "FakeZOR.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace fakezor {
namespace {

// One instance serves the whole process, so what one test leaves here stays until the next Reset.
struct State
{
    std::mutex mutex;
    Config config;
    std::vector<std::string> calls;
    bool open = false;
    bool capturing = false;
    ZORFrameCallback callback = nullptr;
    void* user = nullptr;
    ZORResolutionInfo resolution{};
    ZORStereoParameters stereo{};
};

State& S()
{
    static State state;
    return state;
}

// Just the address of this byte is used: it gives a handle that is not null and that nothing here
// reads through.
char deviceObject;
ZORInstance FakeHandle()
{
    return reinterpret_cast<ZORInstance>(&deviceObject);
}

void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* format, ...)
{
    // Text beyond 255 characters is cut. The line is built before locking, so the mutex is held
    // for the push alone.
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(S().mutex);
    S().calls.push_back(line);
}

// Takes the mutex itself, so a caller that already holds it would deadlock. The handle has the
// same value after every open, so the open flag is what makes a closed one invalid.
bool Valid(ZORInstance instance)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return instance == FakeHandle() && S().open;
}

bool Text(const char* name, ZORInstance instance, char* text, const char* value)
{
    Record("%s", name);
    if (!Valid(instance) || !S().config.textsAnswer)
        return false;
    // Clearing the buffer and copying at most one byte less than its size leaves the last byte
    // zero, so the text is terminated whatever its length. The caller must provide ZOR_TEXT_SIZE
    // bytes; on failure they stay untouched.
    std::memset(text, 0, ZOR_TEXT_SIZE);
    std::strncpy(text, value, ZOR_TEXT_SIZE - 1);
    return true;
}

}  // namespace

void Reset(const Config& config)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    // The fields are set one by one because a State holds a mutex and cannot be assigned as a
    // whole. Afterwards a handle from an earlier open is refused until OpenZOR succeeds again.
    S().config = config;
    S().calls.clear();
    S().open = false;
    S().capturing = false;
    S().callback = nullptr;
    S().user = nullptr;
    S().resolution = ZORResolutionInfo{};
    S().stereo = ZORStereoParameters{};
}

void SetStereoParameters(const ZORStereoParameters& stereo)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().stereo = stereo;
}

std::vector<std::string> Calls()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().calls;
}

void ClearCalls()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().calls.clear();
}

bool Capturing()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().capturing;
}

void Deliver(ZORFrame* frame)
{
    ZORFrameCallback callback;
    void* user;
    {
        // The callback is copied under the lock but called after it is released, since a callback
        // that calls one of the logged functions would otherwise deadlock in Record.
        std::lock_guard<std::mutex> lock(S().mutex);
        callback = S().capturing ? S().callback : nullptr;
        user = S().user;
    }
    if (callback)
        callback(frame, user);
}

}  // namespace fakezor

using fakezor::FakeHandle;
using fakezor::Record;
using fakezor::S;
using fakezor::Valid;

extern "C" {

bool OpenZOR(ZORInstance* instance)
{
    Record("OpenZOR");
    std::lock_guard<std::mutex> lock(S().mutex);
    // With openSucceeds false the caller gets a null handle and false, and the log still shows the
    // attempt.
    S().open = S().config.openSucceeds;
    *instance = S().open ? FakeHandle() : nullptr;
    return S().open;
}

bool CloseZOR(ZORInstance instance)
{
    Record("CloseZOR");
    if (!Valid(instance))
        return false;
    std::lock_guard<std::mutex> lock(S().mutex);
    S().open = false;
    // Closing ends a running capture too, so a later Deliver drops its frame although the callback
    // is still stored.
    S().capturing = false;
    return true;
}

bool StartZOR(ZORInstance instance, ZORFrameCallback callback, void* userData, bool sensorModeFlag)
{
    Record("StartZOR %d", sensorModeFlag ? 1 : 0);
    if (!Valid(instance))
        return false;
    std::lock_guard<std::mutex> lock(S().mutex);
    // A second start during a capture fails and leaves the first callback and its user pointer in
    // place.
    if (!S().config.startSucceeds || S().capturing)
        return false;
    S().capturing = true;
    S().callback = callback;
    S().user = userData;
    return true;
}

bool StopZOR(ZORInstance instance)
{
    Record("StopZOR");
    if (!Valid(instance))
        return false;
    std::lock_guard<std::mutex> lock(S().mutex);
    // Stopping an open camera that is not capturing also succeeds.
    S().capturing = false;
    return true;
}

int32_t EnumerateZORResolutions(ZORResolutionInfo* list, int32_t listSize, int32_t width, int32_t height,
                                int32_t binning, float fps)
{
    bool listed;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        listed = S().config.resolutionListed;
    }
    // Needs no handle and leaves no log entry. A null list still gets the count, but listSize must
    // be at least 1 even then.
    if (!listed || listSize < 1 || width <= 0 || height <= 0)
        return 0;
    if (list)
        *list = ZORResolutionInfo{width, height, binning, fps, fps, fps};
    return 1;
}

const char* GetZORLibVersion(void)
{
    return "1.0.80.20";
}

bool SetZORResolutionInfo(ZORInstance instance, ZORResolutionInfo info)
{
    Record("SetZORResolutionInfo %dx%d b%d %g", info.width, info.height, info.binning, info.fps);
    if (!Valid(instance))
        return false;
    std::lock_guard<std::mutex> lock(S().mutex);
    // The resolution is fixed while capturing; a refused change is logged but not stored.
    if (S().capturing)
        return false;
    S().resolution = info;
    return true;
}

bool GetZORFrameDimension(ZORInstance instance, uint32_t* width, uint32_t* height)
{
    Record("GetZORFrameDimension");
    if (!Valid(instance))
        return false;
    // Answers the size last set, without applying the binning: 320x240 with binning 2 stays
    // 320x240. It is 0x0 until a resolution was set after Reset.
    std::lock_guard<std::mutex> lock(S().mutex);
    *width = static_cast<uint32_t>(S().resolution.width);
    *height = static_cast<uint32_t>(S().resolution.height);
    return true;
}

// The function's name becomes the start of the log line, so SetZORGain with 25.0 logs "SetZORGain
// 25". The value goes to the log and is not stored; the result depends on the handle alone.
#define FAKE_SETTER(function, type, format)          \
    bool function(ZORInstance instance, type value) \
    {                                                \
        Record(#function " " format, value);         \
        return Valid(instance);                      \
    }
FAKE_SETTER(SetZORExposure, double, "%g")
FAKE_SETTER(SetZORGain, double, "%g")
FAKE_SETTER(SetZORLedPWM, double, "%g")
FAKE_SETTER(SetZORIMURate, double, "%g")
#undef FAKE_SETTER

#define FAKE_SWITCH(function)                       \
    bool function(ZORInstance instance, bool on)    \
    {                                               \
        Record(#function " %d", on ? 1 : 0);        \
        return Valid(instance);                     \
    }
FAKE_SWITCH(SetZORAutoExposure)
FAKE_SWITCH(SetZORHFlip)
FAKE_SWITCH(SetZORVFlip)
FAKE_SWITCH(SetZORCameraSwap)
FAKE_SWITCH(SetZORUndistort)
#undef FAKE_SWITCH

bool SetZORIMURange(ZORInstance instance, ZORAccelRange accel, ZORGyroRange gyro)
{
    Record("SetZORIMURange %d %d", static_cast<int>(accel), static_cast<int>(gyro));
    return Valid(instance);
}

bool GetZORDeviceName(ZORInstance instance, char* text)
{
    return fakezor::Text("GetZORDeviceName", instance, text, "ZOR Stereo Camera");
}

bool GetZORSerialNumber(ZORInstance instance, char* text)
{
    return fakezor::Text("GetZORSerialNumber", instance, text, "0123-4567");
}

bool GetZORFirmwareVersion(ZORInstance instance, char* text)
{
    return fakezor::Text("GetZORFirmwareVersion", instance, text, "1.0.72.4");
}

bool GetZORFirmwareBuild(ZORInstance instance, char* text)
{
    return fakezor::Text("GetZORFirmwareBuild", instance, text, "build");
}

bool GetZORIntrinsics(ZORInstance instance, ZORIntrinsics* intrinsics)
{
    Record("GetZORIntrinsics");
    if (!Valid(instance))
        return false;
    *intrinsics = ZORIntrinsics{};
    // The other fields stay zero, so this width is the mark by which a caller can tell a filled
    // answer from an empty one.
    intrinsics->width = 752;
    return true;
}

bool GetZORExtrinsics(ZORInstance instance, ZORExtrinsics* extrinsics)
{
    Record("GetZORExtrinsics");
    if (!Valid(instance))
        return false;
    *extrinsics = ZORExtrinsics{};
    return true;
}

bool GetZORStereoParameters(ZORInstance instance, ZORStereoParameters* parameters)
{
    Record("GetZORStereoParameters");
    if (!Valid(instance))
        return false;
    std::lock_guard<std::mutex> lock(S().mutex);
    *parameters = S().stereo;
    return true;
}

}  // extern "C"
