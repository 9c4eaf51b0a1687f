/*
 * Parses four-part versions and decides whether to offer the image, testing force first, then the
 * image's version, then the camera's.
 */
#include "VersionCheck.h"

#include <array>
#include <cstdio>

namespace {

bool ParseVersion(const char* text, std::array<int, 4>& parts)
{
    return text && std::sscanf(text, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) == 4;
}

} // namespace

bool IsFirmwareVersion(const char* text)
{
    std::array<int, 4> parts{};
    return ParseVersion(text, parts);
}

bool IsFirmwareUpdateAvailable(const std::string& imageVersion, const char* deviceVersion, bool force)
{
    if (force)
        return true;
    std::array<int, 4> image{}, device{};
    if (!ParseVersion(imageVersion.c_str(), image))
        return false;
    if (!ParseVersion(deviceVersion, device))
        return true;
    return device < image;
}
