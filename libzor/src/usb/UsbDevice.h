#pragma once
// The abstract USB device: the lowest layer of libZOR. ZORDevice sends every
// vendor request through it and the streaming thread reads frames from its ring.
//
// The firmware tool compiles the same sources with ZOR_USB_REDUCED defined: its
// device has only the operations up to ControlTransfer, opens the first node
// without reading driver information and maps no ring.
#include <cstdint>

#include "UsbIoctl.h"

namespace zor {

// One frame block in the ring, as WaitBuffer hands it out.
struct UsbBuffer
{
    uint8_t* data;
    uint32_t length;
};

class UsbDevice
{
public:
    virtual ~UsbDevice() = default;

    // Finds and opens the camera; the kernel-driver implementation ignores both ids.
    virtual bool Open(uint16_t vendorId, uint16_t productId) = 0;
    // Releases the mapping and the node.
    virtual void Close() = 0;
    virtual bool ClaimInterface(int32_t interface) = 0;
    virtual bool ReleaseInterface(int32_t interface) = 0;
    // Part of the interface, but nothing in the system calls them.
    virtual bool SetConfiguration(int32_t) { return true; }
    virtual bool SetAltSetting(int32_t, int32_t) { return true; }
    virtual bool ResetDevice() { return true; }
    virtual bool ResetEndpoint(int32_t) { return true; }
    virtual bool ClearHalt(int32_t endpoint) = 0;
    virtual bool BulkRead(int32_t, void*, int32_t, uint32_t) { return true; }
    virtual bool BulkWrite(int32_t, const void*, int32_t, uint32_t) { return true; }
    // Standard GET_DESCRIPTOR string request; stores the low byte of each UTF-16 character.
    virtual bool GetStringDescriptor(int32_t index, char* text, int32_t length) = 0;
    // Bytes transferred, or negative on failure.
    virtual int32_t ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, void* data,
                                    uint16_t length, uint32_t timeoutMs) = 0;
#ifndef ZOR_USB_REDUCED
    virtual int32_t GetMaxPacketSize() = 0;
    // Chooses the transfer size for frames of imageBytes per image; returns it.
    virtual int32_t SetFrameSize(int32_t imageBytes) = 0;
    virtual bool SetTransferCount(int32_t) { return true; }
    virtual bool AllocateTransfers() { return true; }
    virtual bool FreeTransfers() { return true; }
    virtual bool SubmitTransfers() { return true; }
    virtual int32_t GetPendingTransfers() { return 0; }
    // Blocks in the driver until the next complete frame block; null on failure.
    // The record belongs to the device and is overwritten by the next call.
    virtual UsbBuffer* WaitBuffer() = 0;
    virtual bool ReleaseBuffer() { return true; }
    virtual bool CancelTransfers() { return true; }
    virtual bool StartStreaming() = 0;
    virtual bool StopStreaming() = 0;
    virtual const uint8_t* GetRingBegin() = 0;
    // Ring start + transferBytes x transferCount: the used part of the ring.
    virtual const uint8_t* GetRingEnd() = 0;
#endif
};

UsbDevice* CreateUsbDevice();

#ifndef ZOR_USB_REDUCED
// The transfer size SetFrameSize chooses for frameBytes (both images) and the packet size.
uint32_t TransferBytesFor(uint32_t frameBytes, uint32_t packet);
// Whether the transfer sizing can stream frames of imageBytes per image.
bool CanStreamFrame(uint32_t imageBytes, int32_t maxPacketSize);
#endif

}  // namespace zor
