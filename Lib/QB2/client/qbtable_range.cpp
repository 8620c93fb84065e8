/*
 * Turns a range into one flat byte block and back, and keeps the current block plus a stack of
 * saved ones. Put and Get copy each value's raw bytes in host order and width, so a block can only
 * be read by code with the same layout. QBRangeFromBlock reads the header in the order
 * QBRangeToBlock wrote it and accepts the block only when exactly the two key lengths' worth of
 * bytes remain after it. In the stack, an empty current_ means no range is set. Push moves the
 * current block onto saved_, and Pop moves the last saved block back.
 */
#include "client/qbtable_range.h"

#include <cstring>

namespace {

// Appends the value's bytes as they lie in memory: an int32_t always adds four bytes.
template <class T>
void Put(std::vector<uint8_t>& out, T v) {
  const auto* p = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof v);
}

template <class T>
bool Get(const std::vector<uint8_t>& in, size_t& pos, T& v) {
  // Refuses rather than reading past the end. Every successful call keeps pos at or below
  // in.size(), so the subtraction cannot wrap.
  if (in.size() - pos < sizeof v) return false;
  std::memcpy(&v, in.data() + pos, sizeof v);
  pos += sizeof v;
  return true;
}

void PutBoundHeader(std::vector<uint8_t>& out, const TqbRangeBound& b) {
  Put<int32_t>(out, b.FieldCount);
  Put<int32_t>(out, b.PartialLength);
  Put<int32_t>(out, static_cast<int32_t>(b.Key.size()));
  Put<uint8_t>(out, b.Inclusive ? 1 : 0);
}

bool GetBoundHeader(const std::vector<uint8_t>& in, size_t& pos, TqbRangeBound& b, int32_t& keyLength) {
  uint8_t inclusive = 0;
  if (!Get(in, pos, b.FieldCount) || !Get(in, pos, b.PartialLength) || !Get(in, pos, keyLength) ||
      !Get(in, pos, inclusive) || keyLength < 0)
    return false;
  b.Inclusive = inclusive != 0;
  return true;
}

}  // namespace

std::vector<uint8_t> QBRangeToBlock(const TqbRange& range) {
  std::vector<uint8_t> out;
  // Written in the order cursor, flag, end header, start header, end key, start key.
  // QBRangeFromBlock depends on this exact order.
  Put<uint32_t>(out, range.Cursor);
  Put<uint8_t>(out, range.DirectKey ? 1 : 0);
  PutBoundHeader(out, range.End);
  PutBoundHeader(out, range.Start);
  out.insert(out.end(), range.End.Key.begin(), range.End.Key.end());
  out.insert(out.end(), range.Start.Key.begin(), range.Start.Key.end());
  return out;
}

std::optional<TqbRange> QBRangeFromBlock(const std::vector<uint8_t>& block) {
  TqbRange r;
  size_t pos = 0;
  uint32_t cursor = 0;
  uint8_t direct = 0;
  int32_t endLength = 0, startLength = 0;
  if (!Get(block, pos, cursor) || !Get(block, pos, direct) || !GetBoundHeader(block, pos, r.End, endLength) ||
      !GetBoundHeader(block, pos, r.Start, startLength))
    return std::nullopt;
  // The keys must fill the rest exactly. With an end length of 4 and a start length of 6, exactly
  // 10 bytes must follow the headers, and any more or fewer rejects the block.
  if (block.size() - pos != static_cast<size_t>(endLength) + static_cast<size_t>(startLength)) return std::nullopt;
  r.Cursor = cursor;
  r.DirectKey = direct != 0;
  r.End.Key.assign(block.begin() + static_cast<ptrdiff_t>(pos), block.begin() + static_cast<ptrdiff_t>(pos + endLength));
  pos += static_cast<size_t>(endLength);
  // The start key takes all remaining bytes, which the check above has fixed at startLength.
  r.Start.Key.assign(block.begin() + static_cast<ptrdiff_t>(pos), block.end());
  return r;
}

std::optional<TqbRange> TqbTableRangeStack::Current() const {
  if (current_.empty()) return std::nullopt;
  return QBRangeFromBlock(current_);
}

void TqbTableRangeStack::Push() {
  // Also moves an empty current block, so a Pop with no range set restores the empty state.
  saved_.push_back(std::move(current_));
  current_.clear();
}

bool TqbTableRangeStack::Pop() {
  // With nothing saved, the current block stays as it is.
  if (saved_.empty()) return false;
  current_ = std::move(saved_.back());
  saved_.pop_back();
  return true;
}

void TqbTableRangeStack::Clear() {
  current_.clear();
  saved_.clear();
}
