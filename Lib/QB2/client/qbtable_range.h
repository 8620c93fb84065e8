#pragma once
// The ranges a table dataset has set on its cursor: the current one and
// those saved beneath it while a key search sets a temporary range. Each
// is one block: a header (cursor, direct-key flag, then the end and the
// start bound, each as field count, partial length, key length and
// inclusive flag) followed by the end key bytes and the start key bytes.
// Owned by its dataset; main thread only.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/qblleng_types.h"

struct TqbRangeBound {
  int32_t FieldCount = 0;
  int32_t PartialLength = 0;
  std::vector<uint8_t> Key;  // empty: no bound on this side
  bool Inclusive = true;
};

struct TqbRange {
  TqbCursorID Cursor = 0;
  bool DirectKey = false;
  TqbRangeBound Start;
  TqbRangeBound End;
};

// The block form of a range, and back (nullopt for a damaged block).
std::vector<uint8_t> QBRangeToBlock(const TqbRange& range);
std::optional<TqbRange> QBRangeFromBlock(const std::vector<uint8_t>& block);

class TqbTableRangeStack {
 public:
  bool HasCurrent() const { return !current_.empty(); }
  // Nullopt when no range is current.
  std::optional<TqbRange> Current() const;
  void SetCurrent(const TqbRange& range) { current_ = QBRangeToBlock(range); }
  void ClearCurrent() { current_.clear(); }
  // Saves the current range and clears it.
  void Push();
  // The range saved last becomes the current one again; false when none.
  bool Pop();
  int Depth() const { return static_cast<int>(saved_.size()); }
  void Clear();

 private:
  std::vector<uint8_t> current_;
  std::vector<std::vector<uint8_t>> saved_;
};
