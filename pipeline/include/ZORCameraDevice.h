#pragma once
// The camera source stage: the first stage of every pipeline. It opens the one
// camera through libZOR, keeps the chosen resolution and image settings, starts
// and stops the capture, and turns each delivered frame into a pooled
// StereoFrame in its output queue. It measures the frame rate and the IMU
// temperature and reports them, about once a second, as a status text.
//
// Threads: the frame handler (OnFrame, UpdateInfoText) runs on libZOR's
// delivery thread and never waits on a consumer: with all 32 StereoFrames in
// use or the output queue full, the frame is dropped. It copies each frame into
// its StereoFrame, since a queued item can outlive libZOR's record (see
// StereoFrame.h). Everything else runs on the controlling (GUI) thread.
// InfoChanged and QChanged are emitted on the thread that caused them, for
// measurements the delivery thread.
//
// Without a camera the stage still exists and can sit in a pipeline: Start,
// Stop, Close and the slots only store their values, the queries answer false
// or empty.
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <string>

#include "ImageProcessingNode.h"
#include "StereoFrame.h"
#include "ZOR.h"

class ZORCameraDevice : public QObject, public ImageProcessingNode
{
    Q_OBJECT

public:
    ZORCameraDevice(int binning, int width, int height, float fps);
    ZORCameraDevice();
    ~ZORCameraDevice() override;

    // Called by a pipeline.
    void Start() override;
    void Stop() override;
    // Closes the camera for good.
    void Close() override;
    // A source stage has no input.
    void Process(NodeData* item) override;

    bool IsOpen() const;
    ZORInstance GetHandle() const;
    int GetWidth() const;
    int GetHeight() const;
    int GetBinning() const;
    float GetFps() const;
    // "R<width>x<height>_B<binning name>", e.g. R752x480_B1x1.
    QString GetResolutionKey() const;
    bool IsResolutionSupported(int binning, int width, int height, float fps) const;
    // Called with the capture stopped; applied to the camera at once when libZOR
    // accepts it, and at the next Start in any case.
    void SetResolution(int binning, int width, int height, float fps);

    QString GetDeviceName() const;
    QString GetSerialNumber() const;
    QString GetFirmwareVersion() const;
    QString GetFirmwareBuild() const;
    QString GetLibVersion() const;
    bool GetIntrinsics(ZORIntrinsics* intrinsics) const;
    bool GetExtrinsics(ZORExtrinsics* extrinsics) const;
    bool GetStereoParameters(ZORStereoParameters* parameters) const;

    // A free pooled frame holding a copy of `frame` (none for null), or null when
    // all 32 are in use or no memory could be had for a larger frame.
    StereoFrame* GetFreeFrame(const ZORFrame* frame, float fps);

    // The ZORFrameCallback given to StartZOR; `user` is the stage.
    static void FrameCallback(ZORFrame* frame, void* user);

signals:
    void InfoChanged(std::string infoString);
    // The output queue's length, for every handled frame.
    void QChanged(std::string infoString);

public slots:
    // Each slot stores its value for the next start (where noted), applies it at
    // once when the camera is open and restarts the rate measurement.
    void Exposure(int val);             // stored, percent
    void AutoExposure(bool val);        // stored
    void Gain(int val);                 // stored, percent
    void Led(int val);                  // stored, percent
    void HFlip(bool val);               // stored
    void VFlip(bool val);               // stored
    void SwapCameras(bool val);
    void Undistort(bool val);
    void IMURange(ZORAccelRange accel, ZORGyroRange gyro);
    void IMUSamplingRate(double rate);

private:
    friend class StereoFrame;

    void OnFrame(const ZORFrame* frame);
    void UpdateInfoText();
    void RestartMeasurement();
    bool FindResolution(int binning, int width, int height, float fps, ZORResolutionInfo* info) const;
    void EmitInfoText(float measured, float rate, bool withTemperature, float celsius);
    template <typename Call>
    void ApplyNow(Call call);

    static constexpr uint64_t kNoTimestamp = ~uint64_t(0);

    // The resolution in use; width and height become the frame dimension libZOR
    // reports at start. Read by the delivery thread for the status text.
    std::atomic<int32_t> binning;
    std::atomic<int32_t> width;
    std::atomic<int32_t> height;
    float fps;
    // Applied again at every start.
    bool vflip;
    bool hflip;
    bool autoExposure;
    std::atomic<ZORInstance> handle;
    int32_t exposure;
    int32_t gain;
    int32_t led;
    // Rate and temperature measurement, owned by the delivery thread while a
    // capture runs; the controlling thread restarts it with one store of none to
    // lastTimestamp.
    std::atomic<int32_t> frameCount;
    std::atomic<float> measuredFps;
    std::atomic<float> temperature;      // running average in degrees C; -1: none
    std::atomic<uint64_t> lastTimestamp; // 100 us device units; kNoTimestamp: none
    // Cleared before StopZOR, so frames still delivered while stopping are ignored.
    std::atomic<bool> running;
    StereoFrameCache cache;
};
