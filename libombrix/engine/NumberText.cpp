#include "NumberText.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint64_t kPow10[] = {1ULL,
                               10ULL,
                               100ULL,
                               1000ULL,
                               10000ULL,
                               100000ULL,
                               1000000ULL,
                               10000000ULL,
                               100000000ULL,
                               1000000000ULL,
                               10000000000ULL};

// The exact 6-digit significand of m * 2^-shift * 10^k, rounded to nearest
// with ties to even as glibc's printf rounds exact ties.
inline uint64_t Significand(uint64_t m, int shift, int k)
{
    const uint64_t scaled = m * kPow10[k];
    const uint64_t q = scaled >> shift;
    const uint64_t r = scaled & ((uint64_t(1) << shift) - 1);
    const uint64_t half = uint64_t(1) << (shift - 1);
    return (r > half || (r == half && (q & 1))) ? q + 1 : q;
}

char* Fallback(float value, char* out)
{
    return std::to_chars(out, out + kMaxNumberText, static_cast<double>(value), std::chars_format::general, 6).ptr;
}

}  // namespace

char* FormatUnsigned(unsigned long long value, char* out)
{
    char digits[24];
    int n = 0;
    do
    {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    return out;
}

// Exact integer arithmetic for the range point clouds live in; anything else
// goes to std::to_chars, which gives printf's text as well, only slower.
char* FormatGeneral6(float value, char* out)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 31) != 0;
    const int biased = static_cast<int>((bits >> 23) & 0xFF);
    const uint32_t fraction = bits & 0x7FFFFF;
    if (biased == 0 && fraction == 0)
    {
        if (negative)
            *out++ = '-';
        *out++ = '0';
        return out;
    }
    // value = m * 2^-shift; the fast path covers 1e-5 <= |value| < 1e6,
    // where shift stays within 1..63 and m * 10^10 fits in 64 bits.
    if (biased < 110 || biased > 146)
        return Fallback(value, out);
    const uint64_t m = fraction | 0x800000u;
    const int shift = 150 - biased;

    // Decimal exponent X of the rounded value: first guess from the binary
    // exponent, then corrected by the exact significand.
    const double magnitude = negative ? -static_cast<double>(value) : static_cast<double>(value);
    int X = 0;
    if (magnitude >= 1.0)
    {
        while (X < 6 && magnitude >= static_cast<double>(kPow10[X + 1]))
            ++X;
    }
    else
    {
        double p = 1.0;
        while (X > -6 && magnitude < p)
        {
            p /= 10.0;
            --X;
        }
    }
    if (X < -5 || X > 5)
        return Fallback(value, out);
    uint64_t N = Significand(m, shift, 5 - X);
    if (N < 100000)
    {
        if (X == -5)
            return Fallback(value, out);
        --X;
        N = Significand(m, shift, 5 - X);
    }
    if (N >= 1000000)
    {
        ++X;
        if (X > 5)
            return Fallback(value, out);
        N = Significand(m, shift, 5 - X);
    }

    char digits[6];
    for (int i = 5; i >= 0; --i)
    {
        digits[i] = static_cast<char>('0' + N % 10);
        N /= 10;
    }
    int count = 6;
    while (count > 1 && digits[count - 1] == '0')
        --count;

    if (negative)
        *out++ = '-';
    if (X < -4)
    {
        *out++ = digits[0];
        if (count > 1)
        {
            *out++ = '.';
            for (int i = 1; i < count; ++i)
                *out++ = digits[i];
        }
        *out++ = 'e';
        *out++ = '-';
        *out++ = '0';
        *out++ = static_cast<char>('0' - X);
        return out;
    }
    if (X >= 0)
    {
        for (int i = 0; i <= X; ++i)
            *out++ = digits[i];
        if (count > X + 1)
        {
            *out++ = '.';
            for (int i = X + 1; i < count; ++i)
                *out++ = digits[i];
        }
        return out;
    }
    *out++ = '0';
    *out++ = '.';
    for (int i = -1; i > X; --i)
        *out++ = '0';
    for (int i = 0; i < count; ++i)
        *out++ = digits[i];
    return out;
}
