/*
 * Checks, reads and builds the calibration record kept in the EEPROM, and converts its rotation
 * and lens coefficients. Compose fills a block and seals it with a check byte; IsValid recomputes
 * that byte, and Parse copies a block out once it passes. ValueFault goes further and judges the
 * numbers themselves, with HoldsCalibration joining both tests. Rotations are stored through
 * QuaternionFromRotation and read through RotationFromStoredQuaternion. The functions are static
 * and share no state, so the order of calls matters only where one relies on another's checks.
 */
#include "ZORCalibrationBlock.h"

#include <cmath>
#include <cstring>
#include <limits>

// Passing an earlier result as `crc` continues the sum over a further piece of data; a length of 0
// returns `crc` unchanged.
uint16_t ZORCalibrationBlock::ComputeCRC(const uint8_t* bytes, size_t length, uint16_t crc)
{
    for (size_t n = 0; n < length; ++n)
    {
        crc = static_cast<uint16_t>(crc ^ (bytes[n] << 8));
        for (int bit = 0; bit < 8; ++bit)
        {
            // XOR 0x8380 before the shift is XOR 0x0700 after it, with bit 15 dropped.
            if (crc & 0x8000)
                crc = static_cast<uint16_t>((crc ^ 0x8380) << 1);
            else
                crc = static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

bool ZORCalibrationBlock::IsValid(const uint8_t* block)
{
    if (!block)
        return false;
    // Copied out bytewise because `block` is a plain byte pointer with no promised alignment.
    uint16_t width, height;
    std::memcpy(&width, block + offsetof(ZORCalibrationBlock, width), sizeof width);
    std::memcpy(&height, block + offsetof(ZORCalibrationBlock, height), sizeof height);
    if (width == 0 || height == 0)
        return false;
    // Only the CRC's high byte is stored, so a difference confined to its low byte goes unnoticed.
    return block[offsetof(ZORCalibrationBlock, checkByte)] == (ComputeCRC(block, kCrcLength) >> 8);
}

const char* ZORCalibrationBlock::ValueFault(const uint8_t* block)
{
    // Only the first 252 bytes are filled; the check byte and reserved bytes of `b` stay
    // uninitialised and must not be read here.
    ZORCalibrationBlock b;
    std::memcpy(&b, block, kCrcLength);
    const ZORCameraIntrinsics cameras[2] = {b.left, b.right};
    // Every stored number, also those the lens model does not read.
    double numbers[31];
    // The 31 doubles fill bytes 4 to 251: 12 for each camera, 4 for the quaternion, 3 for the
    // translation.
    std::memcpy(numbers, block + offsetof(ZORCalibrationBlock, left), sizeof numbers);
    for (double n : numbers)
        if (!std::isfinite(n))
            return "a value is not a finite number";
    for (const ZORCameraIntrinsics& c : cameras)
        if (const char* fault = FocalLengthFault(c.fx, c.fy, b.width, b.height))
            return fault;
    // No calibration image is larger than the sensor.
    if (b.width > zor::kSensorColumns || b.height > zor::kSensorRows)
        return "the image size exceeds the sensor";
    // The writer stores unit quaternions; one far from that (zero, say) is no rotation, though
    // the reader would turn it into a matrix.
    double q[4];
    std::memcpy(q, b.quaternion, sizeof q);
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Accepts norms from about 0.9 to 1.1. The negated test also rejects a norm that overflowed to
    // infinity.
    if (!(std::fabs(norm - 1) <= 0.1))
        return "the quaternion is not a rotation";
    double r[9];
    RotationFromStoredQuaternion(q, r);
    if (const char* fault = RotationFault(r))
        return fault;
    if (b.translation[0] == 0 && b.translation[1] == 0 && b.translation[2] == 0)
        return "the baseline is zero";
    return nullptr;
}

const char* ZORCalibrationBlock::FocalLengthFault(double fx, double fy, int imageWidth, int imageHeight)
{
    // Negated comparisons let NaN fail too, which matters for callers that have not tested for
    // finite values.
    if (!(fx > 0) || !(fy > 0))
        return "a focal length is not positive";
    // For a 752 x 480 image the limits are about 119.7 for fx and 76.4 for fy.
    if (!(fx >= imageWidth / (2 * M_PI)) || !(fy >= imageHeight / (2 * M_PI)))
        return "a focal length is too short for the image";
    return nullptr;
}

const char* ZORCalibrationBlock::RotationFault(const double R[9])
{
    // The trace is 1 + 2 cos(angle): below 1 the angle exceeds 90 degrees.
    if (!(R[0] + R[4] + R[8] >= 1))
        return "the cameras are turned more than 90 degrees apart";
    return nullptr;
}

bool ZORCalibrationBlock::HoldsCalibration(const uint8_t* block)
{
    // The order matters: ValueFault reads `block` without a null test, which IsValid has already
    // made.
    return IsValid(block) && ValueFault(block) == nullptr;
}

bool ZORCalibrationBlock::Parse(const uint8_t* block, ZORCalibrationBlock& out)
{
    if (!IsValid(block))
        return false;
    // Validity covers the size and check byte only; the parsed values may still fail ValueFault.
    std::memcpy(&out, block, kSize);
    return true;
}

void ZORCalibrationBlock::Compose(uint8_t* block, uint16_t width, uint16_t height, const ZORCameraIntrinsics& left,
                                  const ZORCameraIntrinsics& right, const double R[9], const double T[3])
{
    ZORCalibrationBlock b;
    // Clears the reserved bytes as well, so equal inputs give identical blocks.
    std::memset(&b, 0, sizeof b);
    b.width = width;
    b.height = height;
    b.left = left;
    b.right = right;
    double q[4];
    QuaternionFromRotation(R, q);
    std::memcpy(b.quaternion, q, sizeof q);
    std::memcpy(b.translation, T, 3 * sizeof(double));
    std::memcpy(block, &b, kSize);
    // Must come last, since the CRC covers the bytes just copied.
    block[offsetof(ZORCalibrationBlock, checkByte)] = static_cast<uint8_t>(ComputeCRC(block, kCrcLength) >> 8);
}

void ZORCalibrationBlock::QuaternionFromRotation(const double R[9], double q[4])
{
    auto r = [R](int row, int col) { return R[row * 3 + col]; };
    const double t = r(0, 0) + r(1, 1) + r(2, 2);
    if (t > 0)
    {
        // Here s is twice the scalar part and exceeds 1. The identity has t = 3, so s = 2, f =
        // 0.25 and q = (0, 0, 0, 1).
        const double s = std::sqrt(t + 1);
        const double f = 0.5 / s;
        q[3] = s / 2;
        q[0] = (r(2, 1) - r(1, 2)) * f;
        q[1] = (r(0, 2) - r(2, 0)) * f;
        q[2] = (r(1, 0) - r(0, 1)) * f;
        return;
    }
    // Largest diagonal element first, so s stays well away from zero.
    int i = r(1, 1) > r(0, 0) ? 1 : 0;
    if (r(2, 2) > r(i, i))
        i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    // A half turn about x has the diagonal 1, -1, -1: i = 0, s = 2, and q = (1, 0, 0, 0).
    const double s = std::sqrt(r(i, i) - r(j, j) - r(k, k) + 1);
    const double f = 0.5 / s;
    q[i] = s / 2;
    q[3] = (r(k, j) - r(j, k)) * f;
    q[j] = (r(j, i) + r(i, j)) * f;
    q[k] = (r(k, i) + r(i, k)) * f;
}

// Expects a unit quaternion: (1.1, 0, 0, 0) would give R[4] = -1.42, which no rotation contains.
void ZORCalibrationBlock::RotationFromQuaternion(const double q[4], double R[9])
{
    const double x = q[0], y = q[1], z = q[2], w = q[3];
    R[0] = 1 - 2 * (y * y + z * z);
    R[1] = 2 * (x * y - w * z);
    R[2] = 2 * (x * z + w * y);
    R[3] = 2 * (x * y + w * z);
    R[4] = 1 - 2 * (x * x + z * z);
    R[5] = 2 * (y * z - w * x);
    R[6] = 2 * (x * z - w * y);
    R[7] = 2 * (y * z + w * x);
    R[8] = 1 - 2 * (x * x + y * y);
}

void ZORCalibrationBlock::RotationFromStoredQuaternion(const double q[4], double R[9])
{
    const double squaredNorm = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // The writer's quaternions miss unit length by rounding only; scaling them would
    // move every stored rotation by a few bits.
    if (std::fabs(squaredNorm - 1) <= 8 * std::numeric_limits<double>::epsilon())
    {
        RotationFromQuaternion(q, R);
        return;
    }
    // The norm must not be zero, or the division yields NaN; ValueFault tests it before calling.
    const double norm = std::sqrt(squaredNorm);
    const double unit[4] = {q[0] / norm, q[1] / norm, q[2] / norm, q[3] / norm};
    RotationFromQuaternion(unit, R);
}

// The tangential p1 and p2 sit between k2 and k3, so from index 4 on the array index no longer
// follows the coefficient's number.
void ZORCalibrationBlock::RationalToIntrinsics(const double k[8], ZORCameraIntrinsics& c)
{
    c.k1 = k[0];
    c.k2 = k[1];
    c.p1 = k[2];
    c.p2 = k[3];
    c.k3 = k[4];
    c.k4 = k[5];
    c.k5 = k[6];
    c.k6 = k[7];
}

void ZORCalibrationBlock::RationalFromIntrinsics(const ZORCameraIntrinsics& c, double k[8])
{
    k[0] = c.k1;
    k[1] = c.k2;
    k[2] = c.p1;
    k[3] = c.p2;
    k[4] = c.k3;
    k[5] = c.k4;
    k[6] = c.k5;
    k[7] = c.k6;
}

// Index 2 is k3 here, not p1 as in the rational order. p1, p2, k5 and k6 keep their old values, so
// the caller must clear them if they should be zero.
void ZORCalibrationBlock::FishEyeToIntrinsics(const double k[4], ZORCameraIntrinsics& c)
{
    c.k1 = k[0];
    c.k2 = k[1];
    c.k3 = k[2];
    c.k4 = k[3];
}

void ZORCalibrationBlock::FishEyeFromIntrinsics(const ZORCameraIntrinsics& c, double k[4])
{
    k[0] = c.k1;
    k[1] = c.k2;
    k[2] = c.k3;
    k[3] = c.k4;
}
