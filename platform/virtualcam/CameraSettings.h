#pragma once
// The virtual camera's key=value settings file in its state folder.
#include <string>

#include "VirtualCamera.h"

namespace zorvirtual {

// Reads "<folder>/settings.txt" over base: one key=value per line, '#' starts a
// comment; unknown keys and bad values are ignored. Keys: nodes (comma list),
// driver_version, max_packet_size, ring_bytes, eeprom_bytes (8192 or 16384),
// lens_model (rational, fisheye), calibration (valid, none, corrupt),
// scene (builtin, replay), replay_folder.
Settings ReadSettingsFile(const std::string& folder, Settings base);

// Exposed for tests of the parser.
Settings ParseSettings(const std::string& text, Settings base);

}  // namespace zorvirtual
