// The firmware image builder and reader: layout, exact lengths, the scrambler,
// and a reader that stays inside any bytes it is given.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

#include "FirmwareImage.h"

namespace {

fwimage::ImageSpec Plan(uint8_t seed, size_t length)
{
    fwimage::ImageSpec plan;
    plan.strings = fwimage::StandardStrings("1.0.80.20", "May  3 2016 11:42:17");
    plan.seed = seed;
    plan.length = length;
    return plan;
}

bool Contains(const std::vector<uint8_t>& bytes, const char* text)
{
    // Built from the whole range, so zero bytes in an image do not end the search early.
    std::string haystack(bytes.begin(), bytes.end());
    return haystack.find(text) != std::string::npos;
}

TEST(FirmwareImage, ToolImageLayout)
{
    std::vector<uint8_t> image = fwimage::BuildImage(Plan(0x5A, 6061));
    ASSERT_EQ(image.size(), 6061u);
    EXPECT_EQ(image[0], 0xC2);
    EXPECT_EQ(image[1], 0xB4);
    EXPECT_EQ(image[2], 0x04);
    // The last record: one byte at 0xE600 with the last flag.
    EXPECT_EQ(image[6061 - 5], 0x80);
    EXPECT_EQ(image[6061 - 4], 0x01);
    EXPECT_EQ(image[6061 - 3], 0xE6);
    EXPECT_EQ(image[6061 - 2], 0x00);

    std::vector<fwimage::Record> records;
    // Read without descrambling to see the records as stored. The seed record comes through as
    // plain 0x5A, since its address lies outside the scrambled range and a reader needs it first.
    ASSERT_TRUE(fwimage::ParseRecords(image.data(), image.size(), &records, false));
    for (const fwimage::Record& r : records)
        EXPECT_LE(r.data.size(), 1023u);
    EXPECT_EQ(records.front().address, 0x1F00);
    EXPECT_EQ(records.front().data, std::vector<uint8_t>{0x5A});

    fwimage::ImageInfo info;
    ASSERT_TRUE(fwimage::ReadImage(image.data(), image.size(), &info));
    EXPECT_TRUE(info.scrambled);
    EXPECT_EQ(info.seed, 0x5A);
    ASSERT_EQ(info.strings.size(), 4u);
    EXPECT_EQ(info.strings[0], "Ostrel Systems, Inc.");
    EXPECT_EQ(info.strings[1], "ZOR Stereo Camera");
    EXPECT_EQ(info.strings[3], "1.0.80.20");
    EXPECT_EQ(info.guid, fwimage::kGuidPlaceholder);
    // Scrambled: neither the table nor the placeholder shows in the stored bytes.
    EXPECT_FALSE(Contains(image, "STRINGS_BEGIN"));
    EXPECT_FALSE(Contains(image, fwimage::kGuidPlaceholder));
}

TEST(FirmwareImage, UnscrambledImageShowsItsTable)
{
    fwimage::ImageSpec plan = Plan(0, 0);
    plan.guid = "01234567-89AB-CDEF-0123-456789ABCDEF";
    std::vector<uint8_t> image = fwimage::BuildImage(plan);
    EXPECT_TRUE(Contains(image, "STRINGS_BEGIN"));
    EXPECT_TRUE(Contains(image, plan.guid.c_str()));
    fwimage::ImageInfo info;
    ASSERT_TRUE(fwimage::ReadImage(image.data(), image.size(), &info));
    EXPECT_FALSE(info.scrambled);
    EXPECT_EQ(info.guid, plan.guid);
    EXPECT_EQ(info.strings.size(), 4u);
}

TEST(FirmwareImage, EveryReachableLengthIsExact)
{
    // The offsets below are the bytes left for filler records, each a 4-byte head and 1 to 1023
    // data bytes. 5 is the smallest record and 1027 a full one. 1028, 1029 and 1031 would leave 1,
    // 2 and 4 bytes after a full record, so the first one shrinks to 1018; 1032 leaves exactly 5
    // and needs no such change.
    const size_t smallest = fwimage::BuildImage(Plan(0x33, 0)).size();
    for (size_t length : {smallest, smallest + 5, smallest + 1027, smallest + 1028, smallest + 1029, smallest + 1031,
                          smallest + 1032, size_t(6061), size_t(7000)})
        EXPECT_EQ(fwimage::BuildImage(Plan(0x33, length)).size(), length) << length;
    // One byte below the smallest cuts into fixed content, 1 and 4 extra bytes hold no record, and
    // 16384 would push filler into the string table.
    for (size_t length : {smallest - 1, smallest + 1, smallest + 4, size_t(16384)})
        EXPECT_THROW(fwimage::BuildImage(Plan(0x33, length)), std::invalid_argument) << length;
    fwimage::ImageSpec shortGuid = Plan(0x33, 0);
    shortGuid.guid = "1234";
    EXPECT_THROW(fwimage::BuildImage(shortGuid), std::invalid_argument);
}

TEST(FirmwareImage, Scrambler)
{
    // New bit 7 = bit0 ^ bit2 ^ bit3 ^ bit4 of the old value.
    EXPECT_EQ(fwimage::ScramblerStep(0x01), 0x80);
    EXPECT_EQ(fwimage::ScramblerStep(0x80), 0x40);
    // 0x1C has bits 2, 3 and 4 set, an odd count, so the shifted 0x0E gains bit 7. 0x1D adds bit
    // 0, which makes the count even and leaves 0x0E.
    EXPECT_EQ(fwimage::ScramblerStep(0x1C), 0x8E);
    EXPECT_EQ(fwimage::ScramblerStep(0x1D), 0x0E);

    // The addresses straddle the covered range: 0x0080 and 0x1EFF lie inside, 0x0040, 0x1F00 and
    // 0x2000 outside.
    std::vector<fwimage::Record> records = {{0x0040, {1, 2, 3}}, {0x0080, {4, 5, 6}}, {0x1EFF, {7}},
                                            {0x1F00, {0x5A}},    {0x2000, {8, 9}}};
    const std::vector<fwimage::Record> original = records;
    fwimage::Scramble(records, 0x5A);
    // Skipped records do not step the register either: the first covered byte still meets the seed
    // 0x5A itself.
    EXPECT_EQ(records[0].data, original[0].data);
    EXPECT_EQ(records[3].data, original[3].data);
    EXPECT_EQ(records[4].data, original[4].data);
    // The register runs on across records: 0x5A, 0x2D, 0x96, 0x4B.
    EXPECT_EQ(records[1].data, (std::vector<uint8_t>{4 ^ 0x5A, 5 ^ 0x2D, 6 ^ 0x96}));
    EXPECT_EQ(records[2].data, std::vector<uint8_t>{7 ^ 0x4B});
    // The register depends on the seed and not on the data, so a second pass XORs the same values
    // and restores the bytes.
    fwimage::Scramble(records, 0x5A);
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].data, original[i].data);
}

TEST(FirmwareImage, ReaderStaysInsideItsInput)
{
    std::vector<uint8_t> image = fwimage::BuildImage(Plan(0x5A, 6061));
    fwimage::ImageInfo info;
    // Every truncation: no last record, so no image; never a read past the end.
    for (size_t n = 0; n < image.size(); n += 7)
    {
        // A vector of exactly n bytes, so a read past n leaves the buffer instead of finding the
        // rest of the image. The longest cut, 6055 bytes, ends just before the last record at
        // 6056.
        std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_FALSE(fwimage::ReadImage(cut.data(), cut.size(), &info));
    }
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round)
    {
        std::vector<uint8_t> bytes = image;
        for (int k = 0; k < 20; ++k)
            bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        // The result is not checked, as a damaged image may still parse; the reader only has to
        // return.
        fwimage::ReadImage(bytes.data(), bytes.size(), &info);
    }
    EXPECT_FALSE(fwimage::ReadImage(nullptr, 0, &info));
}

TEST(FirmwareImage, EmptyStringTable)
{
    fwimage::ImageSpec plan = Plan(0x11, 0);
    // The end marker then follows the begin marker directly, and the GUID must still be found
    // after it.
    plan.strings.clear();
    std::vector<uint8_t> image = fwimage::BuildImage(plan);
    fwimage::ImageInfo info;
    ASSERT_TRUE(fwimage::ReadImage(image.data(), image.size(), &info));
    EXPECT_TRUE(info.strings.empty());
    EXPECT_EQ(info.guid, fwimage::kGuidPlaceholder);
}

// The check the build runs on a camera firmware image before compiling it in.
TEST(FirmwareImage, CheckNamesWhatMakesAnImageUnfitForACamera)
{
    // Each edit starts from the plan of the good image. The length stays 6061, as the filler takes
    // up any change in the size of the strings.
    auto build = [](auto edit) {
        fwimage::ImageSpec plan = Plan(0x5A, 6061);
        edit(plan);
        return fwimage::BuildImage(plan);
    };
    const std::vector<uint8_t> good = build([](fwimage::ImageSpec&) {});
    std::vector<uint8_t> wrongFormat = good;
    wrongFormat[0] = 0xC0;
    const std::vector<uint8_t> noLastRecord(good.begin(), good.end() - 5);
    std::vector<uint8_t> overCalibration = good;
    // The padding follows the last record, so the records stay intact and only the size is one
    // byte too large.
    overCalibration.resize(fwimage::kImageRoomBytes + 1, 0xFF);
    std::vector<uint8_t> unscrambledGood = build([](fwimage::ImageSpec& p) { p.seed = 0; });

    struct Case
    {
        const char* name;
        std::vector<uint8_t> image;
        const char* problem;  // a part of the message; null: fit
    };
    const Case cases[] = {
        {"the stand-in's layout", good, nullptr},
        {"not scrambled", unscrambledGood, nullptr},
        {"wrong format byte", wrongFormat, "0xC2"},
        {"empty", {}, "0xC2"},
        {"no last record", noLastRecord, "last record"},
        {"over the calibration", overCalibration, "calibration"},
        {"three strings", build([](fwimage::ImageSpec& p) { p.strings.pop_back(); }), "version"},
        {"fourth string no version", build([](fwimage::ImageSpec& p) { p.strings[3] = "1.0.80"; }), "version"},
        {"GUID already set",
         build([](fwimage::ImageSpec& p) { p.guid = "5C1B2E7A-09D4-4F63-A1E0-7B3C5D8E2F41"; }), "GUID placeholder"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // CheckImage answers with a message, empty for a fit image; looking for a part of it
        // leaves the wording free to change.
        const std::string problem = fwimage::CheckImage(c.image.data(), c.image.size());
        if (c.problem == nullptr)
            EXPECT_EQ(problem, "");
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

}  // namespace
