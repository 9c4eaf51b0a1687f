#pragma once
// Reading and writing the programs' settings files (libconfig). Templates, so
// Velcore itself needs no libconfig: any group whose group[key] converts to the
// field's type, any config with write(FILE*).
#include <cstdio>
#include <string>

#include "ReplaceFile.h"

namespace Velcore
{

// The range-checked number of a settings group. The typed read throws like the
// group's own reads, so a missing key or a wrong type still ends the reading.
// A number outside [min, max] is a bad entry: the field keeps its value and bad is set.
template <typename Group, typename Field>
void ReadNumber(const Group& group, const char* key, Field& field, Field min, Field max, bool& bad)
{
    const Field value = group[key];
    if (value < min || value > max)
        bad = true;
    else
        field = value;
}

// Through a temporary file: libconfig's writeFile replaces the file in place and
// does not check the write, so a full disk left a cut-off file and cost every setting.
template <typename Config>
bool WriteSettingsFile(const std::string& path, const Config& config)
{
    return ReplaceFile(path, [&config](FILE* file) {
        config.write(file);
        return true;
    });
}

}  // namespace Velcore
