#pragma once
// UTF-16 and UTF-8, both ways. Wide text fields hold UTF-16 (little-endian
// in the record); the exchange, the dataset framework and the tools work in
// UTF-8, and every conversion between the two goes through here, so that
// they agree on what a malformed text becomes.
//
// UTF-16 to UTF-8 stops at the first zero unit (the end of a wide field's
// text) and turns an unpaired surrogate into U+FFFD. UTF-8 to UTF-16 either
// refuses a malformed text or replaces each malformed part with U+FFFD;
// malformed means a bad lead or continuation byte, a sequence cut short,
// an overlong form, an encoded surrogate or a value past U+10FFFF.
//
// Header-only, because the dataset framework, which links nothing of the
// engine library, converts with it too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/qbunaligned.h"

namespace qbutf16_detail {

inline void PutUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

inline void PutUtf16(std::u16string& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

constexpr uint32_t kMalformed = 0xFFFFFFFF;

// The character at text[pos], advancing pos past it; kMalformed for a
// malformed part, with pos past that part (at least one byte).
inline uint32_t NextUtf8(std::string_view text, size_t& pos) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t length;
  uint32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, cp = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0) length = 3, cp = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, cp = lead & 0x07;
  else {
    ++pos;
    return kMalformed;
  }
  size_t k = 1;
  for (; k < length; ++k) {
    if (pos + k >= text.size() || (static_cast<unsigned char>(text[pos + k]) & 0xC0) != 0x80) break;
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  }
  pos += k;
  if (k < length) return kMalformed;
  if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp < 0xE000))
    return kMalformed;
  return cp;
}

// Converts `units` UTF-16 units read by `unit(i)`, up to the first zero.
template <class TUnit>
std::string Utf16ToUtf8(size_t units, TUnit unit) {
  std::string out;
  out.reserve(units);
  for (size_t i = 0; i < units; ++i) {
    uint32_t cp = unit(i);
    if (cp == 0) break;
    if (cp >= 0xD800 && cp < 0xE000) {
      const uint32_t low = cp < 0xDC00 && i + 1 < units ? unit(i + 1) : 0;
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      } else {
        cp = 0xFFFD;
      }
    }
    PutUtf8(out, cp);
  }
  return out;
}

}  // namespace qbutf16_detail

// UTF-16 text (to its first zero unit) as UTF-8.
inline std::string QBUtf16ToUtf8(std::u16string_view units) {
  return qbutf16_detail::Utf16ToUtf8(units.size(), [&](size_t i) { return static_cast<uint32_t>(units[i]); });
}

// `units` UTF-16 units stored in a record at any address (to the first
// zero unit) as UTF-8.
inline std::string QBUtf16BytesToUtf8(const void* p, size_t units) {
  const auto* bytes = static_cast<const uint8_t*>(p);
  return qbutf16_detail::Utf16ToUtf8(units,
                                     [&](size_t i) { return static_cast<uint32_t>(QBLoad<char16_t>(bytes + 2 * i)); });
}

// UTF-8 as UTF-16; false, with `wide` unspecified, for a malformed text.
inline bool QBUtf8ToUtf16(std::string_view utf8, std::u16string& wide) {
  wide.clear();
  for (size_t pos = 0; pos < utf8.size();) {
    const uint32_t cp = qbutf16_detail::NextUtf8(utf8, pos);
    if (cp == qbutf16_detail::kMalformed) return false;
    qbutf16_detail::PutUtf16(wide, cp);
  }
  return true;
}

// UTF-8 as UTF-16, each malformed part becoming U+FFFD.
inline std::u16string QBUtf8ToUtf16Replacing(std::string_view utf8) {
  std::u16string wide;
  for (size_t pos = 0; pos < utf8.size();) {
    const uint32_t cp = qbutf16_detail::NextUtf8(utf8, pos);
    qbutf16_detail::PutUtf16(wide, cp == qbutf16_detail::kMalformed ? 0xFFFD : cp);
  }
  return wide;
}
