/*
 * Turns the text of the settings file into a Settings value. ReadSettingsFile loads the file and
 * hands it to ParseSettings, which cuts it into lines and passes each trimmed key and value to
 * Apply. Apply checks a value before it stores it, so a bad entry leaves the base setting in
 * place. Base is taken by value, so the caller's own Settings stay unchanged.
 */
#include "CameraSettings.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zorvirtual {
namespace {

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Writes *value only on success. The minus sign is refused up front because strtoull would accept
// it and wrap "-1" to the largest value. errno is cleared first since strtoull sets it on overflow
// but does not reset it.
bool ParseUnsigned(const std::string& text, unsigned long long max, unsigned long long* value)
{
    if (text.empty() || text[0] == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes the radix from the prefix: "8192" and "0x2000" give the same number, and "020"
    // is octal 16. The end check refuses trailing text such as "8k".
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v > max)
        return false;
    *value = v;
    return true;
}

bool ParseVersion(const std::string& text)
{
    int parts = 0;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, '.'))
    {
        unsigned long long v = 0;
        if (!ParseUnsigned(part, 0xFFFF, &v))
            return false;
        ++parts;
    }
    return parts == 4;
}

void Apply(Settings& s, const std::string& key, const std::string& value)
{
    unsigned long long n = 0;
    if (key == "nodes")
    {
        // The list is built aside and stored only when each item parses, so "0,x" keeps the old
        // nodes, while an empty value stores an empty list.
        std::vector<int> nodes;
        std::stringstream in(value);
        std::string item;
        while (std::getline(in, item, ','))
        {
            if (!ParseUnsigned(Trim(item), 255, &n))
                return;
            nodes.push_back(static_cast<int>(n));
        }
        s.nodes = nodes;
    }
    else if (key == "driver_version" && ParseVersion(value))
        s.driverVersion = value;
    else if (key == "max_packet_size" && ParseUnsigned(value, 0xFFFFFFFFull, &n))
        s.maxPacketSize = static_cast<uint32_t>(n);
    else if (key == "ring_bytes" && ParseUnsigned(value, 1ull << 30, &n))
        s.ringBytes = static_cast<uint32_t>(n);
    else if (key == "eeprom_bytes" && ParseUnsigned(value, 16384, &n) && (n == 8192 || n == 16384))
        s.eepromBytes = static_cast<uint32_t>(n);
    else if (key == "lens_model" && (value == "rational" || value == "fisheye"))
        s.lensModel = value == "rational" ? LensModel::Rational : LensModel::Fisheye;
    else if (key == "calibration" && (value == "valid" || value == "none" || value == "corrupt"))
        s.calibration = value == "valid"  ? CalibrationKind::Valid
                        : value == "none" ? CalibrationKind::None
                                          : CalibrationKind::Corrupt;
    else if (key == "scene" && (value == "builtin" || value == "replay"))
        s.scene = value == "builtin" ? SceneKind::Builtin : SceneKind::Replay;
    else if (key == "replay_folder")
        s.replayFolder = value;
}

}  // namespace

Settings ParseSettings(const std::string& text, Settings base)
{
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        // Only the first '=' splits, so a folder name may contain another one, but not a '#',
        // which was cut before. When a key repeats, the last valid line wins.
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        Apply(base, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
    }
    return base;
}

Settings ReadSettingsFile(const std::string& folder, Settings base)
{
    if (folder.empty())
        return base;
    std::ifstream file(folder + "/settings.txt");
    if (!file)
        return base;
    std::stringstream text;
    text << file.rdbuf();
    return ParseSettings(text.str(), base);
}

}  // namespace zorvirtual
