#pragma once
// Test interface of the virtual camera (libzorvirtual.so): the stand-in for the
// zor.ko kernel driver and the camera behind it. Product code never includes
// this; tests and benchmarks use it to configure the camera, inject faults and
// watch what the library did.
//
// The camera is one per process. libZOR's USB layer starts it with the state
// folder it judged ZOR_VIRTUAL_CAMERA to name; used before that, this interface
// starts it in memory, and a folder asked for afterwards gives no camera. Its
// settings come, in this order, from the defaults, from "<folder>/settings.txt",
// and from Configure. With a folder, "<folder>/eeprom.bin" is the EEPROM: reads
// read it, and a write that it does not keep fails. Settings that shape the
// device (nodes, driver version, packet size, ring size, EEPROM size,
// calibration, lens model) take effect at the next open of a node; the scene at
// the next start of streaming.
#include <cstdint>
#include <string>
#include <vector>

#include "ZorVersion.h"

#define ZORVIRTUAL_API __attribute__((visibility("default")))

namespace zorvirtual {

enum class LensModel
{
    Rational,
    Fisheye
};

enum class CalibrationKind
{
    Valid,    // slot 0 holds the calibration of the lens model
    None,     // slot 0 erased (0xFF)
    Corrupt   // slot 0 holds the calibration with a wrong check byte
};

enum class SceneKind
{
    Builtin,  // textured wall, box face and floor at known distances
    Replay    // a rectified pair from replayFolder with an ideal calibration
};

struct Settings
{
    std::vector<int> nodes{0};              // N of "/dev/zor<N>" that exist (0 to 255)
    std::string driverVersion = ZOR_DRIVER_VERSION;  // the one libZOR accepts
    uint32_t maxPacketSize = 1024;
    uint32_t ringBytes = 8u << 20;
    uint32_t eepromBytes = 16384;           // 16384 or 8192
    LensModel lensModel = LensModel::Rational;
    CalibrationKind calibration = CalibrationKind::Valid;
    SceneKind scene = SceneKind::Builtin;
    std::string replayFolder;               // holds left.* / right.* or im2.* / im6.*
};

enum class HandshakeResult
{
    None,   // no answer since the last open
    Right,
    Wrong
};

struct LedStep
{
    uint8_t pwm[4];  // as the camera received them (0 to 230)
};

// Settings in force (defaults, then the state folder's file, then Configure).
ZORVIRTUAL_API Settings CurrentSettings();
ZORVIRTUAL_API void Configure(const Settings& settings);
// Back to the defaults of the process: settings, a fresh default EEPROM (also
// written to the state folder when there is one), no faults, counters zero,
// the stand-in again. Refused (false) while a node is open.
ZORVIRTUAL_API bool Reset();

// Faults.
ZORVIRTUAL_API void Unplug();   // every ioctl fails from now on; no node opens
ZORVIRTUAL_API void Replug();
ZORVIRTUAL_API void RefuseStartStreaming(bool refuse);
ZORVIRTUAL_API void RefuseStopStreaming(bool refuse);
// EEPROM transfers fail once this many more bytes went through; -1 never.
ZORVIRTUAL_API void FailEepromAfter(int64_t bytes);
// While set, every EEPROM read answers its first byte inverted (a bad part).
ZORVIRTUAL_API void CorruptEepromReads(bool corrupt);
ZORVIRTUAL_API void StallFrames(bool stall);   // the sensor keeps running, no blocks arrive
// Headers claim 255 IMU records, more than the packet holds.
ZORVIRTUAL_API void BadImuCount(bool bad);
// Control reads (device to host) answer half the bytes asked for and fill no more.
ZORVIRTUAL_API void ShortControlReads(bool shortReads);
// While set, every control transfer from host to device (register, IMU, LED and
// EEPROM writes, requests without data) fails and changes nothing.
ZORVIRTUAL_API void FailControlWrites(bool fail);
// Host-to-device control transfers go through this many more times, then fail as
// with FailControlWrites(true) until FailControlWrites(false); -1 never.
ZORVIRTUAL_API void FailControlWritesAfter(int64_t writes);
// While set (0 to 255), writes of that image-sensor register fail and change nothing;
// -1 none. Every other transfer goes through.
ZORVIRTUAL_API void RefuseSensorRegister(int32_t address);
// Writes of that image-sensor register go through this many more times (a refused one
// does not count), then one fails and changes nothing; the writes after it go through.
// A negative address ends it.
ZORVIRTUAL_API void RefuseSensorRegisterOnce(int32_t address, int64_t writesFirst);
// While set, the capture start request (0xD7) fails and the sensor does not capture.
ZORVIRTUAL_API void RefuseCaptureStart(bool refuse);
// While set, the camera presents itself to the USB layer as a real camera
// rather than the stand-in, so a program's real-camera path can be tested.
ZORVIRTUAL_API void PresentAsRealCamera(bool real);

// Observable state.
ZORVIRTUAL_API uint16_t SensorRegister(uint16_t address);
ZORVIRTUAL_API uint8_t ImuRegister(uint8_t address);
ZORVIRTUAL_API uint32_t ImuPeriod();                 // in 100 us units (request 0xD4)
ZORVIRTUAL_API std::vector<LedStep> LedSequence();   // last request 0xD5
ZORVIRTUAL_API uint64_t LedRequests();               // requests 0xD5 received
ZORVIRTUAL_API int32_t CaptureStartValue();          // value of the last request 0xD7; -1 none since the reset
ZORVIRTUAL_API HandshakeResult LastHandshake();
ZORVIRTUAL_API uint16_t LastChallenge();
ZORVIRTUAL_API bool IsStreaming();                   // driver streaming and sensor capturing
ZORVIRTUAL_API bool IsSensorCapturing();             // between requests 0xD7 and 0xD8
ZORVIRTUAL_API uint64_t FramesProduced();
ZORVIRTUAL_API uint64_t FramesSkipped();             // complete blocks no reader was given
// Frames the sensor counted but the camera never sent: it was still sending an
// earlier one (a loaded machine). They are not numbered; the frame tag counts them.
ZORVIRTUAL_API uint64_t FramesLost();
ZORVIRTUAL_API int OpenNodes();
ZORVIRTUAL_API uint8_t CpuControl();                 // last byte written with request 0xAA
ZORVIRTUAL_API std::vector<uint8_t> EepromContents();
ZORVIRTUAL_API void WriteEeprom(uint32_t address, const std::vector<uint8_t>& bytes);

// Frame stamp: the first 8 pixels of row 0 of both images of every frame hold
// the frame's number (FramesProduced after it was made) as 4 bytes little-endian,
// followed by the same 4 bytes inverted. With the flips of the camera's upright
// mounting (both flip bits of register 0x0D set) they are the first 8 bytes of
// each image as delivered. The header's frame tag is the low byte of the
// sensor's frame count, which also counts frames lost while the camera was busy.
// Answers false when the 8 bytes are no stamp.
ZORVIRTUAL_API bool ReadFrameStamp(const uint8_t* image, uint32_t* frameNumber);

// True depth (mm, along the left camera's optical axis) of the built-in scene
// where the ray (x, y, 1), in the left camera's frame, meets it; 0 when it meets
// nothing. For tests of depth.
ZORVIRTUAL_API double SceneDepthAlongRay(double x, double y);

}  // namespace zorvirtual
