#pragma once
// The nine binning codes of ZOR.h with their names ("<horizontal>x<vertical>")
// and their factors, for the C++ parts built on libZOR. Header only: it adds
// nothing to the library's interface.
#include <cstdint>

#include "ZOR.h"

namespace zor {

struct BinningEntry
{
    int32_t code;
    const char* name;
};

// In code order.
constexpr BinningEntry kBinningNames[] = {
    {ZORBinNone, "1x1"},
    {ZORBinHorizontal2, "2x1"},
    {ZORBinHorizontal4, "4x1"},
    {ZORBinVertical2, "1x2"},
    {ZORBinHorizontal2 | ZORBinVertical2, "2x2"},
    {ZORBinHorizontal4 | ZORBinVertical2, "4x2"},
    {ZORBinVertical4, "1x4"},
    {ZORBinHorizontal2 | ZORBinVertical4, "2x4"},
    {ZORBinHorizontal4 | ZORBinVertical4, "4x4"},
};

constexpr bool IsValidBinning(int32_t code)
{
    for (const BinningEntry& b : kBinningNames)
        if (b.code == code)
            return true;
    return false;
}

// "" for a value that is none of the nine codes.
constexpr const char* BinningCodeToName(int32_t code)
{
    for (const BinningEntry& b : kBinningNames)
        if (b.code == code)
            return b.name;
    return "";
}

// Sensor columns per image column, and rows per row, read from the bits of any
// value; where both bits of a direction are set, the 2x bit counts.
constexpr int32_t HorizontalFactor(int32_t binning)
{
    return (binning & ZORBinHorizontal2) ? 2 : (binning & ZORBinHorizontal4) ? 4 : 1;
}

constexpr int32_t VerticalFactor(int32_t binning)
{
    return (binning & ZORBinVertical2) ? 2 : (binning & ZORBinVertical4) ? 4 : 1;
}

}  // namespace zor
