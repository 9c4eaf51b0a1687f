#pragma once
// The camera's USB identity, its vendor requests, the sensor array they address
// and the EEPROM's map. libZOR, zorfwupdate and the virtual camera all use this
// one definition.
#include <cstdint>

namespace zor {

// The camera answers to either vendor id, depending on its firmware; hosts try
// kVendorId first.
constexpr uint16_t kVendorId = 0x04B4;
constexpr uint16_t kFallbackVendorId = 0xC0DE;
constexpr uint16_t kProductId = 0xA1E0;

// bmRequestType of every vendor request: vendor, device recipient, in or out.
constexpr uint8_t kRequestTypeIn = 0xC0;
constexpr uint8_t kRequestTypeOut = 0x40;

constexpr uint8_t kRequestSensorRegister = 0xD2;  // value = register value, index = register
constexpr uint8_t kRequestIMURegister = 0xD3;
constexpr uint8_t kRequestIMURate = 0xD4;  // 4 bytes, the sample period in 100 us units
constexpr uint8_t kRequestLedSequence = 0xD5;  // value = step count, 4 bytes per step
constexpr uint8_t kRequestCaptureStart = 0xD7;
constexpr uint8_t kRequestCaptureStop = 0xD8;
constexpr uint8_t kRequestHandshake = 0xD9;
constexpr uint8_t kRequestEEPROM = 0xA9;  // value = EEPROM address
constexpr uint8_t kRequestCpuControl = 0xAA;  // value = kCpuControlAddress, one byte

// The image sensor's array, which the sensor window registers address.
constexpr int32_t kSensorColumns = 752;
constexpr int32_t kSensorRows = 480;

// CPUCS, the controller's CPU control register.
constexpr uint16_t kCpuControlAddress = 0xE600;

// String descriptor indexes.
constexpr int32_t kSerialNumberString = 1;
constexpr int32_t kDeviceNameString = 3;
constexpr int32_t kFirmwareVersionString = 4;
constexpr int32_t kFirmwareBuildString = 7;

constexpr uint32_t kEepromTimeoutMs = 5000;

// The boot EEPROM: the firmware image from address 0, then the calibration
// slots one after the other, one calibration block each.
constexpr uint16_t kCalibrationAddress = 0x1C00;
constexpr uint32_t kCalibrationSlotBytes = 256;
constexpr int32_t kCalibrationSlots = 4;

}  // namespace zor
