#pragma once
// Comparison of narrow text (bytes of the process code page, qbcodepage.h).
// Results are negative, 0 or positive like memcmp.
#include <string_view>

// Byte by byte, unsigned; a prefix sorts first.
int QBCompareBytes(std::string_view a, std::string_view b);

// Without regard to case: both texts case-folded, then compared by
// character. Pure ASCII texts take a fast path that orders exactly as the
// general one does.
int QBCompareTextNoCase(std::string_view a, std::string_view b);

inline bool QBSameTextNoCase(std::string_view a, std::string_view b) { return QBCompareTextNoCase(a, b) == 0; }
