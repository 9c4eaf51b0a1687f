// Opening and closing the camera, its vendor requests and register sequences,
// frame timing, exposure conversions and the ParamSet / ParamGet tables.
#include "ZORDevice.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include <opencv2/core.hpp>

#include "Handshake.h"
#include "ZORBinning.h"
#include "UsbDevice.h"
#include "ZORCalibrationBlock.h"
#include "ZORSensorRegisters.h"
#include "ZORStereo.h"
#include "ZORUsbProtocol.h"

namespace {

constexpr int32_t kTextBytes = ZOR_TEXT_SIZE;

using zor::kChipControlOtherMode;
using zor::kChipControlSensorMode;
using zor::kIMUAccelConfig;
using zor::kIMUGyroConfig;
using zor::kReadModeHFlip;
using zor::kReadModeVFlip;
using zor::kRegAnalogGain;
using zor::kRegAutoControl;
using zor::kRegBlackLevel;
using zor::kRegChipControl;
using zor::kRegColumnStart;
using zor::kRegCompanding;
using zor::kRegExposure;
using zor::kRegHorizontalBlank;
using zor::kRegLedOut;
using zor::kRegReadMode;
using zor::kRegReset;
using zor::kRegRowStart;
using zor::kRegVerticalBlank;
using zor::kRegWindowHeight;
using zor::kRegWindowWidth;

// The sensor array and its 30 MHz pixel clock.
using zor::kSensorColumns;
using zor::kSensorRows;
constexpr float kPixelClock = 30000000.0f;
// One pixel clock step above 30000 per millisecond, as the firmware's tables use it.
constexpr float kClocksPerMs = 30000.002f;
constexpr float kMsPerClock = 0.000033333334f;

constexpr int kResetPulses = 7;

void SleepMs(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Truncation toward zero that saturates instead of overflowing (NaN gives 0).
int32_t TruncateSaturated(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (value <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Percent settings: a value that is not a number counts as 100.
float ClampPercent(double percent)
{
    if (std::isnan(percent))
        return 100.0f;
    return static_cast<float>(std::min(100.0, std::max(0.0, percent)));
}

// LED duty cycle in percent to the firmware's PWM step (0 to 230).
uint8_t LedStep(float percent)
{
    return static_cast<uint8_t>(TruncateSaturated(std::min(percent, 100.0f) * 2.3f + 0.5f));
}

uint16_t BinningBits(int32_t binning)
{
    uint16_t bits = 0;
    if (binning & ZORBinHorizontal2)
        bits |= 4;
    else if (binning & ZORBinHorizontal4)
        bits |= 8;
    if (binning & ZORBinVertical2)
        bits |= 1;
    else if (binning & ZORBinVertical4)
        bits |= 2;
    return bits;
}

using zor::HorizontalFactor;
using zor::IsValidBinning;
using zor::VerticalFactor;

}  // namespace

// ---------------------------------------------------------------- opening and closing

ZORDevice::ZORDevice()
    : calibration([this](bool in, uint16_t address, uint8_t* data, uint16_t length) {
          return ControlTransfer(in, zor::kRequestEEPROM, address, 0, data, length, zor::kEepromTimeoutMs);
      })
{
    std::lock_guard<std::mutex> lock(captureLock);
    try
    {
        Open();
    }
    catch (...)
    {
        CloseDevice();
        throw;
    }
}

ZORDevice::~ZORDevice()
{
    try
    {
        Close();
    }
    catch (...)
    {
    }
}

void ZORDevice::Open()
{
    std::unique_ptr<zor::UsbDevice> device(zor::CreateUsbDevice());
    if (!device->Open(zor::kVendorId, zor::kProductId) && !device->Open(zor::kFallbackVendorId, zor::kProductId))
        return;
    usb = device.release();

    Handshake();
    InitSensor();
    SetGyroRange(gyroRange);
    SetAccelRange(accelRange);
    SetIMURate(100.0);
    calibration.Load();
}

void ZORDevice::Handshake()
{
    zor::AnswerHandshake(
        [this](bool in, uint8_t request, uint16_t value, uint16_t index, void* data, uint16_t length) {
            return ControlTransfer(in, request, value, index, data, length);
        },
        [this](int32_t index, char* text, int32_t size) { return usb->GetStringDescriptor(index, text, size); });
}

void ZORDevice::Close()
{
    StopCapture();
    std::lock_guard<std::mutex> lock(captureLock);
    CloseDevice();
}

// captureLock held, no capture thread left.
void ZORDevice::CloseDevice()
{
    if (usb != nullptr)
    {
        usb->ReleaseInterface(0);
        usb->Close();
        delete usb;
        usb = nullptr;
    }
    calibration.Clear();
}

// ---------------------------------------------------------------- vendor requests

bool ZORDevice::ControlTransfer(bool in, uint8_t request, uint16_t value, uint16_t index, void* data,
                                uint16_t length, uint32_t timeoutMs)
{
    if (usb == nullptr)
        return false;
    const uint8_t requestType = in ? zor::kRequestTypeIn : zor::kRequestTypeOut;
    const int32_t result = usb->ControlTransfer(requestType, request, value, index, data, length, timeoutMs);
    // A read that brought fewer bytes than asked leaves the rest of the buffer unread.
    return result >= 0 && (!in || result >= length);
}

bool ZORDevice::WriteSensorRegister(uint16_t reg, uint16_t value)
{
    return ControlTransfer(false, zor::kRequestSensorRegister, value, reg, nullptr, 0);
}

bool ZORDevice::ReadSensorRegister(uint16_t reg, uint16_t* value)
{
    uint8_t data[2] = {0, 0};
    if (!ControlTransfer(true, zor::kRequestSensorRegister, 0, reg, data, sizeof(data)))
        return false;
    *value = static_cast<uint16_t>((data[0] << 8) | data[1]);
    return true;
}

bool ZORDevice::ReadIMURegister(uint16_t reg, uint8_t* value)
{
    return ControlTransfer(true, zor::kRequestIMURegister, 0, reg, value, 1);
}

bool ZORDevice::WriteIMURegister(uint16_t reg, uint8_t value)
{
    return ControlTransfer(false, zor::kRequestIMURegister, value, reg, nullptr, 0);
}

bool ZORDevice::WriteIMURange(uint16_t reg, int32_t range, bool readRequired)
{
    uint8_t old = 0;
    if (!ReadIMURegister(reg, &old))
    {
        if (readRequired)
            return false;
        old = 0;
    }
    return WriteIMURegister(
        reg, static_cast<uint8_t>((old & ~(zor::kIMURangeMask << zor::kIMURangeShift)) |
                                  ((range & zor::kIMURangeMask) << zor::kIMURangeShift)));
}

bool ZORDevice::SetAccelRange(int32_t range)
{
    return WriteIMURange(kIMUAccelConfig, range, false);
}

bool ZORDevice::SetGyroRange(int32_t range)
{
    return WriteIMURange(kIMUGyroConfig, range, false);
}

bool ZORDevice::SetIMURate(double rateHz)
{
    // Sample period in units of 100 us.
    const uint32_t period = static_cast<uint32_t>(TruncateSaturated(10000.0 / rateHz + 0.5));
    uint8_t data[4] = {static_cast<uint8_t>(period >> 24), static_cast<uint8_t>(period >> 16),
                       static_cast<uint8_t>(period >> 8), static_cast<uint8_t>(period)};
    return ControlTransfer(false, zor::kRequestIMURate, 0, 0, data, sizeof(data));
}

bool ZORDevice::WriteLedSequence(const uint8_t* steps, int32_t count)
{
    return ControlTransfer(false, zor::kRequestLedSequence, static_cast<uint16_t>(count), 0,
                           const_cast<uint8_t*>(steps), static_cast<uint16_t>(count * 4));
}

// ---------------------------------------------------------------- register sequences

int32_t ZORDevice::GainCode(float percent)
{
    // 16 to 64: the sensor's analog gain of 1x to 4x in steps of 1/16.
    return TruncateSaturated(0.48f * percent + 0.5f) + 16;
}

bool ZORDevice::WriteRowRegister(uint16_t reg, int32_t value)
{
    if (!WriteSensorRegister(reg, static_cast<uint16_t>(value)))
        return false;
    (reg == kRegExposure ? heldExposureRows : heldBlankRows) = value;
    return true;
}

void ZORDevice::LearnHeldPair()
{
    const auto learn = [this](uint16_t reg, int32_t& held) {
        uint16_t value = 0;
        if (held == kUnknownRows && ReadSensorRegister(reg, &value))
            held = value;
    };
    learn(kRegExposure, heldExposureRows);
    learn(kRegVerticalBlank, heldBlankRows);
}

bool ZORDevice::HeldPairKnown() const
{
    return heldExposureRows != kUnknownRows && heldBlankRows != kUnknownRows;
}

bool ZORDevice::HeldPairAtBudget() const
{
    return HeldPairKnown() && heldExposureRows + heldBlankRows == frameRows.load();
}

bool ZORDevice::WriteExposureRows(int32_t rows)
{
    std::lock_guard<std::mutex> lock(exposurePairLock);
    // A register taken alone goes back to what the camera held before: that must be known first.
    LearnHeldPair();
    const int32_t oldExposure = heldExposureRows;
    const int32_t oldBlank = heldBlankRows;
    const int32_t blankRows = frameRows.load() - rows;
    const bool exposure = WriteRowRegister(kRegExposure, rows);
    const bool blank = WriteRowRegister(kRegVerticalBlank, blankRows);
    // Half a pair would run a frame of another length, and so another rate: the register
    // taken alone goes back, unless with the other one the camera holds it makes the budget
    // (the blanking a start writes alone is no pair to go back to).
    if (exposure != blank && !HeldPairAtBudget())
    {
        if (exposure && oldExposure != kUnknownRows)
            WriteRowRegister(kRegExposure, oldExposure);
        else if (blank && oldBlank != kUnknownRows)
            WriteRowRegister(kRegVerticalBlank, oldBlank);
    }
    pairOffBudget = !HeldPairAtBudget();
    return exposure && blank;
}

void ZORDevice::ExposureInForce(int32_t* exposure, int32_t* frame)
{
    std::lock_guard<std::mutex> lock(exposurePairLock);
    if (pairOffBudget)
        LearnHeldPair();
    // A register the camera neither took nor answered leaves only the stored pair to describe.
    const bool held = pairOffBudget && HeldPairKnown();
    *exposure = held ? heldExposureRows : exposureRows;
    *frame = held ? heldExposureRows + heldBlankRows : frameRows.load();
}

void ZORDevice::WriteWindowRegisters()
{
    // The window is centred on the sensor array.
    WriteSensorRegister(kRegColumnStart, static_cast<uint16_t>((kSensorColumns - sensorWidth) / 2 + 1));
    WriteSensorRegister(kRegRowStart, static_cast<uint16_t>((kSensorRows - sensorHeight) / 2 + 4));
    WriteSensorRegister(kRegWindowWidth, static_cast<uint16_t>(sensorWidth));
    WriteSensorRegister(kRegWindowHeight, static_cast<uint16_t>(sensorHeight));
    WriteSensorRegister(kRegAutoControl, 0);
    WriteSensorRegister(kRegHorizontalBlank, static_cast<uint16_t>(hblank));
    // Blanking alone, before the pair that follows it: the camera runs another frame until
    // that pair is taken.
    std::lock_guard<std::mutex> lock(exposurePairLock);
    WriteRowRegister(kRegVerticalBlank, frameRows.load());
    pairOffBudget = !HeldPairAtBudget();
}

void ZORDevice::InitSensor()
{
    for (int i = 0; i < kResetPulses; ++i)
    {
        WriteSensorRegister(kRegReset, 1);
        SleepMs(1);
        WriteSensorRegister(kRegReset, 2);
        SleepMs(1);
    }
    WriteWindowRegisters();
    WriteSensorRegister(kRegReadMode, static_cast<uint16_t>(BinningBits(binning) + (vflip ? kReadModeVFlip : 0) +
                                                            (hflip ? kReadModeHFlip : 0)));
    WriteExposureRows(exposureRows);
    WriteSensorRegister(kRegAnalogGain, static_cast<uint16_t>(GainCode(gain)));
    SleepMs(30);
}

void ZORDevice::StartSensor()
{
    WriteWindowRegisters();
    // Both flip bits stay set on the sensor; the requested flips are applied to the delivered images.
    WriteSensorRegister(kRegReadMode, static_cast<uint16_t>(BinningBits(binning) | kReadModeVFlip | kReadModeHFlip));
    SleepMs(10);
    WriteExposureRows(exposureRows);
    WriteSensorRegister(kRegAnalogGain, static_cast<uint16_t>(GainCode(gain)));
    WriteSensorRegister(kRegLedOut, 0);
    WriteSensorRegister(kRegCompanding, 2);
    WriteSensorRegister(kRegBlackLevel, 0);
    WriteSensorRegister(kRegChipControl, sensorModeFlag ? kChipControlSensorMode : kChipControlOtherMode);
    SleepMs(5);
}

bool ZORDevice::RequestCaptureStart()
{
    const bool noHorizontalBinning = (binning & (ZORBinHorizontal2 | ZORBinHorizontal4)) == 0;
    return ControlTransfer(false, zor::kRequestCaptureStart, noHorizontalBinning ? 1 : 0, 0, nullptr, 0);
}

void ZORDevice::StopSensor()
{
    WriteSensorRegister(kRegChipControl, kChipControlSensorMode);
    ControlTransfer(false, zor::kRequestCaptureStop, 0, 0, nullptr, 0);
    WriteSensorRegister(kRegLedOut, 1);
}

// ---------------------------------------------------------------- frame timing and exposure

bool ZORDevice::SetResolution(const ZORResolutionInfo& info)
{
    const int32_t w = info.width;
    const int32_t h = info.height;
    // Checked in 64 bits: a width near INT32_MAX must not wrap into the sensor window.
    if (w <= 0 || h <= 0 || !IsValidBinning(info.binning))
        return false;
    const int64_t windowWidth = int64_t(w) * HorizontalFactor(info.binning);
    const int64_t windowHeight = int64_t(h) * VerticalFactor(info.binning);
    if (windowWidth > kSensorColumns || windowHeight > kSensorRows)
        return false;
    // A frame smaller than the transfer sizing can split into packets never streams.
    if (usb != nullptr && !zor::CanStreamFrame(uint32_t(w) * uint32_t(h), usb->GetMaxPacketSize()))
        return false;
    if (!std::isfinite(info.fps) || info.fps <= 0.0f)
        return false;

    const int32_t newSensorWidth = static_cast<int32_t>(windowWidth);
    const bool horizontalBinning = (info.binning & (ZORBinHorizontal2 | ZORBinHorizontal4)) != 0;
    const int32_t newHblank = std::max(660 - newSensorWidth, horizontalBinning ? 70 : 600);

    // The frame height, not the sensor height, enters the row budget; the sensor's
    // timing allows the budgets of the resolution table's rate range only.
    const float lineClocks = static_cast<float>(newSensorWidth + newHblank);
    const float rowBudget = (kPixelClock / info.fps - 8.0f) / lineClocks - static_cast<float>(h) - 1.5f;
    if (!(rowBudget >= static_cast<float>(kMinFrameRows) && rowBudget < static_cast<float>(kMaxFrameRows + 1)))
        return false;

    sensorWidth = newSensorWidth;
    sensorHeight = static_cast<int32_t>(windowHeight);
    frameWidth = w;
    frameHeight = h;
    binning = info.binning;
    fps = info.fps;
    hblank = newHblank;
    const int32_t rows = static_cast<int32_t>(rowBudget);
    frameRows = rows;
    exposureRows = static_cast<int32_t>((static_cast<float>(rows) - 2.0f) * 0.5f) + 1;
    gain = 0.0f;
    // The getters describe the new frame. The camera still holds the old frame's pair, as a
    // rule off the new budget, so the next exposure write or start sends the new one.
    std::lock_guard<std::mutex> lock(exposurePairLock);
    pairOffBudget = false;
    return true;
}

bool ZORDevice::ChangeExposureRows(int32_t rows)
{
    bool atBudget;
    {
        std::lock_guard<std::mutex> lock(exposurePairLock);
        atBudget = HeldPairAtBudget();
    }
    if (rows == exposureRows && atBudget)
        return true;
    if (!WriteExposureRows(rows))
        return false;
    exposureRows = rows;
    return true;
}

// The rows the percent scale covers, 1 (0 %) to frameRows - 2 (100 %): both getters
// stay within 0 to 100 % and the blanking register (frameRows - rows) keeps at least 2.
int32_t ZORDevice::ClampExposureRows(int32_t rows) const
{
    return std::min(std::max(rows, 1), frameRows.load() - 2);
}

bool ZORDevice::SetExposurePercent(double percent)
{
    const float p = ClampPercent(percent);
    if (!autoExposure)
    {
        const int32_t rows =
            TruncateSaturated((static_cast<float>(frameRows.load()) - 3.0f) * 0.01f * p + 0.5f) + 1;
        if (!ChangeExposureRows(rows))
            return false;
    }
    exposurePercent = p;
    return true;
}

bool ZORDevice::SetExposureMilliseconds(double milliseconds)
{
    const float lineClocks = static_cast<float>(sensorWidth + hblank);
    return ChangeExposureRows(ClampExposureRows(
        TruncateSaturated((static_cast<float>(milliseconds) * kClocksPerMs - 4.0f) / lineClocks - 1.5f)));
}

// ---------------------------------------------------------------- parameters

bool ZORDevice::ParamSet(int32_t id, va_list args)
{
    std::lock_guard<std::mutex> lock(parameterLock);
    // Settings the camera holds: once it is closed nothing can take them.
    const bool cameraSetting = id == ZORParamResolutionInfo || id == ZORParamExposure ||
                               id == ZORParamAutoExposure || id == ZORParamGain || id == ZORParamLedPWM ||
                               id == ZORParamLedPWMSeq || id == ZORParamIMURange || id == ZORParamIMURate;
    if (cameraSetting && usb == nullptr)
        return false;
    switch (id)
    {
    case ZORParamResolutionInfo:
    {
        const ZORResolutionInfo info = va_arg(args, ZORResolutionInfo);
        if (captureThread != nullptr && captureThread->IsRunning())
            return false;
        return SetResolution(info);
    }
    case ZORParamExposure:
    {
        const double value = va_arg(args, double);
        const int32_t unit = va_arg(args, int32_t);
        if (std::isnan(value))
            return false;
        if (unit == 0)
            return SetExposurePercent(value);
        if (unit == 1)
            return SetExposureMilliseconds(value);
        return true;
    }
    case ZORParamAutoExposure:
    {
        const bool on = va_arg(args, int32_t) != 0;
        if (on == autoExposure)
            return true;
        autoExposure = on;
        if (!on)
        {
            // Back to the stored exposure once the delivery thread's last step is through;
            // when the camera does not take it, its exposure stays under automatic control.
            SleepMs(5);
            if (!WriteExposureRows(exposureRows))
            {
                autoExposure = true;
                return false;
            }
        }
        return true;
    }
    case ZORParamGain:
    {
        const float value = ClampPercent(va_arg(args, double));
        if (value == gain)
            return true;
        if (!WriteSensorRegister(kRegAnalogGain, static_cast<uint16_t>(GainCode(value))))
            return false;
        gain = value;
        return true;
    }
    case ZORParamHFlip:
        hflip = va_arg(args, int32_t) != 0;
        return true;
    case ZORParamVFlip:
        vflip = va_arg(args, int32_t) != 0;
        return true;
    case ZORParamCameraSwap:
        cameraSwap = va_arg(args, int32_t) != 0;
        return true;
    case ZORParamUndistort:
        undistort = va_arg(args, int32_t) != 0;
        return true;
    case ZORParamLedPWM:
    {
        const float value = ClampPercent(va_arg(args, double));
        if (value == ledPwm)
            return true;
        const uint8_t step = LedStep(value);
        const uint8_t data[4] = {step, step, step, 0};
        if (!WriteLedSequence(data, 1))
            return false;
        ledPwm = value;
        return true;
    }
    case ZORParamLedPWMSeq:
    {
        // The firmware holds at most 64 steps.
        constexpr int32_t kMaxSteps = 64;
        const ZORLedPWMStep* steps = va_arg(args, const ZORLedPWMStep*);
        const int32_t count = std::min(std::max(va_arg(args, int32_t), 0), kMaxSteps);
        if (count > 0 && steps == nullptr)
            return false;
        uint8_t data[kMaxSteps * 4] = {};
        for (int32_t i = 0; i < count; ++i)
            for (int channel = 0; channel < 4; ++channel)
                data[i * 4 + channel] = LedStep(static_cast<float>(steps[i].pwm[channel]));
        return WriteLedSequence(data, count);
    }
    case ZORParamIMURange:
    {
        const int32_t accel = va_arg(args, int32_t) & 3;
        const int32_t gyro = va_arg(args, int32_t) & 3;
        // Each stored range follows what the camera took: the IMU samples are scaled with it.
        bool taken = true;
        if (gyro != gyroRange)
        {
            if (WriteIMURange(kIMUGyroConfig, gyro, true))
                gyroRange = gyro;
            else
                taken = false;
        }
        if (accel != accelRange)
        {
            if (WriteIMURange(kIMUAccelConfig, accel, true))
                accelRange = accel;
            else
                taken = false;
        }
        return taken;
    }
    case ZORParamIMURate:
    {
        double rate = va_arg(args, double);
        rate = std::isnan(rate) ? 500.0 : std::min(500.0, std::max(50.0, rate));
        return SetIMURate(rate);
    }
    case ZORParamCalibrationData:
    {
        const int32_t slot = va_arg(args, int32_t);
        const void* data = va_arg(args, const void*);
        return calibration.WriteSlot(slot, data, Frame());
    }
    default:
        return false;
    }
}

bool ZORDevice::ParamGet(int32_t id, va_list args)
{
    std::lock_guard<std::mutex> lock(parameterLock);
    switch (id)
    {
    case ZORParamDeviceName:
    case ZORParamSerialNumber:
    case ZORParamFirmwareVersion:
    case ZORParamFirmwareBuild:
    {
        char* text = va_arg(args, char*);
        if (usb == nullptr || text == nullptr)
            return false;
        const int32_t index = id == ZORParamDeviceName        ? zor::kDeviceNameString
                              : id == ZORParamSerialNumber    ? zor::kSerialNumberString
                              : id == ZORParamFirmwareVersion ? zor::kFirmwareVersionString
                                                              : zor::kFirmwareBuildString;
        // The descriptor may fill every byte; the last one stays the terminating zero.
        char buffer[kTextBytes + 1] = {};
        if (!usb->GetStringDescriptor(index, buffer, kTextBytes))
            return false;
        buffer[kTextBytes - 1] = '\0';
        std::memcpy(text, buffer, kTextBytes);
        return true;
    }
    case ZORParamResolutionInfo:
    {
        ZORResolutionInfo* info = va_arg(args, ZORResolutionInfo*);
        if (info == nullptr)
            return false;
        info->width = frameWidth;
        info->height = frameHeight;
        info->binning = binning;
        info->fps = info->minFps = info->maxFps = fps;
        return true;
    }
    case ZORParamFrameDimension:
    {
        uint32_t* width = va_arg(args, uint32_t*);
        uint32_t* height = va_arg(args, uint32_t*);
        if (width == nullptr || height == nullptr)
            return false;
        *width = static_cast<uint32_t>(frameWidth);
        *height = static_cast<uint32_t>(frameHeight);
        return true;
    }
    case ZORParamExposure:
    {
        double* value = va_arg(args, double*);
        const int32_t unit = va_arg(args, int32_t);
        if (value == nullptr)
            return false;
        const float lineClocks = static_cast<float>(sensorWidth + hblank);
        int32_t exposure = 0;
        int32_t frame = 0;
        ExposureInForce(&exposure, &frame);
        // A held frame of 3 rows or fewer (half a pair taken and its write-back refused, or
        // registers read back from the camera) must not divide by nothing.
        const float percentRows = static_cast<float>(std::max(frame - 3, 1));
        if (unit == 0)
            *value = static_cast<float>(exposure - 1) * 100.0f / percentRows;
        else if (unit == 1)
            *value = (static_cast<float>(exposure + 2) * lineClocks + 4.0f) * kMsPerClock;
        return true;
    }
    case ZORParamAutoExposure:
    case ZORParamHFlip:
    case ZORParamVFlip:
    case ZORParamCameraSwap:
    case ZORParamUndistort:
    {
        int32_t* on = va_arg(args, int32_t*);
        if (on == nullptr)
            return false;
        const bool value = id == ZORParamAutoExposure ? autoExposure.load()
                           : id == ZORParamHFlip      ? hflip.load()
                           : id == ZORParamVFlip      ? vflip.load()
                           : id == ZORParamCameraSwap ? cameraSwap.load()
                                                      : undistort.load();
        *on = value ? 1 : 0;
        return true;
    }
    case ZORParamGain:
    case ZORParamLedPWM:
    {
        double* value = va_arg(args, double*);
        if (value == nullptr)
            return false;
        *value = id == ZORParamGain ? gain : ledPwm;
        return true;
    }
    case ZORParamCalibrationPresent:
        return calibration.Present(va_arg(args, int32_t*));
    case ZORParamFOV:
    case ZORParamRectifiedFOV:
        return calibration.FieldOfView(Frame(), id == ZORParamRectifiedFOV, va_arg(args, double*));
    case ZORParamIntrinsics:
        return calibration.Intrinsics(va_arg(args, ZORIntrinsics*));
    case ZORParamExtrinsics:
        return calibration.Extrinsics(va_arg(args, ZORExtrinsics*));
    case ZORParamStereoParameters:
        return calibration.StereoParameters(Frame(), va_arg(args, ZORStereoParameters*));
    case ZORParamIMURange:
    {
        ZORAccelRange* accel = va_arg(args, ZORAccelRange*);
        ZORGyroRange* gyro = va_arg(args, ZORGyroRange*);
        if (accel == nullptr || gyro == nullptr)
            return false;
        *accel = static_cast<ZORAccelRange>(accelRange.load());
        *gyro = static_cast<ZORGyroRange>(gyroRange.load());
        return true;
    }
    case ZORParamCalibrationData:
    {
        const int32_t slot = va_arg(args, int32_t);
        void* data = va_arg(args, void*);
        return calibration.ReadSlot(slot, data);
    }
    default:
        return false;
    }
}
