#pragma once
#include <cstdint>

namespace zor {
class UsbDevice;
}

// Whether the USB layer reaches the virtual camera's stand-in rather than a
// real camera (the virtual camera is a user setting, ZOR_VIRTUAL_CAMERA).
bool FacesVirtualCamera();

// The firmware tool's own connection to the camera: the reduced USB layer,
// the device handshake, the information texts and the boot EEPROM.
// Opened for one action and closed after it; GUI thread only. Every transfer
// blocks up to its time-out (5 s for EEPROM transfers).
class FirmwareDevice {
public:
    static constexpr int kTextBytes = 252;
    static constexpr int kEepromChunkBytes = 4096;
    static constexpr int kMaxEepromBytes = 16384;

    // Opens the camera when one answers; never throws for a missing one.
    FirmwareDevice();
    virtual ~FirmwareDevice();
    FirmwareDevice(const FirmwareDevice&) = delete;
    FirmwareDevice& operator=(const FirmwareDevice&) = delete;

    bool IsOpen() const { return usb != nullptr; }
    bool Open();
    void Close();

    bool ControlTransfer(bool in, uint8_t request, uint16_t value, uint16_t index, void* data, int length,
                         int timeoutMs);
    void Handshake();

    // Texts of at least kTextBytes bytes.
    bool GetDeviceName(char* text);
    bool GetSerialNumber(char* text);
    bool GetFirmwareVersion(char* text);
    bool GetFirmwareBuild(char* text);

    // 8192 or 16384, found where the image header shows again as the EEPROM
    // wraps around; -1 when neither.
    int GetEepromSize();
    bool ReadEeprom(uint16_t address, uint8_t* buffer, int length);
    bool WriteEeprom(uint16_t address, const uint8_t* buffer, int length);
    bool EraseEeprom();
    void SetCpuControl(uint8_t value);

    // Writes the image from address 0 and reads it back to compare. keepSerial:
    // the camera's serial number goes into the image's GUID field (a new GUID
    // when it is the zero placeholder); otherwise a new GUID.
    bool WriteFirmware(const uint8_t* image, int length, bool keepSerial);

private:
    bool GetText(int index, char* text);

    zor::UsbDevice* usb = nullptr;
};
