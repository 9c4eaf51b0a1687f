#pragma once
// The range-checked number of a settings file (a libconfig group, or anything
// whose group[key] converts to the field's type). The typed read throws like
// the group's own reads, so a missing key or a wrong type still ends the reading.

namespace Velcore
{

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

}  // namespace Velcore
