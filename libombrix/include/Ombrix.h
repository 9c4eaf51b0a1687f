/* libOmbrix: depth library of the ZOR stereo camera.
 *
 * Opens the camera through libZOR, turns its frames into disparity maps and
 * point clouds on the library's own thread and hands them, in the order the
 * camera sent them, to the application's callback. Every function reports
 * failure through one process-wide error code (OmbrixGetErrorCode).
 *
 * Calls on one instance come from one thread at a time; OmbrixStop and
 * OmbrixClose must not be called from inside the frame callback: there they
 * answer false (CalledFromCallback) and change nothing. A closed instance is
 * refused (InvalidInstance), even when a new one was opened since.
 * OmbrixClose answers true once the instance is gone; when it could not stop
 * the instance it answers false (NoDevice) and the instance stays open. */
#ifndef OMBRIX_H
#define OMBRIX_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "ZOR.h"

#if defined(OMBRIX_BUILDING_LIBRARY)
#define OMBRIX_API __attribute__((visibility("default")))
#else
#define OMBRIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ombrix_Internal* OmbrixInstance;

typedef enum OmbrixMode
{
    BM = 0,
    SGBM = 1,
    BM_HQ = 2,     /* BM with left-right disparity and an edge-preserving filter */
    SGBM_HQ = 3    /* SGBM with left-right disparity and an edge-preserving filter */
} OmbrixMode;

/* Matcher parameters; clamped on set, never refused. */
typedef struct OmbrixParams
{
    int32_t scale;               /* bit 0: match at half width; bit 1: at half height (0..3, default 3) */
    int32_t mode;                /* an OmbrixMode (0..3, default BM) */
    int32_t preFilterCap;        /* 1..63, default 40 */
    int32_t numberOfDisparities; /* disparity range in steps of 16 (2..16, default 4) */
    int32_t sadWindowSize;       /* half block size, block = 2 x value + 1 (2..10, default 6) */
    int32_t uniquenessRatio;     /* 1..100, default 10 */
    int32_t speckleWindowSize;   /* 0..256, default 52 */
    int32_t speckleRange;        /* 0..32, default 14 */
} OmbrixParams;

/* Handed to the callback; valid only while the callback runs. */
typedef struct OmbrixFrame
{
    ZORFrame* zorFrame;  /* the camera frame (the library's copy of it) */
    bool processed;      /* disparity and depth were computed for this frame */
    OmbrixParams params; /* used by this frame's match; the current ones when not processed */
    float* disparity;    /* width x height disparities in pixels, row by row; null when not processed */
    float* depth;        /* width x height (x, y, z), row by row; z = 10000 where there is no depth;
                            null when not processed or when no image info was set */
} OmbrixFrame;

typedef void (*OmbrixFrameCallback)(OmbrixFrame* frame, void* userData);

typedef enum OmbrixErrorCode
{
    NoError = 0,
    NoDevice = 1,
    StartFailed = 2,
    InvalidInstance = 3,
    OpenFailed = 4,
    InvalidImageInfo = 6,
    InvalidFileName = 10,
    SaveFailed = 11,
    CalledFromCallback = 12
} OmbrixErrorCode;

OMBRIX_API bool OmbrixOpen(OmbrixInstance* instance);
OMBRIX_API bool OmbrixClose(OmbrixInstance instance);
OMBRIX_API bool OmbrixStart(OmbrixInstance instance, OmbrixFrameCallback callback, void* userData);
OMBRIX_API bool OmbrixStop(OmbrixInstance instance);
/* Writes the point cloud of a processed frame as an ASCII PLY file; call it
 * inside the callback that received the frame. */
OMBRIX_API bool OmbrixSavePLY(OmbrixInstance instance, const char* fileName, OmbrixFrame* frame);
OMBRIX_API int32_t OmbrixGetErrorCode(void);
OMBRIX_API const char* OmbrixGetLibVersion(void);
/* The camera handle, for libZOR's own settings; change the resolution only
 * through SetOmbrixImageInfo. */
OMBRIX_API ZORInstance GetZORInstance(OmbrixInstance instance);
/* Only while no capture runs. */
OMBRIX_API bool SetOmbrixImageInfo(OmbrixInstance instance, int32_t width, int32_t height, double fps);
OMBRIX_API bool GetOmbrixImageInfo(OmbrixInstance instance, int32_t* width, int32_t* height, double* fps);
OMBRIX_API bool SetOmbrixParams(OmbrixInstance instance, OmbrixParams params);
OMBRIX_API bool GetOmbrixParams(OmbrixInstance instance, OmbrixParams* params);
OMBRIX_API bool SetOmbrixProcessing(OmbrixInstance instance, bool enable);

#ifdef __cplusplus
}

static_assert(sizeof(OmbrixParams) == 8 * sizeof(int32_t), "OmbrixParams is 8 int32");
static_assert(sizeof(OmbrixMode) == 4 && sizeof(OmbrixErrorCode) == 4, "enums are int32");
#endif

#endif /* OMBRIX_H */
