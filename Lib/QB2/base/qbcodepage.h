#pragma once
// Narrow text: the bytes of one code page, held in std::string. Table files,
// delimited files and the engine's messages use it; the user interface and
// locale comparison convert through here.
//
// The code page is a process-wide setting, "windows-1252" unless changed.
// Characters that the code page cannot represent become '?'; byte sequences
// that it does not define become U+FFFD. In windows-1252 every byte has a
// character, so any bytes survive the way to UTF-16 or UTF-8 and back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::string_view QBDefaultCodePage = "windows-1252";

// Selects the narrow code page by any name the converter library knows
// ("windows-1252", "cp1252", "utf-8", "shift_jis" ...). Returns false and
// keeps the current code page when the name is unknown.
bool QBSetCodePage(std::string_view name);
std::string QBCodePage();
// Grows by one with every change of the code page: a cache made for one
// generation stays good while it is current, without taking the setting's
// lock to compare names.
uint64_t QBCodePageGeneration();

std::u16string QBNarrowToUtf16(std::string_view narrow);
std::string QBUtf16ToNarrow(std::u16string_view text);
// Bytes that QBUtf16ToNarrow(text) would produce, without producing them.
size_t QBNarrowLength(std::u16string_view text);

std::string QBNarrowToUtf8(std::string_view narrow);
std::string QBUtf8ToNarrow(std::string_view utf8);
