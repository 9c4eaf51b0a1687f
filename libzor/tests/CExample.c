/* A plain C user of the public header. */
#include <stdio.h>

#include "ZOR.h"

int main(void)
{
    ZORResolutionInfo best;
    int32_t total = EnumerateZORResolutions(NULL, 32768, -1, -1, -1, -1.0f);
    int32_t found = EnumerateZORResolutions(&best, 1, -1, -1, ZORBinNone, 30.0f);
    printf("libZOR %s, %d resolutions\n", GetZORLibVersion(), (int)total);
    /* best has no initial value, so it is read only after the call reports one entry. */
    if (found == 1)
        printf("largest at 30 fps: %d x %d\n", (int)best.width, (int)best.height);
    /* The exit status is 0 only with that match. */
    return found == 1 ? 0 : 1;
}
