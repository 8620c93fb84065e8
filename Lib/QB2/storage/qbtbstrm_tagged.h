#pragma once
// Tagged values in a stream. Each value starts with a tag byte saying what
// follows; integers take the smallest of three widths. All little-endian.
//
//   2  + int8        integer in -128..127
//   3  + int16       integer in -32768..32767
//   4  + int32       any other integer
//   6  + len8 + text string of up to 255 bytes
//   8                false
//   9                true
//   12 + len32+ text long string (read only; the writer uses it only past 255)
//
// Raw values (bytes whose size both sides know) carry no tag.
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/qbtbstrm_memory.h"

enum TqbValueTag : uint8_t {
  qbvtInt8 = 2,
  qbvtInt16 = 3,
  qbvtInt32 = 4,
  qbvtString = 6,
  qbvtFalse = 8,
  qbvtTrue = 9,
  qbvtLString = 12,
};

class TqbTaggedWriter {
 public:
  explicit TqbTaggedWriter(TqbMemoryStream& stream) : stream_(stream) {}
  void WriteInteger(int32_t value);
  void WriteBoolean(bool value);
  void WriteString(std::string_view text);
  void WriteRaw(const void* buffer, size_t count) { stream_.Write(buffer, count); }

 private:
  TqbMemoryStream& stream_;
};

// Reads what TqbTaggedWriter wrote. Anything else (a wrong or unknown tag, a
// value running past the end of the stream) raises code 338 naming `owner`,
// the fault and the stream position; the reader never reads past the stream.
class TqbTaggedReader {
 public:
  TqbTaggedReader(TqbMemoryStream& stream, std::string owner)
      : stream_(stream), owner_(std::move(owner)) {}

  int32_t ReadInteger();
  bool ReadBoolean();
  std::string ReadString();
  void ReadRaw(void* buffer, size_t count);
  // The next tag without consuming it; -1 at the end of the stream.
  int PeekTag() const;
  bool AtEnd() const { return stream_.Remaining() == 0; }
  size_t Remaining() const { return stream_.Remaining(); }

  // Raises the damaged-stream error for a fault the caller found in a value.
  [[noreturn]] void Damaged(const std::string& fault) const;

 private:
  uint8_t ReadTag();
  void Take(void* buffer, size_t count, const char* what);

  TqbMemoryStream& stream_;
  std::string owner_;
};
