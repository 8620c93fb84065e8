// Approximate positions in the natural order of the table dataset. The
// natural order is the sequential index, whose keys are the record
// references themselves: file offsets that grow block by block, so the span
// between the first and the last reference stands for the table, and a
// reference can be searched like any key. Both routines read at most three
// records, however large the table.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "base/qbdbbase.h"
#include "base/qbsrbde.h"
#include "client/qbtable.h"
#include "engine/qbsrcur.h"
#include "engine/qbsrhash.h"
#include "engine/qbsreng.h"

namespace {

// The reference a bookmark of the sequential index stands on.
std::optional<uint64_t> BookmarkReference(const std::byte* bookmark, size_t size) {
  if (size < sizeof(TqbBookmarkHeader)) return std::nullopt;
  TqbBookmarkHeader head;
  std::memcpy(&head, bookmark, sizeof head);
  if (head.IndexNumber != 0 || head.KeyValid == 0 || head.PositionState != qbcsOnRecord) return std::nullopt;
  const uint64_t reference = head.Reference;  // a copy: the packed field is not aligned
  return reference;
}

// A closed-on-exit clone of a cursor, so that finding the span leaves the
// dataset's own cursor where it is.
class TClone {
 public:
  TClone(TqbServerEngine& engine, TqbCursorID source) : engine_(engine) {
    if (engine_.CursorClone(source, TqbOpenMode::ReadOnly, id_) != 0) id_ = 0;
  }
  ~TClone() {
    if (id_ != 0) engine_.CursorClose(id_);
  }
  TClone(const TClone&) = delete;
  TClone& operator=(const TClone&) = delete;
  TqbCursorID Id() const { return id_; }

 private:
  TqbServerEngine& engine_;
  TqbCursorID id_ = 0;
};

}  // namespace

// The references of the first and the last record (within the range and
// the engine's filter), or nothing for an empty table.
static std::optional<std::pair<uint64_t, uint64_t>> ReferenceSpan(TqbServerEngine& engine, TqbCursorID cursor,
                                                                   int32_t recordLength, int32_t bookmarkSize) {
  TClone clone(engine, cursor);
  if (clone.Id() == 0) return std::nullopt;
  std::vector<uint8_t> record(static_cast<size_t>(std::max(recordLength, 1)));
  std::vector<std::byte> bookmark(static_cast<size_t>(bookmarkSize));
  auto reference = [&]() -> std::optional<uint64_t> {
    if (engine.CursorGetBookmark(clone.Id(), bookmark.data()) != 0) return std::nullopt;
    return BookmarkReference(bookmark.data(), bookmark.size());
  };
  if (engine.CursorSetToBegin(clone.Id()) != 0 ||
      engine.RecordGetNext(clone.Id(), TqbLockType::NoLock, record.data()) != 0)
    return std::nullopt;
  const std::optional<uint64_t> low = reference();
  if (engine.CursorSetToEnd(clone.Id()) != 0 ||
      engine.RecordGetPrior(clone.Id(), TqbLockType::NoLock, record.data()) != 0)
    return std::nullopt;
  const std::optional<uint64_t> high = reference();
  if (!low || !high || *high < *low) return std::nullopt;
  return std::make_pair(*low, *high);
}

double TqbTable::NaturalOrderFraction() {
  if (!Active() || indexId_ != 0 || IsEmpty() || State() == dataset::DataSetState::Insert) return -1;
  const dataset::Bookmark current = GetBookmark();
  const std::optional<uint64_t> here = BookmarkReference(current.data(), current.size());
  if (!here) return -1;
  const auto span = ReferenceSpan(Engine(), cursor_, recordLength_, bookmarkSize_);
  if (!span) return -1;
  if (span->second == span->first) return 0;
  const double fraction = static_cast<double>(*here - std::min(*here, span->first)) /
                          static_cast<double>(span->second - span->first);
  return std::clamp(fraction, 0.0, 1.0);
}

bool TqbTable::GotoNaturalOrderFraction(double fraction) {
  // Local filters would have to reject records one by one: the caller walks.
  if (!Active() || indexId_ != 0 || HasLocalFilters()) return false;
  CheckBrowseMode();
  const auto span = ReferenceSpan(Engine(), cursor_, recordLength_, bookmarkSize_);
  if (!span) {
    First();
    return true;
  }
  fraction = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
  const auto target =
      span->first + static_cast<uint64_t>(std::llround(fraction * static_cast<double>(span->second - span->first)));

  // A bookmark on the crack before the target reference: the engine finds
  // the place by searching the reference in the sequential index, and the
  // next record is the first at or after it.
  const int32_t keyLength = bookmarkSize_ - static_cast<int32_t>(sizeof(TqbBookmarkHeader));
  if (keyLength != static_cast<int32_t>(sizeof(TqbInt64))) return false;
  std::vector<std::byte> crack(static_cast<size_t>(bookmarkSize_));
  TqbBookmarkHeader head{};
  head.IndexNumber = 0;
  head.PositionState = qbcsOnCrack;
  head.KeyValid = 1;
  head.Reference = target;
  head.KeyLength = keyLength;
  const TqbInt64 key = TqbInt64::FromU64(target);
  std::memcpy(crack.data(), &head, sizeof head);
  std::memcpy(crack.data() + sizeof head, &key, sizeof key);
  head.CheckValue = QBElfHash(std::string_view(reinterpret_cast<const char*>(crack.data()) + sizeof(uint32_t),
                                               crack.size() - sizeof(uint32_t)));
  std::memcpy(crack.data(), &head, sizeof head);

  TClone clone(Engine(), cursor_);
  std::vector<uint8_t> record(static_cast<size_t>(std::max(recordLength_, 1)));
  std::vector<std::byte> found(static_cast<size_t>(bookmarkSize_));
  if (clone.Id() == 0 || Engine().CursorSetToBookmark(clone.Id(), crack.data()) != 0) return false;
  const TqbResultCode rc = Engine().RecordGetNext(clone.Id(), TqbLockType::NoLock, record.data());
  if (rc == qbrcEndOfTable) {
    Last();
    return true;
  }
  CheckResult(rc);
  CheckResult(Engine().CursorGetBookmark(clone.Id(), found.data()));
  GotoBookmark(found);
  return true;
}
