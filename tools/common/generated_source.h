#pragma once
// What the build's host programs (mkstr0, mkverres) share when they turn a
// text table into a generated C++ source: UTF-8 input decoded to UTF-16, byte
// blocks written as array initialisers, and the output replaced only once it
// is whole. Header-only: each host program is a single source file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace generated_source {

// A failure names its place (a file, a line, an argument) and stops the run.
[[noreturn]] inline void Fail(const std::string& where, const std::string& what) {
  throw std::runtime_error(where + ": " + what);
}

// Strict decoding: overlong forms, surrogates and values past U+10FFFF are
// refused, so that a damaged table fails the build instead of shipping.
inline std::u16string Utf8ToUtf16(const std::string& s, const std::string& where) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    if (b < 0x80) { cp = b; n = 1; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; n = 4; }
    else Fail(where, "invalid UTF-8");
    if (i + n > s.size()) Fail(where, "truncated UTF-8 sequence");
    for (size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) Fail(where, "invalid UTF-8");
      cp = (cp << 6) | (c & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail(where, "invalid UTF-8");
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

// The elements of an array initialiser, sixteen to a line; the caller writes
// the declaration and the braces.
inline void WriteByteElements(std::ostream& out, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    out << ' ' << static_cast<unsigned>(bytes[i]) << ',';
  }
}

// Writes beside the output and renames, so that a failed run never leaves a
// half-written source for the next build to compile.
inline void ReplaceFile(const std::string& output, const std::string& text) {
  const std::string temp = output + ".tmp";
  {
    std::ofstream file(temp, std::ios::binary | std::ios::trunc);
    if (!(file << text) || !file.flush()) Fail(temp, "cannot write");
  }
  if (std::rename(temp.c_str(), output.c_str()) != 0) Fail(output, "cannot replace");
}

}  // namespace generated_source
