#pragma once
// Locale-free number text for the point-cloud writer. Each function writes at
// most kMaxNumberText characters (no terminating zero) and returns the end.

constexpr int kMaxNumberText = 32;

// The text printf("%g") gives for the float widened to double: general
// notation, 6 significant digits, no trailing zeros, "-0" for a negated zero.
char* FormatGeneral6(float value, char* out);

char* FormatUnsigned(unsigned long long value, char* out);
