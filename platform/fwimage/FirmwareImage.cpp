/*
 * Lays out a firmware image as a list of address-and-data records and serialises it, and reads
 * such bytes back into records that own their data. BuildImage assembles the string table, works
 * out how much filler reaches the requested length, then scrambles and writes the records.
 * Scrambling comes after the records are in their final order, because one register runs through
 * them from start to end. ParseRecords leaves the parsing to ParseImage and copies the result out.
 */
#include "FirmwareImage.h"

#include <algorithm>
#include <stdexcept>

namespace fwimage {
namespace {

constexpr size_t kMaxRecordData = kRecordCountMask;
constexpr size_t kRecordHead = kRecordHeadBytes;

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
        // The product wraps at 32 bits, and the output byte comes from bits 16 to 23, as the low
        // bits of such a generator repeat quickly. The caller's state moves on, so the next record
        // continues the sequence.
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

// Splits data placed at address into records of at most 1023 bytes.
void AppendData(std::vector<Record>& records, uint16_t address, const std::vector<uint8_t>& data)
{
    // 2500 bytes become records of 1023, 1023 and 454, each addressed where the one before ended;
    // empty data adds none.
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

}  // namespace

std::vector<std::string> StandardStrings(const std::string& version, const std::string& buildTime)
{
    return {kMaker, kDeviceName, buildTime, version};
}

void Scramble(std::vector<Record>& records, uint8_t seed)
{
    uint8_t state = seed;
    for (Record& record : records)
        state = ScrambleRecord(record.address, record.data.data(), record.data.size(), state);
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
        // A zero byte ends an entry, so one inside would split it in two for a reader.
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
    tail.push_back(Record{zor::kCpuControlAddress, {0x00}});

    // Each ImageBytes call counts the header, so one is taken off.
    size_t fixed = ImageBytes(records) + ImageBytes(tail) - kHeaderBytes;
    if (plan.length != 0)
    {
        if (plan.length < fixed)
            throw std::invalid_argument("the image length is too small for its content");
        size_t remaining = plan.length - fixed;
        // A record costs its head plus at least one byte, so 1 to 4 spare bytes cannot be filled.
        if (remaining > 0 && remaining < kRecordHead + 1)
            throw std::invalid_argument("the image length leaves too few bytes for a record");
        uint16_t address = kScrambleBegin;
        uint32_t state = 0x2F0A1C5u;
        while (remaining > 0)
        {
            // remaining is 5 or more here, so the subtraction cannot wrap.
            size_t n = std::min(kMaxRecordData, remaining - kRecordHead);
            size_t left = remaining - (kRecordHead + n);
            // A rest of 1 to 4 bytes could not hold a record, so this record gives up five. With
            // 1028 bytes to fill, 1023 would leave 1; 1018 leaves 6, which is a head and two
            // bytes. Only a full record can leave a rest, so n stays positive.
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
        uint16_t word = static_cast<uint16_t>(records[i].data.size() | (last ? kLastRecordFlag : 0));
        AppendBig16(image, word);
        AppendBig16(image, records[i].address);
        image.insert(image.end(), records[i].data.begin(), records[i].data.end());
    }
    return image;
}

bool ParseRecords(const uint8_t* image, size_t length, std::vector<Record>* records, bool descramble)
{
    // Cleared first, so a failed parse leaves the list empty.
    records->clear();
    if (image == nullptr)
        return false;
    // Descrambling rewrites the bytes in place, so it works on a copy and the caller's image stays
    // as it was. Input beyond kMemoryBytes is ignored.
    std::vector<uint8_t> bytes(image, image + std::min(length, kMemoryBytes));
    std::vector<RecordView> views;
    bool scrambled = false;
    uint8_t seed = 0;
    if (!ParseImage(bytes.data(), static_cast<int>(bytes.size()), &views, &scrambled, &seed))
        return false;
    if (descramble && scrambled)
        ScrambleRecords(views, seed);
    for (const RecordView& v : views)
        records->push_back(Record{v.address, std::vector<uint8_t>(v.data, v.data + v.Count())});
    return true;
}

}  // namespace fwimage
