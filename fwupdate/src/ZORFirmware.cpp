#include "ZORFirmware.h"

#include "FirmwareScrambler.h"
#include "RandomSource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

const char kGuidPlaceholder[] = "00000000-0000-0000-0000-000000000000";

namespace {

// Markers of the string table, each matched with its terminating zero.
const char kStringsBegin[] = "STRINGS_BEGIN";
const char kStringsEnd[] = "STRINGS_END";

uint16_t ReadBigEndian16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// First position p below limit at which all n bytes of pattern lie below limit too.
int Find(const uint8_t* area, int limit, const void* pattern, int n, int from = 0)
{
    for (int p = from; p + n <= limit; ++p) {
        if (std::memcmp(area + p, pattern, static_cast<size_t>(n)) == 0)
            return p;
    }
    return -1;
}

} // namespace

std::string FormatGuid(const uint8_t b[16])
{
    const unsigned data1 = static_cast<unsigned>(b[0]) | (static_cast<unsigned>(b[1]) << 8) |
                           (static_cast<unsigned>(b[2]) << 16) | (static_cast<unsigned>(b[3]) << 24);
    const unsigned data2 = static_cast<unsigned>(b[4]) | (static_cast<unsigned>(b[5]) << 8);
    const unsigned data3 = static_cast<unsigned>(b[6]) | (static_cast<unsigned>(b[7]) << 8);
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  data1, data2, data3, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

ZORFirmware::ZORFirmware(const uint8_t* bytes, int byteCount)
{
    length = bytes ? std::clamp(byteCount, 0, kMaxImageBytes) : 0;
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
    scrambled = false;
    seed = 0;
    std::memcpy(header, image, sizeof header);
    records.clear();

    int offset = kHeaderBytes;
    // A record whose head or data would run past the image end is not a
    // record: the list ends before it.
    while (offset + kRecordHeadBytes <= length) {
        Record r;
        r.lengthWord = ReadBigEndian16(image + offset);
        r.address = ReadBigEndian16(image + offset + 2);
        r.data = image + offset + kRecordHeadBytes;
        const int end = offset + kRecordHeadBytes + r.Count();
        if (end > length)
            break;
        records.push_back(r);
        if (r.address == kScrambleSeedAddress && r.Count() > 0) {
            scrambled = true;
            seed = r.data[0];
        }
        offset = end;
    }
}

void ZORFirmware::Scramble()
{
    if (!scrambled)
        return;
    uint8_t state = seed;
    for (const Record& r : records) {
        if (IsScrambledAddress(r.address) && r.Count() != 0)
            state = ScrambleBytes(r.data, static_cast<size_t>(r.Count()), state);
    }
}

void ZORFirmware::Descramble()
{
    Scramble();
}

uint8_t* ZORFirmware::Assemble(int* highestEnd)
{
    std::memset(assembled, 0xFF, sizeof assembled);
    int highest = 0;
    for (const Record& r : records) {
        if (r.IsLast())
            break;
        if (r.address < kMaxImageBytes) {
            const int n = std::min(r.Count(), kMaxImageBytes - r.address);
            std::memcpy(assembled + r.address, r.data, static_cast<size_t>(n));
        }
        highest = std::max(highest, r.address + r.Count());
    }
    // Searches of the assembled memory stop at the end of the work area.
    if (highestEnd)
        *highestEnd = std::min(highest, kMaxImageBytes);
    return assembled;
}

void ZORFirmware::ReadStrings()
{
    strings.clear();
    Descramble();
    int highest = 0;
    Assemble(&highest);

    const int beginBytes = static_cast<int>(sizeof kStringsBegin);
    const int endBytes = static_cast<int>(sizeof kStringsEnd);
    const int begin = Find(assembled, highest, kStringsBegin, beginBytes);
    if (begin >= 0) {
        std::vector<std::string> entries;
        bool ended = false;
        int pos = begin + beginBytes;
        while (pos < highest) {
            if (pos + endBytes <= highest && std::memcmp(assembled + pos, kStringsEnd, endBytes) == 0) {
                ended = true;
                break;
            }
            const void* zero = std::memchr(assembled + pos, 0, static_cast<size_t>(highest - pos));
            if (!zero)
                break;
            const int zeroPos = static_cast<int>(static_cast<const uint8_t*>(zero) - assembled);
            entries.emplace_back(reinterpret_cast<const char*>(assembled + pos), static_cast<size_t>(zeroPos - pos));
            pos = zeroPos + 1;
        }
        // A table cut off before its end marker is not trusted.
        if (ended)
            strings = std::move(entries);
    }
    Scramble();
}

void ZORFirmware::SetGuid(const char* guid)
{
    std::string text;
    if (guid && std::strncmp(guid, kGuidPlaceholder, kGuidChars) != 0) {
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
        const int at = Find(assembled, highest, kGuidPlaceholder, kGuidChars);
        if (at >= 0) {
            const size_t n = std::min(text.size(), static_cast<size_t>(kGuidChars));
            std::memcpy(assembled + at, text.data(), n);
            CopyBackAssembled();
        }
    }
    Scramble();
}

void ZORFirmware::CopyBackAssembled()
{
    for (Record& r : records) {
        if (r.IsLast())
            break;
        if (r.address < kMaxImageBytes) {
            const int n = std::min(r.Count(), kMaxImageBytes - r.address);
            std::memcpy(r.data, assembled + r.address, static_cast<size_t>(n));
        }
    }
}

const uint8_t* ZORFirmware::GetImage(int* byteCount) const
{
    if (byteCount)
        *byteCount = length;
    return image;
}
