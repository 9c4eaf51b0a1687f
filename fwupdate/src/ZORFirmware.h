#pragma once
#include "FirmwareImageFormat.h"

#include <cstdint>
#include <string>
#include <vector>

// In-memory model of a camera firmware image (the boot-EEPROM load format of
// the camera's USB controller): header, load records, keystream scrambling,
// the assembled memory image, its string table and its GUID placeholder.
// The format's rules are FirmwareImageFormat's; this model keeps the image
// and the work area they run on.
//
// Everything here reads bytes from outside, so no input reads or writes
// outside the fixed buffers: an oversized image is cut to kBufferBytes,
// a record running past the image end ends the record list, and the
// assembled memory is clipped to kBufferBytes.
class ZORFirmware {
public:
    // Size of the image copy and of the assembled work area: the controller's memory.
    static constexpr int kBufferBytes = static_cast<int>(fwimage::kMemoryBytes);
    static constexpr int kHeaderBytes = fwimage::kHeaderBytes;
    static constexpr int kRecordHeadBytes = fwimage::kRecordHeadBytes;
    static constexpr uint16_t kLastRecordFlag = fwimage::kLastRecordFlag;
    static constexpr uint16_t kRecordCountMask = fwimage::kRecordCountMask;
    static constexpr int kGuidChars = static_cast<int>(fwimage::kGuidLength);

    using Record = fwimage::RecordView;

    ZORFirmware(const uint8_t* bytes, int byteCount);
    virtual ~ZORFirmware();
    ZORFirmware(const ZORFirmware&) = delete;
    ZORFirmware& operator=(const ZORFirmware&) = delete;

    void ParseRecords();
    void Scramble();
    void Descramble();
    uint8_t* Assemble(int* highestEnd);
    void ReadStrings();
    // guid null or the zero placeholder: a new random GUID.
    void SetGuid(const char* guid);
    const uint8_t* GetImage(int* byteCount) const;

    bool scrambled = false;
    uint8_t seed = 0;
    std::vector<Record> records;
    uint8_t header[kHeaderBytes] = {};
    uint8_t image[kBufferBytes];
    uint8_t assembled[kBufferBytes];
    int32_t length = 0;
    std::vector<std::string> strings;
};

// The GUID text of 16 bytes: bytes 0..3, 4..5 and 6..7 as little-endian
// numbers, then bytes 8..15 one by one, upper-case hexadecimal.
std::string FormatGuid(const uint8_t bytes[16]);
