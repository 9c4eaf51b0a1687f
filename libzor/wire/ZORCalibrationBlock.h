#pragma once
// The 256-byte calibration record the camera keeps in its EEPROM: both cameras'
// intrinsics, the rotation between them as a quaternion, the translation, and a
// check byte taken from a 16-bit CRC. Little-endian on the wire, like the host.
#include <cstddef>
#include <cstdint>

#include "ZOR.h"
#include "ZORUsbProtocol.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the block is stored in host order");

#pragma pack(push, 1)
struct ZORCalibrationBlock
{
    uint16_t width;  // 0 means no calibration
    uint16_t height;
    ZORCameraIntrinsics left;
    ZORCameraIntrinsics right;
    double quaternion[4];  // qx, qy, qz, qw (scalar last), stored as computed
    double translation[3];
    uint8_t checkByte;  // high byte of the CRC of bytes 0 to 251
    uint8_t reserved[3];

    static constexpr size_t kSize = 256;
    static constexpr size_t kCrcLength = 252;
    static constexpr uint16_t kCrcInit = 0xC0DE;

    // Non-reflected CRC-16, polynomial 0x0700, no final XOR.
    static uint16_t ComputeCRC(const uint8_t* bytes, size_t length, uint16_t crc = kCrcInit);

    // Non-zero width and height and a check byte that matches; reads 252 bytes of `block`.
    static bool IsValid(const uint8_t* block);

    // Why the values of a block cannot describe a camera pair (a number that is not finite,
    // a focal length that is not positive or too short for the image, an image larger than
    // the sensor, a quaternion that is no rotation, cameras turned apart, no baseline);
    // null when they can. Reads 252 bytes of `block`.
    static const char* ValueFault(const uint8_t* block);

    // The rules blocks and calibration files share; null when the values pass. A focal
    // length below the image's size / 2 pi along its axis puts more than a full turn across it.
    static const char* FocalLengthFault(double fx, double fy, int imageWidth, int imageHeight);
    // A calibration file carries no image size: its focal lengths are held against the
    // smallest image the sensor delivers (4x binning both ways).
    static constexpr int kSmallestImageWidth = zor::kSensorColumns / 4;
    static constexpr int kSmallestImageHeight = zor::kSensorRows / 4;
    // R row-major 3 x 3: the cameras must not be turned more than 90 degrees from each other.
    static const char* RotationFault(const double R[9]);

    // A valid block whose values describe a camera pair: what the stereo models accept.
    static bool HoldsCalibration(const uint8_t* block);

    // Copies a valid block into `out`; false (and `out` untouched) when it is not valid.
    static bool Parse(const uint8_t* block, ZORCalibrationBlock& out);

    // Writes a complete block: everything zero but the given fields, then the check byte.
    // R is row-major 3 x 3; it is stored by QuaternionFromRotation.
    static void Compose(uint8_t* block, uint16_t width, uint16_t height, const ZORCameraIntrinsics& left,
                        const ZORCameraIntrinsics& right, const double R[9], const double T[3]);

    // Exact inverses of each other; the quaternion is never normalised.
    static void QuaternionFromRotation(const double R[9], double q[4]);
    static void RotationFromQuaternion(const double q[4], double R[9]);
    // The rotation a stored quaternion stands for: scaled to unit length first, unless it is
    // unit up to rounding (as the writer makes it), which is taken bit for bit as stored.
    static void RotationFromStoredQuaternion(const double q[4], double R[9]);

    // A camera's distortion coefficients in OpenCV's order to and from its fields: the
    // rational model keeps k1, k2, p1, p2, k3, k4, k5, k6, the fisheye model k1..k4.
    static void RationalToIntrinsics(const double k[8], ZORCameraIntrinsics& c);
    static void RationalFromIntrinsics(const ZORCameraIntrinsics& c, double k[8]);
    static void FishEyeToIntrinsics(const double k[4], ZORCameraIntrinsics& c);
    static void FishEyeFromIntrinsics(const ZORCameraIntrinsics& c, double k[4]);
};
#pragma pack(pop)

static_assert(sizeof(ZORCalibrationBlock) == 256, "the calibration block is 256 bytes");
static_assert(offsetof(ZORCalibrationBlock, left) == 4, "left camera at byte 4");
static_assert(offsetof(ZORCalibrationBlock, right) == 100, "right camera at byte 100");
static_assert(offsetof(ZORCalibrationBlock, quaternion) == 196, "quaternion at byte 196");
static_assert(offsetof(ZORCalibrationBlock, translation) == 228, "translation at byte 228");
static_assert(offsetof(ZORCalibrationBlock, checkByte) == 252, "check byte at 252");
