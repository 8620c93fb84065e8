#pragma once
// TqbSrFilter: a record filter a client hands to a cursor as a binary
// expression; TqbFilterBuilder writes that expression.
//
// Expression layout (integers little-endian, no padding, no alignment):
//
//   header, 10 bytes
//     u32 Size       the whole expression in bytes, header included. The
//                    expression is read only within Size bytes (and never
//                    beyond the input length its reader is given). A Size
//                    of 10 or less means "no filter".
//     u32 Signature  0x31464251 (the bytes 'Q' 'B' 'F' '1')
//     u16 Version    1
//   one node (the root), which must end exactly at Size.
//
//   node = u8 opcode, then its operands:
//     0x01 AND          u16 count (>= 1), then count nodes
//     0x02 OR           u16 count (>= 1), then count nodes
//     0x03 NOT          one node
//     0x10+op FIELD op CONSTANT
//                       u16 field, u16 length, length bytes: the value in
//                       the field's stored form; length = the field's length
//     0x20+op FIELD op FIELD
//                       u16 field1, u16 field2; both of one type and length
//       op: 0 =, 1 <>, 2 <, 3 <=, 4 >, 5 >=
//     0x30 IS NULL      u16 field
//     0x31 IS NOT NULL  u16 field
//     0x40 CONTAINS     u8 flags, u16 field, u16 length, length bytes
//     0x41 STARTS WITH  u8 flags, u16 field, u16 length, length bytes
//       flags: bit 0 = ignore case (ASCII letters); the other bits are 0.
//       The field is a text field (Char, ShortString, ShortAnsiStr,
//       NullString, NullAnsiStr, WideString); the text is in its character
//       form (UTF-16 units for WideString, so an even length), without a
//       length byte or terminator, and at most the field's length.
//
//   Field numbers count from 0 in dictionary order. A nesting deeper than
//   qbFilterMaxDepth is refused.
//
// Meaning: comparisons follow the field type's own order (the one indexes
// use); a comparison, CONTAINS or STARTS WITH on a null field (or two
// fields of which one is null) is false; the empty text is contained in
// and starts every non-null text. AND, OR and NOT are two-valued.
//
// A malformed expression (short, bad signature or version, unknown opcode,
// bad field number, a constant of the wrong length, a comparison of fields
// of different types, text operations on non-text fields, comparisons on
// BLOB fields, trailing bytes) is refused with 10050 "Filter handle is
// invalid" before anything is evaluated.
//
// A filter is immutable once built, so cursors and their clones share it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/qbresult.h"

class TqbDataDictionary;

constexpr uint32_t qbFilterSignature = 0x31464251;
constexpr uint16_t qbFilterVersion = 1;
constexpr size_t qbFilterHeaderSize = 10;
constexpr int qbFilterMaxDepth = 64;

enum TqbFilterOp : uint8_t {
  qbfoEqual = 0,
  qbfoNotEqual = 1,
  qbfoLess = 2,
  qbfoLessEqual = 3,
  qbfoGreater = 4,
  qbfoGreaterEqual = 5,
};

enum TqbFilterOpcode : uint8_t {
  qbfcAnd = 0x01,
  qbfcOr = 0x02,
  qbfcNot = 0x03,
  qbfcCompareConst = 0x10,  // + TqbFilterOp
  qbfcCompareField = 0x20,  // + TqbFilterOp
  qbfcIsNull = 0x30,
  qbfcIsNotNull = 0x31,
  qbfcContains = 0x40,
  qbfcStartsWith = 0x41,
};

constexpr uint8_t qbffIgnoreCase = 0x01;

// The field types CONTAINS and STARTS WITH take.
bool QBFilterIsTextType(int fieldType);
// The most bytes of text (UTF-16 units count two) a CONTAINS or STARTS WITH
// may name for a text field of this type and stored length: the length byte
// of a short string does not count, and a Char holds one character.
uint32_t QBFilterTextCapacity(int fieldType, int32_t fieldLength);

class TqbSrFilter {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;

  // Checks and compiles `size` bytes of expression against the dictionary
  // (which must outlive the filter). 10050 for a malformed expression.
  static TqbResultCode Build(const TqbDataDictionary& dict, const void* expression, size_t size,
                             uint32_t timeout, std::shared_ptr<const TqbSrFilter>& filter);

  // True when the record (the dictionary's record length) passes.
  bool Accepts(const void* record) const;
  // Milliseconds a search for an accepted record may take; 0 = no limit.
  uint32_t Timeout() const { return timeout_; }
  // The expression as it was given, for clones.
  const std::vector<uint8_t>& Expression() const { return expression_; }

  // The clock of filter time-outs; tests replace it.
  static void SetClock(TClock clock);
  static std::chrono::steady_clock::time_point Now();

 private:
  struct TNode {
    uint8_t Opcode = 0;
    uint8_t Flags = 0;
    int32_t Field = 0;
    int32_t Field2 = 0;
    uint32_t ConstOffset = 0;  // into constants_
    uint32_t ConstLength = 0;
    uint32_t FirstChild = 0;   // into children_
    uint32_t ChildCount = 0;
  };
  class TParser;

  TqbSrFilter(const TqbDataDictionary& dict, uint32_t timeout) : dict_(dict), timeout_(timeout) {}
  bool Eval(uint32_t node, const uint8_t* record) const;
  bool Compare(const TNode& n, const uint8_t* record) const;
  bool TextMatch(const TNode& n, const uint8_t* record) const;

  const TqbDataDictionary& dict_;
  const uint32_t timeout_;
  std::vector<uint8_t> expression_;
  std::vector<TNode> nodes_;        // nodes_[0] is the root
  std::vector<uint32_t> children_;  // node indexes of AND/OR/NOT operands
  std::vector<uint8_t> constants_;
};

// Writes a filter expression. Nodes are written in prefix order: an AND or
// OR names its operand count, then its operands follow.
class TqbFilterBuilder {
 public:
  TqbFilterBuilder();
  TqbFilterBuilder& And(uint16_t count);
  TqbFilterBuilder& Or(uint16_t count);
  TqbFilterBuilder& Not();
  TqbFilterBuilder& Compare(TqbFilterOp op, uint16_t field, const void* value, uint16_t length);
  TqbFilterBuilder& CompareFields(TqbFilterOp op, uint16_t field1, uint16_t field2);
  TqbFilterBuilder& IsNull(uint16_t field);
  TqbFilterBuilder& IsNotNull(uint16_t field);
  TqbFilterBuilder& Contains(uint16_t field, const std::string& text, bool ignoreCase);
  TqbFilterBuilder& StartsWith(uint16_t field, const std::string& text, bool ignoreCase);
  // The expression with its Size filled in.
  std::vector<uint8_t> Finish() const;

 private:
  void PutU8(uint8_t v) { bytes_.push_back(v); }
  void PutU16(uint16_t v);
  void PutU32(uint32_t v);
  void PutBytes(const void* data, size_t length);
  TqbFilterBuilder& Text(uint8_t opcode, uint16_t field, const std::string& text, bool ignoreCase);

  std::vector<uint8_t> bytes_;
};
