#pragma once
// UsbDevice over the zor.ko kernel driver: device nodes "/dev/zor<N>", five
// ioctls and a frame ring mapped read-only. The object adds no lock: every
// ioctl is one self-contained call on the node, so control transfers may come
// from several threads while the streaming thread blocks in WaitBuffer.
#include "UsbDevice.h"

namespace zor {

class LinuxUsbDevice : public UsbDevice
{
public:
    LinuxUsbDevice() = default;
    ~LinuxUsbDevice() override;
    LinuxUsbDevice(const LinuxUsbDevice&) = delete;
    LinuxUsbDevice& operator=(const LinuxUsbDevice&) = delete;

    bool Open(uint16_t vendorId, uint16_t productId) override;
    void Close() override;
    bool ClaimInterface(int32_t) override { return true; }
    bool ReleaseInterface(int32_t) override { return true; }
    bool ClearHalt(int32_t) override { return true; }
    bool GetStringDescriptor(int32_t index, char* text, int32_t length) override;
    int32_t ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, void* data,
                            uint16_t length, uint32_t timeoutMs) override;
#ifndef ZOR_USB_REDUCED
    int32_t GetMaxPacketSize() override;
    int32_t SetFrameSize(int32_t imageBytes) override;
    UsbBuffer* WaitBuffer() override;
    bool StartStreaming() override;
    bool StopStreaming() override;
    const uint8_t* GetRingBegin() override;
    const uint8_t* GetRingEnd() override;
#endif

private:
    int fd = -1;
#ifndef ZOR_USB_REDUCED
    UsbStreamConfig streamConfig{};
    UsbDriverInfo driverInfo{};
    const uint8_t* ring = nullptr;
    UsbBuffer buffer{};
#endif
};

}  // namespace zor
