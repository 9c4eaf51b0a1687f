/*
 * Plays the device side of the camera's USB control pipe: it answers requests from simulated
 * registers, an EEPROM image and a handshake state. Control() routes a request by type to the
 * descriptor, vendor-in or vendor-out handler, and the result is a byte count or a negative errno
 * value. With a state folder, eeprom.bin is the authority and the member is a copy, reloaded
 * before reads and replaced after a successful save; without one, the member is all there is.
 * Boot() has to fill the EEPROM before PowerOn() takes the descriptor texts from it and draws the
 * challenge that a later answer is checked against.
 */
#include "Camera.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FirmwareImage.h"
#include "Handshake.h"
#include "ZORSensorRegisters.h"
#include "ZORUsbProtocol.h"

namespace zorvirtual {
namespace {

constexpr uint8_t kStandardIn = 0x80;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kStringDescriptorType = 3;

constexpr uint8_t kWhoAmI = 117;

// The controller's endpoint-0 buffer limits one EEPROM transfer.
constexpr uint16_t kMaxEepromTransfer = 4096;

// A stalled control pipe, as the kernel reports it.
constexpr int kStall = -EPIPE;

// The state folder's lock, which serialises the programs sharing the folder. The
// folder is locked rather than eeprom.bin, since every save puts a new file there.
class FolderLock
{
public:
    // Waits until the lock is granted. The lock belongs to this one open of the folder, so a
    // second FolderLock in the same thread would wait for the first forever if either is
    // exclusive; code holding one must not call a method that takes another.
    FolderLock(const std::string& folder, int operation)
        : fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd < 0)
            error = errno;
        // A signal may interrupt the wait, which is then repeated; other failures set error and so
        // end the loop.
        while (fd >= 0 && ::flock(fd, operation) != 0 && error == 0)
            if (errno != EINTR)
                error = errno;
    }
    // Closing the descriptor also releases the lock.
    ~FolderLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor twice and drop the lock early.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    // 0 when held, else an errno value.
    int Error() const { return error; }

private:
    int fd;
    int error = 0;
};

}  // namespace

Camera::Camera() : random(std::random_device{}()) { ResetRegisters(); }

// Covers the image sensor, IMU, LED and capture state. The EEPROM, the texts read from it and the
// handshake are left alone.
void Camera::ResetRegisters()
{
    // The image sensor's power-on values: full 752 x 480 window, no flips.
    std::memset(registers, 0, sizeof(registers));
    registers[zor::kRegColumnStart] = 1;
    registers[zor::kRegRowStart] = 4;
    registers[zor::kRegWindowHeight] = zor::kSensorRows;
    registers[zor::kRegWindowWidth] = zor::kSensorColumns;
    registers[zor::kRegHorizontalBlank] = 94;
    registers[zor::kRegVerticalBlank] = 45;
    registers[zor::kRegChipControl] = 0x388;
    registers[zor::kRegExposure] = 480;
    registers[zor::kRegReadMode] = 0x300;
    registers[zor::kRegAnalogGain] = 16;
    std::memset(imuRegisters, 0, sizeof(imuRegisters));
    imuRegisters[kWhoAmI] = 0x68;
    imuPeriod = 100;
    leds.clear();
    ledRequests = 0;
    capturing = false;
    // A request value is 16 bits wide and cannot be negative, so -1 stands for no capture start
    // since the reset.
    captureStartValue = -1;
    cpuControl = 0;
}

// Returns an empty string on success, else a text for the user. The texts and the challenge are
// not set here but in PowerOn().
std::string Camera::Boot(const Settings& s, const std::string& stateFolder)
{
    settings = s;
    folder = stateFolder;
    eeprom = Eeprom(settings.eepromBytes);
    if (folder.empty())
    {
        eeprom.Format(settings);
        return std::string();
    }
    // Held from the load to the save, so that of two programs starting on an empty folder one
    // formats the part and the other loads the result.
    FolderLock lock(folder, LOCK_EX);
    if (lock.Error() != 0)
        return std::strerror(lock.Error());
    const int error = eeprom.Load(folder);
    if (error == 0)
        return std::string();
    // Only a missing file leads to formatting; after other errors an existing file is left as it
    // is and not overwritten.
    if (error != ENOENT)
        return std::string("eeprom.bin: ") + std::strerror(error);
    eeprom.Format(settings);
    return eeprom.Save(folder) ? std::string() : std::string("eeprom.bin cannot be written");
}

// A new EEPROM size formats the part and loses its contents. A change of lens model, calibration
// or scene rewrites just the calibration, and other changes do not touch the part.
void Camera::Reconfigure(const Settings& s)
{
    Settings old = settings;
    // Assigned before the EEPROM is changed, because both the callbacks and ChangeEeprom() read
    // the new settings.
    settings = s;
    if (s.eepromBytes != old.eepromBytes)
        ChangeEeprom([this](Eeprom& part) { part.Format(settings); }, true);
    else if (s.lensModel != old.lensModel || s.calibration != old.calibration || s.scene != old.scene)
        ChangeEeprom([this](Eeprom& part) { part.WriteCalibration(settings); }, false);
}

void Camera::Reset(const Settings& s)
{
    settings = s;
    ChangeEeprom([this](Eeprom& part) { part.Format(settings); }, true);
    ResetRegisters();
    // A negative budget means transfers are not limited.
    eepromBudget = -1;
    corruptReads = false;
    handshake = HandshakeResult::None;
}

// Applies a change as one read-modify-write step under the exclusive lock. With whole set, the
// change fills the entire part, so the old file is not loaded and may be absent or of another
// size.
bool Camera::ChangeEeprom(const std::function<void(Eeprom&)>& change, bool whole)
{
    if (folder.empty())
    {
        change(eeprom);
        return true;
    }
    FolderLock lock(folder, LOCK_EX);
    Eeprom part(settings.eepromBytes);
    if (lock.Error() != 0 || (!whole && part.Load(folder) != 0))
        return false;
    // Works on a local part and replaces the member only after the save, so a failure leaves the
    // member as it was.
    change(part);
    if (!part.Save(folder))
        return false;
    eeprom = part;
    return true;
}

// The shared lock lets several programs read together but keeps them out while one is saving. On
// failure the last copy stays in place.
bool Camera::RefreshEeprom()
{
    if (folder.empty())
        return true;
    FolderLock lock(folder, LOCK_SH);
    Eeprom part(settings.eepromBytes);
    if (lock.Error() != 0 || part.Load(folder) != 0)
        return false;
    eeprom = part;
    return true;
}

std::vector<uint8_t> Camera::EepromContents()
{
    // The result is not needed: if the file cannot be read, the last copy is returned.
    RefreshEeprom();
    return eeprom.Contents();
}

// The part is loaded first, so bytes outside the written range keep what the file holds, including
// another program's writes.
bool Camera::WriteEeprom(uint32_t address, const uint8_t* data, uint32_t count)
{
    return ChangeEeprom([&](Eeprom& part) { part.Write(address, data, count); }, false);
}

void Camera::PowerOn()
{
    // Another program on the state folder may have written the part meanwhile;
    // without the file the texts come from the copy last read.
    RefreshEeprom();
    fwimage::ImageInfo info;
    const std::vector<uint8_t>& memory = eeprom.Contents();
    // The order of the tests matters: info is looked at only after ReadImage() succeeded, and four
    // strings are required because index 3 is read below.
    hasStrings = fwimage::ReadImage(memory.data(), memory.size(), &info) && info.strings.size() >= 4 &&
                 info.guid.size() == fwimage::kGuidLength;
    if (hasStrings)
    {
        serial = info.guid;
        deviceName = info.strings[1];
        build = info.strings[2];
        version = info.strings[3];
    }
    else
        serial = deviceName = build = version = std::string();
    // A new challenge makes the earlier answer worthless, so the verdict is cleared with it.
    // Registers keep their values across this call.
    challenge = static_cast<uint16_t>(random() & 0xFFFF);
    handshake = HandshakeResult::None;
    capturing = false;
}

SensorState Camera::Sensor() const
{
    SensorState s;
    std::memcpy(s.registers, registers, sizeof(registers));
    s.gyroConfig = imuRegisters[zor::kIMUGyroConfig];
    s.accelConfig = imuRegisters[zor::kIMUAccelConfig];
    s.imuPeriod = imuPeriod;
    return s;
}

// The check for null data lets the handlers use the buffer once they have verified a non-zero
// length.
int Camera::Control(const zor::UsbControlRequest& request, uint8_t* data)
{
    if (request.length > 0 && data == nullptr)
        return -EFAULT;
    switch (request.requestType)
    {
    case kStandardIn:
        // The value carries the descriptor type in its high byte and the string index in its low
        // byte.
        if (request.request == kGetDescriptor && (request.value >> 8) == kStringDescriptorType)
            return StringDescriptor(static_cast<uint8_t>(request.value & 0xFF), data, request.length);
        return kStall;
    case zor::kRequestTypeIn:
        return VendorIn(request, data);
    case zor::kRequestTypeOut:
        return VendorOut(request, data);
    default:
        return kStall;
    }
}

int Camera::StringDescriptor(uint8_t index, uint8_t* data, uint16_t length)
{
    std::string text;
    uint8_t descriptor[255];
    if (index == 0)
    {
        // Supported languages: US English only.
        const uint8_t languages[4] = {4, kStringDescriptorType, 0x09, 0x04};
        std::memcpy(descriptor, languages, sizeof(languages));
    }
    else
    {
        // An EEPROM without a readable image stalls for the texts, while the language list at
        // index 0 is still answered.
        if (!hasStrings)
            return kStall;
        switch (index)
        {
        case zor::kSerialNumberString: text = serial; break;
        case zor::kDeviceNameString: text = deviceName; break;
        case zor::kFirmwareVersionString: text = version; break;
        case zor::kFirmwareBuildString: text = build; break;
        default: return kStall;
        }
        // bLength is one byte: at most 126 UTF-16 characters.
        size_t characters = std::min<size_t>(text.size(), 126);
        // Two header bytes plus two per character: "AB" gives length 6, and the limit of 126
        // characters gives 254, which still fits the byte and the buffer.
        descriptor[0] = static_cast<uint8_t>(2 + 2 * characters);
        descriptor[1] = kStringDescriptorType;
        for (size_t i = 0; i < characters; ++i)
        {
            // Each byte becomes one little-endian UTF-16 unit with a zero high byte, which is
            // right for plain ASCII texts.
            descriptor[2 + 2 * i] = static_cast<uint8_t>(text[i]);
            descriptor[3 + 2 * i] = 0;
        }
    }
    // A host may ask for fewer bytes than the descriptor has; it gets the beginning, whose first
    // byte tells the full length.
    uint16_t count = std::min<uint16_t>(length, descriptor[0]);
    std::memcpy(data, descriptor, count);
    return count;
}

int Camera::VendorIn(const zor::UsbControlRequest& request, uint8_t* data)
{
    switch (request.request)
    {
    case zor::kRequestSensorRegister:
        if (request.index >= 256 || request.length != 2)
            return kStall;
        // High byte first: 0x388 is sent as 0x03, 0x88.
        data[0] = static_cast<uint8_t>(registers[request.index] >> 8);
        data[1] = static_cast<uint8_t>(registers[request.index] & 0xFF);
        return 2;
    case zor::kRequestIMURegister:
        if (request.index >= 128 || request.length != 1)
            return kStall;
        data[0] = imuRegisters[request.index];
        return 1;
    case zor::kRequestHandshake:
        if (request.length != 2)
            return kStall;
        zor::HandshakeChallengeToBytes(challenge, data);
        return 2;
    case zor::kRequestEEPROM:
        return EepromTransfer(true, request.value, data, request.length);
    default:
        return kStall;
    }
}

int Camera::VendorOut(const zor::UsbControlRequest& request, const uint8_t* data)
{
    switch (request.request)
    {
    case zor::kRequestSensorRegister:
        // The new register value travels in the request itself, so a data stage is refused.
        if (request.index >= 256 || request.length != 0)
            return kStall;
        registers[request.index] = request.value;
        return 0;
    case zor::kRequestIMURegister:
        // The identity register is read-only; a write to it stalls.
        if (request.index >= 128 || request.length != 0 || request.index == kWhoAmI)
            return kStall;
        imuRegisters[request.index] = static_cast<uint8_t>(request.value & 0xFF);
        return 0;
    case zor::kRequestIMURate:
    {
        if (request.length != 4)
            return kStall;
        // Most significant byte first, so 0, 0, 0, 100 means 100. A zero period is refused and the
        // old one stays.
        uint32_t period = (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
        if (period == 0)
            return kStall;
        imuPeriod = period;
        return 4;
    }
    case zor::kRequestLedSequence:
    {
        // The value counts entries of four bytes, so 3 needs a length of 12. A value of 0 with no
        // data is valid: it empties the sequence and still counts as a request.
        if (request.length != request.value * 4u)
            return kStall;
        leds.resize(request.value);
        if (request.length > 0)
            std::memcpy(leds.data(), data, request.length);
        ++ledRequests;
        return request.length;
    }
    case zor::kRequestCaptureStart:
        if (request.length != 0)
            return kStall;
        capturing = true;
        captureStartValue = request.value;
        return 0;
    case zor::kRequestCaptureStop:
        if (request.length != 0)
            return kStall;
        capturing = false;
        return 0;
    case zor::kRequestHandshake:
    {
        if (request.length != 4)
            return kStall;
        // The answer depends on both the challenge and the serial number. A wrong one is still
        // acknowledged with 4 bytes and shows only in the stored verdict; the challenge stays
        // until the next PowerOn().
        uint32_t expected = zor::HandshakeAnswer(challenge, serial.c_str(), serial.size());
        handshake = zor::HandshakeAnswerFromBytes(data) == expected ? HandshakeResult::Right : HandshakeResult::Wrong;
        return 4;
    }
    case zor::kRequestEEPROM:
        // The cast is harmless because the write direction only reads from the buffer.
        return EepromTransfer(false, request.value, const_cast<uint8_t*>(data), request.length);
    case zor::kRequestCpuControl:
        if (request.value != zor::kCpuControlAddress || request.length != 1)
            return kStall;
        cpuControl = data[0];
        return 1;
    default:
        return kStall;
    }
}

// Serves both directions and simulates a part that fails after a set number of bytes. With a
// budget of 100, a transfer of 64 passes and leaves 36; the next 64 move 36 bytes and return -EIO,
// and later non-empty ones move nothing and fail too.
int Camera::EepromTransfer(bool in, uint16_t address, uint8_t* data, uint16_t length)
{
    if (length > kMaxEepromTransfer)
        return kStall;
    uint16_t count = length;
    bool fail = false;
    if (eepromBudget >= 0 && length > eepromBudget)
    {
        count = static_cast<uint16_t>(eepromBudget);
        fail = true;
    }
    // The shortened count is subtracted, so the budget stops at 0 and never turns negative, which
    // would lift the limit.
    if (eepromBudget >= 0)
        eepromBudget -= count;
    if (in)
    {
        if (!RefreshEeprom())
            return -EIO;
        eeprom.Read(address, data, count);
        // Inverts the first byte of the reply only; the stored contents stay intact.
        if (corruptReads && count > 0)
            data[0] = static_cast<uint8_t>(~data[0]);
    }
    // A write the state folder does not keep fails as the part's failed write does.
    else if (count > 0 && !WriteEeprom(address, data, count))
        fail = true;
    // The part stops acknowledging: the bytes before the failure were written.
    return fail ? -EIO : length;
}

}  // namespace zorvirtual
