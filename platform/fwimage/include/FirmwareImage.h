#pragma once
// Builder and reader of the camera's boot-EEPROM firmware images (the C2 load
// format of the camera's EZ-USB FX2 controller). The virtual camera's default
// EEPROM and zorfwupdate's compiled-in image are both made here.
//
// Image: 0xC2, vendor id, product id, release (16-bit little-endian each), a
// configuration byte, then records {length word big-endian (bits 0-9 byte
// count, bit 15 last), load address big-endian, data}. The builder lays out:
//   0x1F00  one byte: the scrambler seed (record present only when scrambled)
//   0x0080  filler code records, sized so the image has the requested length
//   0x1C00  "STRINGS_BEGIN\0", the entries each zero-terminated, "STRINGS_END\0",
//           then the 36-character GUID field (no terminator)
//   0xE600  the last record, 0x8001: one byte 0x00 releasing the CPU from reset
//
// Scrambler: an 8-bit register starting at the seed; each covered byte (data
// of records loaded at 0x0080 to 0x1EFF, in record order) is XORed with the
// register, which then shifts right by one with new bit 7 = bit0 ^ bit2 ^ bit3
// ^ bit4 of the old value. Applying it twice restores the data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fwimage {

constexpr uint8_t kFormatByte = 0xC2;
constexpr uint16_t kSeedAddress = 0x1F00;
constexpr uint16_t kScrambleBegin = 0x0080;
constexpr uint16_t kScrambleEnd = 0x1EFF;  // inclusive
constexpr uint16_t kStringTableAddress = 0x1C00;
constexpr size_t kMemoryBytes = 16384;
// The EEPROM's calibration slots begin here; an image must end below them.
constexpr size_t kMaxImageBytes = 0x1C00;
constexpr size_t kGuidLength = 36;
constexpr const char* kGuidPlaceholder = "00000000-0000-0000-0000-000000000000";
constexpr const char* kStringsBegin = "STRINGS_BEGIN";
constexpr const char* kStringsEnd = "STRINGS_END";
constexpr const char* kMaker = "Ostrel Systems, Inc.";
constexpr const char* kDeviceName = "ZOR Stereo Camera";

struct Record
{
    uint16_t address = 0;
    std::vector<uint8_t> data;  // at most 1023 bytes
};

struct ImageSpec
{
    uint16_t vendorId = 0x04B4;
    uint16_t productId = 0xA1E0;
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

uint8_t ScramblerStep(uint8_t reg);
// Applies the scrambler to the covered records, starting at seed.
void Scramble(std::vector<Record>& records, uint8_t seed);

// Throws std::invalid_argument when the plan cannot be laid out (GUID not 36
// characters, strings too long, a length too small or too large for the content,
// or one that leaves 1 to 4 bytes no record can fill).
std::vector<uint8_t> BuildImage(const ImageSpec& plan);

// What a reader (the camera's boot loader, a test) finds in an image.
struct ImageInfo
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool scrambled = false;
    uint8_t seed = 0;
    std::vector<std::string> strings;
    std::string guid;  // empty when the image has no string table
};

// False when the image does not start with the format byte or has no last
// record. Never reads outside the given bytes.
bool ReadImage(const uint8_t* image, size_t length, ImageInfo* info);

// The records in image order, last included; their data descrambled when descramble is set.
bool ParseRecords(const uint8_t* image, size_t length, std::vector<Record>* records, bool descramble);

// Empty when the image is one zorfwupdate can write to a camera: format byte,
// records up to a last record, a version as the string table's fourth entry, a
// GUID placeholder, and room left for the calibration. Else what is wrong.
// What the image holds goes to info when it is given.
std::string CheckImage(const uint8_t* image, size_t length, ImageInfo* info = nullptr);

}  // namespace fwimage
