/*
 * Encodes integers, Booleans and strings as tag-prefixed little-endian values into a
 * TqbMemoryStream, and decodes them back. A wrong tag or a value running past the end raises the
 * damaged-stream error through Damaged. Every read goes through Take, which checks Remaining
 * before it copies, so the position only ever moves over bytes that exist.
 */
#include "storage/qbtbstrm_tagged.h"

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"

namespace {

// Writes the low `width` bytes of value, lowest first, with width at most 4; for example 0x1234
// with width 2 writes 0x34 then 0x12.
void PutLE(TqbMemoryStream& stream, uint32_t value, size_t width) {
  uint8_t bytes[4];
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  stream.Write(bytes, width);
}

// The inverse of PutLE: it assembles `width` bytes lowest first, zero-extended, and callers
// sign-extend by casting the result to the signed type of that width.
uint32_t GetLE(const uint8_t* bytes, size_t width) {
  uint32_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint32_t{bytes[i]} << (8 * i);
  return value;
}

}  // namespace

// Picks the narrowest width that holds the value: 100 gives tag 2 and one byte, 1000 gives tag 3
// and the bytes 0xE8 0x03, and 100000 gives tag 4 and four bytes. The cast to uint32_t keeps the
// two's-complement bits, so -1 is stored as the single byte 0xFF.
void TqbTaggedWriter::WriteInteger(int32_t value) {
  if (value >= -128 && value <= 127) {
    const uint8_t tag = qbvtInt8;
    stream_.Write(&tag, 1);
    PutLE(stream_, static_cast<uint32_t>(value), 1);
  } else if (value >= -32768 && value <= 32767) {
    const uint8_t tag = qbvtInt16;
    stream_.Write(&tag, 1);
    PutLE(stream_, static_cast<uint32_t>(value), 2);
  } else {
    const uint8_t tag = qbvtInt32;
    stream_.Write(&tag, 1);
    PutLE(stream_, static_cast<uint32_t>(value), 4);
  }
}

void TqbTaggedWriter::WriteBoolean(bool value) {
  const uint8_t tag = value ? qbvtTrue : qbvtFalse;
  stream_.Write(&tag, 1);
}

void TqbTaggedWriter::WriteString(std::string_view text) {
  // A string of up to 255 bytes gets a one-byte length after its tag; a longer one gets tag 12 and
  // a four-byte length, and the text follows in either case.
  if (text.size() <= 255) {
    const uint8_t head[2] = {qbvtString, static_cast<uint8_t>(text.size())};
    stream_.Write(head, 2);
  } else {
    const uint8_t tag = qbvtLString;
    stream_.Write(&tag, 1);
    PutLE(stream_, static_cast<uint32_t>(text.size()), 4);
  }
  stream_.Write(text.data(), text.size());
}

void TqbTaggedReader::Damaged(const std::string& fault) const {
  RaiseEngineError<EqbException>(QBGeneralStrings(), qbgBadParameter,
                                 {owner_ + ": damaged stream, " + fault,
                                  static_cast<int64_t>(stream_.Position())});
}

// Raises before any copy when fewer than count bytes remain, so the buffer is never partly filled
// and the reported position is the start of the faulty value.
void TqbTaggedReader::Take(void* buffer, size_t count, const char* what) {
  if (count > stream_.Remaining())
    Damaged(std::string(what) + " runs past the end (" + std::to_string(count) + " bytes, " +
            std::to_string(stream_.Remaining()) + " left)");
  stream_.Read(buffer, count);
}

uint8_t TqbTaggedReader::ReadTag() {
  uint8_t tag = 0;
  Take(&tag, 1, "value tag");
  return tag;
}

int TqbTaggedReader::PeekTag() const {
  if (stream_.Remaining() == 0) return -1;
  return stream_.Data()[stream_.Position()];
}

int32_t TqbTaggedReader::ReadInteger() {
  const uint8_t tag = ReadTag();
  uint8_t bytes[4];
  switch (tag) {
    case qbvtInt8:
      Take(bytes, 1, "integer");
      // Casting back to the signed type of the width restores negative values: the byte 0xFF reads
      // as -1, and 0xFF 0xFF in the two-byte case does the same.
      return static_cast<int8_t>(bytes[0]);
    case qbvtInt16:
      Take(bytes, 2, "integer");
      return static_cast<int16_t>(GetLE(bytes, 2));
    case qbvtInt32:
      Take(bytes, 4, "integer");
      return static_cast<int32_t>(GetLE(bytes, 4));
    default:
      Damaged("tag " + std::to_string(tag) + " where an integer belongs");
  }
}

bool TqbTaggedReader::ReadBoolean() {
  const uint8_t tag = ReadTag();
  if (tag == qbvtTrue) return true;
  if (tag == qbvtFalse) return false;
  Damaged("tag " + std::to_string(tag) + " where a Boolean belongs");
}

std::string TqbTaggedReader::ReadString() {
  const uint8_t tag = ReadTag();
  size_t length = 0;
  if (tag == qbvtString) {
    uint8_t byte = 0;
    Take(&byte, 1, "string length");
    length = byte;
  } else if (tag == qbvtLString) {
    uint8_t bytes[4];
    Take(bytes, 4, "string length");
    length = GetLE(bytes, 4);
  } else {
    Damaged("tag " + std::to_string(tag) + " where a string belongs");
  }
  // Checked before allocating, so a wild length costs nothing.
  if (length > stream_.Remaining()) Take(nullptr, length, "string");
  std::string text(length, '\0');
  Take(text.data(), length, "string");
  return text;
}

void TqbTaggedReader::ReadRaw(void* buffer, size_t count) { Take(buffer, count, "raw value"); }
