#pragma once
// The registers libZOR sets through kRequestSensorRegister (the image sensor,
// 16-bit values) and kRequestIMURegister (the IMU, 8-bit values), and the
// fields of them that the camera and the library must read alike.
#include <cstdint>

namespace zor {

// Image sensor registers.
constexpr uint16_t kRegColumnStart = 0x01;
constexpr uint16_t kRegRowStart = 0x02;
constexpr uint16_t kRegWindowHeight = 0x03;
constexpr uint16_t kRegWindowWidth = 0x04;
constexpr uint16_t kRegHorizontalBlank = 0x05;
constexpr uint16_t kRegVerticalBlank = 0x06;
constexpr uint16_t kRegChipControl = 0x07;
constexpr uint16_t kRegExposure = 0x0B;
constexpr uint16_t kRegReset = 0x0C;
constexpr uint16_t kRegReadMode = 0x0D;
constexpr uint16_t kRegLedOut = 0x1B;
constexpr uint16_t kRegCompanding = 0x1C;
constexpr uint16_t kRegBlackLevel = 0x2C;
constexpr uint16_t kRegAnalogGain = 0x35;
constexpr uint16_t kRegAutoControl = 0xAF;

// Read mode flip bits. The sensors are mounted upside down: both set give upright images.
constexpr uint16_t kReadModeVFlip = 0x10;
constexpr uint16_t kReadModeHFlip = 0x20;

// Chip control values: the stereo mode the capture runs in, and the other mode.
constexpr uint16_t kChipControlSensorMode = 0x288;
constexpr uint16_t kChipControlOtherMode = 0x298;

// IMU configuration registers; both hold the full-scale range in bits 3 and 4
// (0 to 3, each step doubling the range).
constexpr uint16_t kIMUGyroConfig = 27;
constexpr uint16_t kIMUAccelConfig = 28;
constexpr int kIMURangeShift = 3;
constexpr uint8_t kIMURangeMask = 3;  // after the shift

}  // namespace zor
