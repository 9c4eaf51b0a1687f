// The image check and the virtual camera read an image through the same rules
// as zorfwupdate writes it; damaged images included.
#include "FirmwareImage.h"
#include "FirmwareImageFormat.h"
#include "TestImages.h"
#include "ZORFirmware.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Four is the smallest number of entries CheckImage accepts, since it reads the version from the
// fourth.
const std::vector<std::string> kFourEntries{"a", "b", "c", "1.0.80.20"};

// The seed is not 0, because a register at 0 never changes and would leave the data plain.
std::vector<uint8_t> StandIn()
{
    fwimage::ImageSpec plan;
    plan.strings = fwimage::StandardStrings("1.0.80.20", "Jun 14 2016 10:21:37");
    plan.seed = 0x5D;
    plan.length = 6061;
    return fwimage::BuildImage(plan);
}

// Copies by length, so the zeros inside a string table survive.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Runs each image through ReadImage, CheckImage and, where it is an image, the writer's own
// ZORFirmware, and expects them to agree.
TEST(FirmwareImageFormat, TheReaderFindsWhatTheWriterFinds)
{
    std::vector<uint8_t> beyondMemory = TestImage().Record(0x0100, StringTable(kFourEntries) + kPlaceholderText).bytes;
    // Padding to 16394 bytes puts the last record wholly behind the 16384 that ReadImage looks at,
    // so it finds no end. CheckImage objects earlier, to the length.
    beyondMemory.resize(fwimage::kMemoryBytes + 10, 0x00);
    beyondMemory.insert(beyondMemory.end(), {0x80, 0x01, 0xE6, 0x00, 0x00});

    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool isImage;                     // ReadImage's answer
        std::vector<std::string> strings;  // what both read
        const char* problem;               // a part of CheckImage's answer; "" for a fit image
    };
    // The record at 0x3F00 has 256 bytes before the memory ends, so part of its 300 filler
    // characters is cut off, while the table and placeholder ahead of them stay whole. The table
    // without an end marker is still an image, but yields no strings and so no version.
    const Case cases[] = {
        {"the stand-in", StandIn(), true, fwimage::StandardStrings("1.0.80.20", "Jun 14 2016 10:21:37"), ""},
        {"plain", TestImage().Record(0x0100, StringTable(kFourEntries) + kPlaceholderText).Last().bytes, true,
         kFourEntries, ""},
        {"table without its end marker",
         TestImage().Record(0x0100, std::string("STRINGS_BEGIN\0a\0b", 18)).Last().bytes, true, {},
         "version"},
        {"record crossing the end of the memory",
         TestImage().Record(0x3F00, StringTable(kFourEntries) + kPlaceholderText + std::string(300, 'x')).Last().bytes,
         true, kFourEntries, ""},
        {"a last flag that is not 0x8001 ends the image",
         TestImage().Record(0x0100, Bytes(StringTable(kFourEntries)), 0x8000).Last().bytes, false, {},
         "last record"},
        {"no last record", TestImage().Record(0x0100, StringTable(kFourEntries)).bytes, false, {}, "last record"},
        {"last record beyond the memory", beyondMemory, false, {}, "calibration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fwimage::ImageInfo info;
        ASSERT_EQ(c.isImage, fwimage::ReadImage(c.image.data(), c.image.size(), &info));
        EXPECT_EQ(c.strings, info.strings);
        const std::string problem = fwimage::CheckImage(c.image.data(), c.image.size());
        if (*c.problem == '\0')
            EXPECT_EQ("", problem);
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        // The writer is compared only for bytes that hold an image; for the others the empty
        // strings and the reported problem are the whole result.
        if (!c.isImage)
            continue;
        const ZORFirmware writer(c.image.data(), static_cast<int>(c.image.size()));
        EXPECT_EQ(writer.strings, info.strings);
        EXPECT_EQ(writer.scrambled, info.scrambled);
        EXPECT_EQ(writer.seed, info.seed);
    }
}

// An EEPROM holds the image and then other data (erased bytes, calibration):
// nothing after the last record may change how the image reads.
TEST(FirmwareImageFormat, WhatFollowsTheLastRecordIsNotTheImage)
{
    const std::vector<uint8_t> image = StandIn();
    fwimage::ImageInfo alone;
    ASSERT_TRUE(fwimage::ReadImage(image.data(), image.size(), &alone));

    std::vector<uint8_t> eeprom = image;
    // A seed record and a second table behind the image.
    const TestImage behind = TestImage().Record(0x1F00, std::vector<uint8_t>{0x33})
                                 .Record(0x1000, StringTable({"x", "y", "z", "9.9.9.9"}) + kPlaceholderText).Last();
    // Skipping the 8 header bytes places these records directly after the last one, where they
    // parse as a continuation. A reader that ran on would take 0x33 as the seed, since the last
    // seed record wins.
    eeprom.insert(eeprom.end(), behind.bytes.begin() + 8, behind.bytes.end());
    // Fills up to the whole memory size with 0xFF, like erased cells.
    eeprom.resize(fwimage::kMemoryBytes, 0xFF);

    fwimage::ImageInfo inEeprom;
    ASSERT_TRUE(fwimage::ReadImage(eeprom.data(), eeprom.size(), &inEeprom));
    EXPECT_EQ(alone.scrambled, inEeprom.scrambled);
    EXPECT_EQ(alone.seed, inEeprom.seed);
    EXPECT_EQ(alone.strings, inEeprom.strings);
    // The GUID is compared as well, because it is found through the end of the string table and
    // would shift if another table were read.
    EXPECT_EQ(alone.guid, inEeprom.guid);

    std::vector<fwimage::Record> records;
    ASSERT_TRUE(fwimage::ParseRecords(eeprom.data(), eeprom.size(), &records, true));
    // This overload fills fwimage::Record instead of views; its list has to end at a record for
    // the CPU control address, not among the 0xFF filler.
    EXPECT_EQ(zor::kCpuControlAddress, records.back().address);
}

}  // namespace
