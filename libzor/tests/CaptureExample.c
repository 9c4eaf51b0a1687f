/* The README's example of using libZOR from C: open the camera, choose a
   resolution, stream until enough frames arrived, stop and close. */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "ZOR.h"

/* Called once per frame on libZOR's delivery thread. It must not call StopZOR,
   CloseZOR or OpenZOR (or any export that takes the library lock). */
static void OnFrame(ZORFrame* frame, void* userData)
{
    atomic_uint* count = userData;
    unsigned n = atomic_fetch_add(count, 1) + 1;
    if (n % 30 == 0)
        printf("frame %u: %u x %u, time %u x 100 us, %u IMU samples\n", n, (unsigned)frame->width,
               (unsigned)frame->height, (unsigned)frame->timeStamp,
               frame->imuPresent ? (unsigned)frame->imuSampleCount : 0u);
}

/* Streams until 120 frames arrived, giving up after about the seconds given (default 10). */
int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? atof(argv[1]) : 10.0;
    double waited = 0;
    ZORInstance camera = NULL;
    ZORResolutionInfo info;
    atomic_uint count = 0;

    if (!OpenZOR(&camera))
    {
        fprintf(stderr, "no ZOR camera\n");
        return 1;
    }
    /* The largest resolution with 2x2 binning that runs at 60 fps. */
    if (EnumerateZORResolutions(&info, 1, -1, -1, ZORBinHorizontal2 | ZORBinVertical2, 60.0f) != 1 ||
        !SetZORResolutionInfo(camera, info))
    {
        CloseZOR(camera);
        return 1;
    }
    SetZORUndistort(camera, true); /* rectified frames when the camera is calibrated */
    if (!StartZOR(camera, OnFrame, &count, true))
    {
        CloseZOR(camera);
        return 1;
    }
    while (waited < seconds && atomic_load(&count) < 120)
    {
        usleep(10000);
        waited += 0.01;
    }
    StopZOR(camera); /* frames still queued are delivered before it returns */
    CloseZOR(camera);
    printf("%u frames of %d x %d\n", atomic_load(&count), (int)info.width, (int)info.height);
    return 0;
}
