#pragma once
// The ELF hash of folder keys and passwords: for each byte h = (h << 4) +
// byte; when the top four bits are set they are folded in at bit 4 and
// cleared.
#include <cstdint>
#include <string_view>

constexpr uint32_t QBElfHash(std::string_view text) {
  uint32_t h = 0;
  for (char ch : text) {
    h = (h << 4) + static_cast<unsigned char>(ch);
    const uint32_t top = h & 0xF0000000u;
    if (top != 0) h ^= top >> 24;
    h &= ~top;
  }
  return h;
}

// A password is never kept or compared as text. A user entry holds this
// hash, salted with the user ID (upper-cased by the caller's convention:
// IDs compare without regard to case), so equal passwords of two users give
// different hashes; the caller hashes what it was given the same way and
// compares the hashes.
constexpr uint32_t QBPasswordHash(std::string_view userID, std::string_view password) {
  uint32_t h = 0;
  auto feed = [&h](char ch) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    h = (h << 4) + static_cast<unsigned char>(ch);
    const uint32_t top = h & 0xF0000000u;
    if (top != 0) h ^= top >> 24;
    h &= ~top;
  };
  for (char ch : userID) feed(ch);
  feed(':');
  // The password keeps its case.
  for (char ch : password) {
    h = (h << 4) + static_cast<unsigned char>(ch);
    const uint32_t top = h & 0xF0000000u;
    if (top != 0) h ^= top >> 24;
    h &= ~top;
  }
  return h;
}
