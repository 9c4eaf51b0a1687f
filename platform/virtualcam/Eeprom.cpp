#include "Eeprom.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "Calibration.h"
#include "FirmwareImage.h"
#include "ZORUsbProtocol.h"

namespace zorvirtual {
namespace {

// The older firmware's image: scrambled, seed as its boot loader expects it.
constexpr uint8_t kDefaultSeed = 0xA7;
constexpr size_t kDefaultImageBytes = 5989;

}  // namespace

std::vector<uint8_t> DefaultFirmwareImage()
{
    fwimage::ImageSpec plan;
    plan.strings = fwimage::StandardStrings(kDefaultFirmwareVersion, kDefaultFirmwareBuild);
    plan.guid = kDefaultSerial;
    plan.seed = kDefaultSeed;
    plan.length = kDefaultImageBytes;
    return fwimage::BuildImage(plan);
}

Eeprom::Eeprom(uint32_t size) : bytes(size == 8192 ? 8192 : 16384, 0xFF) {}

void Eeprom::Read(uint32_t address, uint8_t* out, uint32_t count) const
{
    const uint32_t size = Size();
    for (uint32_t i = 0; i < count; ++i)
        out[i] = bytes[(address + i) % size];
}

void Eeprom::Write(uint32_t address, const uint8_t* data, uint32_t count)
{
    const uint32_t size = Size();
    for (uint32_t i = 0; i < count; ++i)
        bytes[(address + i) % size] = data[i];
}

void Eeprom::WriteCalibration(const Settings& settings)
{
    std::vector<uint8_t> erased(zor::kCalibrationSlots * zor::kCalibrationSlotBytes, 0xFF);
    Write(zor::kCalibrationAddress, erased.data(), static_cast<uint32_t>(erased.size()));
    if (settings.calibration == CalibrationKind::None)
        return;
    StereoCalibration calibration =
        settings.scene == SceneKind::Replay ? IdealCalibration() : DefaultCalibration(settings.lensModel);
    std::array<uint8_t, 256> block = EncodeCalibration(calibration);
    if (settings.calibration == CalibrationKind::Corrupt)
        block[252] ^= 0x5A;
    Write(zor::kCalibrationAddress, block.data(), static_cast<uint32_t>(block.size()));
}

void Eeprom::Format(const Settings& settings)
{
    bytes.assign(settings.eepromBytes == 8192 ? 8192 : 16384, 0xFF);
    std::vector<uint8_t> image = DefaultFirmwareImage();
    Write(0, image.data(), static_cast<uint32_t>(image.size()));
    WriteCalibration(settings);
}

bool Eeprom::Load(const std::string& folder)
{
    std::ifstream file(folder + "/eeprom.bin", std::ios::binary);
    if (!file)
        return false;
    std::vector<uint8_t> content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A part of another size keeps what fits; the rest reads as erased.
    std::fill(bytes.begin(), bytes.end(), 0xFF);
    std::copy_n(content.begin(), std::min(content.size(), bytes.size()), bytes.begin());
    return true;
}

bool Eeprom::Save(const std::string& folder) const
{
    // Written aside and renamed, so a program starting meanwhile never reads half a part.
    std::string path = folder + "/eeprom.bin";
    std::string temporary = path + ".new." + std::to_string(::getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!file)
            return false;
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file)
            return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace zorvirtual
