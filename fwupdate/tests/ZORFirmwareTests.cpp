/*
 * Checks the in-memory firmware image model on small images built byte by byte, on malformed and
 * randomly damaged ones, and on the compiled-in image. Bytes go into the ZORFirmware constructor,
 * which splits them into records and reads the seed and the string table while leaving the stored
 * form as it was; the tests then scramble or set a GUID and compare what GetImage returns.
 * Scrambled test input is made by the model itself, so the compiled-in image is also read with the
 * separate fwimage::ReadImage. The keystream, GUID formatting and random source are tested on
 * their own.
 */
#include "CompiledFirmware.h"
#include "FirmwareImage.h"
#include "FirmwareImageFormat.h"
#include "RandomSource.h"
#include "TestImages.h"
#include "ZORFirmware.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>

namespace {

using fwimage::IsScrambledAddress;
using fwimage::ScrambleBytes;
constexpr auto NextScramblerState = &fwimage::ScramblerStep;

const std::vector<std::string> kFourEntries{"a", "b", "c", "1.0.80.20"};

// Returns a copy, so a snapshot stays as it was when the model is scrambled or edited afterwards.
std::vector<uint8_t> Bytes(const ZORFirmware& fw)
{
    int n = 0;
    const uint8_t* p = fw.GetImage(&n);
    return std::vector<uint8_t>(p, p + n);
}

// Text of the assembled memory at address, as a plain image holds it.
std::string AssembledText(ZORFirmware& fw, int address, int count)
{
    // The order matters: assembling a scrambled image would give scrambled text, and the text is
    // copied out before the image is scrambled again. The caller gets the model back in its stored
    // form and can still compare it with the original bytes.
    fw.Descramble();
    const uint8_t* mem = fw.Assemble(nullptr);
    std::string text(reinterpret_cast<const char*>(mem + address), static_cast<size_t>(count));
    fw.Scramble();
    return text;
}

// An image with code below, inside and above the scrambled range, a seed
// record, a string table and the GUID placeholder, as the builder lays it out.
TestImage LayoutImage(bool withSeed)
{
    // With the seed this makes six records, the closing one included. Without it there are five,
    // and the model treats the image as not scrambled.
    TestImage t;
    t.Record(0x0000, std::vector<uint8_t>{0x02, 0x01, 0x00});                // reset vector
    t.Record(0x0080, std::vector<uint8_t>(200, 0x5A));                       // code
    t.Record(0x0400, StringTable(kFourEntries) + kPlaceholderText);
    if (withSeed)
        t.Record(0x1F00, std::vector<uint8_t>{0xA5});
    t.Record(0x1F10, std::vector<uint8_t>{1, 2, 3, 4});                      // above the range
    t.Last();
    return t;
}

// The plain layout turned into its stored, scrambled form by the model itself.
std::vector<uint8_t> ScrambledImage()
{
    const TestImage plain = LayoutImage(true);
    ZORFirmware fw(plain.bytes.data(), plain.Size());
    // The constructor leaves the bytes as given, so a single pass over the plain layout produces
    // the stored form.
    fw.Scramble();
    return Bytes(fw);
}

} // namespace

TEST(FirmwareScrambler, KeystreamFollowsTheFeedbackRule)
{
    // Register from seed 0xA5: shift right, bit 7 = b0 ^ b2 ^ b3 ^ b4.
    uint8_t zeros[8] = {};
    // Zero bytes XORed with the keystream become the keystream itself, so the buffer can be
    // compared with the register's states.
    const uint8_t after = ScrambleBytes(zeros, sizeof zeros, 0xA5);
    // Traced from the seed: 0xA5 has b0 = 1, b2 = 1, b3 = 0 and b4 = 0, so the feedback is 0 and
    // the shift gives 0x52. There only b4 of the four is set, so the feedback is 1 and 0x29
    // becomes 0xA9.
    const uint8_t expected[8] = {0xA5, 0x52, 0xA9, 0x54, 0x2A, 0x95, 0xCA, 0xE5};
    EXPECT_EQ(0, std::memcmp(zeros, expected, sizeof zeros));
    // The returned state is the one that follows the last byte used, so another call can carry on
    // the stream from there.
    EXPECT_EQ(NextScramblerState(0xE5), after);
}

TEST(ZORFirmware, RecordsHeaderAndSeed)
{
    const TestImage t = LayoutImage(true);
    ZORFirmware fw(t.bytes.data(), t.Size());
    ASSERT_EQ(6u, fw.records.size());
    EXPECT_TRUE(fw.scrambled);
    EXPECT_EQ(0xA5, fw.seed);
    EXPECT_EQ(0, std::memcmp(fw.header, t.bytes.data(), 8));
    EXPECT_EQ(0x0080, fw.records[1].address);
    EXPECT_EQ(200, fw.records[1].Count());
    // The closing record's flag 0x8000 together with its count of one data byte.
    EXPECT_EQ(0x8001, fw.records.back().lengthWord);
    EXPECT_EQ(t.Size(), fw.length);
    EXPECT_EQ(0, std::memcmp(fw.image, t.bytes.data(), t.bytes.size())) << "construction leaves the stored form";
}

TEST(ZORFirmware, ScramblingTouchesOnlyTheCoveredRangeAndTwiceRestores)
{
    const TestImage plain = LayoutImage(true);
    ZORFirmware fw(plain.bytes.data(), plain.Size());
    fw.Scramble();
    const std::vector<uint8_t> once = Bytes(fw);

    size_t changed = 0;
    for (const ZORFirmware::Record& r : fw.records) {
        // Offset of the record's data in the image, which is also its offset in both byte vectors.
        const size_t at = static_cast<size_t>(r.data - fw.image);
        const bool covered = IsScrambledAddress(r.address);
        for (int i = 0; i < r.Count(); ++i) {
            if (once[at + i] != plain.bytes[at + i]) {
                EXPECT_TRUE(covered) << "record at 0x" << std::hex << r.address;
                ++changed;
            }
        }
    }
    // Without a lower bound a Scramble that did nothing would pass. The code record alone has 200
    // bytes.
    EXPECT_GT(changed, 150u);
    EXPECT_EQ(0, std::memcmp(once.data(), plain.bytes.data(), 8)) << "header untouched";

    fw.Descramble();
    EXPECT_EQ(plain.bytes, Bytes(fw));
}

TEST(ZORFirmware, ScrambledImageReadsItsStringTable)
{
    const std::vector<uint8_t> stored = ScrambledImage();
    ZORFirmware fw(stored.data(), static_cast<int>(stored.size()));
    EXPECT_EQ(kFourEntries, fw.strings);
    EXPECT_EQ(stored, Bytes(fw)) << "reading leaves the stored form";
}

TEST(ZORFirmware, StringTableWithNoEntries)
{
    TestImage t;
    // The end marker directly follows the begin marker; that must give an empty list, not a list
    // with one empty string.
    t.Record(0x0100, StringTable({})).Last();
    ZORFirmware fw(t.bytes.data(), t.Size());
    EXPECT_TRUE(fw.strings.empty());
}

TEST(ZORFirmware, UnscrambledImageIsReadAndEditedDirectly)
{
    const TestImage t = LayoutImage(false);
    ZORFirmware fw(t.bytes.data(), t.Size());
    EXPECT_FALSE(fw.scrambled);
    EXPECT_EQ(kFourEntries, fw.strings);

    const char* guid = "0123ABCD-4567-89EF-0123-456789ABCDEF";
    fw.SetGuid(guid);
    const std::vector<uint8_t> out = Bytes(fw);
    // Nothing is scrambled here and the GUID lies within one record, so it can be searched for as
    // plain text in the stored bytes.
    const std::string all(out.begin(), out.end());
    EXPECT_NE(std::string::npos, all.find(guid));
    EXPECT_EQ(std::string::npos, all.find(kPlaceholderText));
    EXPECT_EQ(t.bytes.size(), out.size());
}

TEST(ZORFirmware, SetGuidKeepsAGivenGuidAndReplacesThePlaceholder)
{
    const std::vector<uint8_t> stored = ScrambledImage();
    // The table takes 14 bytes for the begin marker, 2 + 2 + 2 + 10 for the entries and 12 for the
    // end marker, 42 in all, so the GUID starts at 0x042A.
    const int at = 0x0400 + static_cast<int>(StringTable(kFourEntries).size());

    struct Case { const char* given; bool random; };
    const Case cases[] = {
        {"0123ABCD-4567-89EF-0123-456789ABCDEF", false},
        {"00000000-0000-0000-0000-000000000000", true},
        {nullptr, true},
    };
    std::string previousRandom;
    for (const Case& c : cases) {
        // Each case starts again from the stored bytes, where the placeholder is still in place to
        // be replaced.
        ZORFirmware fw(stored.data(), static_cast<int>(stored.size()));
        fw.SetGuid(c.given);
        const std::string guid = AssembledText(fw, at, 36);
        if (c.random) {
            EXPECT_TRUE(IsGuidText(guid)) << guid;
            EXPECT_NE(kPlaceholderText, guid);
            EXPECT_NE(previousRandom, guid);
            previousRandom = guid;
        } else {
            EXPECT_EQ(c.given, guid);
        }
        // Nothing but the 36 placeholder characters changed.
        ZORFirmware again(Bytes(fw).data(), fw.length);
        EXPECT_EQ(kFourEntries, again.strings);
        const std::vector<uint8_t> out = Bytes(fw);
        size_t differ = 0;
        for (size_t i = 0; i < out.size(); ++i)
            differ += out[i] != stored[i];
        // An upper bound, since equal characters stay equal after scrambling. The first GUID
        // shares its 4 hyphens and 2 zeros with the placeholder, so 30 bytes differ.
        EXPECT_LE(differ, 36u);
    }
}

// The first three groups are read as little-endian numbers, so bytes 0 to 3 print as 03020100; the
// last two groups keep the byte order.
TEST(ZORFirmware, GuidFormatting)
{
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    EXPECT_EQ("03020100-0504-0706-0809-0A0B0C0D0E0F", FormatGuid(bytes));
}

TEST(ZORFirmware, ImageWithoutPlaceholderIsWrittenUnchanged)
{
    TestImage t;
    t.Record(0x0100, StringTable(kFourEntries)).Last();
    ZORFirmware fw(t.bytes.data(), t.Size());
    fw.SetGuid(nullptr);
    EXPECT_EQ(t.bytes, Bytes(fw));
}

constexpr size_t kAny = ~size_t(0);
// Cannot be mistaken for the table's real negative length, -5.
constexpr int kWhole = INT_MIN;

// Malformed images: each must be handled inside the buffers (the ASan build
// checks that) with a sensible outcome.
TEST(ZORFirmware, MalformedImages)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int length;          // kWhole: the byte count
        size_t records;      // kAny: not checked
        bool strings;        // four entries expected
    };
    // Record and Last return a reference to the TestImage they are called on, here often a
    // temporary; taking it by value gives the caller bytes of its own.
    auto image = [](TestImage t) { return t.bytes; };
    std::vector<uint8_t> pastEnd = image(TestImage().Record(0x0100, StringTable(kFourEntries)));
    // Byte 8 is the high byte of the first record's length word. The table's 42 bytes are 0x002A,
    // so the word becomes 0x032A: 810 bytes claimed in an image of 54.
    pastEnd[8] = 0x03;  // claims 0x3xx bytes
    std::vector<uint8_t> headCut = image(TestImage().Record(0x0100, StringTable(kFourEntries)).Last());
    // The last record is 4 head bytes and 1 data byte, so 2 bytes of its head remain. The record
    // before it must still be read.
    headCut.resize(headCut.size() - 3);  // last record's head cut in two
    std::vector<uint8_t> huge = image(TestImage().Record(0x0100, StringTable(kFourEntries) + kPlaceholderText).Last());
    huge.resize(20000, 0x00);
    // The explicit length keeps the embedded zeros and the literal's final one: 13 + 1 + 1 + 1 + 1
    // + 1 = 18. No end marker follows, so no entries count.
    std::vector<uint8_t> unterminated = image(TestImage().Record(0x0100, std::string("STRINGS_BEGIN\0a\0b", 18)).Last());
    // The first record would end at 0x42FF, so 256 of its 1,023 bytes lie below 0x4000. Both
    // records stay in the list, but the table at 0xFF00 is not found.
    std::vector<uint8_t> highAddress = image(TestImage()
        .Record(0x3F00, std::vector<uint8_t>(0x3FF, 0xFF))          // runs past the 16 KB area
        .Record(0xFF00, StringTable(kFourEntries)).Last());
    // 30 of the table's 42 bytes fit: the begin marker and all four entries. Only the end marker
    // is cut off, and that alone must give no strings.
    std::vector<uint8_t> tableAtEdge = image(TestImage()
        .Record(0x4000 - 30, StringTable(kFourEntries)).Last());

    // In the last case, length 12 covers the 8-byte header and the record's 4-byte head but none
    // of its data, so the record does not count.
    const Case cases[] = {
        {"empty", {}, kWhole, 0, false},
        {"truncated header", {0xC2, 0xB4, 0x04}, kWhole, 0, false},
        {"header only", image(TestImage()), kWhole, 0, false},
        {"record past the end", pastEnd, kWhole, 0, false},
        {"record head cut", headCut, kWhole, 1, true},
        {"no last record", image(TestImage().Record(0x0100, StringTable(kFourEntries))), kWhole, 1, true},
        {"no string table", image(TestImage().Record(0x0100, kPlaceholderText).Last()), kWhole, 2, false},
        {"unterminated table", unterminated, kWhole, 2, false},
        {"longer than 16 KB", huge, kWhole, kAny, true},
        {"records outside the 16 KB area", highAddress, kWhole, 3, false},
        {"table cut by the 16 KB area", tableAtEdge, kWhole, 2, false},
        {"negative length", image(TestImage().Record(0x0100, StringTable(kFourEntries))), -5, 0, false},
        {"length beyond the bytes' records", image(TestImage().Record(0x0100, StringTable(kFourEntries))), 12, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int length = c.length == kWhole ? static_cast<int>(c.bytes.size()) : c.length;
        auto fw = std::make_unique<ZORFirmware>(c.bytes.empty() ? nullptr : c.bytes.data(), length);
        if (c.records != kAny) {
            EXPECT_EQ(c.records, fw->records.size());
        }
        EXPECT_EQ(c.strings ? kFourEntries : std::vector<std::string>{}, fw->strings);
        // Starts outside the accepted range, so an Assemble that leaves it unset is noticed.
        int highest = -1;
        fw->Assemble(&highest);
        EXPECT_GE(highest, 0);
        EXPECT_LE(highest, ZORFirmware::kBufferBytes);
        fw->SetGuid(nullptr);
        int n = -1;
        fw->GetImage(&n);
        // The bytes come back even where no record could be parsed: a length of 3 gives 3. A
        // negative length gives 0, and one above the buffer size is cut to it.
        EXPECT_EQ(std::min(std::max(length, 0), ZORFirmware::kBufferBytes), n);
    }
}

// Damaged copies of the release image: record heads rewritten, bytes flipped,
// the end cut off. Under the sanitizer build any stray access fails here.
TEST(ZORFirmware, SurvivesDamagedImages)
{
    // A fixed seed makes the same damage in each run, so a failing round can be repeated.
    std::mt19937 random(20160614);
    const std::vector<uint8_t> original(kFirmwareImage, kFirmwareImage + kFirmwareImageLength);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = original;
        const int flips = 1 + static_cast<int>(random() % 8);
        for (int i = 0; i < flips; ++i) {
            // Half of the damage hits the header and the first record heads.
            const size_t at = random() % 2 ? random() % 64 : random() % bytes.size();
            bytes[at] = static_cast<uint8_t>(random());
        }
        // About one round in four. The new size is below the old one and may be 0, so an empty
        // image can occur too.
        if (random() % 4 == 0)
            bytes.resize(random() % bytes.size());
        ZORFirmware fw(bytes.data(), static_cast<int>(bytes.size()));
        fw.SetGuid("5E1F0A2B-3C4D-4E5F-8061-728394A5B6C7");
        int n = -1;
        fw.GetImage(&n);
        // Damage inside the image must not change its length, whatever the record heads now claim.
        ASSERT_EQ(static_cast<int>(bytes.size()), n);
    }
}

// The builder's own reader is an independent check that the model descrambles,
// finds and edits the compiled-in image as the camera's loader will see it.
TEST(CompiledFirmware, IsTheScrambledReleaseImage)
{
    ASSERT_EQ(6061, kFirmwareImageLength);
    ZORFirmware fw(kFirmwareImage, kFirmwareImageLength);
    EXPECT_EQ(0xC2, fw.header[0]);
    EXPECT_TRUE(fw.scrambled);
    ASSERT_GE(fw.strings.size(), 4u);
    EXPECT_EQ("1.0.80.20", fw.strings[3]);
    EXPECT_EQ(0x8001, fw.records.back().lengthWord);

    fwimage::ImageInfo stored;
    ASSERT_TRUE(fwimage::ReadImage(kFirmwareImage, kFirmwareImageLength, &stored));
    EXPECT_EQ(kPlaceholderText, stored.guid);
    EXPECT_EQ(stored.strings, fw.strings);

    const char* guid = "5E1F0A2B-3C4D-4E5F-8061-728394A5B6C7";
    fw.SetGuid(guid);
    int n = 0;
    const uint8_t* out = fw.GetImage(&n);
    ASSERT_EQ(kFirmwareImageLength, n);
    fwimage::ImageInfo written;
    // Reads the edited bytes in their stored form, so the GUID must have been scrambled like the
    // text it replaced; otherwise this reader would not find it.
    ASSERT_TRUE(fwimage::ReadImage(out, static_cast<size_t>(n), &written));
    EXPECT_EQ(guid, written.guid);
    EXPECT_EQ(stored.strings, written.strings);
}

TEST(RandomSource, DeviceBytesAndFallbackDiffer)
{
    ASSERT_GE(OpenRandomDevice(), 0);
    EXPECT_EQ(OpenRandomDevice(), OpenRandomDevice()) << "opened once, kept open";

    uint8_t a[16], b[16];
    ASSERT_TRUE(FillRandomBytes(a));
    ASSERT_TRUE(FillRandomBytes(b));
    EXPECT_NE(0, std::memcmp(a, b, 16));

    // Called directly, because the fallback would otherwise go untested wherever the random device
    // works.
    FillFallbackRandomBytes(a);
    FillFallbackRandomBytes(b);
    EXPECT_NE(0, std::memcmp(a, b, 16));
    EXPECT_NE(FormatGuid(a), kPlaceholderText);
}
