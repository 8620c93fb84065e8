/*
 * Checks UTF-8 well-formedness byte by byte, with an eight-byte fast path over ASCII. It guesses a
 * file's encoding from a byte-order mark, or else from a sample that holds non-ASCII bytes yet is
 * valid UTF-8. TextFileLooksUtf8 trims a character cut by the end of a full sample before it hands
 * the bytes to TextIsUtf8.
 */
#include "TextEncoding.h"

#include <cstdint>
#include <cstring>
#include <fstream>

bool TextIsUtf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    // Runs of ASCII, the bulk of most text, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // Any byte with its high bit set stops the fast path, and the byte loop below takes over
      // from that word's first byte.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // Leads C0 and C1 could only encode overlong two-byte forms, 80-BF are continuations and F5-FF
    // lie past U+10FFFF, so all of them fall to false.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    // A sequence cut short by the end of the text is invalid here; only TextFileLooksUtf8 forgives
    // one at the end of its sample.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Example: F4 90 80 80 builds 4, 0x110, 0x4400, 0x110000, which the range check below
      // rejects.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp < 0xE000))
      return false;
    i += len;
  }
  return true;
}

bool TextFileLooksUtf8(const std::string& path, std::size_t sample) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes(sample, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(sample));
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.starts_with(TextUtf8Bom)) return true;
  bool nonAscii = false;
  for (const char c : bytes) nonAscii |= static_cast<unsigned char>(c) >= 0x80;
  // Pure ASCII reads the same in both encodings and is left to the code page.
  if (!nonAscii) return false;
  // A full sample may end inside a character: drop that character's
  // beginning when what is there is a proper start of one.
  if (bytes.size() == sample) {
    size_t p = bytes.size();
    while (p > 0 && bytes.size() - p < 3 && (static_cast<unsigned char>(bytes[p - 1]) & 0xC0) == 0x80) --p;
    if (p > 0) {
      const unsigned char lead = static_cast<unsigned char>(bytes[p - 1]);
      const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                            : (lead & 0xF0) == 0xE0        ? 3
                            : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                           : 0;
      // A lead that is not a proper start gives length 0 and nothing is dropped, so TextIsUtf8
      // then judges those bytes.
      if (length > bytes.size() - (p - 1)) bytes.resize(p - 1);
    }
  }
  return TextIsUtf8(bytes);
}
