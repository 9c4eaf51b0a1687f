// The flat C interface of libZOR. Exports never let an exception out.
#include "ZOR.h"

#include "ResolutionTable.h"

extern "C" {

ZOR_API const char* GetZORLibVersion(void)
{
    return "1.0.80.20";
}

ZOR_API int32_t EnumerateZORResolutions(ZORResolutionInfo* list, int32_t listSize, int32_t width, int32_t height,
                                        int32_t binning, float fps)
{
    try
    {
        return zor::EnumerateResolutions(list, listSize, width, height, binning, fps);
    }
    catch (...)
    {
        return 0;
    }
}

}  // extern "C"
