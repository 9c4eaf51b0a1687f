/*
 * Exercises the static resolution table behind SupportedResolutions: counts, largest record, size
 * range and the two nearest-record searches, then the maps between binning names and codes. Some
 * tests read the table filled from the library, others swap in a small one with Build so that ties
 * and empty groups can be set up by hand. That table is shared by the whole process, so the
 * fixture rebuilds it after each of its tests. Failed look-ups are checked by handing in a record
 * filled with a known pattern and comparing its bytes afterwards.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "SupportedResolutions.h"

namespace
{
// The low two bits give the first factor of the name and the next two bits the second, with 0, 1
// and 2 standing for 1, 2 and 4. So 9 = 1 + 8 is 2x4 and 6 = 2 + 4 is 4x2.
const int kAllCodes[] = {0, 1, 2, 4, 8, 5, 9, 6, 10};
// 3, 7, 11 and 12 each have a bit pair equal to 3, which stands for no factor; 16 lies above the
// four bits, and the rest probe negative and extreme values.
const int kUnlisted[] = {3, 7, 11, 12, 16, -1, INT_MIN, INT_MAX};

// The frame rates are the same in each record, so only size and binning can decide a look-up.
ZORResolutionInfo Record(int width, int height, int binning)
{
    ZORResolutionInfo r{};
    r.width = width;
    r.height = height;
    r.binning = binning;
    r.fps = 30.0f;
    r.minFps = 1.0f;
    r.maxFps = 60.0f;
    return r;
}

// Filled with a pattern no look-up could produce, to see that it stays untouched.
ZORResolutionInfo Marker()
{
    ZORResolutionInfo r;
    std::memset(&r, 0x5A, sizeof r);
    return r;
}

// Compares raw bytes, so a change in a field that no test names is noticed too.
bool Same(const ZORResolutionInfo& a, const ZORResolutionInfo& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The rebuild sits in TearDown because googletest runs it even after a failed ASSERT, so a test
// that stops halfway cannot hand its own table to the next one.
class SupportedResolutionsTest : public ::testing::Test
{
protected:
    // Tests that install a table of their own put libZOR's back.
    void TearDown() override { SupportedResolutions::Build(); }
};

// Nothing here calls Build: when this test runs first, the table must already have been filled
// before main.
TEST_F(SupportedResolutionsTest, BuiltBeforeMainFromTheLibraryTableGroupedByBinning)
{
    std::vector<ZORResolutionInfo> all(32768);
    // The -1 arguments have to let every binning through, because the groups below must add up to
    // n.
    const int n = EnumerateZORResolutions(all.data(), static_cast<int>(all.size()), -1, -1, -1, -1.0f);
    ASSERT_GT(n, 0);

    int total = 0;
    for (int code : kAllCodes)
    {
        std::vector<ZORResolutionInfo> expected;
        // Keeps the library's order within the group, which makes front() the record that
        // GetLargest has to return.
        for (int i = 0; i < n; ++i)
            if (all[i].binning == code)
                expected.push_back(all[i]);
        EXPECT_GT(SupportedResolutions::Count(code), 0) << "binning " << code;
        EXPECT_EQ(SupportedResolutions::Count(code), static_cast<int>(expected.size())) << "binning " << code;
        total += SupportedResolutions::Count(code);

        // The largest is the library's first record of the group (area descending).
        ZORResolutionInfo largest = Marker();
        // ASSERT, not EXPECT: without a record the test must stop here, before front() is taken
        // from a list that may be empty.
        ASSERT_TRUE(SupportedResolutions::GetLargest(code, &largest));
        EXPECT_TRUE(Same(largest, expected.front())) << "binning " << code;
    }
    // Each count matched its group, so an equal sum also shows that no library record carries a
    // binning outside kAllCodes.
    EXPECT_EQ(total, n);

    ZORResolutionInfo largest{};
    ASSERT_TRUE(SupportedResolutions::GetLargest(0, &largest));
    EXPECT_EQ(largest.width, 752);
    EXPECT_EQ(largest.height, 480);

    int minW, minH, maxW, maxH;
    ASSERT_TRUE(SupportedResolutions::GetRange(0, &minW, &minH, &maxW, &maxH));
    EXPECT_EQ(maxW, 752);
    EXPECT_EQ(maxH, 480);
    EXPECT_GT(minW, 0);
    EXPECT_GT(minH, 0);
    ASSERT_TRUE(SupportedResolutions::GetRange(10, &minW, &minH, &maxW, &maxH));
    // Code 10 is 4x4, so its sizes are bounded by 752 / 4 = 188 and 480 / 4 = 120.
    EXPECT_LE(maxW, 752 / 4);
    EXPECT_LE(maxH, 480 / 4);
    EXPECT_LE(minW, maxW);
    EXPECT_LE(minH, maxH);
}

TEST_F(SupportedResolutionsTest, UnlistedBinningsAnswerFalseAndLeaveOutputsAlone)
{
    for (int code : kUnlisted)
    {
        SCOPED_TRACE(code);
        // -1 tells an unlisted code from a listed one without records, which counts 0.
        EXPECT_EQ(SupportedResolutions::Count(code), -1);
        ZORResolutionInfo out = Marker();
        EXPECT_FALSE(SupportedResolutions::GetLargest(code, &out));
        EXPECT_TRUE(Same(out, Marker()));

        // GetRange is the exception to untouched outputs: it writes zeros even when it answers
        // false. Starting from 7 makes that write visible.
        int minW = 7, minH = 7, maxW = 7, maxH = 7;
        EXPECT_FALSE(SupportedResolutions::GetRange(code, &minW, &minH, &maxW, &maxH));
        EXPECT_EQ(minW, 0);
        EXPECT_EQ(minH, 0);
        EXPECT_EQ(maxW, 0);
        EXPECT_EQ(maxH, 0);

        // The answer of this call is not looked at, so the unchanged marker is the only sign that
        // nothing was found.
        SupportedResolutions::FindNearest(640, 480, code, &out);
        EXPECT_TRUE(Same(out, Marker()));
        EXPECT_FALSE(SupportedResolutions::FindNearestAlongAxis(640, 480, code, true, &out));
        EXPECT_FALSE(SupportedResolutions::FindNearestAlongAxis(640, 480, code, false, &out));
        EXPECT_TRUE(Same(out, Marker()));
    }
}

TEST_F(SupportedResolutionsTest, NearestTakesTheFirstOfEquallyNearRecords)
{
    // The areas in group 5 are 120000, 120000, 90000 and 20000. The 640 x 480 record has 307200
    // but belongs to group 0, so it would win GetLargest if groups were mixed.
    const std::vector<ZORResolutionInfo> table = {
        Record(600, 200, 5), Record(400, 300, 5), Record(300, 300, 5), Record(200, 100, 5), Record(640, 480, 0),
    };
    SupportedResolutions::Build(table.data(), static_cast<int>(table.size()));

    ZORResolutionInfo out{};
    // 120000 both: the first of the group wins.
    ASSERT_TRUE(SupportedResolutions::GetLargest(5, &out));
    EXPECT_EQ(out.width, 600);

    // Exactly between 400 x 300 and 300 x 300.
    SupportedResolutions::FindNearest(350, 300, 5, &out);
    // Both candidates are 50 away in width and 0 in height; 400 x 300 wins because it stands
    // earlier in the table.
    EXPECT_EQ(out.width, 400);
    EXPECT_EQ(out.height, 300);
    SupportedResolutions::FindNearest(210, 110, 5, &out);
    EXPECT_EQ(out.width, 200);
    // The whole record is copied, frame rates included.
    EXPECT_EQ(out.binning, 5);
    EXPECT_EQ(out.minFps, 1.0f);
    EXPECT_EQ(out.maxFps, 60.0f);

    // Requests far outside any sensor wrap in 32-bit arithmetic instead of overflowing.
    for (const auto& far : std::vector<std::pair<int, int>>{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}})
    {
        // The marker's binning is not 5, so finding 5 afterwards proves that a record was written.
        // Which record it is stays open, since wrapped distances give no meaningful order.
        out = Marker();
        SupportedResolutions::FindNearest(far.first, far.second, 5, &out);
        EXPECT_EQ(out.binning, 5);
    }

    // Along an axis: 350 is between the widths 400 and 300 of height 300.
    ASSERT_TRUE(SupportedResolutions::FindNearestAlongAxis(350, 300, 5, false, &out));
    EXPECT_EQ(out.width, 400);
}

// The flag names the side that must match exactly: true fixes the width and looks for the nearest
// height, false fixes the height and looks for the nearest width.
TEST_F(SupportedResolutionsTest, AxisSearchIsAnExistenceTest)
{
    // The library's table: 640 x 476 exists in binning 0, no record is 643 wide.
    ZORResolutionInfo out = Marker();
    EXPECT_FALSE(SupportedResolutions::FindNearestAlongAxis(643, 480, 0, true, &out));
    EXPECT_TRUE(Same(out, Marker()));

    // A width that exists answers true however far the asked height is.
    ASSERT_TRUE(SupportedResolutions::FindNearestAlongAxis(640, 100000, 0, true, &out));
    EXPECT_EQ(out.width, 640);
    EXPECT_EQ(out.height, 480);
    ASSERT_TRUE(SupportedResolutions::FindNearestAlongAxis(640, 476, 0, true, &out));
    EXPECT_EQ(out.height, 476);
    // 642 x 476 does not exist: the nearest width with that height is another one.
    ASSERT_TRUE(SupportedResolutions::FindNearestAlongAxis(642, 476, 0, false, &out));
    EXPECT_EQ(out.height, 476);
    EXPECT_NE(out.width, 642);
    // No record has height 481.
    EXPECT_FALSE(SupportedResolutions::FindNearestAlongAxis(640, 481, 0, false, &out));
}

// A listed binning without records differs from an unlisted one: Count gives 0 instead of -1, and
// GetRange answers true.
TEST_F(SupportedResolutionsTest, AnEmptyTableLeavesEveryGroupEmpty)
{
    SupportedResolutions::Build(nullptr, 0);
    for (int code : kAllCodes)
    {
        SCOPED_TRACE(code);
        EXPECT_EQ(SupportedResolutions::Count(code), 0);
        ZORResolutionInfo out = Marker();
        EXPECT_FALSE(SupportedResolutions::GetLargest(code, &out));
        SupportedResolutions::FindNearest(640, 480, code, &out);
        EXPECT_FALSE(SupportedResolutions::FindNearestAlongAxis(640, 480, code, true, &out));
        EXPECT_TRUE(Same(out, Marker()));
        int minW, minH, maxW, maxH;
        EXPECT_TRUE(SupportedResolutions::GetRange(code, &minW, &minH, &maxW, &maxH));
        // With no record to narrow it, the range comes back inverted: a minimum above the maximum
        // 0 marks an empty group.
        EXPECT_EQ(minW, 16777215);
        EXPECT_EQ(minH, 16777215);
        EXPECT_EQ(maxW, 0);
        EXPECT_EQ(maxH, 0);
    }

    // A table holding only some binnings: the others stay empty.
    const ZORResolutionInfo one = Record(320, 240, 5);
    // A second Build replaces the table rather than adding to it.
    SupportedResolutions::Build(&one, 1);
    EXPECT_EQ(SupportedResolutions::Count(5), 1);
    EXPECT_EQ(SupportedResolutions::Count(0), 0);
}

TEST(BinningNames, NameMapOffersSixBinningsAndCodeMapNamesAllNine)
{
    // Values follow the order of the names, not of the codes: 1x4 gives 8 before 2x1 gives 1.
    EXPECT_EQ(BinningNameToCode.keys(), QStringList({"1x1", "1x2", "1x4", "2x1", "2x2", "2x4"}));
    EXPECT_EQ(BinningNameToCode.values(), QList<int>({0, 4, 8, 1, 5, 9}));
    // Names with a first factor of 4 exist only in the code map, as codes 2, 6 and 10.
    for (const char* name : {"4x1", "4x2", "4x4"})
        EXPECT_FALSE(BinningNameToCode.contains(QString::fromLatin1(name))) << name;

    const QMap<int, QString> expected = {{0, "1x1"}, {1, "2x1"}, {2, "4x1"}, {4, "1x2"}, {5, "2x2"},
                                         {6, "4x2"}, {8, "1x4"}, {9, "2x4"}, {10, "4x4"}};
    EXPECT_EQ(BinningCodeToName, expected);
    // QMap::value answers a default-constructed string for a key it does not hold, so an unknown
    // code reads as an empty name.
    EXPECT_TRUE(BinningCodeToName.value(3).isEmpty());
    // Every offered name maps back to its code.
    for (auto it = BinningNameToCode.begin(); it != BinningNameToCode.end(); ++it)
        EXPECT_EQ(BinningCodeToName.value(it.value()), it.key());
}
}  // namespace
