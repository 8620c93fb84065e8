// Record filters: checking and compiling the binary expression, evaluating
// it on records, and writing it.
#include "engine/qbsrfilt.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/qbsrbde.h"
#include "storage/qblldict.h"
#include "storage/qblldict_compare.h"

namespace {

// This assumes the BLOB types form one contiguous range of the enum from qbtBLOB to qbtBLOBFile.
bool IsBLOBType(TqbFieldType type) { return type >= qbtBLOB && type <= qbtBLOBFile; }

// The characters of a text field as bytes (UTF-16 units for wide text).
std::string_view FieldText(TqbFieldType type, const uint8_t* p, size_t length) {
  const auto* c = reinterpret_cast<const char*>(p);
  switch (type) {
    case qbtChar:
      // A qbtChar field is one byte, and a zero byte means empty text.
      return {c, p[0] == 0 ? 0u : 1u};
    case qbtShortString:
    case qbtShortAnsiStr: {
      // The length byte may claim more than the field holds, and a zero byte
      // within it ends the text as every reader of the field sees it.
      const size_t n = std::min<size_t>(p[0], length > 0 ? length - 1 : 0);
      // Example: for a field of length 10 whose length byte says 20, n is 9. If the third text
      // byte is zero, only two bytes are returned.
      return {c + 1, static_cast<size_t>(std::find(p + 1, p + 1 + n, 0) - (p + 1))};
    }
    case qbtNullString:
    case qbtNullAnsiStr:
      // The text ends at the first zero byte, or at the field's end if there is none.
      return {c, static_cast<size_t>(std::find(p, p + length, 0) - p)};
    default: {  // wide: up to the first zero unit
      // The text advances two bytes at a time. For a length of 7, at most 6 bytes are taken, so a
      // trailing odd byte is never part of the text.
      size_t n = 0;
      while (n + 1 < length && (p[n] != 0 || p[n + 1] != 0)) n += 2;
      return {c, n};
    }
  }
}

// Only ASCII a to z are folded, to upper case; all other units compare exactly.
uint16_t FoldUnit(uint16_t u) { return (u >= 'a' && u <= 'z') ? static_cast<uint16_t>(u - 32) : u; }

// Text units of one or two bytes compared with optional ASCII case folding.
bool UnitsEqual(const char* a, const char* b, size_t units, size_t width, bool ignoreCase) {
  for (size_t i = 0; i < units; ++i) {
    uint16_t x = static_cast<uint8_t>(a[i * width]), y = static_cast<uint8_t>(b[i * width]);
    if (width == 2) {
      // Wide units are read low byte first.
      x = static_cast<uint16_t>(x | static_cast<uint8_t>(a[i * 2 + 1]) << 8);
      y = static_cast<uint16_t>(y | static_cast<uint8_t>(b[i * 2 + 1]) << 8);
    }
    if (ignoreCase) {
      x = FoldUnit(x);
      y = FoldUnit(y);
    }
    if (x != y) return false;
  }
  return true;
}

// Function-local statics are initialised once, on first use.
std::mutex& ClockLock() {
  static std::mutex lock;
  return lock;
}

TqbSrFilter::TClock& Clock() {
  static TqbSrFilter::TClock clock;
  return clock;
}

// Lets Now skip the mutex entirely while no custom clock is set.
std::atomic<bool> g_customClock{false};

}  // namespace

bool QBFilterIsTextType(int fieldType) {
  switch (fieldType) {
    case qbtChar:
    case qbtShortString:
    case qbtShortAnsiStr:
    case qbtNullString:
    case qbtNullAnsiStr:
    case qbtWideString:
      return true;
    default:
      return false;
  }
}

// A short string gives one byte to its length, so a field of length 21 holds 20 bytes. A negative
// length gives 0.
uint32_t QBFilterTextCapacity(int fieldType, int32_t fieldLength) {
  if (fieldType == qbtChar) return 1;
  const auto n = static_cast<uint32_t>(std::max(fieldLength, 0));
  if (fieldType == qbtShortString || fieldType == qbtShortAnsiStr) return n > 0 ? n - 1 : 0;
  return n;
}

// Reads the expression strictly within its bounds; every failure is a
// malformed expression.
class TqbSrFilter::TParser {
 public:
  // The parser appends straight into the filter's nodes, children and constants as it reads.
  TParser(TqbSrFilter& filter, const uint8_t* data, size_t size) : f_(filter), p_(data), end_(data + size) {}

  bool Root() {
    uint32_t root = 0;
    // Trailing bytes after the root expression make the whole expression invalid.
    return Node(0, root) && p_ == end_;
  }

 private:
  // Only checks that n bytes remain; it does not advance.
  bool Take(size_t n) { return static_cast<size_t>(end_ - p_) >= n; }
  bool U8(uint8_t& v) {
    if (!Take(1)) return false;
    v = *p_++;
    return true;
  }
  bool U16(uint16_t& v) {
    if (!Take(2)) return false;
    // Two-byte values are little-endian, as TqbFilterBuilder writes them.
    v = static_cast<uint16_t>(p_[0] | p_[1] << 8);
    p_ += 2;
    return true;
  }
  bool FieldNo(int32_t& field) {
    uint16_t v = 0;
    // The field number must be below the dictionary's field count.
    if (!U16(v) || v >= f_.dict_.FieldCount()) return false;
    field = v;
    return true;
  }
  bool Constant(TNode& n) {
    uint16_t length = 0;
    if (!U16(length) || !Take(length)) return false;
    // All constants share one buffer, and each node keeps its offset and length in it.
    n.ConstOffset = static_cast<uint32_t>(f_.constants_.size());
    n.ConstLength = length;
    f_.constants_.insert(f_.constants_.end(), p_, p_ + length);
    p_ += length;
    return true;
  }

  bool Node(int depth, uint32_t& index) {
    // The depth limit bounds both this recursion and Eval's later recursion over the same tree.
    if (depth >= qbFilterMaxDepth) return false;
    TNode n;
    if (!U8(n.Opcode)) return false;
    // The node takes its slot before its operands, so a parent's index is lower than its
    // children's and the root is node 0. The local copy is written back once parsing is done.
    index = static_cast<uint32_t>(f_.nodes_.size());
    f_.nodes_.push_back(n);
    const TqbDataDictionary& dict = f_.dict_;
    switch (n.Opcode) {
      case qbfcAnd:
      case qbfcOr:
      case qbfcNot: {
        // Not has exactly one operand and no count in the stream; And and Or need a count of at
        // least one.
        uint16_t count = 1;
        if (n.Opcode != qbfcNot && (!U16(count) || count == 0)) return false;
        // Each operand takes at least one byte: a count beyond what is left
        // is refused before anything is reserved for it.
        if (!Take(count)) return false;
        std::vector<uint32_t> operands(count);
        for (uint32_t& operand : operands)
          if (!Node(depth + 1, operand)) return false;
        // Operand indexes are collected first because nested nodes append their own children
        // meanwhile. This node's children then lie contiguously at FirstChild.
        n.FirstChild = static_cast<uint32_t>(f_.children_.size());
        n.ChildCount = count;
        f_.children_.insert(f_.children_.end(), operands.begin(), operands.end());
        break;
      }
      case qbfcIsNull:
      case qbfcIsNotNull:
        if (!FieldNo(n.Field)) return false;
        break;
      case qbfcContains:
      case qbfcStartsWith: {
        // The ignore-case bit is the only flag allowed.
        if (!U8(n.Flags) || (n.Flags & ~qbffIgnoreCase) != 0) return false;
        if (!FieldNo(n.Field) || !Constant(n)) return false;
        const TqbFieldType type = dict.FieldType(n.Field);
        if (!QBFilterIsTextType(type)) return false;
        // A pattern longer than the field can hold is refused, and a wide pattern must be a whole
        // number of two-byte units.
        if (n.ConstLength > QBFilterTextCapacity(type, dict.FieldLength(n.Field))) return false;
        if (type == qbtWideString && n.ConstLength % 2 != 0) return false;
        break;
      }
      default: {
        // The high nibble picks a constant or a field operand, and the low nibble the operator.
        // The builder forms the opcode as qbfcCompareConst plus op.
        const uint8_t base = n.Opcode & 0xF0, op = n.Opcode & 0x0F;
        if ((base != qbfcCompareConst && base != qbfcCompareField) || op > qbfoGreaterEqual) return false;
        if (!FieldNo(n.Field) || IsBLOBType(dict.FieldType(n.Field))) return false;
        if (base == qbfcCompareConst) {
          // The constant must be exactly as long as the field, so it is compared as a whole raw
          // field value.
          if (!Constant(n) || n.ConstLength != static_cast<uint32_t>(dict.FieldLength(n.Field))) return false;
        } else {
          if (!FieldNo(n.Field2)) return false;
          // A comparison of two fields needs the same type and the same length.
          if (dict.FieldType(n.Field2) != dict.FieldType(n.Field) ||
              dict.FieldLength(n.Field2) != dict.FieldLength(n.Field))
            return false;
        }
        break;
      }
    }
    // The node's final values are written back into its reserved slot.
    f_.nodes_[index] = n;
    return true;
  }

  TqbSrFilter& f_;
  const uint8_t* p_;
  const uint8_t* const end_;
};

// The header is checked first: the declared size must equal `size`, and the signature and version
// must match. On any failure `filter` stays empty. The expression is kept only after the whole
// body has parsed.
TqbResultCode TqbSrFilter::Build(const TqbDataDictionary& dict, const void* expression, size_t size,
                                 uint32_t timeout, std::shared_ptr<const TqbSrFilter>& filter) {
  filter.reset();
  // A size no larger than the header means no body, which is refused.
  if (expression == nullptr || size <= qbFilterHeaderSize) return qbrcInvalidFilter;
  const auto* data = static_cast<const uint8_t*>(expression);
  uint32_t declared = 0, signature = 0;
  uint16_t version = 0;
  std::memcpy(&declared, data, 4);
  std::memcpy(&signature, data + 4, 4);
  std::memcpy(&version, data + 8, 2);
  if (declared != size || signature != qbFilterSignature || version != qbFilterVersion) return qbrcInvalidFilter;
  std::shared_ptr<TqbSrFilter> built(new TqbSrFilter(dict, timeout));
  TParser parser(*built, data + qbFilterHeaderSize, size - qbFilterHeaderSize);
  if (!parser.Root()) return qbrcInvalidFilter;
  // The filter holds its own copy of the expression bytes.
  built->expression_.assign(data, data + size);
  filter = std::move(built);
  return 0;
}

bool TqbSrFilter::Accepts(const void* record) const { return Eval(0, static_cast<const uint8_t*>(record)); }

// And stops at its first false operand and Or at its first true one.
bool TqbSrFilter::Eval(uint32_t index, const uint8_t* record) const {
  const TNode& n = nodes_[index];
  switch (n.Opcode) {
    case qbfcAnd:
      for (uint32_t i = 0; i < n.ChildCount; ++i)
        if (!Eval(children_[n.FirstChild + i], record)) return false;
      return true;
    case qbfcOr:
      for (uint32_t i = 0; i < n.ChildCount; ++i)
        if (Eval(children_[n.FirstChild + i], record)) return true;
      return false;
    case qbfcNot:
      return !Eval(children_[n.FirstChild], record);
    case qbfcIsNull:
      return dict_.IsRecordFieldNull(n.Field, record);
    case qbfcIsNotNull:
      return !dict_.IsRecordFieldNull(n.Field, record);
    case qbfcContains:
    case qbfcStartsWith:
      return TextMatch(n, record);
    default:
      return Compare(n, record);
  }
}

bool TqbSrFilter::Compare(const TNode& n, const uint8_t* record) const {
  // If either side is null, every comparison is false, NotEqual included.
  if (dict_.IsRecordFieldNull(n.Field, record)) return false;
  const uint8_t* left = record + dict_.FieldOffset(n.Field);
  const uint8_t* right;
  if ((n.Opcode & 0xF0) == qbfcCompareConst) {
    right = constants_.data() + n.ConstOffset;
  } else {
    if (dict_.IsRecordFieldNull(n.Field2, record)) return false;
    right = record + dict_.FieldOffset(n.Field2);
  }
  // Both sides are the field's raw bytes over the field's length; the parser has guaranteed that a
  // constant has exactly that length.
  const int c = QBCompareFieldValues(left, right, dict_.FieldType(n.Field), false, dict_.FieldLength(n.Field));
  switch (n.Opcode & 0x0F) {
    case qbfoEqual: return c == 0;
    case qbfoNotEqual: return c != 0;
    case qbfoLess: return c < 0;
    case qbfoLessEqual: return c <= 0;
    case qbfoGreater: return c > 0;
    default: return c >= 0;
  }
}

// An empty pattern matches every text that is not null. StartsWith compares zero units, and
// Contains tries position 0 with zero units, so both return true.
bool TqbSrFilter::TextMatch(const TNode& n, const uint8_t* record) const {
  if (dict_.IsRecordFieldNull(n.Field, record)) return false;
  const TqbFieldType type = dict_.FieldType(n.Field);
  const std::string_view text = FieldText(type, record + dict_.FieldOffset(n.Field),
                                          static_cast<size_t>(dict_.FieldLength(n.Field)));
  const auto* pattern = reinterpret_cast<const char*>(constants_.data() + n.ConstOffset);
  const size_t width = type == qbtWideString ? 2 : 1;
  const size_t units = text.size() / width, patternUnits = n.ConstLength / width;
  const bool ignoreCase = (n.Flags & qbffIgnoreCase) != 0;
  // Example: Contains "abc" on the text "ab" has patternUnits 3 and units 2, so it is false at
  // once.
  if (patternUnits > units) return false;
  if (n.Opcode == qbfcStartsWith) return UnitsEqual(text.data(), pattern, patternUnits, width, ignoreCase);
  // Every start position from 0 to units minus patternUnits is tried.
  for (size_t at = 0; at + patternUnits <= units; ++at)
    if (UnitsEqual(text.data() + at * width, pattern, patternUnits, width, ignoreCase)) return true;
  return false;
}

// The flag and the clock change together under the lock. An empty clock sends Now back to
// steady_clock.
void TqbSrFilter::SetClock(TClock clock) {
  std::lock_guard hold(ClockLock());
  g_customClock.store(static_cast<bool>(clock), std::memory_order_release);
  Clock() = std::move(clock);
}

std::chrono::steady_clock::time_point TqbSrFilter::Now() {
  if (g_customClock.load(std::memory_order_acquire)) {
    std::lock_guard hold(ClockLock());
    // The clock is tested again under the lock because SetClock may have cleared it after the flag
    // was read.
    if (Clock()) return Clock()();
  }
  return std::chrono::steady_clock::now();
}

// ---- TqbFilterBuilder ---------------------------------------------------

TqbFilterBuilder::TqbFilterBuilder() {
  // Placeholder for the total size, which Finish patches into these first four bytes.
  PutU32(0);  // Size, filled in by Finish
  PutU32(qbFilterSignature);
  PutU16(qbFilterVersion);
}

// Values are written low byte first, matching the parser.
void TqbFilterBuilder::PutU16(uint16_t v) {
  PutU8(static_cast<uint8_t>(v));
  PutU8(static_cast<uint8_t>(v >> 8));
}

void TqbFilterBuilder::PutU32(uint32_t v) {
  PutU16(static_cast<uint16_t>(v));
  PutU16(static_cast<uint16_t>(v >> 16));
}

void TqbFilterBuilder::PutBytes(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + length);
}

// The stream is prefix order: after And(count) the caller must write exactly `count` operand
// expressions, or Build refuses the result.
TqbFilterBuilder& TqbFilterBuilder::And(uint16_t count) {
  PutU8(qbfcAnd);
  PutU16(count);
  return *this;
}

TqbFilterBuilder& TqbFilterBuilder::Or(uint16_t count) {
  PutU8(qbfcOr);
  PutU16(count);
  return *this;
}

TqbFilterBuilder& TqbFilterBuilder::Not() {
  PutU8(qbfcNot);
  return *this;
}

// `length` must equal the field's length for Build to accept the node.
TqbFilterBuilder& TqbFilterBuilder::Compare(TqbFilterOp op, uint16_t field, const void* value, uint16_t length) {
  PutU8(static_cast<uint8_t>(uint8_t{qbfcCompareConst} + uint8_t{op}));
  PutU16(field);
  PutU16(length);
  PutBytes(value, length);
  return *this;
}

TqbFilterBuilder& TqbFilterBuilder::CompareFields(TqbFilterOp op, uint16_t field1, uint16_t field2) {
  PutU8(static_cast<uint8_t>(uint8_t{qbfcCompareField} + uint8_t{op}));
  PutU16(field1);
  PutU16(field2);
  return *this;
}

TqbFilterBuilder& TqbFilterBuilder::IsNull(uint16_t field) {
  PutU8(qbfcIsNull);
  PutU16(field);
  return *this;
}

TqbFilterBuilder& TqbFilterBuilder::IsNotNull(uint16_t field) {
  PutU8(qbfcIsNotNull);
  PutU16(field);
  return *this;
}

TqbFilterBuilder& TqbFilterBuilder::Text(uint8_t opcode, uint16_t field, const std::string& text, bool ignoreCase) {
  PutU8(opcode);
  PutU8(ignoreCase ? qbffIgnoreCase : 0);
  PutU16(field);
  PutU16(static_cast<uint16_t>(text.size()));
  PutBytes(text.data(), text.size());
  return *this;
}

TqbFilterBuilder& TqbFilterBuilder::Contains(uint16_t field, const std::string& text, bool ignoreCase) {
  return Text(qbfcContains, field, text, ignoreCase);
}

TqbFilterBuilder& TqbFilterBuilder::StartsWith(uint16_t field, const std::string& text, bool ignoreCase) {
  return Text(qbfcStartsWith, field, text, ignoreCase);
}

// The builder keeps its bytes, so it may go on being used after Finish.
std::vector<uint8_t> TqbFilterBuilder::Finish() const {
  std::vector<uint8_t> out(bytes_);
  const auto size = static_cast<uint32_t>(out.size());
  // The total size, header included, goes into the first four bytes, low byte first.
  for (int i = 0; i < 4; ++i) out[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
  return out;
}
