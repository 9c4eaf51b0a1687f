#pragma once
// Small firmware images made byte by byte for the parser tests.
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

struct TestImage {
    std::vector<uint8_t> bytes{0xC2, 0xB4, 0x04, 0xE0, 0xA1, 0x01, 0x00, 0x00};

    TestImage& Record(uint16_t address, const std::vector<uint8_t>& data, uint16_t flags = 0)
    {
        const uint16_t word = static_cast<uint16_t>(data.size() | flags);
        bytes.insert(bytes.end(), {uint8_t(word >> 8), uint8_t(word), uint8_t(address >> 8), uint8_t(address)});
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    TestImage& Record(uint16_t address, const std::string& text)
    {
        return Record(address, std::vector<uint8_t>(text.begin(), text.end()));
    }
    // The controller's closing record: release the CPU from reset.
    TestImage& Last() { return Record(0xE600, std::vector<uint8_t>{0x00}, 0x8000); }
    int Size() const { return static_cast<int>(bytes.size()); }
};

// A string table with the given entries; "\0" separators spelt out.
inline std::string StringTable(const std::vector<std::string>& entries)
{
    std::string t("STRINGS_BEGIN", 14);
    for (const std::string& e : entries)
        t += e + std::string(1, '\0');
    t += std::string("STRINGS_END", 12);
    return t;
}

inline const std::string kPlaceholderText = "00000000-0000-0000-0000-000000000000";

// Upper-case hexadecimal in the 8-4-4-4-12 grouping.
inline bool IsGuidText(const std::string& s)
{
    static const std::regex guid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    return std::regex_match(s, guid);
}
