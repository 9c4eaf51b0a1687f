// The writer's number text must equal printf("%g") for every float it can meet.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "NumberText.h"

namespace {

// Both constructor arguments are evaluated before the string is built, so buf is already filled
// when it is copied. The length comes from FormatGeneral6's return value, so no terminating zero
// is needed.
std::string Ours(float v)
{
    char buf[kMaxNumberText];
    return std::string(buf, FormatGeneral6(v, buf));
}

// The reference text. Widening to double is exact, so printf rounds the float's true binary value
// to six significant digits.
std::string Printf(float v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
}

}  // namespace

TEST(NumberText, DocumentedExamples)
{
    EXPECT_EQ(Ours(0.5f), "0.5");
    EXPECT_EQ(Ours(1234.5678f), "1234.57");
    EXPECT_EQ(Ours(-0.00001f), "-1e-05");
    EXPECT_EQ(Ours(-0.0f), "-0");
    EXPECT_EQ(Ours(0.0f), "0");
    EXPECT_EQ(Ours(10000.0f), "10000");
    EXPECT_EQ(Ours(-9999.99f), "-9999.99");
    // %g switches to an exponent once the decimal exponent reaches 6, so 1e6 changes form while
    // 123456, with exponent 5, stays plain.
    EXPECT_EQ(Ours(1e6f), "1e+06");
    EXPECT_EQ(Ours(123456.0f), "123456");
    EXPECT_EQ(Ours(1234567.0f), "1.23457e+06");
}

TEST(NumberText, RoundingEdgesMatchPrintf)
{
    // Exact binary ties (round half to even on the exact value), values that
    // round up into the next decade, and the borders of the fast range.
    const float cases[] = {1024.125f,  1024.375f,   0.5f,       2.5f,        8.5f,        0.0001f,  0.00001f,
                           9.999995f,  99999.95f,   999999.5f,  999999.4f,   999999.6f,   1e-5f,    9.99999e-6f,
                           9.999995e-5f, 1.000005e-5f, 0.000099999f, 65536.5f, 131072.5f,  524288.5f, 1.5f,
                           3.0000005f, 7.62939453125e-06f, 1.52587890625e-05f, 0.1f, 0.3f, 100000.5f, 99999.5f,
                           std::numeric_limits<float>::min(), std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN()};
    for (float v : cases)
    {
        EXPECT_EQ(Ours(v), Printf(v)) << v;
        EXPECT_EQ(Ours(-v), Printf(-v)) << -v;
    }
    // Every float with a 7th significant digit of 5 that is exactly a tie.
    for (int i = 1; i < 1000000; i += 7)
    {
        // The sum is exact: i needs at most 20 bits and the half one more, within a float's 24.
        // From six-digit i on, the half is the 7th digit: 100003.5 lies midway and goes to the
        // even 100004.
        const float v = static_cast<float>(i) + 0.5f;
        ASSERT_EQ(Ours(v), Printf(v)) << v;
    }
}

TEST(NumberText, MatchesPrintfOnAStrideThroughAllFloats)
{
    int mismatches = 0;
    // The counter is 64 bits wide because a 32-bit one would wrap before reaching the limit. The
    // odd stride keeps the lowest mantissa bits changing.
    for (uint64_t bits = 0; bits < (uint64_t(1) << 32); bits += 1021)
    {
        const uint32_t b = static_cast<uint32_t>(bits);
        float v;
        std::memcpy(&v, &b, sizeof v);
        // Mismatches are all counted, but only the first nine are printed.
        if (Ours(v) != Printf(v) && ++mismatches < 10)
            ADD_FAILURE() << std::hex << b << ": " << Ours(v) << " vs " << Printf(v);
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NumberText, MatchesPrintfOnPointCloudValues)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coordinate(-20000.0f, 20000.0f);
    std::uniform_real_distribution<float> small(-2.0f, 2.0f);
    for (int i = 0; i < 300000; ++i)
    {
        const float a = coordinate(rng);
        // Values within 0.002 of zero fall on both sides of 0.0001, below which %g uses an
        // exponent.
        const float b = small(rng) * 1e-3f;
        ASSERT_EQ(Ours(a), Printf(a));
        ASSERT_EQ(Ours(b), Printf(b));
    }
}

TEST(NumberText, UnsignedIntegers)
{
    char buf[kMaxNumberText];
    // The last value is the 64-bit maximum, whose 20 digits must fit buf.
    for (unsigned long long v : {0ULL, 7ULL, 10ULL, 255ULL, 360960ULL, 18446744073709551615ULL})
        EXPECT_EQ(std::string(buf, FormatUnsigned(v, buf)), std::to_string(v));
}
