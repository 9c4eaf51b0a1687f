/*
 * Opens the first /dev/zor node that lets itself be opened and carries control transfers and
 * stereo frames over it. In the full build Open also checks the driver's version and maps its
 * ring. SetFrameSize then works out how the ring is cut into transfers, StartStreaming hands that
 * plan to the driver, and WaitBuffer turns the offset the driver returns into a pointer into the
 * mapping. They share streamConfig, so SetFrameSize has to come before StartStreaming, WaitBuffer
 * and GetRingEnd.
 */
#include "LinuxUsbDevice.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

#include "UsbNodeOps.h"
#include "ZorVersion.h"

namespace zor {
namespace {

constexpr int kMaxNodes = 256;
#ifndef ZOR_USB_REDUCED
// The only zor.ko version this library works with.
constexpr char kDriverVersion[] = ZOR_DRIVER_VERSION;
#endif

int OpenFirstNode()
{
    // Gaps in the numbering and nodes that refuse to open are both passed over.
    for (int n = 0; n < kMaxNodes; ++n)
    {
        char path[32];
        std::snprintf(path, sizeof(path), "/dev/zor%d", n);
        int fd = NodeOps().open(path, O_RDWR);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

}  // namespace

// The caller owns the object and must delete it; it starts closed.
UsbDevice* CreateUsbDevice() { return new LinuxUsbDevice(); }

LinuxUsbDevice::~LinuxUsbDevice() { Close(); }

#ifdef ZOR_USB_REDUCED

bool LinuxUsbDevice::Open(uint16_t, uint16_t)
{
    Close();
    fd = OpenFirstNode();
    return fd >= 0;
}

void LinuxUsbDevice::Close()
{
    if (fd < 0)
        return;
    NodeOps().close(fd);
    fd = -1;
}

#else

bool LinuxUsbDevice::Open(uint16_t, uint16_t)
{
    // Releases an earlier opening first, while driverInfo still holds the ring length that munmap
    // needs.
    Close();
    fd = OpenFirstNode();
    if (fd < 0)
    {
        LogLine("Could not find zor driver");
        return false;
    }
    std::memset(&driverInfo, 0, sizeof(driverInfo));
    if (NodeOps().ioctl(fd, kIoctlDriverInfo, &driverInfo) < 0 || driverInfo.maxPacketSize == 0 ||
        driverInfo.ringBytes == 0)
    {
        LogLine("Incompatible zor.ko version");
        Close();
        return false;
    }
    char version[32];
    std::snprintf(version, sizeof(version), "%d.%d.%d.%d", driverInfo.version[0], driverInfo.version[1],
                  driverInfo.version[2], driverInfo.version[3]);
    // All four numbers have to match as text; there is no range of accepted versions.
    if (std::strcmp(version, kDriverVersion) != 0)
    {
        char text[64];
        std::snprintf(text, sizeof(text), "Incompatible zor.ko version '%s'", version);
        LogLine(text);
        Close();
        return false;
    }
    void* start = NodeOps().mmap(nullptr, driverInfo.ringBytes, PROT_READ, MAP_PRIVATE, fd, 0);
    if (start == MAP_FAILED)
    {
        Close();
        return false;
    }
    ring = static_cast<const uint8_t*>(start);
    return true;
}

void LinuxUsbDevice::Close()
{
    if (fd < 0)
        return;
    // Open also comes here when it fails before the mapping exists, so ring may still be null.
    if (ring != nullptr)
    {
        NodeOps().munmap(const_cast<uint8_t*>(ring), driverInfo.ringBytes);
        ring = nullptr;
    }
    NodeOps().close(fd);
    fd = -1;
}

int32_t LinuxUsbDevice::GetMaxPacketSize() { return static_cast<int32_t>(driverInfo.maxPacketSize); }

uint32_t TransferBytesFor(uint32_t frameBytes, uint32_t packet)
{
    constexpr uint32_t kMaxTransferBytes = 0x3FFFF;
    constexpr uint32_t kMaxDivisor = 1499;
    if (packet != 0)
    {
        // Divisors go up, so the first hit is the largest transfer of whole packets within the
        // limit. For 721920 bytes and packets of 1024, d = 1 is too large, d = 2 gives 352.5
        // packets, and d = 3 gives 240640 bytes, 235 packets.
        for (uint32_t d = 1; d <= kMaxDivisor; ++d)
        {
            const uint32_t candidate = frameBytes / d;
            if (candidate >= packet && candidate % packet == 0 && candidate <= kMaxTransferBytes)
                return candidate;
        }
    }
    // Without such a divisor the result need not be whole packets, and it is 0 for a frame under
    // 1499 bytes.
    return frameBytes / kMaxDivisor;
}

bool CanStreamFrame(uint32_t imageBytes, int32_t maxPacketSize)
{
    // A frame block fills at least one packet after its header, and the ring is cut
    // into transfers of at least one byte.
    if (maxPacketSize <= 0 || imageBytes > UINT32_MAX / 2)
        return false;
    const uint32_t frameBytes = 2 * imageBytes;
    const uint32_t packet = static_cast<uint32_t>(maxPacketSize);
    return frameBytes >= packet && TransferBytesFor(frameBytes, packet) > 0;
}

int32_t LinuxUsbDevice::SetFrameSize(int32_t imageBytes)
{
    const uint32_t packet = driverInfo.maxPacketSize;
    streamConfig.imageBytes = static_cast<uint32_t>(imageBytes);
    streamConfig.frameBytes = 2 * streamConfig.imageBytes;
    const uint32_t t = TransferBytesFor(streamConfig.frameBytes, packet);
    streamConfig.transferBytes = t;
    streamConfig.packetsPerTransfer = packet != 0 ? t / packet : 0;
    // Rounded down: a ring of 1000000 bytes holds 4 transfers of 240640, and the rest stays
    // unused.
    streamConfig.transferCount = t != 0 ? driverInfo.ringBytes / t : 0;
    return static_cast<int32_t>(t);
}

UsbBuffer* LinuxUsbDevice::WaitBuffer()
{
    if (fd < 0)
        return nullptr;
    uint32_t offset = 0;
    if (NodeOps().ioctl(fd, kIoctlWaitBuffer, &offset) < 0)
        return nullptr;
    // The cast only fits the type of UsbBuffer: the pages are mapped read-only, and writing
    // through data would fault.
    buffer.data = const_cast<uint8_t*>(ring) + offset;
    buffer.length = streamConfig.frameBytes;
    return &buffer;
}

bool LinuxUsbDevice::StartStreaming()
{
    if (fd < 0)
        return false;
    return NodeOps().ioctl(fd, kIoctlStartStreaming, &streamConfig) >= 0;
}

bool LinuxUsbDevice::StopStreaming()
{
    if (fd < 0)
        return false;
    return NodeOps().ioctl(fd, kIoctlStopStreaming, nullptr) >= 0;
}

const uint8_t* LinuxUsbDevice::GetRingBegin() { return ring; }

const uint8_t* LinuxUsbDevice::GetRingEnd()
{
    if (ring == nullptr)
        return nullptr;
    return ring + static_cast<size_t>(streamConfig.transferBytes) * streamConfig.transferCount;
}

#endif

bool LinuxUsbDevice::GetStringDescriptor(int32_t index, char* text, int32_t length)
{
    uint8_t descriptor[254];
    std::memset(descriptor, 0, sizeof(descriptor));
    // Request 6 with type 0x80 is the standard GET_DESCRIPTOR; descriptor type 3, string, sits in
    // the high byte of value, so index 2 asks for 0x0302.
    int32_t result = ControlTransfer(0x80, 6, static_cast<uint16_t>(0x0300 + index), 0, descriptor,
                                     sizeof(descriptor), 1000);
    // The descriptor's first byte gives its own length: fewer bytes is a failed read.
    if (result < 2 || result < descriptor[0])
        return false;
    if (text == nullptr || length <= 0)
        return true;
    std::memset(text, 0, static_cast<size_t>(length));
    // Characters after the two-byte head; bLength counts the head too. The text
    // keeps its terminating zero.
    int32_t characters = (descriptor[0] - 2) / 2;
    if (characters > (static_cast<int32_t>(sizeof(descriptor)) - 2) / 2)
        characters = (sizeof(descriptor) - 2) / 2;
    for (int32_t i = 0; i < characters && i < length - 1; ++i)
    {
        uint8_t low = descriptor[2 + 2 * i];
        // A zero low byte ends the text, even when the character's high byte is not zero.
        if (low == 0)
            break;
        text[i] = static_cast<char>(low);
    }
    return true;
}

int32_t LinuxUsbDevice::ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                        void* data, uint16_t length, uint32_t timeoutMs)
{
    if (fd < 0)
        return -1;
    UsbControlRequest control{};
    control.requestType = requestType;
    control.request = request;
    control.value = value;
    control.index = index;
    control.length = length;
    control.timeoutMs = timeoutMs;
    // The driver gets the address as an integer, so data has to stay valid until the ioctl
    // returns.
    control.data = reinterpret_cast<uintptr_t>(data);
    return NodeOps().ioctl(fd, kIoctlControlTransfer, &control);
}

}  // namespace zor
