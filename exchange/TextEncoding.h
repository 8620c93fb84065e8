#pragma once
// The two encodings a delimited file may have: the narrow code page
// (base/qbcodepage.h) or UTF-8, and how to tell which one a file uses.
#include <cstddef>
#include <string>
#include <string_view>

enum class TTextEncoding { CodePage, Utf8 };

constexpr std::string_view TextUtf8Bom = "\xEF\xBB\xBF";

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF).
bool TextIsUtf8(std::string_view bytes);

// Whether a file reads as UTF-8 rather than as the code page: it starts
// with the UTF-8 byte-order mark, or its first `sample` bytes are valid
// UTF-8 and hold at least one non-ASCII character (pure ASCII is the same in
// both, so it stays with the code page). A sequence cut by the end of the
// sample does not count against it. False for a file that cannot be read.
bool TextFileLooksUtf8(const std::string& path, std::size_t sample = 1 << 20);
