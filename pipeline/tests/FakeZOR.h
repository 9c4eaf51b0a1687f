#pragma once
// A stand-in for libZOR's exports, linked into the camera stage's unit tests in
// place of the library: it records every call and lets the test deliver frames
// with chosen time stamps and IMU samples through the registered callback.
#include <string>
#include <vector>

#include "ZOR.h"

namespace fakezor {

struct Config
{
    bool openSucceeds = true;
    bool startSucceeds = true;
    bool resolutionListed = true;  // EnumerateZORResolutions finds any size above 0 x 0
    bool textsAnswer = true;
};

void Reset(const Config& config = Config());
std::vector<std::string> Calls();
void ClearCalls();
bool Capturing();
// Calls the registered frame callback, as libZOR's delivery thread would.
void Deliver(ZORFrame* frame);
// What GetZORStereoParameters answers from now on (all zero after Reset).
void SetStereoParameters(const ZORStereoParameters& stereo);

}  // namespace fakezor
