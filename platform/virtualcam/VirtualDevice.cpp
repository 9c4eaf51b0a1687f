/*
 * Plays the kernel driver for the camera nodes: Open turns a node path into a session on shared
 * memory, and Ioctl answers its requests from the camera model, while other paths and descriptors
 * go to the real system calls. One mutex guards sessions, stream state and fault switches. While a
 * stream runs, ProductionWanted hands out the job, PlaceBlock chooses where a block goes, Publish
 * announces it and WaitBuffer gives its offset to the reader. Those first three take no lock
 * themselves, so their caller must hold the mutex.
 */
#include "VirtualDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "CameraSettings.h"
#include "FrameProducer.h"
#include "UsbNodeTable.h"
#include "VirtualCameraChoice.h"
#include "ZORUsbProtocol.h"

namespace zorvirtual {
namespace {

// How long wait-for-buffer blocks before it gives up, so that a reader can
// look at its own stop flag even while the camera sends nothing.
constexpr auto kWaitTimeout = std::chrono::milliseconds(200);

// A well-formed "/dev/zor<N>": N is decimal without leading zeros.
bool NodeNumber(const char* path, int* number)
{
    static const char kPrefix[] = "/dev/zor";
    if (path == nullptr || std::strncmp(path, kPrefix, sizeof(kPrefix) - 1) != 0)
        return false;
    const char* digits = path + sizeof(kPrefix) - 1;
    size_t count = std::strlen(digits);
    // At most three digits, so the sum below cannot overflow. "/dev/zor0" and "/dev/zor12" pass,
    // "/dev/zor07" does not, and number is written only on success.
    if (count == 0 || count > 3 || (count > 1 && digits[0] == '0'))
        return false;
    int n = 0;
    for (size_t i = 0; i < count; ++i)
    {
        if (digits[i] < '0' || digits[i] > '9')
            return false;
        n = n * 10 + (digits[i] - '0');
    }
    *number = n;
    return true;
}

// Parts that are absent stay 0, because sscanf stops at the first mismatch: "2.6" becomes 2.6.0.0.
void ParseVersion(const std::string& text, uint16_t version[4])
{
    unsigned v[4] = {0, 0, 0, 0};
    std::sscanf(text.c_str(), "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
    for (int i = 0; i < 4; ++i)
        version[i] = static_cast<uint16_t>(v[i]);
}

// Bit 7 of a control request's type: device to host.
constexpr uint8_t kDirectionIn = 0x80;

// Reports an error the way a system call does, so callers of the node operations can read errno as
// usual.
int Fail(int error)
{
    errno = error;
    return -1;
}

}  // namespace

// The mapping does not depend on the descriptor staying open. Sessions and stream jobs share a
// Ring through shared pointers, so the memory stays mapped until the last holder lets go, even
// after Close. A failed mapping shows as a null base, which Open checks.
Ring::Ring(int fd, size_t size)
{
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED)
    {
        base = static_cast<uint8_t*>(p);
        bytes = size;
    }
}

Ring::~Ring()
{
    if (base != nullptr)
        ::munmap(base, bytes);
}

// The static is built by whichever call comes first, and the folder of any later call is ignored.
// Boot therefore has to run before anything that uses Instance.
VirtualDevice& VirtualDevice::Made(const std::string* folder)
{
    static VirtualDevice device(folder != nullptr ? *folder : std::string());
    return device;
}

VirtualDevice& VirtualDevice::Instance() { return Made(nullptr); }

std::string VirtualDevice::Boot(const std::string& folder)
{
    VirtualDevice& device = Made(&folder);
    std::lock_guard<std::mutex> lock(device.mutex);
    // A different folder here means that an earlier call already built the device, and its state
    // cannot be moved any more. An empty result means success.
    if (device.folder != folder)
        return device.folder.empty() ? "the virtual camera already keeps its state in memory"
                                     : "the virtual camera already keeps its state in '" + device.folder + "'";
    return device.bootFailure;
}

// The settings are read first because the camera boots from them, and the producer comes last
// because it receives this object and needs it set up. A boot failure is kept as text for Boot to
// return.
VirtualDevice::VirtualDevice(const std::string& stateFolder) : folder(stateFolder)
{
    settings = ReadSettingsFile(folder, Settings());
    bootFailure = camera.Boot(settings, folder);
    producer.reset(new FrameProducer(*this));
}

VirtualDevice::~VirtualDevice()
{
    // The producer's thread must end before the state it reads goes away. Nodes
    // still open at exit stay open: their owners may yet close them.
    producer.reset();
}

// Wakes both the producer and the blocked readers so that they look at the state again. Call it
// with the mutex held, after the change is made.
void VirtualDevice::Changed()
{
    ++generation;
    producerWake.notify_all();
    blockReady.notify_all();
}

int VirtualDevice::Open(const char* path, int flags)
{
    int node = -1;
    // Other files are opened for real. The mode 0644 matters only when the flags ask for the file
    // to be created.
    if (!NodeNumber(path, &node))
        return ::open(path, flags, 0644);
    std::lock_guard<std::mutex> lock(mutex);
    if (unplugged || std::find(settings.nodes.begin(), settings.nodes.end(), node) == settings.nodes.end())
        return Fail(ENOENT);
    // The node's descriptor is the ring's shared memory itself, so the library's
    // read-only mapping of the node sees what the driver writes.
    int fd = ::memfd_create("zor-ring", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    // A new memfd is empty, so it must get its size before it is mapped. A ring size of 0 skips
    // both steps, since a mapping of length 0 would fail, and StartStreaming then refuses the
    // session.
    if (settings.ringBytes != 0 && ::ftruncate(fd, settings.ringBytes) != 0)
    {
        // Saved first, because close may overwrite errno.
        int error = errno;
        ::close(fd);
        return Fail(error);
    }
    Session session;
    if (settings.ringBytes != 0)
    {
        session.ring = std::make_shared<Ring>(fd, settings.ringBytes);
        if (session.ring->base == nullptr)
        {
            ::close(fd);
            return Fail(ENOMEM);
        }
    }
    // The driver info is copied into the session here, so a later Configure does not alter what an
    // open node reports.
    ParseVersion(settings.driverVersion, session.info.version);
    session.info.maxPacketSize = settings.maxPacketSize;
    session.info.ringBytes = settings.ringBytes;
    sessions[fd] = session;
    camera.PowerOn();
    return fd;
}

int VirtualDevice::Close(int fd)
{
    {
        // The session goes before the descriptor is closed. In the other order another thread
        // could be given the same number by an open, and its new session would be erased here.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sessions.find(fd);
        if (it != sessions.end())
        {
            // Ends the stream even when stop requests are being refused. A reader blocked in
            // WaitBuffer wakes up, finds its session gone and gets EBADF.
            if (streamingFd == fd)
                EndStreaming();
            sessions.erase(it);
            if (sessions.empty())
                camera.PowerOn();
        }
    }
    return ::close(fd);
}

void* VirtualDevice::Mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sessions.find(fd);
        // Only a mapping from the start and no longer than the ring is allowed. The kernel would
        // accept a longer one, but touching pages past the end of the memory raises SIGBUS.
        if (it != sessions.end() && (offset != 0 || length > it->second.info.ringBytes || length == 0))
        {
            errno = EINVAL;
            return MAP_FAILED;
        }
    }
    return ::mmap(address, length, protection, flags, fd, offset);
}

int VirtualDevice::Munmap(void* address, size_t length) { return ::munmap(address, length); }

int VirtualDevice::Ioctl(int fd, unsigned long request, void* argument)
{
    // A unique_lock, because WaitBuffer has to release it while it sleeps.
    std::unique_lock<std::mutex> lock(mutex);
    auto it = sessions.find(fd);
    if (it == sessions.end())
    {
        // The real ioctl may block, so it must not hold up the virtual device.
        lock.unlock();
        return ::ioctl(fd, request, argument);
    }
    if (unplugged)
        return Fail(ENODEV);
    // This reference holds only while the mutex stays locked. WaitBuffer therefore gets the
    // descriptor instead and looks the session up after each wait.
    Session& session = it->second;
    switch (request)
    {
    case zor::kIoctlControlTransfer:
        return ControlTransfer(session, argument);
    case zor::kIoctlStartStreaming:
        if (argument == nullptr)
            return Fail(EFAULT);
        return StartStreaming(fd, session, *static_cast<const zor::UsbStreamConfig*>(argument));
    case zor::kIoctlStopStreaming:
        return StopStreaming(fd);
    case zor::kIoctlWaitBuffer:
        if (argument == nullptr)
            return Fail(EFAULT);
        return WaitBuffer(lock, fd, static_cast<uint32_t*>(argument));
    case zor::kIoctlDriverInfo:
        if (argument == nullptr)
            return Fail(EFAULT);
        std::memcpy(argument, &session.info, sizeof(session.info));
        return 0;
    default:
        return Fail(ENOTTY);
    }
}

// Returns the byte count, or -1 with errno set. The injected faults are checked before the camera
// sees the request, so a refused write leaves the camera unchanged.
int VirtualDevice::ControlTransfer(Session&, void* argument)
{
    if (argument == nullptr)
        return Fail(EFAULT);
    zor::UsbControlRequest request;
    std::memcpy(&request, argument, sizeof(request));
    uint8_t* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(request.data));
    const bool write = (request.requestType & kDirectionIn) == 0;
    // After FailWritesAfter(2), two writes succeed and the third sets failWrites. It then stays
    // set until SetFailWrites or Reset clears it.
    if (write && writesBeforeFailing == 0)
        failWrites = true;
    if (failWrites && write)
        return Fail(EPIPE);
    const bool sensorWrite = write && request.request == zor::kRequestSensorRegister;
    if (sensorWrite && request.index == refusedSensorRegister)
        return Fail(EPIPE);
    const bool countedWrite = sensorWrite && request.index == onceRefusedRegister;
    // After RefuseRegisterOnce(address, 1), the first write passes, the second is refused and the
    // third passes again, because the refusal clears the address.
    if (countedWrite && writesBeforeRefusal == 0)
    {
        onceRefusedRegister = -1;
        return Fail(EPIPE);
    }
    if (write && request.request == zor::kRequestCaptureStart && refuseCaptureStart)
        return Fail(EPIPE);
    const bool shortRead = shortReads && (request.requestType & kDirectionIn) != 0 && request.length > 0 &&
                           data != nullptr;
    // A short read hands over only the first half of the answer; the rest of the
    // caller's buffer stays as it was.
    std::vector<uint8_t> answer(shortRead ? request.length : 0);
    // A request may start or stop capturing, which decides whether frames are wanted. Comparing
    // before and after catches both cases without knowing the request codes.
    bool wasCapturing = camera.Capturing();
    int result = camera.Control(request, shortRead ? answer.data() : data);
    if (camera.Capturing() != wasCapturing)
        Changed();
    // The camera reports errors as negative errno values.
    if (result < 0)
        return Fail(-result);
    // Both countdowns move only here, after success, so failed writes do not use them up.
    if (write && writesBeforeFailing > 0)
        --writesBeforeFailing;
    if (countedWrite)
        --writesBeforeRefusal;
    if (shortRead)
    {
        // Integer division rounds down: an answer of 5 bytes is delivered as 2.
        result /= 2;
        std::memcpy(data, answer.data(), static_cast<size_t>(result));
    }
    return result;
}

int VirtualDevice::StartStreaming(int fd, Session& session, const zor::UsbStreamConfig& config)
{
    if (refuseStart)
        return Fail(EIO);
    // There is one stream for the whole device, not one per node, so a second start gets EBUSY
    // even on the same descriptor.
    if (streamingFd >= 0)
        return Fail(EBUSY);
    const uint32_t packet = session.info.maxPacketSize;
    // Widened to 64 bits, because the product of two 32-bit sizes could wrap and slip past the
    // ring size check.
    const uint64_t used = uint64_t(config.transferBytes) * config.transferCount;
    if (config.transferBytes == 0 || config.transferCount == 0 || used > session.info.ringBytes ||
        config.imageBytes == 0 || config.frameBytes != 2 * uint64_t(config.imageBytes) ||
        config.imageBytes > uint32_t(752 * 480) || packet == 0 || packet > used || !session.ring)
        return Fail(EINVAL);
    uint64_t blockBytes = uint64_t(packet) + config.frameBytes;
    // Rounds up, as each block starts on a transfer boundary. A 1024 byte packet plus a 721920
    // byte frame needs 45 transfers of 16384 bytes, and a ring of 180 transfers then fits 4
    // blocks.
    uint32_t transfers = static_cast<uint32_t>((blockBytes + config.transferBytes - 1) / config.transferBytes);
    // One block is being written while the reader copies another; a ring with
    // room for fewer than three blocks would hand out torn ones.
    uint32_t fit = config.transferCount / transfers;
    if (fit < 3)
        return Fail(EINVAL);

    streamingFd = fd;
    job.ring = session.ring;
    job.config = config;
    job.packetBytes = packet;
    // A new epoch makes Publish drop blocks that were begun for an earlier stream.
    ++job.epoch;
    blockTransfers = transfers;
    // At least 1, thanks to the check above. WaitBuffer uses half of it as the lag it tolerates.
    readableBlocks = fit - 2;
    writeTransfer = 0;
    offsets.assign(fit, 0);
    // Zero means that no block of this stream has been published yet. Publish fills it in.
    streamFirst = 0;
    // Starting at the newest number keeps blocks from before this stream from counting as unread.
    session.lastDelivered = newest;
    Changed();
    return 0;
}

// Dropping the ring here does not unmap it under a writer, as a copy of the job holds its own
// share. The new epoch keeps such a late block from being published.
void VirtualDevice::EndStreaming()
{
    streamingFd = -1;
    job.ring.reset();
    ++job.epoch;
    Changed();
}

int VirtualDevice::StopStreaming(int fd)
{
    if (refuseStop)
        return Fail(EIO);
    // Stopping a node that is not streaming succeeds and leaves another node's stream alone.
    if (streamingFd == fd)
        EndStreaming();
    return 0;
}

int VirtualDevice::WaitBuffer(std::unique_lock<std::mutex>& lock, int fd, uint32_t* offset)
{
    // Set once, outside the loop, so wake-ups for other reasons do not stretch the total wait.
    const auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
    while (true)
    {
        // Everything is checked again on each pass, since the node may have been closed, unplugged
        // or stopped while the mutex was released.
        auto it = sessions.find(fd);
        if (it == sessions.end())
            return Fail(EBADF);
        if (unplugged)
            return Fail(ENODEV);
        if (streamingFd != fd)
            return Fail(EINVAL);
        Session& session = it->second;
        if (newest > session.lastDelivered)
        {
            // The next block in order while the reader keeps up; a reader half a
            // ring behind gets the newest block, which stays whole the longest.
            uint64_t next = session.lastDelivered + 1;
            // Blocks numbered before this stream's first were never written to its ring.
            if (next < streamFirst)
            {
                // Moves the reader up first, so that the numbers before the stream are not counted
                // as skipped.
                session.lastDelivered = streamFirst - 1;
                next = streamFirst;
            }
            // With readableBlocks = 8 the limit is 4. After block 10, a newest block of 14 still
            // gives 11, but a newest of 15 jumps to 15 and counts 4 blocks as skipped.
            if (newest - next >= std::max<uint64_t>(readableBlocks / 2, 1))
                next = newest;
            skipped += next - (session.lastDelivered + 1);
            session.lastDelivered = next;
            *offset = offsets[next % offsets.size()];
            return 0;
        }
        if (blockReady.wait_until(lock, deadline) == std::cv_status::timeout)
            return Fail(ETIMEDOUT);
    }
}

// Copies the job out, including a share of the ring, so the block can be written without holding
// the mutex.
bool VirtualDevice::ProductionWanted(StreamJob* out)
{
    if (streamingFd < 0 || unplugged || !camera.Capturing())
        return false;
    *out = job;
    return true;
}

uint32_t VirtualDevice::PlaceBlock(const StreamJob& j)
{
    const uint64_t used = uint64_t(j.config.transferBytes) * j.config.transferCount;
    uint64_t start = uint64_t(writeTransfer) * j.config.transferBytes;
    // The header is read where it lies, so it never wraps.
    if (start + j.packetBytes > used)
    {
        writeTransfer = 0;
        start = 0;
    }
    // Moves on by whole blocks, modulo the ring. With 45 transfers per block and 200 in the ring,
    // the starts run 0, 45, 90, 135, 180, 25, so a block's pixels may wrap past the end.
    writeTransfer = (writeTransfer + blockTransfers) % j.config.transferCount;
    return static_cast<uint32_t>(start);
}

// The block must be completely written before this call, because a reader may copy it as soon as
// its offset is known. The number counts as produced even if the stream has ended meanwhile.
void VirtualDevice::Publish(const StreamJob& j, uint64_t number, uint32_t offset)
{
    produced = number;
    if (j.epoch != job.epoch || streamingFd < 0)
        return;
    newest = number;
    if (streamFirst == 0)
        streamFirst = number;
    // One slot per block that fits, so a new number overwrites the offset of the block published
    // that many numbers earlier.
    offsets[number % offsets.size()] = offset;
    blockReady.notify_all();
}

// Test interface.

Settings VirtualDevice::GetSettings()
{
    std::lock_guard<std::mutex> lock(mutex);
    return settings;
}

// Open sessions keep the ring and driver info they were opened with. A new ring size, packet size
// or version reaches only nodes opened afterwards.
void VirtualDevice::Configure(const Settings& s)
{
    std::lock_guard<std::mutex> lock(mutex);
    settings = s;
    camera.Reconfigure(settings);
    Changed();
}

bool VirtualDevice::Reset()
{
    std::lock_guard<std::mutex> lock(mutex);
    // An open session still relies on its ring and delivery position, so all nodes must be closed
    // first.
    if (!sessions.empty())
        return false;
    // Read again from the folder, which discards whatever Configure had set.
    settings = ReadSettingsFile(folder, Settings());
    camera.Reset(settings);
    unplugged = refuseStart = refuseStop = stall = badImu = shortReads = failWrites = presentAsReal = false;
    writesBeforeFailing = -1;
    refusedSensorRegister = onceRefusedRegister = -1;
    refuseCaptureStart = false;
    produced = skipped = lost = 0;
    newest = 0;
    Changed();
    return true;
}

// Calls Changed so that a reader blocked in WaitBuffer gets ENODEV at once instead of waiting for
// its timeout.
void VirtualDevice::SetUnplugged(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    unplugged = value;
    Changed();
}

void VirtualDevice::SetRefuseStart(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    refuseStart = value;
}

void VirtualDevice::SetRefuseStop(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    refuseStop = value;
}

void VirtualDevice::SetStall(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    stall = value;
}

void VirtualDevice::SetShortReads(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    shortReads = value;
}

void VirtualDevice::SetFailWrites(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    failWrites = value;
    // Turns off a pending countdown, which could otherwise switch the failures back on.
    writesBeforeFailing = -1;
}

void VirtualDevice::FailWritesAfter(int64_t writes)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A negative count means no countdown, while 0 makes the very next write fail.
    writesBeforeFailing = writes < 0 ? -1 : writes;
}

void VirtualDevice::SetRefusedSensorRegister(int32_t address)
{
    std::lock_guard<std::mutex> lock(mutex);
    refusedSensorRegister = address;
}

void VirtualDevice::RefuseRegisterOnce(int32_t address, int64_t writesFirst)
{
    std::lock_guard<std::mutex> lock(mutex);
    onceRefusedRegister = address < 0 ? -1 : address;
    writesBeforeRefusal = std::max<int64_t>(writesFirst, 0);
}

void VirtualDevice::SetRefuseCaptureStart(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    refuseCaptureStart = value;
}

void VirtualDevice::SetPresentAsReal(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    presentAsReal = value;
}

bool VirtualDevice::IsStandIn()
{
    std::lock_guard<std::mutex> lock(mutex);
    return !presentAsReal;
}

void VirtualDevice::SetBadImu(bool value)
{
    std::lock_guard<std::mutex> lock(mutex);
    badImu = value;
}

void VirtualDevice::FailEepromAfter(int64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    camera.FailEepromAfter(bytes);
}

void VirtualDevice::CorruptEepromReads(bool corrupt)
{
    std::lock_guard<std::mutex> lock(mutex);
    camera.CorruptEepromReads(corrupt);
}

uint16_t VirtualDevice::SensorRegister(uint16_t address)
{
    std::lock_guard<std::mutex> lock(mutex);
    return camera.Register(address);
}

uint8_t VirtualDevice::ImuRegister(uint8_t address)
{
    std::lock_guard<std::mutex> lock(mutex);
    return camera.ImuRegister(address);
}

uint32_t VirtualDevice::ImuPeriod()
{
    std::lock_guard<std::mutex> lock(mutex);
    return camera.ImuPeriod();
}

std::vector<LedStep> VirtualDevice::LedSequence()
{
    std::lock_guard<std::mutex> lock(mutex);
    return camera.Leds();
}

uint64_t VirtualDevice::LedRequests()
{
    std::lock_guard<std::mutex> lock(mutex);
    return camera.LedRequests();
}

int32_t VirtualDevice::CaptureStartValue()
{
    std::lock_guard<std::mutex> lock(mutex);
    return camera.CaptureStartValue();
}

HandshakeResult VirtualDevice::LastHandshake()
{
    std::lock_guard<std::mutex> lock(mutex);
    return camera.Handshake();
}

uint16_t VirtualDevice::LastChallenge()
{
    std::lock_guard<std::mutex> lock(mutex);
    return camera.Challenge();
}

bool VirtualDevice::IsStreaming()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The same three conditions as in ProductionWanted.
    return streamingFd >= 0 && camera.Capturing() && !unplugged;
}

bool VirtualDevice::IsSensorCapturing()
{
    std::lock_guard<std::mutex> lock(mutex);
    return camera.Capturing();
}

uint64_t VirtualDevice::FramesProduced()
{
    std::lock_guard<std::mutex> lock(mutex);
    return produced;
}

uint64_t VirtualDevice::FramesSkipped()
{
    std::lock_guard<std::mutex> lock(mutex);
    return skipped;
}

uint64_t VirtualDevice::FramesLost()
{
    std::lock_guard<std::mutex> lock(mutex);
    return lost;
}

int VirtualDevice::OpenNodes()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Counts open descriptors, so a node opened twice counts twice.
    return static_cast<int>(sessions.size());
}

uint8_t VirtualDevice::CpuControl()
{
    std::lock_guard<std::mutex> lock(mutex);
    return camera.CpuControl();
}

std::vector<uint8_t> VirtualDevice::EepromContents()
{
    std::lock_guard<std::mutex> lock(mutex);
    return camera.EepromContents();
}

// Goes straight to the camera and not through ControlTransfer, so the write faults injected there
// do not apply.
void VirtualDevice::WriteEeprom(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    camera.WriteEeprom(address, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace zorvirtual

// The node operations the USB layer loads from this library.
namespace {

using zorvirtual::VirtualDevice;

int NodeOpen(const char* path, int flags) { return VirtualDevice::Instance().Open(path, flags); }
int NodeClose(int fd) { return VirtualDevice::Instance().Close(fd); }
int NodeIoctl(int fd, unsigned long request, void* argument)
{
    return VirtualDevice::Instance().Ioctl(fd, request, argument);
}
void* NodeMmap(void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    return VirtualDevice::Instance().Mmap(address, length, protection, flags, fd, offset);
}
int NodeMunmap(void* address, size_t length) { return VirtualDevice::Instance().Munmap(address, length); }

// Filled by position, so the order must match the fields of UsbNodeOps.
const UsbNodeOps kVirtualOps = {NodeOpen, NodeClose, NodeIoctl, NodeMmap, NodeMunmap};

}  // namespace

// C linkage keeps the name unmangled so it can be looked up by name, and the visibility attribute
// exports it even in a build that hides symbols by default.
extern "C" __attribute__((visibility("default"))) const UsbNodeOps* ZorVirtualNodeOps(void) { return &kVirtualOps; }

// Must be the first call into the device, or the state folder is already fixed. A null folder
// counts as an empty one. The reason is cut to fit, always terminated, and empty on success.
extern "C" __attribute__((visibility("default"))) bool ZorVirtualBoot(const char* folder, char* reason,
                                                                    size_t reasonBytes)
{
    const std::string failure = VirtualDevice::Boot(folder != nullptr ? folder : "");
    if (reason != nullptr && reasonBytes > 0)
        std::snprintf(reason, reasonBytes, "%s", failure.c_str());
    return failure.empty();
}
// Stops the build if the signature drifts from the type the caller uses, as a lookup by name would
// not notice.
static_assert(std::is_same<decltype(&ZorVirtualBoot), VirtualCameraBootEntry>::value, "the USB layer's boot entry");

extern "C" __attribute__((visibility("default"))) bool ZorVirtualIsStandIn(void)
{
    return VirtualDevice::Instance().IsStandIn();
}
