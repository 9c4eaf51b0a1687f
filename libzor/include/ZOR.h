/* libZOR: device library of the ZOR USB stereo camera.
 *
 * A flat C interface: every operation answers true (done) or false (not done).
 * The library serves one camera at a time. Frames are delivered to a callback
 * on the library's delivery thread; a ZORFrame stays readable after its callback
 * returned until 47 newer frames were queued, and never after StopZOR returned. */
#ifndef ZOR_H
#define ZOR_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(ZOR_BUILDING_LIBRARY)
#define ZOR_API __attribute__((visibility("default")))
#else
#define ZOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque: a number in pointer form, never an address inside the library; null is none. */
typedef struct ZORHandle* ZORInstance;

typedef struct ZORIMUSample
{
    uint32_t timeStamp;
    float temperature; /* degrees Celsius */
    float accel[3];    /* g */
    float gyro[3];     /* degrees per second */
} ZORIMUSample;

typedef struct ZORFrame
{
    uint32_t width;
    uint32_t height;
    uint8_t frameTag;
    uint32_t timeStamp; /* device clock, 100 us units */
    uint8_t* leftImage;
    uint8_t* rightImage;
    uint8_t imuPresent;
    uint32_t imuSampleCount;
    ZORIMUSample imuSamples[100];
} ZORFrame;

typedef void (*ZORFrameCallback)(ZORFrame* frame, void* userData);

typedef struct ZORResolutionInfo
{
    int32_t width;
    int32_t height;
    int32_t binning;
    float fps;
    float minFps;
    float maxFps;
} ZORResolutionInfo;

typedef enum ZORBinning
{
    ZORBinNone = 0,
    ZORBinHorizontal2 = 1,
    ZORBinHorizontal4 = 2,
    ZORBinVertical2 = 4,
    ZORBinVertical4 = 8
} ZORBinning;

typedef enum ZORAccelRange
{
    ZORAccel2G = 0,
    ZORAccel4G = 1,
    ZORAccel8G = 2,
    ZORAccel16G = 3
} ZORAccelRange;

typedef enum ZORGyroRange
{
    ZORGyro250 = 0,
    ZORGyro500 = 1,
    ZORGyro1000 = 2,
    ZORGyro2000 = 3
} ZORGyroRange;

typedef struct ZORLedPWMStep
{
    uint8_t pwm[4]; /* percent per LED channel, above 100 counts as 100 */
} ZORLedPWMStep;

#pragma pack(push, 1)
typedef struct ZORCameraIntrinsics
{
    double k1, k2, k3, k4, k5, k6, p1, p2;
    double fx, fy, cx, cy;
} ZORCameraIntrinsics;

/* The first 196 bytes of the calibration block in the camera's EEPROM. */
typedef struct ZORIntrinsics
{
    uint16_t width;
    uint16_t height;
    ZORCameraIntrinsics left;
    ZORCameraIntrinsics right;
} ZORIntrinsics;
#pragma pack(pop)

typedef struct ZORExtrinsics
{
    double R[9];
    double T[3];
} ZORExtrinsics;

typedef struct ZORStereoParameters
{
    double M1[9];
    double M2[9];
    double D1[8];
    double D2[8];
    double R[9];
    double T[3];
    double R1[9];
    double R2[9];
    double P1[12];
    double P2[12];
    double Q[16]; /* adjusted to the current frame size and binning */
} ZORStereoParameters;

typedef enum ZORParameter
{
    ZORParamDeviceName = 2,
    ZORParamSerialNumber = 3,
    ZORParamFirmwareVersion = 4,
    ZORParamFirmwareBuild = 5,
    ZORParamResolutionInfo = 6,
    ZORParamFrameDimension = 7,
    ZORParamExposure = 8,
    ZORParamAutoExposure = 9,
    ZORParamGain = 10,
    ZORParamHFlip = 11,
    ZORParamVFlip = 12,
    ZORParamCameraSwap = 13,
    ZORParamLedPWM = 14,
    ZORParamLedPWMSeq = 15,
    ZORParamCalibrationPresent = 16,
    ZORParamFOV = 17,
    ZORParamRectifiedFOV = 18,
    ZORParamUndistort = 19,
    ZORParamIntrinsics = 20,
    ZORParamExtrinsics = 21,
    ZORParamStereoParameters = 22,
    ZORParamIMURange = 23,
    ZORParamIMURate = 24,
    ZORParamCalibrationData = 25
} ZORParameter;

/* Text getters write 252 bytes: the text, a terminating zero and zero fill. */
#define ZOR_TEXT_SIZE 252

/* Lifecycle */
ZOR_API bool OpenZOR(ZORInstance* instance);
ZOR_API bool CloseZOR(ZORInstance instance);
ZOR_API bool StartZOR(ZORInstance instance, ZORFrameCallback callback, void* userData, bool sensorModeFlag);
ZOR_API bool StopZOR(ZORInstance instance);

/* Resolutions (no device needed) */
ZOR_API int32_t EnumerateZORResolutions(ZORResolutionInfo* list, int32_t listSize, int32_t width, int32_t height,
                                        int32_t binning, float fps);
ZOR_API const char* GetZORLibVersion(void);

/* Generic parameter access; see ZORParameter for the arguments of each id. */
ZOR_API bool ParamSet(ZORInstance instance, int32_t id, ...);
ZOR_API bool ParamGet(ZORInstance instance, int32_t id, ...);

ZOR_API bool SetZORResolutionInfo(ZORInstance instance, ZORResolutionInfo info);
ZOR_API bool GetZORResolutionInfo(ZORInstance instance, ZORResolutionInfo* info);
ZOR_API bool GetZORFrameDimension(ZORInstance instance, uint32_t* width, uint32_t* height);
ZOR_API bool SetZORExposure(ZORInstance instance, double percent);
ZOR_API bool GetZORExposure(ZORInstance instance, double* percent);
ZOR_API bool SetZORExposureMS(ZORInstance instance, double milliseconds);
ZOR_API bool GetZORExposureMS(ZORInstance instance, double* milliseconds);
ZOR_API bool SetZORAutoExposure(ZORInstance instance, bool on);
ZOR_API bool GetZORAutoExposure(ZORInstance instance, int32_t* on);
ZOR_API bool SetZORGain(ZORInstance instance, double percent);
ZOR_API bool GetZORGain(ZORInstance instance, double* percent);
ZOR_API bool SetZORHFlip(ZORInstance instance, bool on);
ZOR_API bool GetZORHFlip(ZORInstance instance, int32_t* on);
ZOR_API bool SetZORVFlip(ZORInstance instance, bool on);
ZOR_API bool GetZORVFlip(ZORInstance instance, int32_t* on);
ZOR_API bool SetZORCameraSwap(ZORInstance instance, bool on);
ZOR_API bool GetZORCameraSwap(ZORInstance instance, int32_t* on);
ZOR_API bool SetZORLedPWM(ZORInstance instance, double percent);
ZOR_API bool GetZORLedPWM(ZORInstance instance, double* percent);
ZOR_API bool SetZORLedPWMSeq(ZORInstance instance, const ZORLedPWMStep* steps, int count);
ZOR_API bool GetZORCalibrationPresent(ZORInstance instance, int32_t* present);
ZOR_API bool GetZORFOV(ZORInstance instance, double fov[4]);
ZOR_API bool GetZORRectifiedFOV(ZORInstance instance, double fov[4]);
ZOR_API bool SetZORUndistort(ZORInstance instance, bool on);
ZOR_API bool GetZORUndistort(ZORInstance instance, int32_t* on);
ZOR_API bool GetZORIntrinsics(ZORInstance instance, ZORIntrinsics* intrinsics);
ZOR_API bool GetZORExtrinsics(ZORInstance instance, ZORExtrinsics* extrinsics);
ZOR_API bool GetZORStereoParameters(ZORInstance instance, ZORStereoParameters* params);
ZOR_API bool SetZORIMURange(ZORInstance instance, ZORAccelRange accel, ZORGyroRange gyro);
ZOR_API bool GetZORIMURange(ZORInstance instance, ZORAccelRange* accel, ZORGyroRange* gyro);
ZOR_API bool SetZORIMURate(ZORInstance instance, double rateHz);
ZOR_API bool GetZORDeviceName(ZORInstance instance, char* text);
ZOR_API bool GetZORSerialNumber(ZORInstance instance, char* text);
ZOR_API bool GetZORFirmwareVersion(ZORInstance instance, char* text);
ZOR_API bool GetZORFirmwareBuild(ZORInstance instance, char* text);

#ifdef __cplusplus
}

static_assert(sizeof(ZORCameraIntrinsics) == 96, "ZORCameraIntrinsics is 12 packed doubles");
static_assert(sizeof(ZORIntrinsics) == 196, "ZORIntrinsics is 196 packed bytes");
static_assert(sizeof(ZORExtrinsics) == 12 * sizeof(double), "ZORExtrinsics is 12 doubles");
static_assert(sizeof(ZORStereoParameters) == 104 * sizeof(double), "ZORStereoParameters is 104 doubles");
static_assert(sizeof(ZORLedPWMStep) == 4, "ZORLedPWMStep is 4 bytes");
static_assert(sizeof(ZORIMUSample) == 32, "ZORIMUSample is 8 words");
static_assert(sizeof(ZORAccelRange) == 4 && sizeof(ZORGyroRange) == 4, "IMU ranges are 32-bit enums");
#endif

#endif /* ZOR_H */
