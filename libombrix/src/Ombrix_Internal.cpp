#include "Ombrix_Internal.h"

#include <cstdint>

namespace {

int32_t ClampUnsigned(int32_t value, uint32_t low, uint32_t high)
{
    const uint32_t u = static_cast<uint32_t>(value);
    return static_cast<int32_t>(u < low ? low : (u > high ? high : u));
}

}  // namespace

OmbrixParams DefaultOmbrixParams()
{
    OmbrixParams p;
    p.scale = 3;
    p.mode = BM;
    p.preFilterCap = 40;
    p.numberOfDisparities = 4;
    p.sadWindowSize = 6;
    p.uniquenessRatio = 10;
    p.speckleWindowSize = 52;
    p.speckleRange = 14;
    return p;
}

OmbrixParams ClampOmbrixParams(const OmbrixParams& p)
{
    OmbrixParams c;
    c.scale = ClampUnsigned(p.scale, 0, 3);
    c.mode = ClampUnsigned(p.mode, 0, 3);
    c.preFilterCap = ClampUnsigned(p.preFilterCap, 1, 63);
    c.numberOfDisparities = ClampUnsigned(p.numberOfDisparities, 2, 16);
    c.sadWindowSize = ClampUnsigned(p.sadWindowSize, 2, 10);
    c.uniquenessRatio = ClampUnsigned(p.uniquenessRatio, 1, 100);
    c.speckleWindowSize = ClampUnsigned(p.speckleWindowSize, 0, 256);
    c.speckleRange = ClampUnsigned(p.speckleRange, 0, 32);
    return c;
}

Ombrix_Internal::Ombrix_Internal() : params(DefaultOmbrixParams())
{
    cache.InitCacheObjects();
}

Ombrix_Internal::~Ombrix_Internal()
{
    // Records go before the cache, which refuses to die with objects alive.
    cache.ReleaseCacheObjects();
}

OmbrixParams Ombrix_Internal::CurrentParams()
{
    std::lock_guard<std::mutex> lock(paramsMutex);
    return params;
}
