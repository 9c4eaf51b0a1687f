#pragma once
// Every frame size, binning and frame-rate range the sensor supports, built
// once at load in a fixed order (larger areas first).
#include <vector>

#include "ZOR.h"

namespace zor {

const std::vector<ZORResolutionInfo>& ResolutionTable();

// Builds the table from the sensor's readout rule; exposed for tests.
std::vector<ZORResolutionInfo> BuildResolutionTable();

int32_t EnumerateResolutions(ZORResolutionInfo* list, int32_t listSize, int32_t width, int32_t height,
                             int32_t binning, float fps);

}  // namespace zor
