#pragma once
// The camera firmware image: the boot-EEPROM C2 load format of the camera's
// EZ-USB FX2 controller, with the image's own scrambling, string table and GUID
// placeholder. zorfwupdate writes images through these rules, and the build's
// image check, the stand-in builder and the virtual camera read them through
// the same ones.
//
// Image: 0xC2, vendor id, product id, release (16-bit little-endian each), a
// configuration byte, then records {length word big-endian (bits 0-9 byte
// count, bit 15 last), load address big-endian, data}. The last record is
// 0x8001; assembly stops at the first record with the last flag.
//
// Everything here reads bytes from outside: a record whose head or data would
// run past the given bytes ends the record list, and the assembled memory is
// clipped to kMemoryBytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZORUsbProtocol.h"

namespace fwimage {

constexpr uint8_t kFormatByte = 0xC2;
constexpr int kHeaderBytes = 8;
constexpr int kRecordHeadBytes = 4;
constexpr uint16_t kRecordCountMask = 0x03FF;
constexpr uint16_t kLastRecordFlag = 0x8000;
constexpr uint16_t kLastRecordWord = 0x8001;
// The first bytes of the camera's own image: the format byte, then the vendor id
// kVendorId little-endian.
constexpr uint8_t kCameraImageSignature[3] = {kFormatByte, zor::kVendorId & 0xFF, zor::kVendorId >> 8};

// The controller's memory that the records fill.
constexpr size_t kMemoryBytes = 16384;
// The EEPROM's room for an image: the calibration slots begin right after it.
constexpr size_t kImageRoomBytes = zor::kCalibrationAddress;

// Keystream scrambling. The controller's loader undoes it with the same 8-bit
// linear-feedback register, so the taps, the covered address range and the
// seed's place are fixed by the firmware.
// A record loaded here flags a scrambled image; its first data byte is the seed.
constexpr uint16_t kSeedAddress = 0x1F00;
// Only code and data loaded into this range are scrambled; the vectors below it
// and the seed record above it stay plain.
constexpr uint16_t kScrambleBegin = 0x0080;
constexpr uint16_t kScrambleEnd = 0x1EFF;  // inclusive

// The string table's markers, each with its terminating zero in the image, and
// the 36 characters that stand where the device's GUID goes.
constexpr const char* kStringsBegin = "STRINGS_BEGIN";
constexpr const char* kStringsEnd = "STRINGS_END";
constexpr size_t kGuidLength = 36;
constexpr const char* kGuidPlaceholder = "00000000-0000-0000-0000-000000000000";

constexpr bool IsScrambledAddress(uint16_t address)
{
    return address >= kScrambleBegin && address <= kScrambleEnd;
}

// One step of the register: shift right, new bit 7 = bit0 ^ bit2 ^ bit3 ^ bit4.
constexpr uint8_t ScramblerStep(uint8_t state)
{
    return static_cast<uint8_t>((state >> 1) |
        (((state ^ (state >> 2) ^ (state >> 3) ^ (state >> 4)) & 1u) << 7));
}

// XORs count bytes with the keystream starting at state and answers the state
// after the last byte, so the stream runs on across records. Applying it twice
// with the same start state restores the data.
uint8_t ScrambleBytes(uint8_t* data, size_t count, uint8_t state);

// The one rule for which bytes are scrambled: the data of a record loaded in
// the covered range. Answers the state for the next record.
uint8_t ScrambleRecord(uint16_t address, uint8_t* data, size_t count, uint8_t state);

// A record inside an image buffer; data points into that buffer.
struct RecordView {
    uint16_t lengthWord;  // bits 0..9 data byte count, bit 15 last record
    uint16_t address;     // load address in the controller's memory
    uint8_t* data;
    int Count() const { return lengthWord & kRecordCountMask; }
    bool IsLast() const { return (lengthWord & kLastRecordFlag) != 0; }
};

// Every record from the header to the end of the given bytes, records after the
// last one included; scrambled and seed from a 0x1F00 record (the last such wins).
void ParseRecords(uint8_t* image, int length, std::vector<RecordView>* records, bool* scrambled, uint8_t* seed);

// The records of an image proper: a format byte, records up to a last record
// 0x8001, and nothing after it (the rest of an EEPROM is not the image). False,
// with no records, for bytes that hold no such image.
bool ParseImage(uint8_t* image, int length, std::vector<RecordView>* records, bool* scrambled, uint8_t* seed);

// Scrambles or descrambles (the same routine) the records' data in place.
void ScrambleRecords(const std::vector<RecordView>& records, uint8_t seed);

// Fills memory with 0xFF and places every record up to the last one at its load
// address, the part beyond kMemoryBytes cut off. Answers the highest end, at
// most kMemoryBytes.
int Assemble(const std::vector<RecordView>& records, uint8_t* memory);
// Copies the records up to the last one back from the assembled memory.
void CopyBack(const std::vector<RecordView>& records, const uint8_t* memory);

// The entries of the first string table below highestEnd. False, with no
// entries, without a table or when its end marker is missing. tableEnd, when
// given, gets the position right after the end marker.
bool ReadStringTable(const uint8_t* memory, int highestEnd, std::vector<std::string>* entries,
                     int* tableEnd = nullptr);
// Position of the first GUID placeholder wholly below highestEnd; -1 without one.
int FindGuidPlaceholder(const uint8_t* memory, int highestEnd);

// What a reader (the camera's boot loader, a test) finds in an image.
struct ImageInfo
{
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    bool scrambled = false;
    uint8_t seed = 0;
    std::vector<std::string> strings;
    std::string guid;  // the 36 bytes after the string table; empty without a table
};

// False when the bytes hold no image (see ParseImage). Never reads outside the
// given bytes; at most kMemoryBytes of them are read.
bool ReadImage(const uint8_t* image, size_t length, ImageInfo* info);

// Empty when the image is one zorfwupdate can write to a camera: format byte,
// records up to a last record, a version as the string table's fourth entry, a
// GUID placeholder, and room left for the calibration. Else what is wrong.
// What the image holds goes to info when it is given.
std::string CheckImage(const uint8_t* image, size_t length, ImageInfo* info = nullptr);

}  // namespace fwimage
