#pragma once
// Records and numbers of the zor.ko node interface. Sizes and offsets are part
// of the kernel interface, so every record is checked below.
#include <cstddef>
#include <cstdint>

namespace zor {

// Same layout as usbdevfs' control-transfer record.
struct UsbControlRequest
{
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
    uint32_t timeoutMs;
    uint32_t zero;
    uint64_t data;
};

struct UsbStreamConfig
{
    uint32_t transferBytes;
    uint32_t transferCount;
    uint32_t packetsPerTransfer;
    uint32_t imageBytes;
    uint32_t frameBytes;  // 2 x imageBytes
};

struct UsbDriverInfo
{
    uint16_t version[4];  // major, minor, release, build
    uint32_t maxPacketSize;
    uint32_t ringBytes;
};

// _IOWR/_IOW/_IO/_IOR('D', n, record) spelled out, so the numbers are visible.
constexpr unsigned long kIoctlControlTransfer = 0xC0184400UL;
constexpr unsigned long kIoctlStartStreaming = 0x40144401UL;
constexpr unsigned long kIoctlStopStreaming = 0x4402UL;
constexpr unsigned long kIoctlWaitBuffer = 0x80044403UL;
constexpr unsigned long kIoctlDriverInfo = 0x80104404UL;

static_assert(sizeof(UsbControlRequest) == 24, "UsbControlRequest is 24 bytes");
static_assert(offsetof(UsbControlRequest, length) == 6 && offsetof(UsbControlRequest, timeoutMs) == 8 &&
                  offsetof(UsbControlRequest, data) == 16,
              "UsbControlRequest layout");
static_assert(sizeof(UsbStreamConfig) == 20, "UsbStreamConfig is 20 bytes");
static_assert(sizeof(UsbDriverInfo) == 16 && offsetof(UsbDriverInfo, maxPacketSize) == 8 &&
                  offsetof(UsbDriverInfo, ringBytes) == 12,
              "UsbDriverInfo layout");

}  // namespace zor
