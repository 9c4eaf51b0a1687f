/*
 * Supplies a new instance's matcher parameters and record cache, and the clamping and snapshot of
 * those parameters. A new instance starts from the defaults. The parameter setter in the exports
 * clamps its input with ClampOmbrixParams and stores it under paramsMutex, and CurrentParams
 * copies it out under that mutex, so a frame keeps one consistent set while the application
 * changes the values.
 */
#include "Ombrix_Internal.h"

#include <cstdint>

namespace {

// The range's bounds are never negative, so they compare the same either way.
int32_t ClampUnsigned(int32_t value, DepthEngine::Range range)
{
    // A negative value wraps to a large one and ends at the upper bound: -1 with range {0, 3}
    // becomes 4294967295 and returns 3, not 0.
    const uint32_t u = static_cast<uint32_t>(value);
    const uint32_t low = static_cast<uint32_t>(range.low), high = static_cast<uint32_t>(range.high);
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
    c.scale = ClampUnsigned(p.scale, {0, 3});
    c.mode = ClampUnsigned(p.mode, {0, 3});
    c.preFilterCap = ClampUnsigned(p.preFilterCap, DepthEngine::kPreFilterCap);
    c.numberOfDisparities = ClampUnsigned(p.numberOfDisparities, DepthEngine::kNumberOfDisparities);
    c.sadWindowSize = ClampUnsigned(p.sadWindowSize, DepthEngine::kSadWindowSize);
    c.uniquenessRatio = ClampUnsigned(p.uniquenessRatio, DepthEngine::kUniquenessRatio);
    c.speckleWindowSize = ClampUnsigned(p.speckleWindowSize, DepthEngine::kSpeckleWindowSize);
    c.speckleRange = ClampUnsigned(p.speckleRange, DepthEngine::kSpeckleRange);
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
