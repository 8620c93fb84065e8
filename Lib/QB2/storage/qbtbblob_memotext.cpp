/*
 * Converts a memo's stored bytes to UTF-8 and back: bytes that are all ASCII go through the code
 * page conversion, and well-formed UTF-8 holding non-ASCII characters is taken as it stands only
 * when the code page is not UTF-8 itself.
 */
#include "storage/qbtbblob_memotext.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "base/qbcodepage.h"
#include "storage/qblldict_fieldtype.h"

namespace {

bool IsAscii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool IsUtf8(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // ICU's U8_NEXT advances i and sets c negative on an ill-formed sequence.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

bool CodePageIsUtf8() {
  std::string name = QBCodePage();
  // Only ASCII letters are folded, so "UTF-8" and "Utf8" both match.
  for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return name == "utf-8" || name == "utf8";
}

}  // namespace

bool QBIsMemoFieldType(int fieldType) { return fieldType == qbtBLOBMemo || fieldType == qbtBLOBFmtMemo; }

std::string QBMemoToUtf8(std::string_view stored) {
  if (IsAscii(stored)) return QBNarrowToUtf8(stored);
  if (!CodePageIsUtf8() && IsUtf8(stored)) return std::string(stored);
  return QBNarrowToUtf8(stored);
}

bool QBUtf8ToMemo(std::string_view utf8, std::string& stored) {
  std::string narrow = QBUtf8ToNarrow(utf8);
  // The round trip is the test: when the code page cannot hold a character, converting back does
  // not give the input, and `stored` stays as it was.
  if (QBNarrowToUtf8(narrow) != utf8) return false;
  stored = std::move(narrow);
  return true;
}
