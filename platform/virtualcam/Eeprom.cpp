/*
 * Holds the EEPROM's bytes in memory, fills them with factory content and moves them to and from
 * the state folder. Format erases the part, writes the firmware image from address 0 and then lets
 * WriteCalibration fill the calibration area, in that order, so calibration would win any overlap.
 * Load replaces the bytes only after a read without error, and Save writes the whole part.
 */
#include "Eeprom.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Calibration.h"
#include "FirmwareImage.h"
#include "ReplaceFile.h"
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

// A size other than 8192 becomes 16384, so the part is never empty and the modulo in Read and
// Write never divides by zero.
Eeprom::Eeprom(uint32_t size) : bytes(size == 8192 ? 8192 : 16384, 0xFF) {}

void Eeprom::Read(uint32_t address, uint8_t* out, uint32_t count) const
{
    const uint32_t size = Size();
    for (uint32_t i = 0; i < count; ++i)
        out[i] = bytes[(address + i) % size];
}

// Each byte wraps on its own: on an 8192 byte part, four bytes written at 8190 land at 8190, 8191,
// 0 and 1.
void Eeprom::Write(uint32_t address, const uint8_t* data, uint32_t count)
{
    const uint32_t size = Size();
    for (uint32_t i = 0; i < count; ++i)
        bytes[(address + i) % size] = data[i];
}

void Eeprom::WriteCalibration(const Settings& settings)
{
    // The slots are erased first, so no calibration written earlier survives, whichever kind the
    // settings ask for.
    std::vector<uint8_t> erased(zor::kCalibrationSlots * zor::kCalibrationSlotBytes, 0xFF);
    Write(zor::kCalibrationAddress, erased.data(), static_cast<uint32_t>(erased.size()));
    if (settings.calibration == CalibrationKind::None)
        return;
    StereoCalibration calibration =
        settings.scene == SceneKind::Replay ? IdealCalibration() : DefaultCalibration(settings.lensModel);
    std::array<uint8_t, 256> block = EncodeCalibration(calibration);
    // The byte is changed after encoding, so the block differs from a valid one in this byte
    // alone.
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

int Eeprom::Load(const std::string& folder)
{
    // Non-blocking, so that a FIFO in its place is refused rather than waited on.
    const int fd = ::open((folder + "/eeprom.bin").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    std::vector<uint8_t> content(bytes.size(), 0xFF);
    for (size_t filled = 0; error == 0 && filled < content.size();)
    {
        const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
        if (n > 0)
            filled += static_cast<size_t>(n);
        else if (n == 0)
            break;
        else if (errno != EINTR)
            error = errno;
    }
    ::close(fd);
    // Reading went into a separate buffer, so after an error the part still has its former
    // content.
    if (error == 0)
        bytes.swap(content);
    return error;
}

bool Eeprom::Save(const std::string& folder) const
{
    return Velcore::ReplaceFile(folder + "/eeprom.bin", std::string(bytes.begin(), bytes.end()));
}

}  // namespace zorvirtual
