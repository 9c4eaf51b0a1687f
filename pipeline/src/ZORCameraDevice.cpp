/*
 * Turns libZOR's frame callbacks into pipeline items. Start sends the stored settings and begins
 * capture; from then on OnFrame updates the temperature and frame rate, copies the record into a
 * pooled StereoFrame and pushes it to the output queue. The control methods touch the same handle,
 * settings and measurement state while frames arrive, so a new setting asks for a fresh rate
 * window through `lastTimestamp` instead of resetting the count itself.
 */
#include "ZORCameraDevice.h"

#include <cstring>

#include "ZORBinning.h"

namespace {

using zor::BinningCodeToName;

// 3 decimals, right-aligned in 8 characters: "   0.000", " 100.000".
QString Figure(float value)
{
    return QString("%1").arg(static_cast<double>(value), 8, 'f', 3, QLatin1Char(' '));
}

using TextGetter = bool (*)(ZORInstance, char*);

// A closed camera and a refused query both answer with an empty string, so callers can't tell the
// two apart.
QString ReadText(ZORInstance handle, TextGetter getter)
{
    if (handle == nullptr)
        return QString();
    // One byte more than libZOR writes, so the text always ends inside the buffer.
    char text[ZOR_TEXT_SIZE + 1] = {};
    if (!getter(handle, text))
        return QString();
    return QString::fromUtf8(text, static_cast<int>(strnlen(text, ZOR_TEXT_SIZE)));
}

}  // namespace

// Opens the camera at once but doesn't start it. If opening fails, the handle stays null and the
// object remains usable: settings are stored and library calls are skipped.
ZORCameraDevice::ZORCameraDevice(int binning, int width, int height, float fps)
    : QObject(nullptr),
      binning(binning),
      width(width),
      height(height),
      fps(fps),
      vflip(false),
      hflip(false),
      autoExposure(false),
      handle(nullptr),
      exposure(0),
      gain(0),
      led(0),
      frameCount(0),
      measuredFps(0.0f),
      temperature(-1.0f),
      lastTimestamp(kNoTimestamp),
      running(false)
{
    name = "ZORCamera";
    cache.InitCacheObjects();
    ZORInstance opened = nullptr;
    if (OpenZOR(&opened) && opened != nullptr)
    {
        handle = opened;
        ZORResolutionInfo info{};
        if (FindResolution(binning, width, height, fps, &info))
            SetZORResolutionInfo(opened, info);
    }
}

ZORCameraDevice::ZORCameraDevice() : ZORCameraDevice(0, 0, 0, 0.0f) {}

ZORCameraDevice::~ZORCameraDevice()
{
    Stop();
    // The exchange hands the handle to one caller only, so a camera already closed by Close isn't
    // closed twice.
    if (ZORInstance h = handle.exchange(nullptr))
        CloseZOR(h);
    // Comes after stopping and closing, because OnFrame takes its StereoFrames from this pool.
    cache.ReleaseCacheObjects();
}

// Asks for a single match, since callers need only to know that the combination is listed and to
// get its description.
bool ZORCameraDevice::FindResolution(int b, int w, int h, float f, ZORResolutionInfo* info) const
{
    return EnumerateZORResolutions(info, 1, w, h, b, f) > 0;
}

void ZORCameraDevice::Start()
{
    ZORInstance h = handle;
    // A second start would make libZOR refuse the running capture's settings and
    // report the start as failed, which would silence the running capture here.
    if (h == nullptr || running)
        return;
    ZORResolutionInfo info{};
    if (!FindResolution(binning, width, height, fps, &info))
        return;

    // Frees entries still marked as taken from an earlier run. ImageProcessingPipeline::Start has
    // emptied every queue by then, so no queue still points to them.
    cache.ReleaseAll();
    SetZORResolutionInfo(h, info);
    SetZORHFlip(h, hflip);
    SetZORVFlip(h, vflip);
    SetZORExposure(h, exposure);
    SetZORAutoExposure(h, autoExposure);
    SetZORGain(h, gain);
    SetZORLedPWM(h, led);

    // Frames delivered before this assignment find `running` false and are dropped by OnFrame.
    running = StartZOR(h, &ZORCameraDevice::FrameCallback, this, true);

    uint32_t frameWidth = 0;
    uint32_t frameHeight = 0;
    if (GetZORFrameDimension(h, &frameWidth, &frameHeight))
    {
        // The size libZOR reports replaces the requested one; the status text and the next Start's
        // resolution lookup use it.
        width = static_cast<int32_t>(frameWidth);
        height = static_cast<int32_t>(frameHeight);
    }
    // Reached after a failed StartZOR too, so the idle status text is sent either way.
    RestartMeasurement();
    EmitInfoText(0.0f, 0.0f, false, 0.0f);
}

void ZORCameraDevice::Stop()
{
    ZORInstance h = handle;
    if (h == nullptr || !running)
        return;
    // Cleared before StopZOR so that frames still arriving during the stop are ignored.
    running = false;
    StopZOR(h);
    // Items the pipeline drops from the queues right after stopping are free again.
    cache.ReleaseAll();
}

void ZORCameraDevice::Close()
{
    if (ZORInstance h = handle.exchange(nullptr))
        CloseZOR(h);
}

// The camera is a source: its items come from OnFrame, not from a previous stage.
void ZORCameraDevice::Process(NodeData*) {}

bool ZORCameraDevice::IsOpen() const
{
    return handle != nullptr;
}

ZORInstance ZORCameraDevice::GetHandle() const
{
    return handle;
}

int ZORCameraDevice::GetWidth() const
{
    return width;
}

int ZORCameraDevice::GetHeight() const
{
    return height;
}

int ZORCameraDevice::GetBinning() const
{
    return binning;
}

float ZORCameraDevice::GetFps() const
{
    return fps;
}

// Gives for example "R752x480_B1x1"; a binning code without a name leaves nothing after the B.
QString ZORCameraDevice::GetResolutionKey() const
{
    return QString("R%1x%2_B%3").arg(width).arg(height).arg(QString::fromLatin1(BinningCodeToName(binning)));
}

bool ZORCameraDevice::IsResolutionSupported(int b, int w, int h, float f) const
{
    ZORResolutionInfo info{};
    return IsOpen() && FindResolution(b, w, h, f, &info);
}

// Stores the values even when the camera doesn't list them; only a listed combination reaches
// libZOR, also when nothing changed.
void ZORCameraDevice::SetResolution(int b, int w, int h, float f)
{
    const bool changed = b != binning || w != width || h != height || f != fps;
    binning = b;
    width = w;
    height = h;
    fps = f;
    if (changed)
    {
        RestartMeasurement();
        EmitInfoText(0.0f, 0.0f, false, 0.0f);
    }
    ZORResolutionInfo info{};
    ZORInstance handleNow = handle;
    if (handleNow != nullptr && FindResolution(b, w, h, f, &info))
        SetZORResolutionInfo(handleNow, info);
}

QString ZORCameraDevice::GetDeviceName() const
{
    return ReadText(handle, &GetZORDeviceName);
}

QString ZORCameraDevice::GetSerialNumber() const
{
    return ReadText(handle, &GetZORSerialNumber);
}

QString ZORCameraDevice::GetFirmwareVersion() const
{
    return ReadText(handle, &GetZORFirmwareVersion);
}

QString ZORCameraDevice::GetFirmwareBuild() const
{
    return ReadText(handle, &GetZORFirmwareBuild);
}

QString ZORCameraDevice::GetLibVersion() const
{
    const char* version = GetZORLibVersion();
    return version ? QString::fromUtf8(version) : QString();
}

bool ZORCameraDevice::GetIntrinsics(ZORIntrinsics* intrinsics) const
{
    ZORInstance h = handle;
    return h != nullptr && GetZORIntrinsics(h, intrinsics);
}

bool ZORCameraDevice::GetExtrinsics(ZORExtrinsics* extrinsics) const
{
    ZORInstance h = handle;
    return h != nullptr && GetZORExtrinsics(h, extrinsics);
}

bool ZORCameraDevice::GetStereoParameters(ZORStereoParameters* parameters) const
{
    ZORInstance h = handle;
    return h != nullptr && GetZORStereoParameters(h, parameters);
}

// A null `frame` yields an entry without a record. The result is null when the pool is exhausted
// or the copy fails; otherwise the caller must release the entry or queue it.
StereoFrame* ZORCameraDevice::GetFreeFrame(const ZORFrame* frame, float frameFps)
{
    StereoFrame* item = cache.Get();
    if (item == nullptr)
        return nullptr;
    // Set before CopyFrom, because Release needs the owner to return the entry if the copy fails.
    item->owner = this;
    item->fps = frameFps;
    item->frame = nullptr;
    if (frame != nullptr && !item->CopyFrom(*frame))
    {
        item->Release();
        return nullptr;
    }
    return item;
}

// `user` is the `this` pointer that Start gave to StartZOR.
void ZORCameraDevice::FrameCallback(ZORFrame* frame, void* user)
{
    if (user != nullptr)
        static_cast<ZORCameraDevice*>(user)->OnFrame(frame);
}

void ZORCameraDevice::OnFrame(const ZORFrame* frame)
{
    if (frame == nullptr || handle == nullptr || !running)
        return;

    if (frame->imuPresent != 0 && frame->imuSampleCount > 0)
    {
        // The count comes from the camera; never read past the record's samples.
        const uint32_t maxSamples = sizeof(frame->imuSamples) / sizeof(frame->imuSamples[0]);
        const uint32_t samples = frame->imuSampleCount < maxSamples ? frame->imuSampleCount : maxSamples;
        float celsius = temperature;
        for (uint32_t i = 0; i < samples; ++i)
        {
            const float sample = frame->imuSamples[i].temperature;
            // -1 means no reading yet, so the first sample is taken whole. Later ones are averaged
            // with the running value: 30 then 31 gives 30.5.
            celsius = celsius == -1.0f ? sample : (celsius + sample) * 0.5f;
        }
        temperature = celsius;
    }

    int32_t count = frameCount + 1;
    const uint64_t ts = frame->timeStamp;
    uint64_t windowStart = lastTimestamp;
    if (windowStart == kNoTimestamp || ts < windowStart)
    {
        // The frame that opens a window counts as 0, so `count` is the number of intervals since
        // then. Comparing with the window's start also catches a device clock that went back.
        count = 0;
        // A restart requested meanwhile is itself the new window start.
        lastTimestamp.compare_exchange_strong(windowStart, ts);
        frameCount = count;
    }
    else
    {
        // Time stamps tick in 0.1 ms units: 10,000 of them make one second.
        const double elapsed = static_cast<double>(ts - windowStart) * 0.0001;
        if (elapsed >= 1.0)
        {
            // With stamps 100 apart, the 101st frame has count 100 and elapsed 1.0, which gives
            // 100 fps. That frame also opens the next window.
            measuredFps = static_cast<float>(count / elapsed);
            frameCount = 0;
            // Keep a restart request that came in meanwhile.
            if (lastTimestamp.compare_exchange_strong(windowStart, ts))
                UpdateInfoText();
        }
        else
        {
            frameCount = count;
        }
    }

    // Sent before the push, so it reports the length without this frame, and it is sent even if
    // the frame is then skipped.
    emit QChanged(QString("%1").arg(GetOutputSize()).toStdString());

    StereoFrame* item = GetFreeFrame(frame, measuredFps);
    if (item == nullptr)
        return;
    // A full queue refuses the item; without this release the pool would lose an entry for each
    // refused frame.
    if (!PushOutput(item))
        item->Release();
}

void ZORCameraDevice::UpdateInfoText()
{
    // Two 8-bit images per frame, 2^20 bytes to the MB: 2^-19 x fps x width x height.
    const float measured = measuredFps;
    const float rate = 1.9073486328125e-06f * measured * static_cast<float>(width) * static_cast<float>(height);
    const float celsius = temperature;
    EmitInfoText(measured, rate, celsius != -1.0f, celsius);
}

void ZORCameraDevice::RestartMeasurement()
{
    lastTimestamp = kNoTimestamp;
    frameCount = 0;
    measuredFps = 0.0f;
    temperature = -1.0f;
}

void ZORCameraDevice::EmitInfoText(float measured, float rate, bool withTemperature, float celsius)
{
    QString text;
    if (withTemperature)
        text = QString("Resolution: %1x%2, Binning: %3, FPS: %4, Rate: %5 MB/s, Temp: %6 °C")
                   .arg(QString::number(width), QString::number(height), QString::fromLatin1(BinningCodeToName(binning)),
                        Figure(measured), Figure(rate), Figure(celsius));
    else
        text = QString("Resolution: %1x%2, Binning: %3, FPS: %4, Rate: %5 MB/s")
                   .arg(QString::number(width), QString::number(height), QString::fromLatin1(BinningCodeToName(binning)),
                        Figure(measured), Figure(rate));
    emit InfoChanged(text.toStdString());
}

// Applies a setting at once when the camera is open; the new setting makes the
// running rate window meaningless, so the measurement starts again.
template <typename Call>
void ZORCameraDevice::ApplyNow(Call call)
{
    // Read once, so the test and the call use the same handle.
    if (ZORInstance h = handle)
    {
        call(h);
        // Only the window is reset: the next frame sets the count to 0, and frames keep carrying
        // the last measured rate until the new window closes.
        lastTimestamp = kNoTimestamp;
    }
}

void ZORCameraDevice::Exposure(int val)
{
    exposure = val;
    ApplyNow([val](ZORInstance h) { SetZORExposure(h, val); });
}

void ZORCameraDevice::AutoExposure(bool val)
{
    autoExposure = val;
    ApplyNow([val](ZORInstance h) { SetZORAutoExposure(h, val); });
}

void ZORCameraDevice::Gain(int val)
{
    gain = val;
    ApplyNow([val](ZORInstance h) { SetZORGain(h, val); });
}

void ZORCameraDevice::Led(int val)
{
    led = val;
    ApplyNow([val](ZORInstance h) { SetZORLedPWM(h, val); });
}

void ZORCameraDevice::HFlip(bool val)
{
    hflip = val;
    ApplyNow([val](ZORInstance h) { SetZORHFlip(h, val); });
}

void ZORCameraDevice::VFlip(bool val)
{
    vflip = val;
    ApplyNow([val](ZORInstance h) { SetZORVFlip(h, val); });
}

// Not stored, unlike the settings above: without an open camera the call has no effect, and Start
// doesn't send it again. The same holds for the three methods below.
void ZORCameraDevice::SwapCameras(bool val)
{
    ApplyNow([val](ZORInstance h) { SetZORCameraSwap(h, val); });
}

void ZORCameraDevice::Undistort(bool val)
{
    ApplyNow([val](ZORInstance h) { SetZORUndistort(h, val); });
}

void ZORCameraDevice::IMURange(ZORAccelRange accel, ZORGyroRange gyro)
{
    ApplyNow([accel, gyro](ZORInstance h) { SetZORIMURange(h, accel, gyro); });
}

void ZORCameraDevice::IMUSamplingRate(double rate)
{
    ApplyNow([rate](ZORInstance h) { SetZORIMURate(h, rate); });
}
