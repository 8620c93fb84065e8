#pragma once
// Message tables. Each table is a named resource holding an 'STR0' block:
//
//   offset 0       "STR0"
//   offset 4       entry count N (u32)
//   offset 8       N entries of 12 bytes: id (u32), text offset from the
//                  block start in bytes (u32), text length in UTF-16 units (u32)
//   offset 8+12N   the texts, UTF-16LE, packed without terminators
//
// All integers are little-endian; entries are sorted by id, ids unique.
// Texts are handed out as narrow text (qbcodepage.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/qbllbase_padlock.h"
#include "base/qbresource.h"

// Read-only view of one STR0 block, checked when made.
class TqbStr0Block {
 public:
  // Nothing when the bytes are not a well-formed block: too short, no
  // signature, entries or texts out of bounds, ids not strictly ascending.
  static std::optional<TqbStr0Block> Parse(TqbResourceBytes bytes);
  // True when the bytes begin with the signature.
  static bool HasSignature(TqbResourceBytes bytes);

  uint32_t Count() const { return count_; }
  uint32_t IdAt(uint32_t index) const;
  // Binary search; the entry index, or nothing when the id is absent.
  std::optional<uint32_t> Find(uint32_t id) const;
  // The text of entry `index` as UTF-16.
  std::u16string TextAt(uint32_t index) const;

 private:
  explicit TqbStr0Block(TqbResourceBytes bytes, uint32_t count) : bytes_(bytes), count_(count) {}
  uint32_t Word(size_t offset) const;

  TqbResourceBytes bytes_;
  uint32_t count_;
};

class TqbStringResource {
 public:
  // Finds the resource (name cut to 255 characters) and checks its block.
  // Raises EqbStringResourceError when there is no such resource, when it is
  // empty, or when it is not an STR0 block.
  explicit TqbStringResource(std::string_view resourceName);
  TqbStringResource(const TqbStringResource&) = delete;
  TqbStringResource& operator=(const TqbStringResource&) = delete;

  const std::string& ResourceName() const { return name_; }

  // The text of the id, or an empty text when the id is absent (or, with
  // ReportError on, EqbStringResourceError "String not found: %d").
  std::string GetText(uint32_t id) const;
  std::u16string GetTextUtf16(uint32_t id) const;
  // The text copied into a caller buffer of bufferSize bytes: the longest
  // prefix whose narrow form fits with its zero terminator (a surrogate pair
  // is kept or dropped whole). Writes nothing when bufferSize is 0.
  char* GetTextInto(uint32_t id, char* buffer, size_t bufferSize) const;
  bool Contains(uint32_t id) const;
  // The text of the id, or nothing when absent, whatever ReportError says.
  std::optional<std::u16string> FindTextUtf16(uint32_t id) const;

  bool ReportError = false;

 private:
  class Lock;
  // The text of the id looked up under `lock`; nothing when absent.
  std::optional<std::u16string> Lookup(const Lock& lock, uint32_t id) const;

  std::string name_;
  std::optional<TqbStr0Block> block_;  // set once the constructor succeeds
  // Held from finding an entry until its text is copied; re-entrant, since
  // reporting a missing id looks up a text again.
  mutable TqbPadlock padlock_;
};

// The global tables, loaded once (thread-safe) on first use; the table of
// this unit's own messages first, since the others report through it.
TqbStringResource& QBSrMgrStrings();
TqbStringResource& QBServerStrings();
TqbStringResource& QBGeneralStrings();
TqbStringResource& QBBdeErrorStrings();
TqbStringResource& QBServerCmpStrings();
TqbStringResource& QBClientStrings();
TqbStringResource& QBDatasetErrorStrings();
TqbStringResource& QBWinsockErrorStrings();

// Loads all eight tables now (this unit's own first, then the general and
// result-code tables, then the rest), so that a broken table stops the
// program at start-up rather than at its first error. They are freed at exit
// in the reverse order.
void QBLoadStringTables();
