#include "FirmwareImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace fwimage {
namespace {

constexpr uint16_t kLastRecordWord = 0x8001;
constexpr uint16_t kCpuControlAddress = 0xE600;
constexpr size_t kMaxRecordData = 0x3FF;
constexpr size_t kHeaderBytes = 8;
constexpr size_t kRecordHead = 4;

bool Covered(const Record& record)
{
    return record.address >= kScrambleBegin && record.address <= kScrambleEnd && !record.data.empty();
}

size_t ImageBytes(const std::vector<Record>& records)
{
    size_t total = kHeaderBytes;
    for (const Record& r : records)
        total += kRecordHead + r.data.size();
    return total;
}

void AppendBig16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value & 0xFF));
}

void AppendLittle16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Stands in for the controller's code: fixed bytes, so images are reproducible.
std::vector<uint8_t> FillerCode(size_t count, uint32_t& state)
{
    std::vector<uint8_t> bytes(count);
    for (uint8_t& b : bytes)
    {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// Splits data placed at address into records of at most 1023 bytes.
void AppendData(std::vector<Record>& records, uint16_t address, const std::vector<uint8_t>& data)
{
    for (size_t at = 0; at < data.size(); at += kMaxRecordData)
    {
        Record r;
        r.address = static_cast<uint16_t>(address + at);
        size_t n = std::min(kMaxRecordData, data.size() - at);
        r.data.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + n));
        records.push_back(std::move(r));
    }
}

uint16_t Big16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint16_t Little16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::vector<std::string> StandardStrings(const std::string& version, const std::string& buildTime)
{
    return {kMaker, kDeviceName, buildTime, version};
}

uint8_t ScramblerStep(uint8_t reg)
{
    uint8_t feedback = static_cast<uint8_t>((reg ^ (reg >> 2) ^ (reg >> 3) ^ (reg >> 4)) & 1);
    return static_cast<uint8_t>((reg >> 1) | (feedback << 7));
}

void Scramble(std::vector<Record>& records, uint8_t seed)
{
    uint8_t reg = seed;
    for (Record& record : records)
    {
        if (!Covered(record))
            continue;
        for (uint8_t& b : record.data)
        {
            b ^= reg;
            reg = ScramblerStep(reg);
        }
    }
}

std::vector<uint8_t> BuildImage(const ImageSpec& plan)
{
    if (plan.guid.size() != kGuidLength)
        throw std::invalid_argument("the GUID field takes exactly 36 characters");

    std::vector<uint8_t> table;
    auto appendText = [&table](const std::string& text) {
        table.insert(table.end(), text.begin(), text.end());
        table.push_back(0);
    };
    appendText(kStringsBegin);
    for (const std::string& s : plan.strings)
    {
        if (s.find('\0') != std::string::npos)
            throw std::invalid_argument("string table entries cannot hold a zero byte");
        appendText(s);
    }
    appendText(kStringsEnd);
    table.insert(table.end(), plan.guid.begin(), plan.guid.end());
    if (kStringTableAddress + table.size() > kScrambleEnd + 1u)
        throw std::invalid_argument("the string table does not fit below the seed");

    std::vector<Record> records;
    if (plan.seed != 0)
        records.push_back(Record{kSeedAddress, {plan.seed}});
    std::vector<Record> tail;
    AppendData(tail, kStringTableAddress, table);
    tail.push_back(Record{kCpuControlAddress, {0x00}});

    size_t fixed = ImageBytes(records) + ImageBytes(tail) - kHeaderBytes;
    if (plan.length != 0)
    {
        if (plan.length < fixed)
            throw std::invalid_argument("the image length is too small for its content");
        size_t remaining = plan.length - fixed;
        if (remaining > 0 && remaining < kRecordHead + 1)
            throw std::invalid_argument("the image length leaves too few bytes for a record");
        uint16_t address = kScrambleBegin;
        uint32_t state = 0x2F0A1C5u;
        while (remaining > 0)
        {
            size_t n = std::min(kMaxRecordData, remaining - kRecordHead);
            size_t left = remaining - (kRecordHead + n);
            if (left > 0 && left < kRecordHead + 1)
                n -= kRecordHead + 1;
            if (address + n > kStringTableAddress)
                throw std::invalid_argument("the image length is too large for the code area");
            records.push_back(Record{address, FillerCode(n, state)});
            address = static_cast<uint16_t>(address + n);
            remaining -= kRecordHead + n;
        }
    }
    records.insert(records.end(), tail.begin(), tail.end());
    if (plan.seed != 0)
        Scramble(records, plan.seed);

    std::vector<uint8_t> image;
    image.reserve(ImageBytes(records));
    image.push_back(kFormatByte);
    AppendLittle16(image, plan.vendorId);
    AppendLittle16(image, plan.productId);
    AppendLittle16(image, plan.release);
    image.push_back(plan.configuration);
    for (size_t i = 0; i < records.size(); ++i)
    {
        bool last = i + 1 == records.size();
        uint16_t word = static_cast<uint16_t>(records[i].data.size()) | (last ? 0x8000 : 0);
        AppendBig16(image, word);
        AppendBig16(image, records[i].address);
        image.insert(image.end(), records[i].data.begin(), records[i].data.end());
    }
    return image;
}

bool ParseRecords(const uint8_t* image, size_t length, std::vector<Record>* records, bool descramble)
{
    records->clear();
    if (image == nullptr || length < kHeaderBytes || image[0] != kFormatByte)
        return false;
    bool scrambled = false;
    uint8_t seed = 0;
    bool sawLast = false;
    size_t at = kHeaderBytes;
    while (at + kRecordHead <= length)
    {
        uint16_t word = Big16(image + at);
        Record r;
        r.address = Big16(image + at + 2);
        size_t n = word & kMaxRecordData;
        if (at + kRecordHead + n > length)
            break;
        r.data.assign(image + at + kRecordHead, image + at + kRecordHead + n);
        if (r.address == kSeedAddress && n > 0)
        {
            scrambled = true;
            seed = r.data[0];
        }
        records->push_back(std::move(r));
        at += kRecordHead + n;
        if (word == kLastRecordWord)
        {
            sawLast = true;
            break;
        }
    }
    if (descramble && scrambled)
        Scramble(*records, seed);
    return sawLast;
}

// The controller's memory as the boot loader fills it: every record but the last
// placed at its address; records that would run past the memory are skipped.
std::vector<uint8_t> Assemble(const std::vector<Record>& records, size_t* highestEnd)
{
    std::vector<uint8_t> memory(kMemoryBytes, 0xFF);
    *highestEnd = 0;
    for (size_t i = 0; i + 1 < records.size(); ++i)
    {
        const Record& r = records[i];
        if (r.address + r.data.size() > kMemoryBytes)
            continue;
        std::memcpy(memory.data() + r.address, r.data.data(), r.data.size());
        *highestEnd = std::max(*highestEnd, r.address + r.data.size());
    }
    return memory;
}

bool ReadImage(const uint8_t* image, size_t length, ImageInfo* info)
{
    *info = ImageInfo();
    std::vector<Record> records;
    if (!ParseRecords(image, length, &records, true))
        return false;
    info->vendorId = Little16(image + 1);
    info->productId = Little16(image + 3);
    for (const Record& r : records)
        if (r.address == kSeedAddress && !r.data.empty())
        {
            info->scrambled = true;
            info->seed = r.data[0];
        }

    size_t highestEnd = 0;
    const std::vector<uint8_t> memory = Assemble(records, &highestEnd);

    const size_t beginLength = std::strlen(kStringsBegin) + 1;
    const size_t endLength = std::strlen(kStringsEnd) + 1;
    for (size_t at = 0; at + beginLength <= highestEnd; ++at)
    {
        if (std::memcmp(memory.data() + at, kStringsBegin, beginLength) != 0)
            continue;
        size_t p = at + beginLength;
        while (p < highestEnd)
        {
            if (p + endLength <= highestEnd && std::memcmp(memory.data() + p, kStringsEnd, endLength) == 0)
            {
                p += endLength;
                if (p + kGuidLength <= highestEnd)
                    info->guid.assign(reinterpret_cast<const char*>(memory.data() + p), kGuidLength);
                return true;
            }
            size_t end = p;
            while (end < highestEnd && memory[end] != 0)
                ++end;
            if (end == highestEnd)
                break;
            info->strings.emplace_back(reinterpret_cast<const char*>(memory.data() + p), end - p);
            p = end + 1;
        }
        return true;
    }
    return true;
}

std::string CheckImage(const uint8_t* image, size_t length, ImageInfo* info)
{
    ImageInfo read;
    if (info == nullptr)
        info = &read;
    if (length == 0 || image[0] != kFormatByte)
        return "its first byte is not the format byte 0xC2";
    if (length > kMaxImageBytes)
        return "it is " + std::to_string(length) + " bytes long; more than " + std::to_string(kMaxImageBytes) +
               " would overwrite the camera's calibration in the EEPROM";
    if (!ReadImage(image, length, info))
        return "its records do not parse up to a last record (length word 0x8001)";
    int parts[4];
    if (info->strings.size() < 4 ||
        std::sscanf(info->strings[3].c_str(), "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]) != 4)
        return "the fourth entry of its string table is no firmware version of the form 1.2.3.4";
    // The writer looks for the placeholder anywhere in the memory the records fill.
    std::vector<Record> records;
    ParseRecords(image, length, &records, true);
    size_t highestEnd = 0;
    const std::vector<uint8_t> memory = Assemble(records, &highestEnd);
    const auto placeholder = std::search(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(highestEnd),
                                         kGuidPlaceholder, kGuidPlaceholder + kGuidLength);
    if (placeholder == memory.begin() + static_cast<std::ptrdiff_t>(highestEnd))
        return std::string("it holds no GUID placeholder ") + kGuidPlaceholder;
    return std::string();
}

}  // namespace fwimage
