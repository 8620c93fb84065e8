#pragma once
// Locale comparison of text, as the user's locale sorts it: string sort
// (punctuation counts), case ignored on request. The locale comes from the
// environment (LC_ALL, LC_COLLATE, then LANG; "C"/"POSIX" mean the root
// order) unless QBSetCollationLocale chose one.
//
// Thread-safe: the collators are made once per locale and never changed.
#include <cstddef>
#include <string>
#include <string_view>

// Selects the collation locale by name ("de_DE", "en_US.UTF-8", "sv");
// an empty name goes back to the environment's. Returns false and keeps the
// current locale when the name is not usable.
bool QBSetCollationLocale(std::string_view name);
// The locale in use, in the collation library's spelling.
std::string QBCollationLocale();

// -1, 0 or 1.
int QBCompareLocaleUtf16(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength,
                         bool caseInsensitive);
// Narrow text is converted from the code page (qbcodepage.h) first.
int QBCompareLocaleNarrow(const char* a, size_t aLength, const char* b, size_t bLength,
                          bool caseInsensitive);
