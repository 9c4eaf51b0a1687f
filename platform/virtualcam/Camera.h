#pragma once
// The camera behind the virtual driver: its controller's answers to control
// transfers (vendor requests, string descriptors), the image sensor's and the
// IMU's registers, the EEPROM and the handshake. It has no lock of its own: the
// virtual device calls it under its mutex.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Eeprom.h"
#include "UsbIoctl.h"
#include "VirtualCamera.h"

namespace zorvirtual {

// What the frame producer needs of the sensor and the IMU for one frame.
struct SensorState
{
    uint16_t registers[256];
    uint8_t gyroConfig;
    uint8_t accelConfig;
    uint32_t imuPeriod;  // 100 us units
};

class Camera
{
public:
    Camera();

    // The EEPROM as the state folder holds it (made with the defaults when the
    // folder has none; in memory without a folder), and the settings. Answers
    // empty, or why the folder cannot hold the EEPROM; a file that cannot be read
    // is never formatted over.
    std::string Boot(const Settings& settings, const std::string& stateFolder);
    // Applies new settings; rewrites slot 0 or the whole part when what shapes
    // them changed.
    void Reconfigure(const Settings& settings);
    // Factory state: default EEPROM, registers, no faults.
    void Reset(const Settings& settings);

    // The controller boots from the EEPROM when the device appears: its texts
    // come from the image then, and a new handshake challenge is drawn.
    void PowerOn();

    // Bytes transferred, or a negative errno.
    int Control(const zor::UsbControlRequest& request, uint8_t* data);

    bool Capturing() const { return capturing; }
    SensorState Sensor() const;

    // Faults and observables for the test interface.
    void FailEepromAfter(int64_t bytes) { eepromBudget = bytes; }
    void CorruptEepromReads(bool corrupt) { corruptReads = corrupt; }
    uint16_t Register(uint16_t address) const { return address < 256 ? registers[address] : 0; }
    uint8_t ImuRegister(uint8_t address) const { return imuRegisters[address & 0x7F]; }
    uint32_t ImuPeriod() const { return imuPeriod; }
    const std::vector<LedStep>& Leds() const { return leds; }
    uint64_t LedRequests() const { return ledRequests; }
    int32_t CaptureStartValue() const { return captureStartValue; }
    HandshakeResult Handshake() const { return handshake; }
    uint16_t Challenge() const { return challenge; }
    uint8_t CpuControl() const { return cpuControl; }
    // The EEPROM as the state folder now holds it.
    std::vector<uint8_t> EepromContents();
    // Answers false, changing nothing, when the state folder does not keep it.
    bool WriteEeprom(uint32_t address, const uint8_t* data, uint32_t count);

private:
    int VendorIn(const zor::UsbControlRequest& request, uint8_t* data);
    int VendorOut(const zor::UsbControlRequest& request, const uint8_t* data);
    int StringDescriptor(uint8_t index, uint8_t* data, uint16_t length);
    int EepromTransfer(bool in, uint16_t address, uint8_t* data, uint16_t length);
    void ResetRegisters();
    // With a state folder the file is the part and `eeprom` the copy last read
    // or written: a change is applied to the file's content under the folder's
    // lock and kept only when saved, and a read reads the file.
    bool ChangeEeprom(const std::function<void(Eeprom&)>& change, bool whole);
    bool RefreshEeprom();

    Settings settings;
    std::string folder;
    Eeprom eeprom;
    uint16_t registers[256];
    uint8_t imuRegisters[128];
    uint32_t imuPeriod = 100;
    std::vector<LedStep> leds;
    uint64_t ledRequests = 0;
    bool capturing = false;
    int32_t captureStartValue = -1;
    uint8_t cpuControl = 0;
    int64_t eepromBudget = -1;
    bool corruptReads = false;

    // Texts the firmware found in its image at boot; empty when it has none.
    bool hasStrings = false;
    std::string serial, deviceName, version, build;

    std::mt19937 random;
    uint16_t challenge = 0;
    HandshakeResult handshake = HandshakeResult::None;
};

}  // namespace zorvirtual
