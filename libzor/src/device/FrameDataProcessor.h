#pragma once
// Frame assembly of one capture: a pool of ZORFrame records with their image
// buffers, the decoding of the frame blocks in the driver's ring (their layout
// is in ZORFrameFormat.h; the pixels continue at the ring's beginning where they
// reach its end), and the queue to the delivery thread.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Event.h"
#include "SafeThread.h"
#include "USBDataProcessor.h"
#include "WaitableQueue.h"
#include "ZOR.h"

class ZORDevice;

class FrameDataProcessor : public USBDataProcessor
{
public:
    static constexpr int kFrameCount = 48;

    // `device` may be null for assembly without a camera (tests, benchmarks).
    FrameDataProcessor(ZORDevice* device, ZORFrameCallback callback, void* userData, int frameCount = kFrameCount);
    ~FrameDataProcessor() override;

    // The streaming thread (CaptureThreads.cpp).
    void Process() override;

    // Makes the image buffers of every record and the queue (capacity = frame count).
    void SetUpPool(uint32_t width, uint32_t height, int32_t packetBytes);
    // Frees the image buffers; the records stay until destruction.
    void FreePool();

    // Assembles one block into the next record and queues it. A full queue drops
    // the block (false) and writes no record, so a record that waits in the queue
    // or is being delivered is never touched.
    bool ParseFrame(const uint8_t* block, const uint8_t* ringBegin, const uint8_t* ringEnd);

    // Decodes a header packet of which `headerBytes` may be read; IMU values are
    // scaled by the given ranges. Never reads past `headerBytes`.
    static void ParseHeader(const uint8_t* header, size_t headerBytes, int32_t accelRange, int32_t gyroRange,
                            ZORFrame* frame);

    WaitableQueue<ZORFrame*>* Queue() { return queue; }
    ZORFrame* Record(int index) { return &pool[index]; }

    // The capture start request, as "usbThread" sends it. Blocks the streaming thread reads
    // before the request was sent are no frames of this capture (a sensor that did not take
    // the last stop still sends); frames assembled after it reach the callback once the
    // camera took it, and never when it refused it.
    void StartRequestSent();
    void StartRequestAnswered(bool taken);

private:
    // What the delivery thread keeps from frame to frame.
    struct DeliveryState;

    void DeliverFrames();
    void DeliverFrame(ZORFrame* frame, DeliveryState& state);
    void Undistort(ZORFrame* frame, DeliveryState& state);
    void AutoExposureStep(ZORFrame* frame, DeliveryState& state);
    // Hands the frames still queued to the callback, then ends and joins the delivery thread.
    void StopDelivery();
    // On the delivery thread: waits for the camera's answer to the start request; true when it took it.
    bool StartTaken();

    enum class StartRequest
    {
        NotSent,
        Sent,
        Taken,
        Refused
    };

    ZORDevice* device;
    WaitableQueue<ZORFrame*>* queue = nullptr;
    ZORFrameCallback callback;
    void* userData;
    SafeThread* frameCallbackThread = nullptr;
    int32_t frameCount;
    ZORFrame* pool;
    uint32_t currentIndex = 0;
    uint8_t* leftWrite = nullptr;
    uint8_t* rightWrite = nullptr;
    uint32_t pixels = 0;
    std::atomic<StartRequest> startRequest{StartRequest::NotSent};
    Event startAnswered;
};

namespace zor {

// Splits `pairs` byte pairs into the two images at memory speed, with the widest
// vector instructions the processor has.
void DeinterleavePairs(const uint8_t* source, size_t pairs, uint8_t* left, uint8_t* right);

// The same with the given instruction set; false when the processor lacks it.
enum class DeinterleaveIsa
{
    SSE2,
    AVX2,
    AVX512
};
bool DeinterleavePairsWith(DeinterleaveIsa isa, const uint8_t* source, size_t pairs, uint8_t* left,
                           uint8_t* right);

// The same for pairs that lie in a ring: the source continues at ringBegin where
// it reaches ringEnd (a pair may straddle the end). False, with nothing written,
// when the source does not start inside the ring.
bool CopyPairsFromRing(const uint8_t* source, const uint8_t* ringBegin, const uint8_t* ringEnd, size_t pairs,
                       uint8_t* left, uint8_t* right);

}  // namespace zor
