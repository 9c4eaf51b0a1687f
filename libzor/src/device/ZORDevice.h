#pragma once
// The one object behind a ZORInstance: the open camera, every setting the
// library keeps for it, its calibration, and the capture that runs on it.
// Exports reach it only while they hold the library mutex; the capture threads
// reach it without that mutex, so the fields they read are atomic.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <mutex>

#include "DeviceCalibration.h"
#include "Event.h"
#include "SafeThread.h"
#include "ZOR.h"

namespace zor {
class UsbDevice;
}

class ZORDevice
{
public:
    // Opens the camera; a device whose IsValidUsbDevice is false afterwards found none.
    ZORDevice();
    virtual ~ZORDevice();
    ZORDevice(const ZORDevice&) = delete;
    ZORDevice& operator=(const ZORDevice&) = delete;

    bool IsValidUsbDevice() const { return usb != nullptr; }
    zor::UsbDevice* Usb() const { return usb; }

    // Stops a running capture, then releases the USB device and the stereo model.
    void Close();

    bool ParamSet(int32_t id, va_list args);
    bool ParamGet(int32_t id, va_list args);

    // Capture (CaptureThreads.cpp). StartCapture answers false without a camera,
    // while a capture runs (which goes on undisturbed), when streaming was refused
    // (the device is then closed), and when the camera refused the capture start
    // request (the capture is ended; the device stays open for a later start).
    // StopCapture answers true exactly when a capture existed; a capture that
    // failed closes the device once it is joined.
    bool StartCapture(ZORFrameCallback callback, void* userData, bool sensorModeFlag);
    bool StopCapture();
    // True on a "frameCallbackThread", where the user's callback runs.
    static bool OnDeliveryThread();

    // Vendor requests; every one is skipped (false) without a camera. The writes
    // answer whether the camera took them.
    bool ControlTransfer(bool in, uint8_t request, uint16_t value, uint16_t index, void* data, uint16_t length,
                         uint32_t timeoutMs = kControlTimeoutMs);
    bool WriteSensorRegister(uint16_t reg, uint16_t value);
    bool ReadSensorRegister(uint16_t reg, uint16_t* value);
    bool ReadIMURegister(uint16_t reg, uint8_t* value);
    bool WriteIMURegister(uint16_t reg, uint8_t value);
    // Opening's range writes: a register that cannot be read is written from 0.
    bool SetAccelRange(int32_t range);
    bool SetGyroRange(int32_t range);
    bool SetIMURate(double rateHz);
    bool WriteLedSequence(const uint8_t* steps, int32_t count);

    // The frame window and its blanking, automatic control off: the first writes of
    // both InitSensor and StartSensor.
    void WriteWindowRegisters();
    void InitSensor();
    // The start sequence up to the capture start request, which RequestCaptureStart sends:
    // true when the camera took it.
    void StartSensor();
    bool RequestCaptureStart();
    void StopSensor();

    // Exposure registers for a row count, as one pair at the rate's row budget: 0x0B = rows,
    // 0x06 = frameRows - rows. False when the camera did not take both; a register it took
    // alone is written back where the pair it holds is off the budget, so that it keeps the
    // pair, and the frame rate, it had.
    bool WriteExposureRows(int32_t rows);

    static constexpr uint32_t kControlTimeoutMs = 1000;
    // The row budget of one frame between the top and the bottom of the sensor's rate range.
    static constexpr int32_t kMinFrameRows = 4;
    static constexpr int32_t kMaxFrameRows = 32288;

    // Read by the delivery thread without parameterLock (a change counts from the next frame).
    std::atomic<bool> cameraSwap{false};
    std::atomic<bool> vflip{false};
    std::atomic<bool> hflip{false};
    std::atomic<bool> autoExposure{false};
    std::atomic<bool> undistort{false};
    std::atomic<float> exposurePercent{50.0f};
    std::atomic<int32_t> frameRows{324};
    std::atomic<int32_t> accelRange{0};
    std::atomic<int32_t> gyroRange{0};

    // The delivered frame; fixed while a capture runs (a resolution change is refused then).
    FrameGeometry Frame() const { return {frameWidth, frameHeight, binning}; }
    // The delivery thread takes the undistortion maps from here.
    DeviceCalibration& Calibration() { return calibration; }

private:
    void Open();
    void Handshake();
    void CloseDevice();
    void ReapFailedCapture();
    void FinishCapture(int settleMs);
    void CaptureLoop();
    // False, with nothing changed, for a frame the sensor cannot make or the transfer cannot stream.
    bool SetResolution(const ZORResolutionInfo& info);
    // The range bits of an IMU configuration register; with readRequired a register
    // that cannot be read is left as it is (false).
    bool WriteIMURange(uint16_t reg, int32_t range, bool readRequired);
    // Sends rows unless they are stored and the camera holds a pair at the row budget; the
    // stored rows change only when the camera took the whole pair.
    bool ChangeExposureRows(int32_t rows);
    // exposurePairLock held: a write of 0x0B or 0x06 that records what the camera took.
    bool WriteRowRegister(uint16_t reg, int32_t value);
    // exposurePairLock held: each register of the pair not known yet is read back from the camera.
    void LearnHeldPair();
    // exposurePairLock held: both registers known (taken or read back since opening).
    bool HeldPairKnown() const;
    // exposurePairLock held: both registers known, and their sum the row budget.
    bool HeldPairAtBudget() const;
    // Where the camera holds a pair off the row budget, the pair it holds; else the stored one.
    void ExposureInForce(int32_t* exposure, int32_t* frame);
    int32_t ClampExposureRows(int32_t rows) const;
    bool SetExposurePercent(double percent);
    bool SetExposureMilliseconds(double milliseconds);
    static int32_t GainCode(float percent);

    SafeThread* captureThread = nullptr;
    std::mutex captureLock;
    std::mutex parameterLock;
    Event ready;
    zor::UsbDevice* usb = nullptr;
    DeviceCalibration calibration;
    ZORFrameCallback callback = nullptr;
    void* userData = nullptr;
    bool sensorModeFlag = true;
    int32_t hblank = 600;
    float gain = 0.0f;
    float ledPwm = 0.0f;
    int32_t exposureRows = 162;
    int32_t sensorWidth = 640;
    int32_t sensorHeight = 480;
    int32_t frameWidth = 640;
    int32_t frameHeight = 480;
    int32_t binning = 0;
    float fps = 30.0f;
    // The exposure pair comes from the caller's thread and from the delivery thread's
    // automatic steps: one pair at a time, so the camera never holds halves of two.
    std::mutex exposurePairLock;
    // What the camera last took of 0x0B and 0x06, the blanking written alone at opening and
    // at a start included; unknown until it took or answered one since the device opened.
    static constexpr int32_t kUnknownRows = -1;
    int32_t heldExposureRows = kUnknownRows;
    int32_t heldBlankRows = kUnknownRows;
    // The exposure getters describe the held pair: set after a write of either register left
    // the camera off the row budget, cleared by a resolution change (the getters then
    // describe the new frame, which the next exposure write or start sends).
    bool pairOffBudget = false;
    // Set by a capture thread that ended through a failure; the device is closed
    // by the caller that joins it, never by the failing thread itself.
    std::atomic<bool> captureFailed{false};
    // Set by "usbThread" when the camera refused the capture start request.
    std::atomic<bool> startRefused{false};
};
