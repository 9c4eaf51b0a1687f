/*
 * Takes camera firmware images apart and judges whether they can be written. Parsing yields record
 * views that point into the image buffer, scrambling changes the data through those pointers, and
 * assembling lays it out by load address, so that the string table and GUID can be found even
 * across record borders. ReadImage and CheckImage run this chain on a private copy and leave the
 * caller's bytes alone. The order is fixed: the seed comes out of parsing, and text can be
 * searched only after descrambling.
 */
#include "FirmwareImageFormat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fwimage {
namespace {

// The markers as the image holds them, with their terminating zero.
constexpr int kStringsBeginBytes = static_cast<int>(std::char_traits<char>::length(kStringsBegin)) + 1;
constexpr int kStringsEndBytes = static_cast<int>(std::char_traits<char>::length(kStringsEnd)) + 1;

// Record words are big-endian, so the bytes 80 01 give 0x8001, while the ids in the header are
// little-endian.
uint16_t Big16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint16_t Little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// First position p from `from` on at which all n bytes of pattern lie below limit.
int Find(const uint8_t* area, int limit, const void* pattern, int n, int from = 0)
{
    // The bound keeps each comparison inside the area; a limit smaller than n means no pass at all
    // and -1.
    for (int p = from; p + n <= limit; ++p) {
        if (std::memcmp(area + p, pattern, static_cast<size_t>(n)) == 0)
            return p;
    }
    return -1;
}

// An image read as zorfwupdate reads it: descrambled and assembled.
struct Reading {
    // The records point into this buffer, so it must not be resized or reassigned once they are
    // parsed.
    std::vector<uint8_t> bytes;
    std::vector<RecordView> records;
    bool scrambled = false;
    uint8_t seed = 0;
    std::vector<uint8_t> memory = std::vector<uint8_t>(kMemoryBytes);
    int highestEnd = 0;
};

// Clears info first, so a failure leaves only defaults in it. A missing string table is no
// failure: strings and guid just stay empty.
bool Read(const uint8_t* image, size_t length, ImageInfo* info, Reading* r)
{
    *info = ImageInfo();
    if (image == nullptr)
        return false;
    // Bytes past the controller's memory size are dropped, so an image whose last record lies
    // beyond them does not parse.
    r->bytes.assign(image, image + std::min(length, kMemoryBytes));
    if (!ParseImage(r->bytes.data(), static_cast<int>(r->bytes.size()), &r->records, &r->scrambled, &r->seed))
        return false;
    info->vendorId = Little16(r->bytes.data() + 1);
    info->productId = Little16(r->bytes.data() + 3);
    info->scrambled = r->scrambled;
    info->seed = r->seed;
    if (r->scrambled)
        ScrambleRecords(r->records, r->seed);
    r->highestEnd = Assemble(r->records, r->memory.data());

    int tableEnd = 0;
    // The GUID is taken only when all 36 bytes fit: with tableEnd at 1000, highestEnd must be at
    // least 1036.
    if (ReadStringTable(r->memory.data(), r->highestEnd, &info->strings, &tableEnd) &&
        tableEnd + static_cast<int>(kGuidLength) <= r->highestEnd)
        info->guid.assign(reinterpret_cast<const char*>(r->memory.data() + tableEnd), kGuidLength);
    return true;
}

}  // namespace

uint8_t ScrambleBytes(uint8_t* data, size_t count, uint8_t state)
{
    // The first byte meets the start state itself, and the register steps afterwards: 0x5D is
    // followed by 0x2E. A state of 0 stays 0 and changes nothing.
    for (size_t i = 0; i < count; ++i) {
        data[i] ^= state;
        state = ScramblerStep(state);
    }
    return state;
}

uint8_t ScrambleRecord(uint16_t address, uint8_t* data, size_t count, uint8_t state)
{
    // The load address alone decides: a record starting at 0x0070 stays plain even where it runs
    // past 0x0080. A skipped record uses up no keystream.
    return IsScrambledAddress(address) ? ScrambleBytes(data, count, state) : state;
}

void ParseRecords(uint8_t* image, int length, std::vector<RecordView>* records, bool* scrambled, uint8_t* seed)
{
    records->clear();
    *scrambled = false;
    *seed = 0;
    int offset = kHeaderBytes;
    // A record whose head or data would run past the image end is not a
    // record: the list ends before it.
    while (offset + kRecordHeadBytes <= length) {
        RecordView r;
        r.lengthWord = Big16(image + offset);
        r.address = Big16(image + offset + 2);
        r.data = image + offset + kRecordHeadBytes;
        // A record without data still takes four head bytes, so the offset grows on each pass and
        // the loop ends.
        const int end = offset + kRecordHeadBytes + r.Count();
        if (end > length)
            break;
        records->push_back(r);
        // Without data, data[0] would belong to the next record or lie past the end.
        if (r.address == kSeedAddress && r.Count() > 0) {
            *scrambled = true;
            *seed = r.data[0];
        }
        offset = end;
    }
}

bool ParseImage(uint8_t* image, int length, std::vector<RecordView>* records, bool* scrambled, uint8_t* seed)
{
    records->clear();
    *scrambled = false;
    *seed = 0;
    if (image == nullptr || length < kHeaderBytes || image[0] != kFormatByte)
        return false;
    ParseRecords(image, length, records, scrambled, seed);
    const auto last = std::find_if(records->begin(), records->end(), [](const RecordView& r) { return r.IsLast(); });
    // The first record with the last flag must be exactly 0x8001, with one data byte. A 0x8000
    // before it makes the whole image invalid, even if a proper last record follows.
    if (last == records->end() || last->lengthWord != kLastRecordWord) {
        records->clear();
        *scrambled = false;
        *seed = 0;
        return false;
    }
    const int end = static_cast<int>(last->data - image) + last->Count();
    // The first pass also read whatever follows the image, and a seed record there would have
    // replaced the real seed. Parsing again up to the end of the last record drops both.
    if (end < length)
        ParseRecords(image, end, records, scrambled, seed);
    return true;
}

// The state runs from record to record, so the list must be complete and in image order. The seed
// record lies outside the covered range and stays readable.
void ScrambleRecords(const std::vector<RecordView>& records, uint8_t seed)
{
    uint8_t state = seed;
    for (const RecordView& r : records)
        state = ScrambleRecord(r.address, r.data, static_cast<size_t>(r.Count()), state);
}

int Assemble(const std::vector<RecordView>& records, uint8_t* memory)
{
    const int memoryBytes = static_cast<int>(kMemoryBytes);
    // Gaps between records read as 0xFF; where records overlap, the later one wins.
    std::memset(memory, 0xFF, kMemoryBytes);
    int highest = 0;
    for (const RecordView& r : records) {
        if (r.IsLast())
            break;
        if (r.address < memoryBytes) {
            // At address 0x3F00 only 256 bytes remain, so a record of 300 is cut to 256. Its end
            // counts as 16428 until the final min brings it to 16384.
            const int n = std::min(r.Count(), memoryBytes - r.address);
            std::memcpy(memory + r.address, r.data, static_cast<size_t>(n));
        }
        highest = std::max(highest, r.address + r.Count());
    }
    // Searches of the assembled memory stop at its end.
    return std::min(highest, memoryBytes);
}

// Clips exactly as Assemble does, so bytes beyond the memory keep their value in the image. Heads
// are not touched, so edits in memory cannot change a record's length or address.
void CopyBack(const std::vector<RecordView>& records, const uint8_t* memory)
{
    const int memoryBytes = static_cast<int>(kMemoryBytes);
    for (const RecordView& r : records) {
        if (r.IsLast())
            break;
        if (r.address < memoryBytes) {
            const int n = std::min(r.Count(), memoryBytes - r.address);
            std::memcpy(r.data, memory + r.address, static_cast<size_t>(n));
        }
    }
}

bool ReadStringTable(const uint8_t* memory, int highestEnd, std::vector<std::string>* entries, int* tableEnd)
{
    entries->clear();
    const int begin = Find(memory, highestEnd, kStringsBegin, kStringsBeginBytes);
    if (begin < 0)
        return false;
    // Entries gather here first, so a table without its end marker leaves the caller's list empty.
    std::vector<std::string> found;
    int pos = begin + kStringsBeginBytes;
    while (pos < highestEnd) {
        // The end marker is looked for only where an entry would start, and its zero must match
        // too, so an entry that merely contains the text does not end the table. Two zeros in a
        // row give an empty entry.
        if (pos + kStringsEndBytes <= highestEnd && std::memcmp(memory + pos, kStringsEnd, kStringsEndBytes) == 0) {
            *entries = std::move(found);
            if (tableEnd)
                *tableEnd = pos + kStringsEndBytes;
            return true;
        }
        const void* zero = std::memchr(memory + pos, 0, static_cast<size_t>(highestEnd - pos));
        if (!zero)
            break;
        const int zeroPos = static_cast<int>(static_cast<const uint8_t*>(zero) - memory);
        found.emplace_back(reinterpret_cast<const char*>(memory + pos), static_cast<size_t>(zeroPos - pos));
        pos = zeroPos + 1;
    }
    // A table cut off before its end marker is not trusted.
    return false;
}

int FindGuidPlaceholder(const uint8_t* memory, int highestEnd)
{
    return Find(memory, highestEnd, kGuidPlaceholder, static_cast<int>(kGuidLength));
}

bool ReadImage(const uint8_t* image, size_t length, ImageInfo* info)
{
    Reading reading;
    return Read(image, length, info, &reading);
}

std::string CheckImage(const uint8_t* image, size_t length, ImageInfo* info)
{
    ImageInfo read;
    if (info == nullptr)
        info = &read;
    // These first two checks return before Read, so info keeps what it held.
    if (length == 0 || image[0] != kFormatByte)
        return "its first byte is not the format byte 0xC2";
    if (length > kImageRoomBytes)
        return "it is " + std::to_string(length) + " bytes long; more than " + std::to_string(kImageRoomBytes) +
               " would overwrite the camera's calibration in the EEPROM";
    Reading reading;
    if (!Read(image, length, info, &reading))
        return "its records do not parse up to a last record (length word 0x8001)";
    int parts[4];
    // The size is tested first, so index 3 exists when it is read; sscanf must convert all four
    // numbers.
    if (info->strings.size() < 4 ||
        std::sscanf(info->strings[3].c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4)
        return "the fourth entry of its string table is no firmware version of the form 1.2.3.4";
    // The writer looks for the placeholder anywhere in the memory the records fill.
    if (FindGuidPlaceholder(reading.memory.data(), reading.highestEnd) < 0)
        return std::string("it holds no GUID placeholder ") + kGuidPlaceholder;
    return std::string();
}

}  // namespace fwimage
