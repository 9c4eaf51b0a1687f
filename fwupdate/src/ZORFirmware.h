#pragma once
#include <cstdint>
#include <string>
#include <vector>

// In-memory model of a camera firmware image (the boot-EEPROM load format of
// the camera's USB controller): header, load records, keystream scrambling,
// the assembled memory image, its string table and its GUID placeholder.
//
// Everything here reads bytes from outside, so no input reads or writes
// outside the fixed buffers: an oversized image is cut to kMaxImageBytes,
// a record running past the image end ends the record list, and the
// assembled memory is clipped to kMaxImageBytes.
class ZORFirmware {
public:
    static constexpr int kMaxImageBytes = 16384;
    static constexpr int kHeaderBytes = 8;
    static constexpr int kRecordHeadBytes = 4;
    static constexpr uint16_t kLastRecordFlag = 0x8000;
    static constexpr uint16_t kRecordCountMask = 0x03FF;
    static constexpr int kGuidChars = 36;

    struct Record {
        uint16_t lengthWord;  // bits 0..9 data byte count, bit 15 last record
        uint16_t address;     // load address in the controller's memory
        uint8_t* data;        // inside image
        int Count() const { return lengthWord & kRecordCountMask; }
        bool IsLast() const { return (lengthWord & kLastRecordFlag) != 0; }
    };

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
    uint8_t image[kMaxImageBytes];
    uint8_t assembled[kMaxImageBytes];
    int32_t length = 0;
    std::vector<std::string> strings;

private:
    void CopyBackAssembled();
};

// The GUID text of 16 bytes: bytes 0..3, 4..5 and 6..7 as little-endian
// numbers, then bytes 8..15 one by one, upper-case hexadecimal.
std::string FormatGuid(const uint8_t bytes[16]);

// The 36 characters that a freshly built image carries where the GUID goes.
extern const char kGuidPlaceholder[];
