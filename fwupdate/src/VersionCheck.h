#pragma once
#include <string>

// Whether a camera at deviceVersion is offered the image at imageVersion. Both
// must read as four numbers "%d.%d.%d.%d", else the camera counts as up to
// date. force (Shift held at start) offers the image to every such camera;
// otherwise only a camera whose version is older, compared in order of
// significance, is offered it, so newer firmware is never downgraded.
bool IsFirmwareUpdateAvailable(const std::string& imageVersion, const char* deviceVersion, bool force);
