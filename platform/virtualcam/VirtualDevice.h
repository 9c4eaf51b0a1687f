#pragma once
// The virtual zor.ko driver: device nodes, the five ioctls, the frame ring in
// shared memory, and the streaming hand-off between the frame producer and a
// reader blocked in wait-for-buffer. One per process.
//
// Locking: one mutex guards the driver, the camera and the streaming state.
// Control transfers and ioctls hold it for their whole (short) work; the frame
// producer holds it only to take a snapshot and to publish a finished block,
// never while it writes pixels.
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Camera.h"
#include "UsbIoctl.h"
#include "VirtualCamera.h"

namespace zorvirtual {

class FrameProducer;

// The driver's own read-write mapping of one node's ring; the memory stays
// mapped for as long as the producer or the node holds it.
struct Ring
{
    Ring(int fd, size_t bytes);
    ~Ring();
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;
    uint8_t* base = nullptr;
    size_t bytes = 0;
};

// Where the producer writes the next block, and what it needs to do so.
struct StreamJob
{
    std::shared_ptr<Ring> ring;
    zor::UsbStreamConfig config{};
    uint32_t packetBytes = 0;
    uint64_t epoch = 0;
};

class VirtualDevice
{
public:
    // The one device. The first call makes it: the USB layer's boot with the
    // state folder it judged (empty: in memory), or any other call, in memory.
    static VirtualDevice& Instance();
    // Answers empty when the device holds its state in `folder`, else why not.
    static std::string Boot(const std::string& folder);
    ~VirtualDevice();

    int Open(const char* path, int flags);
    int Close(int fd);
    int Ioctl(int fd, unsigned long request, void* argument);
    void* Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
    int Munmap(void* address, size_t length);

    // Frame producer side (see FrameProducer).
    std::mutex& Mutex() { return mutex; }
    std::condition_variable& ProducerWake() { return producerWake; }
    // Under the mutex: whether blocks are wanted now, and if so where.
    bool ProductionWanted(StreamJob* job);
    bool Stalled() const { return stall; }
    bool BadImuCount() const { return badImu; }
    Camera& TheCamera() { return camera; }
    SceneKind Scene() const { return settings.scene; }
    const Settings& CurrentSettings() const { return settings; }
    // Under the mutex: the ring offset of the next block, advancing the write position.
    uint32_t PlaceBlock(const StreamJob& job);
    uint64_t NextFrameNumber() const { return produced + 1; }
    // Under the mutex: a complete block; ignored when streaming changed meanwhile.
    void Publish(const StreamJob& job, uint64_t number, uint32_t offset);
    // Under the mutex: a frame period passed while the previous frame was still being sent.
    void CountLostFrame() { ++lost; }
    // A counter that changes whenever production starts or stops.
    uint64_t StateGeneration() const { return generation; }

    // Test interface (each takes the mutex).
    Settings GetSettings();
    void Configure(const Settings& settings);
    bool Reset();
    void SetUnplugged(bool unplugged);
    void SetRefuseStart(bool refuse);
    void SetRefuseStop(bool refuse);
    void SetStall(bool stall);
    void SetBadImu(bool bad);
    void SetShortReads(bool shortReads);
    void SetFailWrites(bool failWrites);
    void FailWritesAfter(int64_t writes);
    void SetRefusedSensorRegister(int32_t address);
    void RefuseRegisterOnce(int32_t address, int64_t writesFirst);
    void SetRefuseCaptureStart(bool refuse);
    void SetPresentAsReal(bool real);
    // Whether the camera shows itself as the stand-in (to the USB layer).
    bool IsStandIn();
    void FailEepromAfter(int64_t bytes);
    void CorruptEepromReads(bool corrupt);
    uint16_t SensorRegister(uint16_t address);
    uint8_t ImuRegister(uint8_t address);
    uint32_t ImuPeriod();
    std::vector<LedStep> LedSequence();
    uint64_t LedRequests();
    int32_t CaptureStartValue();
    HandshakeResult LastHandshake();
    uint16_t LastChallenge();
    bool IsStreaming();
    bool IsSensorCapturing();
    uint64_t FramesProduced();
    uint64_t FramesSkipped();
    uint64_t FramesLost();
    int OpenNodes();
    uint8_t CpuControl();
    std::vector<uint8_t> EepromContents();
    void WriteEeprom(uint32_t address, const std::vector<uint8_t>& bytes);

private:
    static VirtualDevice& Made(const std::string* folder);
    explicit VirtualDevice(const std::string& folder);

    struct Session
    {
        std::shared_ptr<Ring> ring;
        zor::UsbDriverInfo info{};
        uint64_t lastDelivered = 0;
    };

    int ControlTransfer(Session& session, void* argument);
    int StartStreaming(int fd, Session& session, const zor::UsbStreamConfig& config);
    int StopStreaming(int fd);
    int WaitBuffer(std::unique_lock<std::mutex>& lock, int fd, uint32_t* offset);
    void EndStreaming();
    void Changed();

    std::mutex mutex;
    std::condition_variable producerWake;
    std::condition_variable blockReady;

    Settings settings;
    std::string folder;
    std::string bootFailure;  // why the folder could not hold the state; empty when it does
    Camera camera;
    std::map<int, Session> sessions;

    // Streaming: the node whose ring receives blocks, -1 when none.
    int streamingFd = -1;
    StreamJob job;
    uint32_t blockTransfers = 0;  // transfers one block occupies
    uint32_t readableBlocks = 0;  // newest blocks that stay whole while the next is written
    uint32_t writeTransfer = 0;   // where the next block starts
    std::vector<uint32_t> offsets;  // offset of block n at n % size
    uint64_t newest = 0;            // number of the newest complete block
    uint64_t streamFirst = 0;       // number of the current stream's first block, 0 before it
    uint64_t produced = 0;
    uint64_t skipped = 0;
    uint64_t lost = 0;
    uint64_t generation = 0;

    bool unplugged = false;
    bool refuseStart = false;
    bool refuseStop = false;
    bool stall = false;
    bool badImu = false;
    bool shortReads = false;
    bool failWrites = false;
    int64_t writesBeforeFailing = -1;  // -1: no count
    int32_t refusedSensorRegister = -1;
    int32_t onceRefusedRegister = -1;  // -1: none
    int64_t writesBeforeRefusal = 0;   // of onceRefusedRegister
    bool refuseCaptureStart = false;
    bool presentAsReal = false;

    std::unique_ptr<FrameProducer> producer;
};

}  // namespace zorvirtual
