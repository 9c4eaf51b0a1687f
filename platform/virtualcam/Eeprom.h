#pragma once
// The camera's boot EEPROM: a firmware image at address 0 and the calibration
// slots (map in ZORUsbProtocol.h). Addresses wrap at the part's size, as the
// address counter of a serial EEPROM does; the size probes rely on that.
#include <cstdint>
#include <string>
#include <vector>

#include "VirtualCamera.h"

namespace zorvirtual {

// The firmware the camera leaves the factory with.
constexpr const char* kDefaultFirmwareVersion = "1.0.72.4";
constexpr const char* kDefaultFirmwareBuild = "Nov 20 2015 14:03:51";
constexpr const char* kDefaultSerial = "5C1B2E7A-09D4-4F63-A1E0-7B3C5D8E2F41";

class Eeprom
{
public:
    explicit Eeprom(uint32_t bytes = 16384);

    uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }
    void Read(uint32_t address, uint8_t* out, uint32_t count) const;
    void Write(uint32_t address, const uint8_t* data, uint32_t count);
    const std::vector<uint8_t>& Contents() const { return bytes; }

    // Slot 0 as the settings want it (calibration of the lens model, or of the
    // replay scene; none; corrupt), slots 1 to 3 erased.
    void WriteCalibration(const Settings& settings);
    // The default image and calibration on an erased part.
    void Format(const Settings& settings);

    // "<folder>/eeprom.bin". Load answers 0, or an errno value: ENOENT for a
    // missing file, EISDIR or EINVAL for one that is no regular file. A file of
    // another size keeps what fits; the rest reads as erased.
    int Load(const std::string& folder);
    // Answers true only when the file holds the part and the replacement is durable.
    bool Save(const std::string& folder) const;

private:
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> DefaultFirmwareImage();

}  // namespace zorvirtual
