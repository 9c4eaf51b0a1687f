/*
 * Pins down the table of frame sizes and the enumeration call that filters it. The table is one
 * list ordered by falling area, with all binning codes mixed, and much rests on that order: the
 * first match is the largest one, and fixed indices can be checked. The enumeration tests then
 * rely on the same total of 7824 entries, using -1 as the wildcard for width, height, binning and
 * rate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "ResolutionTable.h"
#include "ZOR.h"
#include "ZorVersion.h"

namespace {

// Linear search for an exact match; -1 means the table has no such entry, which one test expects.
int IndexOf(int w, int h, int b)
{
    const auto& t = zor::ResolutionTable();
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i].width == w && t[i].height == h && t[i].binning == b)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

TEST(ResolutionTable, CountsAndLargestPerBinning)
{
    const auto& t = zor::ResolutionTable();
    ASSERT_EQ(t.size(), 7824u);
    struct Expect { int binning, count, w, h; };
    // The nine counts add up to 7824, so no entry can carry a binning code outside this list.
    const Expect expect[] = {{0, 2959, 752, 480}, {1, 1303, 368, 480}, {2, 563, 176, 480},
                             {4, 1303, 736, 240}, {5, 563, 352, 240}, {6, 237, 176, 224},
                             {8, 563, 704, 120},  {9, 237, 352, 112}, {10, 96, 160, 112}};
    for (const auto& e : expect)
    {
        int count = 0;
        const ZORResolutionInfo* first = nullptr;
        for (const auto& r : t)
            if (r.binning == e.binning)
            {
                ++count;
                // Since areas only fall along the table, the first entry met for a binning code is
                // its largest.
                if (!first)
                    first = &r;
            }
        EXPECT_EQ(count, e.count) << "binning " << e.binning;
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->width, e.w) << "binning " << e.binning;
        EXPECT_EQ(first->height, e.h) << "binning " << e.binning;
    }
    for (size_t i = 1; i < t.size(); ++i)
        ASSERT_GE(t[i - 1].width * t[i - 1].height, t[i].width * t[i].height);
}

TEST(ResolutionTable, KnownRecordsAndEqualAreaOrder)
{
    const auto& t = zor::ResolutionTable();
    EXPECT_EQ(t[0].width, 752);
    EXPECT_EQ(t[0].height, 480);
    EXPECT_EQ(t[0].binning, 0);
    EXPECT_NEAR(t[0].minFps, 0.67712, 5e-6);
    EXPECT_NEAR(t[0].maxFps, 45.657, 5e-4);
    // The default rate is the midpoint of the limits: (0.67712 + 45.657) / 2 = 23.167.
    EXPECT_NEAR(t[0].fps, 23.167, 5e-4);

    EXPECT_EQ(IndexOf(640, 480, 0), 24);
    EXPECT_NEAR(t[24].minFps, 0.73828, 5e-6);
    EXPECT_NEAR(t[24].maxFps, 49.780, 5e-4);
    EXPECT_NEAR(t[24].fps, 25.259, 5e-4);

    // All three sizes cover 299520 pixels, so area alone cannot order them; the wider one comes
    // first.
    const int a = IndexOf(720, 416, 0), b = IndexOf(640, 468, 0), c = IndexOf(624, 480, 0);
    ASSERT_GE(a, 0);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);

    EXPECT_EQ(IndexOf(376, 240, 5), -1);
    const int q = IndexOf(320, 240, 5);
    ASSERT_GE(q, 0);
    EXPECT_NEAR(t[q].minFps, 1.2989, 5e-5);
    EXPECT_NEAR(t[q].maxFps, 171.75, 5e-3);
}

TEST(ResolutionTable, Enumerate)
{
    // Without a list the call only counts, still capped by the list size, so a size of 0 gives 0.
    EXPECT_EQ(EnumerateZORResolutions(nullptr, 32768, -1, -1, -1, -1.0f), 7824);
    EXPECT_EQ(EnumerateZORResolutions(nullptr, 0, -1, -1, -1, -1.0f), 0);
    EXPECT_EQ(EnumerateZORResolutions(nullptr, 32768, -1, -1, -1, NAN), 7824);

    ZORResolutionInfo r{};
    // 30 lies between this size's limits of 0.677 and 45.657 and is written into the entry as its
    // rate; 50 lies above them, so nothing matches.
    ASSERT_EQ(EnumerateZORResolutions(&r, 1, 752, 480, 0, 30.0f), 1);
    EXPECT_EQ(r.width, 752);
    EXPECT_FLOAT_EQ(r.fps, 30.0f);
    EXPECT_EQ(EnumerateZORResolutions(&r, 1, 752, 480, 0, 50.0f), 0);

    // A list of one finds the largest match; listSize caps the count.
    ASSERT_EQ(EnumerateZORResolutions(&r, 1, -1, -1, 5, -1.0f), 1);
    EXPECT_EQ(r.width, 352);
    EXPECT_EQ(r.height, 240);
    std::vector<ZORResolutionInfo> list(10);
    EXPECT_EQ(EnumerateZORResolutions(list.data(), 10, -1, -1, -1, -1.0f), 10);

    EXPECT_STREQ(GetZORLibVersion(), ZOR_VERSION);
}

// A rate that is not a number matches any rate, and the entries read as for -1.
TEST(ResolutionTable, ANaNRateListsTheEntriesAsAnyRate)
{
    std::vector<ZORResolutionInfo> any(7824), nan(7824);
    ASSERT_EQ(EnumerateZORResolutions(any.data(), 7824, -1, -1, -1, -1.0f), 7824);
    ASSERT_EQ(EnumerateZORResolutions(nan.data(), 7824, -1, -1, -1, NAN), 7824);
    // Comparing raw bytes also covers the rate field: a NaN copied into it would differ from the
    // entry listed for -1.
    EXPECT_EQ(std::memcmp(any.data(), nan.data(), any.size() * sizeof(ZORResolutionInfo)), 0);
}
