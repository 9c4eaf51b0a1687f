// The three threads of a capture and their hand-shakes:
//   "usbThread" (ZORDevice::CaptureLoop) owns the capture and starts the sensor;
//   "USBDataProcessor::_pProcess" (FrameDataProcessor::Process) streams and assembles;
//   "frameCallbackThread" (FrameDataProcessor::DeliverFrames) prepares and delivers.
// They stop from the inside out: delivery after the queue drained, streaming after
// the driver stopped, the capture after the sensor stopped.
//
// A failing capture thread never closes the device itself: the caller that starts
// or stops the capture holds captureLock while it waits for that thread, so the
// thread only records the failure and releases the waiter, and the caller joins it
// and closes the device. That caller also holds the library mutex, so no export
// reads the calibration while it goes.
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "FrameDataProcessor.h"
#include "StringException.h"
#include "UsbDevice.h"
#include "ZORDevice.h"

namespace {

void SleepMs(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// StopZOR returns no sooner than this after the capture threads ended.
constexpr int kStopSettleMs = 100;
constexpr int kPollMs = 10;
constexpr int kDeliveryWaitMs = 1000;
// The streaming thread runs at real-time priority: with the camera gone every
// wait fails at once, so it pauses between failed waits rather than spin.
constexpr int kFailedWaitPauseMs = 1;

void RaiseToRealTimePriority()
{
    const int top = sched_get_priority_max(SCHED_FIFO);
    if (top > 0)
    {
        sched_param param{};
        param.sched_priority = top;
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);  // refused without the right: keep normal priority
    }
}

// The delivery thread is started by the streaming thread and would inherit its
// real-time priority; the user's callback must not run at it.
void DropInheritedPriority()
{
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy != SCHED_OTHER)
    {
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    }
}

thread_local bool deliveryThread = false;

}  // namespace

bool ZORDevice::OnDeliveryThread()
{
    return deliveryThread;
}

// ---------------------------------------------------------------- usbThread

bool ZORDevice::StartCapture(ZORFrameCallback frameCallback, void* frameUserData, bool sensorMode)
{
    std::lock_guard<std::mutex> lock(captureLock);
    ReapFailedCapture();
    if (usb == nullptr)
        return false;
    // A running capture goes on undisturbed with its own callback.
    if (captureThread != nullptr)
        return false;

    sensorModeFlag = sensorMode;
    callback = frameCallback;
    userData = frameUserData;
    ready.Reset();
    captureFailed = false;
    startRefused = false;

    // The delivery thread undistorts only while all four maps exist, so a failure here only means no undistortion.
    calibration.GenerateMaps(Frame());

    captureThread = new SafeThread("usbThread");
    captureThread->Start([this] { CaptureLoop(); });
    ready.Wait();

    // A camera that refused the capture start sends no frame: the capture ends as it began.
    if (captureFailed || startRefused)
    {
        FinishCapture(0);
        return false;
    }
    return true;
}

bool ZORDevice::StopCapture()
{
    std::lock_guard<std::mutex> lock(captureLock);
    if (captureThread == nullptr)
        return false;

    ledPwm = -1.0f;
    const uint8_t ledsOff[4] = {0, 0, 0, 0};
    WriteLedSequence(ledsOff, 1);
    FinishCapture(kStopSettleMs);
    return true;
}

// captureLock held. A capture thread that ended through a failure is joined and the device closed.
void ZORDevice::ReapFailedCapture()
{
    if (captureThread != nullptr && !captureThread->IsRunning())
        FinishCapture(0);
}

// captureLock held. Tells "usbThread" to stop, joins it, and closes the device when the capture failed.
void ZORDevice::FinishCapture(int settleMs)
{
    captureThread->Stop();
    delete captureThread;
    captureThread = nullptr;

    if (settleMs > 0)
        SleepMs(settleMs);

    calibration.ReleaseMaps();
    if (captureFailed)
    {
        captureFailed = false;
        CloseDevice();
    }
}

void ZORDevice::CaptureLoop()
{
    FrameDataProcessor* processor = nullptr;
    try
    {
        if (!IsValidUsbDevice())
            throw StringException("!IsValidUsbDevice()");

        processor = new FrameDataProcessor(this, callback, userData, FrameDataProcessor::kFrameCount);
        processor->Start();
        processor->started.Wait();
        if (processor->Failed())
            throw StringException(processor->FailureText());

        // Register writes the camera refused leave a capture that still runs; without the
        // start request it never runs, and everything started for it is stopped again.
        StartSensor();
        processor->StartRequestSent();
        const bool sensorStarted = RequestCaptureStart();
        processor->StartRequestAnswered(sensorStarted);
        if (sensorStarted)
        {
            ready.Set();
            while (captureThread->IsRunning() && usb != nullptr && processor->IsProcessRunning())
                SleepMs(kPollMs);
        }

        processor->Stop();
        StopSensor();
        const char* streamingFailure = processor->FailureText();
        delete processor;
        processor = nullptr;
        if (streamingFailure != nullptr)
            throw StringException(streamingFailure);
        if (!sensorStarted)
        {
            startRefused = true;
            ready.Set();
        }
    }
    catch (...)
    {
        try
        {
            delete processor;  // joins whatever of the streaming side still runs
        }
        catch (...)
        {
        }
        captureFailed = true;
        // Releases a StartCapture that waits for a start that can no longer come.
        ready.Set();
    }
}

// ---------------------------------------------------------------- USBDataProcessor::_pProcess

void FrameDataProcessor::Process()
{
    bool streaming = false;
    try
    {
        if (usb == nullptr || device == nullptr)
            throw StringException("!IsValidUsbDevice()");
        const FrameGeometry frame = device->Frame();
        const uint32_t width = static_cast<uint32_t>(frame.width);
        const uint32_t height = static_cast<uint32_t>(frame.height);
        packetSize = usb->GetMaxPacketSize();
        transferSize = usb->SetFrameSize(static_cast<int32_t>(width * height));

        if (OnProcessThread())
            RaiseToRealTimePriority();

        if (!usb->ClearHalt(endpoint))
            throw StringException("ClearHalt");

        SetUpPool(width, height, packetSize);

        frameCallbackThread = new SafeThread("frameCallbackThread");
        frameCallbackThread->Start([this] { DeliverFrames(); });

        if (!usb->StartStreaming())
            throw StringException("StartStreaming");
        streaming = true;
        currentIndex = 0;
        const uint8_t* ringBegin = usb->GetRingBegin();
        const uint8_t* ringEnd = usb->GetRingEnd();
        started.Set();

        while (_pProcess->IsRunning())
        {
            zor::UsbBuffer* buffer = usb->WaitBuffer();
            if (buffer == nullptr || buffer->data == nullptr)
            {
                SleepMs(kFailedWaitPauseMs);
                continue;
            }
            // Sent before the start request: what a sensor that did not take the last stop still sends.
            if (startRequest != StartRequest::NotSent)
                ParseFrame(buffer->data, ringBegin, ringEnd);
        }

        StopDelivery();
        streaming = false;
        if (!usb->StopStreaming())
            throw StringException("StopStreaming");
        FreePool();
    }
    catch (...)
    {
        failure = "StreamingFailure";
        try
        {
            throw;
        }
        catch (const StringException& e)
        {
            failure = e.what();
        }
        catch (...)
        {
        }
        try
        {
            StopDelivery();
            if (streaming)
                usb->StopStreaming();
        }
        catch (...)
        {
        }
        FreePool();
        // Set in every case: a capture thread waiting for the start must not wait for ever.
        started.Set();
    }
}

void FrameDataProcessor::StartRequestSent()
{
    startRequest = StartRequest::Sent;
}

void FrameDataProcessor::StartRequestAnswered(bool taken)
{
    startRequest = taken ? StartRequest::Taken : StartRequest::Refused;
    startAnswered.Set();
}

void FrameDataProcessor::StopDelivery()
{
    if (frameCallbackThread == nullptr)
        return;
    // A start request left unanswered was not taken: the frames held for it go undelivered.
    StartRequest sent = StartRequest::Sent;
    if (startRequest.compare_exchange_strong(sent, StartRequest::Refused))
        startAnswered.Set();
    if (queue != nullptr)
    {
        // The null frame ends the delivery thread after every frame queued before it.
        while (!queue->Push(nullptr) && frameCallbackThread->IsRunning())
            SleepMs(kPollMs);
        while (queue->Size() > 0 && frameCallbackThread->IsRunning())
            SleepMs(kPollMs);
    }
    frameCallbackThread->Stop();
    delete frameCallbackThread;
    frameCallbackThread = nullptr;
}

// ---------------------------------------------------------------- frameCallbackThread

struct FrameDataProcessor::DeliveryState
{
    // Auto-exposure level between 0 and 1; starts in the middle with every capture.
    double exposureLevel = 0.5;
    cv::Mat remapped;
};

void FrameDataProcessor::DeliverFrames()
{
    DropInheritedPriority();
    deliveryThread = true;
    DeliveryState state;
    while (frameCallbackThread->IsRunning())
    {
        ZORFrame* frame = nullptr;
        if (!queue->Pop(frame, kDeliveryWaitMs))
            continue;
        if (frame == nullptr)
            break;
        if (callback == nullptr || !frameCallbackThread->IsRunning() || !StartTaken())
            continue;
        try
        {
            DeliverFrame(frame, state);
        }
        catch (...)
        {
            // A failing image step or callback costs this frame only.
        }
    }
}

bool FrameDataProcessor::StartTaken()
{
    while (startRequest == StartRequest::Sent && frameCallbackThread->IsRunning())
        startAnswered.TimedWait(kPollMs);
    return startRequest == StartRequest::Taken;
}

void FrameDataProcessor::DeliverFrame(ZORFrame* frame, DeliveryState& state)
{
    if (device != nullptr)
    {
        if (device->undistort.load())
            Undistort(frame, state);
        if (device->autoExposure.load())
            AutoExposureStep(frame, state);

        const bool vflip = device->vflip.load();
        const bool hflip = device->hflip.load();
        if (vflip || hflip)
        {
            const int code = (vflip && hflip) ? -1 : (vflip ? 0 : 1);
            const cv::Size size(static_cast<int>(frame->width), static_cast<int>(frame->height));
            cv::Mat left(size, CV_8UC1, frame->leftImage);
            cv::Mat right(size, CV_8UC1, frame->rightImage);
            cv::flip(left, left, code);
            cv::flip(right, right, code);
        }
        // The buffers stay in the record; its next fill writes the left camera into
        // whichever buffer leftImage then names.
        if (device->cameraSwap.load())
            std::swap(frame->leftImage, frame->rightImage);
    }
    callback(frame, userData);
}

void FrameDataProcessor::Undistort(ZORFrame* frame, DeliveryState& state)
{
    const cv::Size size(static_cast<int>(frame->width), static_cast<int>(frame->height));
    // Held over both remaps: a slot-0 write or a stop must not swap the maps under them.
    const DeviceCalibration::MapsInUse maps = device->Calibration().CurrentMaps(size);
    if (!maps)
        return;

    cv::Mat left(size, CV_8UC1, frame->leftImage);
    cv::remap(left, state.remapped, maps.LeftX(), maps.LeftY(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    state.remapped.copyTo(left);
    cv::Mat right(size, CV_8UC1, frame->rightImage);
    cv::remap(right, state.remapped, maps.RightX(), maps.RightY(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
              cv::Scalar(0));
    state.remapped.copyTo(right);
}

void FrameDataProcessor::AutoExposureStep(ZORFrame* frame, DeliveryState& state)
{
    const cv::Size size(static_cast<int>(frame->width), static_cast<int>(frame->height));
    const double meanLeft = cv::mean(cv::Mat(size, CV_8UC1, frame->leftImage))[0];
    const double meanRight = cv::mean(cv::Mat(size, CV_8UC1, frame->rightImage))[0];

    // The target mean brightness is exposurePercent % of 255, compared in log2.
    double gain;
    double target;
    const float percent = device->exposurePercent.load();
    if (percent == 0.0f)
    {
        device->exposurePercent = 1.0f;
        target = 1.3504972457885742;  // log2(2.55)
        gain = 0.0004;
    }
    else
    {
        gain = percent * 0.0004;
        target = std::log2(percent * 2.55f);
    }
    double level = state.exposureLevel + gain * (target - std::log2((meanLeft + meanRight) * 0.5));
    if (std::isnan(level))
        level = state.exposureLevel;
    state.exposureLevel = std::min(1.0, std::max(0.0, level));

    const int32_t frameRows = device->frameRows.load();
    const int32_t rows = static_cast<int32_t>(state.exposureLevel * (frameRows - 3) + 0.5) + 1;
    device->WriteExposureRows(rows);
}
