/*
 * Keeps a private copy of a firmware image and edits its GUID without changing its length.
 * Construction parses the records and reads the strings from the assembled memory. Reading strings
 * and setting the GUID follow one cycle: descramble the records, assemble them, work on the
 * result, scramble again. Each descramble must be paired with a scramble, or the image is left in
 * plain form.
 */
#include "ZORFirmware.h"

#include "RandomSource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::string FormatGuid(const uint8_t b[16])
{
    const unsigned data1 = static_cast<unsigned>(b[0]) | (static_cast<unsigned>(b[1]) << 8) |
                           (static_cast<unsigned>(b[2]) << 16) | (static_cast<unsigned>(b[3]) << 24);
    const unsigned data2 = static_cast<unsigned>(b[4]) | (static_cast<unsigned>(b[5]) << 8);
    const unsigned data3 = static_cast<unsigned>(b[6]) | (static_cast<unsigned>(b[7]) << 8);
    // The text takes 36 characters plus the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  data1, data2, data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

ZORFirmware::ZORFirmware(const uint8_t* bytes, int byteCount)
{
    // A null pointer or negative count gives an empty image.
    length = bytes ? std::clamp(byteCount, 0, kBufferBytes) : 0;
    std::memset(image, 0xFF, sizeof image);
    std::memset(assembled, 0xFF, sizeof assembled);
    if (length > 0)
        std::memcpy(image, bytes, static_cast<size_t>(length));
    ParseRecords();
    ReadStrings();
}

ZORFirmware::~ZORFirmware() = default;

void ZORFirmware::ParseRecords()
{
    std::memcpy(header, image, sizeof header);
    fwimage::ParseRecords(image, length, &records, &scrambled, &seed);
}

void ZORFirmware::Scramble()
{
    if (scrambled)
        fwimage::ScrambleRecords(records, seed);
}

void ZORFirmware::Descramble()
{
    // XOR with the same keystream is its own inverse, so one routine serves both directions; an
    // unscrambled image is left alone.
    Scramble();
}

uint8_t* ZORFirmware::Assemble(int* highestEnd)
{
    const int highest = fwimage::Assemble(records, assembled);
    if (highestEnd)
        *highestEnd = highest;
    return assembled;
}

void ZORFirmware::ReadStrings()
{
    Descramble();
    int highest = 0;
    Assemble(&highest);
    fwimage::ReadStringTable(assembled, highest, &strings);
    Scramble();
}

void ZORFirmware::SetGuid(const char* guid)
{
    std::string text;
    if (guid && std::strncmp(guid, fwimage::kGuidPlaceholder, kGuidChars) != 0) {
        // Reads at most 79 characters, even without a terminator.
        text.assign(guid, strnlen(guid, 79));
    } else {
        uint8_t bytes[16];
        if (!FillRandomBytes(bytes))
            FillFallbackRandomBytes(bytes);
        text = FormatGuid(bytes);
    }

    Descramble();
    int highest = 0;
    Assemble(&highest);
    if (highest > 0) {
        const int at = fwimage::FindGuidPlaceholder(assembled, highest);
        if (at >= 0) {
            // A shorter text overwrites only the start of the placeholder.
            const size_t n = std::min(text.size(), static_cast<size_t>(kGuidChars));
            std::memcpy(assembled + at, text.data(), n);
            // Must come before scrambling, because the new text exists only in the assembled copy
            // until then.
            fwimage::CopyBack(records, assembled);
        }
    }
    Scramble();
}

const uint8_t* ZORFirmware::GetImage(int* byteCount) const
{
    if (byteCount)
        *byteCount = length;
    return image;
}
