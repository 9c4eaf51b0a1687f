#pragma once
#include <string>

// Whether text reads as a firmware version, four numbers "%d.%d.%d.%d".
bool IsFirmwareVersion(const char* text);

// Whether a camera at deviceVersion is offered the image at imageVersion.
// force (Shift held at start) always offers it. Otherwise an image without a
// version is offered to no camera; a camera whose version cannot be read or
// parsed is offered it, since its firmware may be a broken write that only a new
// one repairs; and any other camera only when its version is older, compared
// in order of significance, so newer firmware is never downgraded.
bool IsFirmwareUpdateAvailable(const std::string& imageVersion, const char* deviceVersion, bool force);
