/*
 * Opens a USB connection to the camera, claims interface 0 and answers the device handshake before
 * other requests are made. Texts come from string descriptors, while EEPROM and CPU control
 * requests pass through one checked control transfer. They all depend on the usb pointer, which is
 * set only after a successful claim and cleared by Close. Writing an image builds a private copy,
 * puts the GUID in, sends it in chunks and then reads it back for comparison.
 */
#include "FirmwareDevice.h"

#include "Handshake.h"
#include "UsbDevice.h"
#include "UsbNodeOps.h"
#include "ZORFirmware.h"
#include "ZORUsbProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kCpuControlTimeoutMs = 5000;
constexpr int kHandshakeTimeoutMs = 100;
constexpr auto kCpuControlSettle = std::chrono::milliseconds(500);

using fwimage::kFormatByte;

} // namespace

bool FacesVirtualCamera()
{
    // The zor:: qualifier matters: without it this function would call itself.
    return zor::FacesVirtualCamera();
}

FirmwareDevice::FirmwareDevice()
{
    Open();
}

FirmwareDevice::~FirmwareDevice()
{
    Close();
}

bool FirmwareDevice::Open()
{
    if (usb)
        return true;
    // The object is held locally until the claim succeeds, so a failed attempt leaves usb null and
    // Open can be called again.
    zor::UsbDevice* device = zor::CreateUsbDevice();
    bool claimed = false;
    // A refused claim after the first open does not try the second pair.
    if (device->Open(zor::kVendorId, zor::kProductId) || device->Open(zor::kFallbackVendorId, zor::kProductId))
        claimed = device->ClaimInterface(0);
    if (!claimed) {
        delete device;
        return false;
    }
    usb = device;
    // Must follow the assignment above, since both handshake callbacks reach the device through
    // usb.
    Handshake();
    return true;
}

void FirmwareDevice::Close()
{
    if (!usb)
        return;
    usb->ReleaseInterface(0);
    usb->Close();
    delete usb;
    usb = nullptr;
}

bool FirmwareDevice::ControlTransfer(bool in, uint8_t request, uint16_t value, uint16_t index, void* data,
                                     int length, int timeoutMs)
{
    // The length has to fit the 16-bit field it is cast to below; 65536 would turn into 0.
    if (!usb || length < 0 || length > 0xFFFF)
        return false;
    const int32_t result = usb->ControlTransfer(in ? zor::kRequestTypeIn : zor::kRequestTypeOut, request, value, index,
                                                data, static_cast<uint16_t>(length), static_cast<uint32_t>(timeoutMs));
    // A read that brought fewer bytes than asked leaves the rest of the buffer unread.
    return result >= 0 && (!in || result >= length);
}

// Called by Open. The short time-out applies to control transfers only; string reads take none
// here.
void FirmwareDevice::Handshake()
{
    zor::AnswerHandshake(
        [this](bool in, uint8_t request, uint16_t value, uint16_t index, void* data, uint16_t length) {
            return ControlTransfer(in, request, value, index, data, length, kHandshakeTimeoutMs);
        },
        [this](int32_t index, char* text, int32_t size) { return usb->GetStringDescriptor(index, text, size); });
}

bool FirmwareDevice::GetText(int index, char* text)
{
    if (!usb || !text)
        return false;
    return usb->GetStringDescriptor(index, text, kTextBytes);
}

bool FirmwareDevice::GetDeviceName(char* text) { return GetText(zor::kDeviceNameString, text); }
bool FirmwareDevice::GetSerialNumber(char* text) { return GetText(zor::kSerialNumberString, text); }
bool FirmwareDevice::GetFirmwareVersion(char* text) { return GetText(zor::kFirmwareVersionString, text); }
bool FirmwareDevice::GetFirmwareBuild(char* text) { return GetText(zor::kFirmwareBuildString, text); }

// Probes the smaller size first because an 8192-byte EEPROM also wraps at 16384, so the reverse
// order would report it as 16384. On a 16384-byte part, address 8192 holds ordinary content and
// only the second probe lands on address 0. A failed read ends the search at once with -1.
int FirmwareDevice::GetEepromSize()
{
    if (!usb)
        return -1;
    // The EEPROM wraps around at its size, so the image's first bytes show again
    // at an address equal to it.
    for (const int size : {8192, 16384}) {
        uint8_t probe[16] = {};
        if (!ReadEeprom(static_cast<uint16_t>(size), probe, sizeof probe))
            return -1;
        if (std::memcmp(probe, fwimage::kCameraImageSignature, sizeof fwimage::kCameraImageSignature) == 0)
            return size;
    }
    return -1;
}

bool FirmwareDevice::ReadEeprom(uint16_t address, uint8_t* buffer, int length)
{
    return ControlTransfer(true, zor::kRequestEEPROM, address, 0, buffer, length, zor::kEepromTimeoutMs);
}

bool FirmwareDevice::WriteEeprom(uint16_t address, const uint8_t* buffer, int length)
{
    // Host-to-device: the layer's buffer argument is not written through.
    return ControlTransfer(false, zor::kRequestEEPROM, address, 0, const_cast<uint8_t*>(buffer), length,
                           zor::kEepromTimeoutMs);
}

// Needs a recognisable image at address 0 to learn the size; without one nothing is erased. An
// 8192-byte part takes two writes of 4096 bytes of 0xFF. A failure midway leaves the earlier
// chunks erased.
bool FirmwareDevice::EraseEeprom()
{
    if (!usb)
        return false;
    const int size = GetEepromSize();
    if (size < 0)
        return false;
    std::vector<uint8_t> blank(kEepromChunkBytes, 0xFF);
    for (int address = 0; address < size; address += kEepromChunkBytes) {
        const int n = std::min(size - address, kEepromChunkBytes);
        if (!WriteEeprom(static_cast<uint16_t>(address), blank.data(), n))
            return false;
    }
    return true;
}

void FirmwareDevice::SetCpuControl(uint8_t value)
{
    // The settling pause blocks the caller, and is skipped when the request fails.
    if (ControlTransfer(false, zor::kRequestCpuControl, zor::kCpuControlAddress, 0, &value, 1, kCpuControlTimeoutMs))
        std::this_thread::sleep_for(kCpuControlSettle);
}

bool FirmwareDevice::WriteFirmware(const uint8_t* image, int length, bool keepSerial)
{
    // The first byte is checked before the camera is touched, so data in another format leaves the
    // EEPROM as it was.
    if (!usb || !image || length < 1 || image[0] != kFormatByte)
        return false;

    // The model copies the bytes, so the GUID change never reaches the caller's image. It must
    // outlive the comparison at the end, because bytes points into it.
    auto firmware = std::make_unique<ZORFirmware>(image, length);
    if (keepSerial) {
        char serial[kTextBytes];
        if (GetSerialNumber(serial))
            firmware->SetGuid(serial);
    } else {
        firmware->SetGuid(nullptr);
    }

    int count = 0;
    const uint8_t* bytes = firmware->GetImage(&count);
    // The last chunk may be short: 10000 bytes go out as 4096, 4096 and 1808. A failed chunk stops
    // the loop with the earlier ones already written.
    for (int address = 0; address < count; address += kEepromChunkBytes) {
        const int n = std::min(count - address, kEepromChunkBytes);
        if (!WriteEeprom(static_cast<uint16_t>(address), bytes + address, n))
            return false;
    }

    std::vector<uint8_t> readBack(kMaxEepromBytes, 0);
    // Reading starts only after the last write, so the comparison covers the final content of the
    // whole image.
    for (int address = 0; address < count; address += kEepromChunkBytes) {
        const int n = std::min(count - address, kEepromChunkBytes);
        if (!ReadEeprom(static_cast<uint16_t>(address), readBack.data() + address, n))
            return false;
    }
    return std::memcmp(readBack.data(), bytes, static_cast<size_t>(count)) == 0;
}
