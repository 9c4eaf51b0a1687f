// The exported test interface: thin forwards to the one virtual device.
#include "FrameBlock.h"
#include "Scene.h"
#include "VirtualCamera.h"
#include "VirtualDevice.h"

namespace zorvirtual {
namespace {
// The first call builds the device, without a state folder unless VirtualDevice::Boot came
// earlier.
VirtualDevice& Device() { return VirtualDevice::Instance(); }
}  // namespace

Settings CurrentSettings() { return Device().GetSettings(); }
void Configure(const Settings& settings) { Device().Configure(settings); }
// Returns false and changes nothing while a node is still open.
bool Reset() { return Device().Reset(); }

// Open sessions survive this: their requests fail with ENODEV until Replug, and their descriptors
// must still be closed.
void Unplug() { Device().SetUnplugged(true); }
void Replug() { Device().SetUnplugged(false); }
void RefuseStartStreaming(bool refuse) { Device().SetRefuseStart(refuse); }
void RefuseStopStreaming(bool refuse) { Device().SetRefuseStop(refuse); }
void FailEepromAfter(int64_t bytes) { Device().FailEepromAfter(bytes); }
void CorruptEepromReads(bool corrupt) { Device().CorruptEepromReads(corrupt); }
void StallFrames(bool stall) { Device().SetStall(stall); }
void BadImuCount(bool bad) { Device().SetBadImu(bad); }
void ShortControlReads(bool shortReads) { Device().SetShortReads(shortReads); }
// Either value also cancels a countdown set by FailControlWritesAfter.
void FailControlWrites(bool fail) { Device().SetFailWrites(fail); }
void FailControlWritesAfter(int64_t writes) { Device().FailWritesAfter(writes); }
void RefuseSensorRegister(int32_t address) { Device().SetRefusedSensorRegister(address); }
// Only successful writes to this one register count towards writesFirst.
void RefuseSensorRegisterOnce(int32_t address, int64_t writesFirst) { Device().RefuseRegisterOnce(address, writesFirst); }
void RefuseCaptureStart(bool refuse) { Device().SetRefuseCaptureStart(refuse); }
void PresentAsRealCamera(bool real) { Device().SetPresentAsReal(real); }

uint16_t SensorRegister(uint16_t address) { return Device().SensorRegister(address); }
uint8_t ImuRegister(uint8_t address) { return Device().ImuRegister(address); }
uint32_t ImuPeriod() { return Device().ImuPeriod(); }
std::vector<LedStep> LedSequence() { return Device().LedSequence(); }
uint64_t LedRequests() { return Device().LedRequests(); }
int32_t CaptureStartValue() { return Device().CaptureStartValue(); }
HandshakeResult LastHandshake() { return Device().LastHandshake(); }
uint16_t LastChallenge() { return Device().LastChallenge(); }
bool IsStreaming() { return Device().IsStreaming(); }
bool IsSensorCapturing() { return Device().IsSensorCapturing(); }
uint64_t FramesProduced() { return Device().FramesProduced(); }
uint64_t FramesSkipped() { return Device().FramesSkipped(); }
uint64_t FramesLost() { return Device().FramesLost(); }
int OpenNodes() { return Device().OpenNodes(); }
uint8_t CpuControl() { return Device().CpuControl(); }
std::vector<uint8_t> EepromContents() { return Device().EepromContents(); }
void WriteEeprom(uint32_t address, const std::vector<uint8_t>& bytes) { Device().WriteEeprom(address, bytes); }

// The image must have at least 8 readable bytes: four bytes of the number, lowest first, then
// their complements. Frame 1 reads 01 00 00 00 FE FF FF FF. On failure frameNumber is left
// untouched.
bool ReadFrameStamp(const uint8_t* image, uint32_t* frameNumber)
{
    if (image == nullptr)
        return false;
    uint32_t number = 0;
    for (int i = 0; i < 4; ++i)
    {
        // The cast is needed because ~ works on int: ~0x01 is -2, which would never equal the
        // stored 0xFE.
        if (static_cast<uint8_t>(~image[i]) != image[4 + i])
            return false;
        number |= uint32_t(image[i]) << (8 * i);
    }
    // A null frameNumber is allowed, for callers that only want to know whether a stamp is there.
    if (frameNumber != nullptr)
        *frameNumber = number;
    return true;
}

double SceneDepthAlongRay(double x, double y) { return BuiltinSceneDepth(x, y); }

}  // namespace zorvirtual
