/*
 * Orders narrow strings in two ways: by raw unsigned bytes, or without regard to case. For the
 * case-insensitive order, all-ASCII texts are folded and compared in place, and any other text
 * goes through UTF-16 to ICU's case-folding comparison. Every result is reduced to -1, 0 or 1.
 */
#include "base/qbllcomp.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/qbcodepage.h"

namespace {

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Case folding maps ASCII letters to lower case, so the fast path must too.
unsigned char FoldAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

int Sign(int64_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

}  // namespace

// memcmp decides on the shared prefix, and only a tie there lets the length decide, so "ab"
// against "abc" gives -1.
int QBCompareBytes(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return Sign(static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size()));
}

int QBCompareTextNoCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      // Example: "abc" against "ABD" folds to 'c' minus 'd' and gives -1.
      const int d = FoldAscii(static_cast<unsigned char>(a[i])) - FoldAscii(static_cast<unsigned char>(b[i]));
      if (d != 0) return d < 0 ? -1 : 1;
    }
    return Sign(static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size()));
  }
  const std::u16string ua = QBNarrowToUtf16(a);
  const std::u16string ub = QBNarrowToUtf16(b);
  UErrorCode status = U_ZERO_ERROR;
  const int c = u_strCaseCompare(ua.data(), static_cast<int32_t>(ua.size()), ub.data(),
                                 static_cast<int32_t>(ub.size()), U_FOLD_CASE_DEFAULT, &status);
  // If ICU reports a failure, the order falls back to plain bytes instead of ignoring case.
  if (U_FAILURE(status)) return QBCompareBytes(a, b);
  return Sign(c);
}
