#pragma once
// Builder of stand-in camera firmware images: the virtual camera's default
// EEPROM and zorfwupdate's compiled-in stand-in are made here. The format, its
// scrambler and its reader are FirmwareImageFormat's, the ones zorfwupdate
// writes with. The builder lays out:
//   0x1F00  one byte: the scrambler seed (record present only when scrambled)
//   0x0080  filler code records, sized so the image has the requested length
//   0x1C00  "STRINGS_BEGIN\0", the entries each zero-terminated, "STRINGS_END\0",
//           then the 36-character GUID field (no terminator)
//   0xE600  the last record, 0x8001: one byte 0x00 releasing the CPU from reset
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FirmwareImageFormat.h"
#include "ZORUsbProtocol.h"

namespace fwimage {

constexpr uint16_t kStringTableAddress = 0x1C00;
constexpr const char* kMaker = "Ostrel Systems, Inc.";
constexpr const char* kDeviceName = "ZOR Stereo Camera";

// A record owning its data.
struct Record
{
    uint16_t address = 0;
    std::vector<uint8_t> data;  // at most 1023 bytes
};

struct ImageSpec
{
    uint16_t vendorId = zor::kVendorId;
    uint16_t productId = zor::kProductId;
    uint16_t release = 0x0001;
    uint8_t configuration = 0x40;  // 400 kHz I2C
    // String table entries in order; the fourth is the firmware version.
    std::vector<std::string> strings;
    std::string guid = kGuidPlaceholder;  // exactly 36 characters
    uint8_t seed = 0;                     // 0: not scrambled
    size_t length = 0;                    // exact image length; 0: as small as possible
};

// The four entries the camera's firmware carries: maker, device name, build time, version.
std::vector<std::string> StandardStrings(const std::string& version, const std::string& buildTime);

// Applies the scrambler to the covered records, starting at seed.
void Scramble(std::vector<Record>& records, uint8_t seed);

// Throws std::invalid_argument when the plan cannot be laid out (GUID not 36
// characters, strings too long, a length too small or too large for the content,
// or one that leaves 1 to 4 bytes no record can fill).
std::vector<uint8_t> BuildImage(const ImageSpec& plan);

// Copies of the image's records (see ParseImage), last included; their data
// descrambled when descramble is set. False for bytes that hold no image.
bool ParseRecords(const uint8_t* image, size_t length, std::vector<Record>* records, bool descramble);

}  // namespace fwimage
